#pragma once
// Semantic versions (Semantic Versioning 2.0.0): strict parsing, the
// canonical text form and a total order that follows version precedence.

#include <compare>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/error.hpp"

namespace morvane::util {

class SemVer {
 public:
  /// Parses major.minor.patch[-pre-release][+build] with nothing around
  /// it (callers trim). On failure an other error whose text is a short
  /// lower-case reason naming the part that is wrong, fit to follow
  /// "bad version ...: ".
  static Result<SemVer> parse(std::string_view text);

  SemVer(std::uint64_t major, std::uint64_t minor, std::uint64_t patch) noexcept
      : major_(major), minor_(minor), patch_(patch) {}

  std::uint64_t major() const noexcept { return major_; }
  std::uint64_t minor() const noexcept { return minor_; }
  std::uint64_t patch() const noexcept { return patch_; }
  /// Dot-separated identifiers after "-"; empty when there is none.
  const std::vector<std::string>& pre_release() const noexcept { return pre_release_; }
  /// Dot-separated identifiers after "+"; empty when there is none.
  const std::vector<std::string>& build() const noexcept { return build_; }

  /// major.minor.patch[-pre-release][+build]; parse(to_string()) == *this.
  std::string to_string() const;

  /// Precedence: major, minor, patch numerically; then the pre-release (a
  /// version without one ranks above the same version with one); then the
  /// build metadata as the last tie-break (none ranks lowest), so that two
  /// versions compare equal only when their texts are the same.
  friend std::strong_ordering operator<=>(const SemVer& a, const SemVer& b);
  friend bool operator==(const SemVer& a, const SemVer& b) = default;

 private:
  std::uint64_t major_ = 0;
  std::uint64_t minor_ = 0;
  std::uint64_t patch_ = 0;
  std::vector<std::string> pre_release_;
  std::vector<std::string> build_;
};

}  // namespace morvane::util
