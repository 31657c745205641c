/*
 * Passes a process id from an old launcher to its successor on the command line. restart.cpp
 * writes the flag and the id, and finish_handover reads them back and waits, while
 * without_wait_pid strips the pair for other parsers.
 */
#include "launcher/selfupdate/handover.hpp"

#include <algorithm>
#include <charconv>
#include <limits>

#include "platform/platform.hpp"
#include "platform/process.hpp"

namespace morvane::selfupdate {

namespace {

std::optional<std::uint32_t> parse_pid(std::string_view text) {
  // std::from_chars accepts no leading plus, so one is removed here. "+42" gives 42, while "++42"
  // fails the digit test.
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty() || !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return std::nullopt;
  }
  std::uint32_t value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // An id too large for 32 bits, such as 4294967296, ends here with a range error.
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

}  // namespace

std::optional<std::uint32_t> wait_pid_argument(std::span<const std::string> arguments) {
  auto flag = std::find(arguments.begin(), arguments.end(), kWaitPidArgument);
  // Only the first flag counts: if its value is missing or malformed, a later flag is not tried.
  if (flag == arguments.end() || std::next(flag) == arguments.end()) return std::nullopt;
  return parse_pid(*std::next(flag));
}

std::vector<std::string> without_wait_pid(std::span<const std::string> arguments) {
  std::vector<std::string> rest(arguments.begin(), arguments.end());
  auto flag = std::find(rest.begin(), rest.end(), kWaitPidArgument);
  // Erases one element when the flag comes last, otherwise two: "app --wait-pid 42 -x" becomes
  // "app -x".
  if (flag != rest.end()) rest.erase(flag, flag + (std::next(flag) == rest.end() ? 1 : 2));
  return rest;
}

std::optional<std::uint32_t> finish_handover(std::span<const std::string> arguments, std::chrono::milliseconds limit) {
  const auto pid = wait_pid_argument(arguments);
  // Id 0 names no single process here, and waiting for ourselves would only
  // stall the start for the whole limit.
  if (!pid || *pid == 0 || *pid == platform::current_process_id()) return std::nullopt;
  (void)platform::wait_for_process_exit(*pid, limit);
  // Returned even when the wait failed or ran out of time, so an id here does not prove that the
  // process has ended.
  return pid;
}

std::optional<std::uint32_t> finish_handover(int argc, const char* const* argv, std::chrono::milliseconds limit) {
  std::vector<std::string> arguments;
  // A null entry becomes an empty string, since a std::string must not be built from a null
  // pointer.
  for (int i = 0; i < argc; ++i) arguments.emplace_back(argv[i] != nullptr ? argv[i] : "");
  return finish_handover(arguments, limit);
}

}  // namespace morvane::selfupdate
