#pragma once
// The first step of a launcher started by its predecessor: wait for the old
// process to end, so that the new one is not turned away by the
// single-instance check while the old one is still exiting.

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace morvane::selfupdate {

inline constexpr std::string_view kWaitPidArgument = "--wait-pid";
inline constexpr std::chrono::milliseconds kHandoverWaitLimit{15000};

/// The process id named after the first argument that is exactly
/// "--wait-pid" (the program path is searched too). The id is an unsigned
/// 32-bit decimal number with an optional leading "+"; anything else, a
/// missing argument, a lone sign or an overflow means there is none.
std::optional<std::uint32_t> wait_pid_argument(std::span<const std::string> arguments);

/// The arguments with the first "--wait-pid" and the one after it (its
/// value, whatever it is) taken out, for a parser of the other arguments.
std::vector<std::string> without_wait_pid(std::span<const std::string> arguments);

/// Reads the id as wait_pid_argument does and waits until that process
/// has ended or `limit` has passed. Every failure is ignored; the id of
/// this process itself is never waited for. Answers the id it waited for.
std::optional<std::uint32_t> finish_handover(std::span<const std::string> arguments,
                                             std::chrono::milliseconds limit = kHandoverWaitLimit);

/// The same for main()'s arguments.
std::optional<std::uint32_t> finish_handover(int argc, const char* const* argv,
                                             std::chrono::milliseconds limit = kHandoverWaitLimit);

}  // namespace morvane::selfupdate
