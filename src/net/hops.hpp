#pragma once
// The rules a request follows from one answer to the next, whatever drives
// it: which statuses are a success, which send the client elsewhere, where
// and how often it may go, and how much of an unused body is read.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "net/url.hpp"

namespace morvane::net {

/// The first URL plus at most four redirect targets.
inline constexpr std::size_t kMaxUrlsPerRequest = 5;

/// Bodies of answers nobody uses (redirects, errors) are read and dropped
/// up to this size so the connection stays reusable; beyond it the hop is
/// cut, and the answer still counts.
inline constexpr std::uint64_t kDiscardLimit = 64 * 1024;

/// 2xx: the body is what was asked for.
bool is_success(long status) noexcept;

/// Statuses that send the client elsewhere when they carry a Location:
/// 301, 302, 303, 307 and 308.
bool is_redirect_status(long status) noexcept;

/// The redirect rule. Given how many URLs this request has visited so far
/// (the first one included) and the target a response names, returns the
/// reason to refuse ("too many redirects", "redirect to an insecure URL"),
/// or nothing when the redirect may be followed.
std::optional<std::string> refuse_redirect(std::size_t urls_visited, const Url& target);

/// One request's way from URL to URL. Told how each hop's final answer
/// ended, it says whether that answer stands, the request moves on to a
/// redirect's target (which url() then names), or the redirect is refused.
class HopTracker {
 public:
  enum class Next : std::uint8_t {
    Stand,   ///< the answer is the request's answer
    Follow,  ///< ask url() next
    Refuse,  ///< stop: the redirect breaks the rule (see reason)
  };
  struct Verdict {
    Next next = Next::Stand;
    /// For Refuse: "too many redirects", "redirect to an insecure URL" or
    /// "redirect to an unusable URL".
    std::string reason;
  };

  explicit HopTracker(Url first) : url_(std::move(first)) {}

  /// The URL the current hop asks.
  const Url& url() const noexcept { return url_; }

  /// Judges a final (non-1xx) answer of the current hop. `location` is the
  /// absolute target the answer names, as the transport resolved it.
  Verdict after_answer(long status, const std::optional<std::string>& location);

 private:
  Url url_;
  std::size_t urls_visited_ = 1;
};

}  // namespace morvane::net
