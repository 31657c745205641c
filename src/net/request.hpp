#pragma once
// Request: one GET through every hop it takes, the one HTTP transfer path
// of the launcher. Documents, game files and the launcher's own download
// all go through it, run on the calling thread (perform) or beside others
// (transfers.hpp). Each hop follows the same rules (hops.hpp): a redirect
// is followed only with a Location and only where the redirect rule
// allows, the body of an answer nobody uses is dropped up to the discard
// limit, and only a success answer's body reaches the owner.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "foundation/error.hpp"
#include "net/response.hpp"
#include "net/url.hpp"

namespace morvane::net {

class HttpClient;

/// The owner's side of a request: takes the success answer and its body.
/// Called on the thread that drives the request.
class Receiver {
 public:
  /// The headers of a success (2xx) answer are complete; its body follows.
  /// False refuses it: the request stops at once and ends Stopped.
  virtual bool on_success(const Response& response) = 0;
  /// The next piece of that body; false stops the request (Stopped).
  virtual bool on_body(std::string_view chunk) = 0;

 protected:
  ~Receiver() = default;
};

enum class Ending : std::uint8_t {
  Complete,   ///< a success answer, its body received whole
  Answered,   ///< a final answer that is neither a success nor followed
  Stopped,    ///< the receiver stopped it; the reason is the receiver's
  Failed,     ///< no answer to act on: the transport failed or a redirect was refused
  Unstarted,  ///< the driver could not start a hop
};

struct Outcome {
  Ending ending = Ending::Failed;
  /// The final answer's status (Complete, Answered; Stopped after an answer).
  long status = 0;
  /// Failed: the text network messages carry ("could not connect to the
  /// server", "the server redirected somewhere it should not", ...).
  std::string failure;
};

class Request {
 public:
  /// A GET of `url` through `client`, sending `headers` ("Name: value")
  /// beside the client's own. The receiver must outlive the request.
  static Result<Request> create(HttpClient& client, const Url& url, std::span<const std::string> headers,
                                Receiver& receiver);

  Request(Request&& other) noexcept;
  Request& operator=(Request&& other) noexcept;
  Request(const Request&) = delete;
  Request& operator=(const Request&) = delete;
  /// Also takes the request out of the Transfers running it.
  ~Request();

  /// A limit over all hops: each hop may take only the time left, and a hop
  /// that would start after it ends the request Failed, timed out.
  void set_deadline(std::chrono::steady_clock::time_point deadline);
  /// Asked before each body chunk: false holds the chunk back, and nothing
  /// is read from the server, until Transfers::resume_held_back().
  void gate_body(std::function<bool()> open);
  /// The largest body chunk handed over at once.
  void set_receive_buffer(std::size_t bytes);

  /// Runs every hop on this thread.
  Outcome perform();

  struct State;

 private:
  friend class Transfers;
  explicit Request(std::unique_ptr<State> state) noexcept;

  std::unique_ptr<State> state_;
};

}  // namespace morvane::net
