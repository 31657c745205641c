/*
 * Carries one GET through its hops. begin_hop resets the per-hop fields and readies the handle,
 * the transfer feeds on_header and on_body, and end_hop either gives the outcome or asks for
 * another hop. The body field links these steps: on_header settles it once the final status is
 * known, on_body routes chunks by it, and end_hop looks at it before trusting the curl code.
 */
#include "net/request.hpp"

#include <utility>

#include "net/http_client.hpp"
#include "net/request_state.hpp"
#include "net/transport_error.hpp"

namespace morvane::net {

namespace {

using Clock = std::chrono::steady_clock;

Outcome failed(const TransportError& error) { return {Ending::Failed, 0, describe_transport_error(error)}; }

}  // namespace

// The callbacks capture this, so a State must keep its address. Request holds it through a
// unique_ptr, and moving a Request leaves the State where it is.
Request::State::State(EasyHandle handle, Url url, Receiver& receiver_)
    : easy(std::move(handle)), hops(std::move(url)), receiver(receiver_) {
  easy.on_header([this](std::string_view line) { return on_header(line); });
  easy.on_body([this](std::string_view chunk) { return on_body(chunk); });
}

// Runs while easy still exists, because the multi handle and the driver's lists refer to this
// state until it leaves.
Request::State::~State() {
  if (driver != nullptr) leave_transfers(*this);
}

std::optional<Outcome> Request::State::begin_hop() {
  if (deadline) {
    // Rounding up keeps a remainder of 0.4 ms as 1 ms, where rounding down would give 0 and count
    // as timed out. Time spent on earlier hops is gone: with 10 s allowed and 3 s used, the next
    // hop gets 7 s.
    const auto remaining = std::chrono::ceil<std::chrono::milliseconds>(*deadline - Clock::now());
    if (remaining <= std::chrono::milliseconds::zero()) return failed(TransportError::timed_out());
    easy.set_total_limit(remaining);
  }
  easy.set_url(hops.url());
  response = Response{};
  body = Body::Awaited;
  discarded = 0;
  held_back = false;
  easy.begin_transfer();
  return std::nullopt;
}

bool Request::State::on_header(std::string_view line) {
  // Only the final answer's headers count (not an interim 1xx block, nor
  // trailer fields after the body).
  if (!take_header_line(response, line) || body != Body::Awaited) return true;
  const long status = easy.response_code();
  // An interim block leaves body at Awaited, so the next status line clears its fields and the
  // wait goes on.
  if (status < 200) return true;
  response.status = status;
  if (!is_success(status)) {
    body = Body::Discarded;
    return true;
  }
  if (!receiver.on_success(response)) {
    body = Body::Refused;
    return false;
  }
  body = Body::Received;
  return true;
}

bool Request::State::on_body(std::string_view chunk) {
  if (body == Body::Received) {
    if (receiver.on_body(chunk)) return true;
    body = Body::Refused;
    return false;
  }
  // Going past the limit makes curl abort the transfer, yet end_hop ignores the code of a
  // Discarded body, so the answer is still judged by its status.
  discarded += chunk.size();
  return discarded <= kDiscardLimit;
}

std::optional<Outcome> Request::State::end_hop(CURLcode code) {
  switch (body) {
    // Comes before any look at the code: curl reports a receiver's refusal as a transfer error,
    // which would otherwise end the request Failed.
    case Body::Refused:
      return Outcome{Ending::Stopped, response.status, {}};
    case Body::Awaited:
      return failed(easy.transport_error(code));
    case Body::Received:
      if (code != CURLE_OK) return failed(easy.transport_error(code));
      return Outcome{Ending::Complete, response.status, {}};
    case Body::Discarded:
      break;
  }
  // Once its headers are in, an unused answer stands however its body
  // ended: that body was never going to be used.
  auto verdict = hops.after_answer(response.status, easy.redirect_url());
  switch (verdict.next) {
    case HopTracker::Next::Follow:
      return std::nullopt;
    case HopTracker::Next::Refuse:
      return failed(TransportError::refused_redirect(std::move(verdict.reason)));
    case HopTracker::Next::Stand:
      break;
  }
  return Outcome{Ending::Answered, response.status, {}};
}

Result<Request> Request::create(HttpClient& client, const Url& url, std::span<const std::string> headers,
                                Receiver& receiver) {
  auto handle = client.new_handle();
  if (!handle) return std::unexpected(std::move(handle.error()));
  handle->set_headers(headers);
  return Request(std::make_unique<State>(std::move(*handle), url, receiver));
}

Request::Request(std::unique_ptr<State> state) noexcept : state_(std::move(state)) {}
Request::Request(Request&& other) noexcept = default;
Request& Request::operator=(Request&& other) noexcept = default;
Request::~Request() = default;

void Request::set_deadline(Clock::time_point deadline) { state_->deadline = deadline; }

void Request::gate_body(std::function<bool()> open) {
  // The flag marks this transfer for resume_held_back; begin_hop clears it too.
  state_->easy.gate_body([&state = *state_, open = std::move(open)] {
    if (open()) return true;
    state.held_back = true;
    return false;
  });
}

void Request::set_receive_buffer(std::size_t bytes) { state_->easy.set_receive_buffer(static_cast<long>(bytes)); }

Outcome Request::perform() {
  State& state = *state_;
  for (;;) {
    if (auto late = state.begin_hop()) return *late;
    if (auto outcome = state.end_hop(state.easy.perform())) return *outcome;
  }
}

}  // namespace morvane::net
