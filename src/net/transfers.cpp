/*
 * Drives several requests over one curl multi handle. add readies a first hop and lists the state
 * in running; perform lets curl move the transfers, finds the state of each finished one through
 * its CURLOPT_PRIVATE pointer, and then starts another hop or passes the outcome to on_end. The
 * lists hold plain pointers that the Driver does not own, so a state has to drop out of them
 * before it is destroyed.
 */
#include "net/transfers.hpp"

#include <algorithm>
#include <utility>
#include <vector>

#include "net/request_state.hpp"

namespace morvane::net {

struct Transfers::Driver {
  CURLM* multi = nullptr;
  /// Requests added and not yet ended or taken out.
  std::vector<Request::State*> running;
  /// Requests that ended before their transfer started, for perform().
  std::vector<std::pair<Request::State*, Outcome>> ended_early;

  Driver(const Driver&) = delete;
  Driver& operator=(const Driver&) = delete;
  explicit Driver(CURLM* multi_) : multi(multi_) {}

  // Clearing each state's driver pointer keeps a Request that outlives the Transfers from calling
  // into a destroyed Driver. The easy handles come out before the multi handle is cleaned up, as
  // curl requires.
  ~Driver() {
    for (Request::State* state : running) leave(*state);
    curl_multi_cleanup(multi);
  }

  bool start_hop(Request::State& state) {
    curl_easy_setopt(state.easy.get(), CURLOPT_PRIVATE, &state);
    return curl_multi_add_handle(multi, state.easy.get()) == CURLM_OK;
  }

  // May meet a handle that was never added or is already out, which curl accepts without effect.
  void leave(Request::State& state) noexcept {
    curl_multi_remove_handle(multi, state.easy.get());
    state.driver = nullptr;
  }

  // Both lists are cleared because a request can be destroyed after add but before perform
  // delivers its early outcome.
  void forget(Request::State& state) noexcept {
    std::erase(running, &state);
    std::erase_if(ended_early, [&](const auto& entry) { return entry.first == &state; });
  }

  /// Hands the outcome over; the request may be gone once this returns.
  void end(Request::State& state, Outcome outcome) {
    leave(state);
    forget(state);
    // Moved out first: the handler may destroy the request, and with it
    // the handler's own storage.
    auto on_end = std::move(state.on_end);
    on_end(std::move(outcome));
  }
};

void leave_transfers(Request::State& state) noexcept {
  Transfers::Driver& driver = *state.driver;
  driver.leave(state);
  driver.forget(state);
}

Transfers::Transfers(std::unique_ptr<Driver> driver) noexcept : driver_(std::move(driver)) {}

Transfers::~Transfers() = default;

std::unique_ptr<Transfers> Transfers::create(std::size_t max_connections) {
  CURLM* multi = curl_multi_init();
  if (multi == nullptr) return nullptr;
  curl_multi_setopt(multi, CURLMOPT_MAX_TOTAL_CONNECTIONS, static_cast<long>(max_connections));
  return std::unique_ptr<Transfers>(new Transfers(std::make_unique<Driver>(multi)));
}

bool Transfers::add(Request& request, EndHandler on_end) {
  Request::State& state = *request.state_;
  if (auto late = state.begin_hop()) {
    // Kept for perform, so that on_end does not run inside add; the state still joins running
    // below.
    driver_->ended_early.emplace_back(&state, std::move(*late));
  } else if (!driver_->start_hop(state)) {
    return false;
  }
  state.driver = driver_.get();
  state.on_end = std::move(on_end);
  driver_->running.push_back(&state);
  return true;
}

void Transfers::perform() {
  Driver& driver = *driver_;
  while (!driver.ended_early.empty()) {
    // Taken off the list before end is called, since the handler may add or destroy requests and
    // so change ended_early.
    auto [state, outcome] = std::move(driver.ended_early.front());
    driver.ended_early.erase(driver.ended_early.begin());
    driver.end(*state, std::move(outcome));
  }

  int running = 0;
  curl_multi_perform(driver.multi, &running);
  int queued = 0;
  while (CURLMsg* message = curl_multi_info_read(driver.multi, &queued)) {
    if (message->msg != CURLMSG_DONE) continue;
    // Read before the handle is removed below, because curl may invalidate the message at that
    // point.
    const CURLcode code = message->data.result;
    Request::State* state = nullptr;
    curl_easy_getinfo(message->easy_handle, CURLINFO_PRIVATE, &state);
    if (state == nullptr) continue;
    // curl starts a new transfer only for a handle that is added afresh, so a redirect takes it
    // out here and start_hop puts it back. The state stays in running meanwhile.
    curl_multi_remove_handle(driver.multi, state->easy.get());
    auto outcome = state->end_hop(code);
    if (!outcome) outcome = state->begin_hop();
    if (!outcome) {
      if (driver.start_hop(*state)) continue;
      outcome = Outcome{Ending::Unstarted, 0, {}};
    }
    driver.end(*state, std::move(*outcome));
  }
}

void Transfers::wait(std::chrono::milliseconds limit) {
  const auto milliseconds = std::max<std::chrono::milliseconds::rep>(limit.count(), 0);
  curl_multi_poll(driver_->multi, nullptr, 0, static_cast<int>(milliseconds), nullptr);
}

void Transfers::wake() { curl_multi_wakeup(driver_->multi); }

bool Transfers::any_held_back() const {
  return std::any_of(driver_->running.begin(), driver_->running.end(),
                     [](const Request::State* state) { return state->held_back; });
}

void Transfers::resume_held_back() {
  // By index: a resumed transfer's receiver runs before resume() returns.
  for (std::size_t i = 0; i < driver_->running.size(); ++i) {
    Request::State& state = *driver_->running[i];
    if (!state.held_back) continue;
    // Cleared before resume, because the gate may be asked again inside that call and set the flag
    // anew; clearing it afterwards would lose that and leave the transfer paused.
    state.held_back = false;
    state.easy.resume();
  }
}

}  // namespace morvane::net
