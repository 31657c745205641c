#pragma once
// The inside of a Request, shared by its two drivers: Request::perform on
// one thread and Transfers beside other requests. Both run each hop the
// same way: begin_hop, the transfer (whose callbacks land in on_header and
// on_body), end_hop.

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>

#include "net/easy_handle.hpp"
#include "net/hops.hpp"
#include "net/request.hpp"
#include "net/transfers.hpp"

namespace morvane::net {

struct Request::State {
  /// What happens to the current hop's body.
  enum class Body : std::uint8_t {
    Awaited,    ///< the final answer's headers are not complete yet
    Received,   ///< a success answer: the body goes to the receiver
    Discarded,  ///< any other answer: read up to the discard limit, dropped
    Refused,    ///< the receiver stopped the request
  };

  State(EasyHandle handle, Url url, Receiver& receiver);
  State(const State&) = delete;
  State& operator=(const State&) = delete;
  ~State();

  /// Readies the handle for the next hop; the request's outcome instead
  /// when its deadline leaves no time for one.
  std::optional<Outcome> begin_hop();
  /// Judges a hop that has ended with `code`: the request's outcome, or
  /// nothing when the next hop (to hops.url()) should start.
  std::optional<Outcome> end_hop(CURLcode code);

  bool on_header(std::string_view line);
  bool on_body(std::string_view chunk);

  EasyHandle easy;
  HopTracker hops;
  Receiver& receiver;
  std::optional<std::chrono::steady_clock::time_point> deadline;
  Response response;
  Body body = Body::Awaited;
  std::uint64_t discarded = 0;

  // Set while a Transfers runs the request.
  Transfers::Driver* driver = nullptr;
  std::function<void(Outcome)> on_end;
  /// The gate held a chunk back: the transfer waits for a resume.
  bool held_back = false;
};

/// Takes a running request out of the Transfers running it, without an
/// outcome (transfers.cpp).
void leave_transfers(Request::State& state) noexcept;

}  // namespace morvane::net
