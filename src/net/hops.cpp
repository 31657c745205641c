/*
 * Decides after each answer whether a request ends, moves to a redirect target or is refused,
 * counting the URLs visited on the way.
 */
#include "net/hops.hpp"

#include <utility>

#include "net/secure_url.hpp"

namespace morvane::net {

bool is_success(long status) noexcept { return status >= 200 && status <= 299; }

bool is_redirect_status(long status) noexcept {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

std::optional<std::string> refuse_redirect(std::size_t urls_visited, const Url& target) {
  // The count includes the first URL, so the fourth redirect passes with 4 visited and the fifth
  // is refused with 5.
  if (urls_visited >= kMaxUrlsPerRequest) return "too many redirects";
  if (!ensure_secure_url(target)) return "redirect to an insecure URL";
  return std::nullopt;
}

HopTracker::Verdict HopTracker::after_answer(long status, const std::optional<std::string>& location) {
  // The default verdict is Stand, so a 302 without a Location is itself the final answer.
  if (!is_redirect_status(status) || !location) return {};
  auto target = Url::parse(*location);
  if (!target) {
    // The count comes first, as for a target that parses.
    if (urls_visited_ >= kMaxUrlsPerRequest) return {Next::Refuse, "too many redirects"};
    return {Next::Refuse, "redirect to an unusable URL"};
  }
  if (auto refusal = refuse_redirect(urls_visited_, *target)) return {Next::Refuse, std::move(*refusal)};
  // Reached only when the redirect is accepted; after a refusal url() still names the hop that
  // answered.
  url_ = std::move(*target);
  ++urls_visited_;
  return {Next::Follow, {}};
}

}  // namespace morvane::net
