/*
 * Decides whether a descriptor may be offered to this program, answering with the reason for a
 * refusal or with nothing. The name is compared first and exactly, so a descriptor for the other
 * program is refused for that reason whatever its sequence or expiry.
 */
#include "launcher/selfupdate/descriptor_promises.hpp"

#include <fmt/format.h>

#include "engine/signing/freshness.hpp"
#include "foundation/product.hpp"

namespace morvane::selfupdate {

std::string_view program_name(config::Program program) {
  return program == config::Program::Window ? product::kWindowProgram : product::kCommandLineProgram;
}

std::optional<std::string> descriptor_refusal(const LatestLauncher& latest, config::Program program,
                                              std::optional<std::uint64_t> highest_accepted,
                                              std::chrono::system_clock::time_point now) {
  const std::string_view expected = program_name(program);
  if (!latest.program) return fmt::format("a signed launcher descriptor must name its program ({})", expected);
  if (*latest.program != expected) {
    return fmt::format("the descriptor is for the {} program, not this one ({})", *latest.program, expected);
  }
  // An absent sequence or expiry is passed on as it is, which leaves the decision on missing
  // members to signing::staleness.
  return signing::staleness({.sequence = latest.sequence, .expires = latest.expires}, highest_accepted, now,
                            {.document = "launcher descriptor", .subject = "launcher release"});
}

}  // namespace morvane::selfupdate
