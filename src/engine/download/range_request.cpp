#include "engine/download/range_request.hpp"

#include <fmt/core.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <utility>
#include <vector>

#include "engine/download/content_range.hpp"
#include "engine/install/staging.hpp"
#include "net/http_client.hpp"
#include "net/status_phrase.hpp"

namespace morvane::updater {

namespace {

using Clock = std::chrono::steady_clock;

/// The receive buffer per transfer: large enough that a fast loopback or
/// LAN transfer is not dominated by per-chunk work, small enough that six
/// of them cost nothing.
constexpr std::size_t kReceiveBuffer = 256 * 1024;
/// Under a bandwidth limit a chunk is at most this much of a second's
/// budget, so a transfer held back waits a fraction of a second, never long
/// enough for a server to give up on it.
constexpr std::uint64_t kChunksPerSecondOfBudget = 16;
constexpr std::size_t kSmallestReceiveBuffer = 16 * 1024;

/// No larger than what is still to come: curl allocates the buffer for
/// each transfer, and a release of many small files would pay for large
/// ones it never fills.
std::size_t receive_buffer_for(std::uint64_t bandwidth_limit, std::uint64_t remaining) {
  std::uint64_t size = kReceiveBuffer;
  if (bandwidth_limit != 0) size = std::min<std::uint64_t>(bandwidth_limit / kChunksPerSecondOfBudget, size);
  size = std::min(size, remaining);
  return std::max(static_cast<std::size_t>(size), kSmallestReceiveBuffer);
}

}  // namespace

Result<void> RangeRequest::start(net::Transfers::EndHandler on_end) {
  std::vector<std::string> headers;
  if (content_.offset > 0) headers.push_back(fmt::format("Range: bytes={}-", content_.offset));
  auto request = net::Request::create(batch_.client, item_.url, headers, *this);
  if (!request) return std::unexpected(std::move(request.error()));
  request_.emplace(std::move(*request));

  if (batch_.limiter.limited()) {
    // Paced chunk by chunk: a chunk is taken only while nothing is owed,
    // otherwise the transfer pauses (nothing is read from the server) until
    // the budget allows. Small chunks keep each pause short.
    request_->gate_body(
        [&limiter = batch_.limiter] { return limiter.owed(Clock::now()) == Clock::duration::zero(); });
  }
  request_->set_receive_buffer(receive_buffer_for(batch_.options.bandwidth_limit, item_.size - content_.offset));
  if (!batch_.transfers.add(*request_, std::move(on_end))) {
    return std::unexpected(LauncherError::other("could not start a transfer"));
  }
  return {};
}

bool RangeRequest::on_success(const net::Response& response) {
  auto mode = platform::WritableFile::Mode::Truncate;
  const bool resuming = content_.offset > 0;
  if (resuming && response.status == 206) {
    const auto range = response.header("content-range");
    const auto start = range ? content_range_start(*range) : std::nullopt;
    if (start != content_.offset) {
      drop_partial();
      failure_ = LauncherError::network(fmt::format("{}: server resumed at the wrong offset", item_.path));
      return false;
    }
    mode = platform::WritableFile::Mode::Append;
  } else if (resuming) {
    // The server sends the whole file: start over with it.
    content_ = PartialContent{};
    batch_.tracker.set_counted(counted_, 0);
  }
  // A file made beforehand is empty and taken from the first byte: right
  // for a whole answer, and a request from the first byte gets no other.
  if (file_ && !resuming) return true;
  file_.reset();
  auto file = batch_.files.open_for_writing(partial_, mode);
  if (!file) {
    failure_ = LauncherError::from_file_error(file.error(), item_.path);
    return false;
  }
  file_.emplace(std::move(*file));
  return true;
}

bool RangeRequest::on_body(std::string_view chunk) {
  if (batch_.stopping()) {
    failure_ = LauncherError::cancelled();
    return false;
  }
  // Checked before writing: bytes beyond the item's size are never stored.
  if (chunk.size() > item_.size - content_.offset) {
    drop_partial();
    failure_ = LauncherError::network(fmt::format("{}: more data than expected", item_.path));
    return false;
  }
  if (auto written = file_->write(chunk); !written) {
    failure_ = LauncherError::from_file_error(written.error(), item_.path);
    return false;
  }
  content_.hash.update(chunk);
  content_.offset += chunk.size();
  batch_.tracker.add_chunk(counted_, chunk.size());
  if (batch_.limiter.limited()) (void)batch_.limiter.account(chunk.size(), Clock::now());
  return true;
}

Result<platform::WritableFile> RangeRequest::conclude(const net::Outcome& outcome) {
  switch (outcome.ending) {
    case net::Ending::Complete:
      break;
    case net::Ending::Stopped:
      return std::unexpected(std::move(*failure_));
    case net::Ending::Answered:
      return std::unexpected(refusal(outcome.status));
    case net::Ending::Failed:
      return std::unexpected(LauncherError::network(fmt::format("{}: {}", item_.path, outcome.failure)));
    case net::Ending::Unstarted:
      return std::unexpected(LauncherError::other("could not start a transfer"));
  }
  if (content_.offset < item_.size) {
    // Whatever arrived stays in the partial file for the next attempt.
    return std::unexpected(LauncherError::network(
        fmt::format("{}: transfer ended early ({} of {} bytes)", item_.path, content_.offset, item_.size)));
  }
  return std::move(*file_);
}

LauncherError RangeRequest::refusal(long status) {
  if (status == 403 || status == 404) {
    return LauncherError::not_found(fmt::format("{} ({})", item_.path, net::describe_status(status)));
  }
  if (status == 416) {
    drop_partial();
    return LauncherError::network(fmt::format("{}: server refused to resume", item_.path));
  }
  return LauncherError::network(fmt::format("{}: server answered {}", item_.path, net::describe_status(status)));
}

void RangeRequest::drop_partial() {
  file_.reset();
  discard_staged_file(batch_.files, partial_);
  batch_.tracker.set_counted(counted_, 0);
}

}  // namespace morvane::updater
