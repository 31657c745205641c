/*
 * Creates the shared cancel flag and game counter, and lets one long operation at a time take the
 * busy flag.
 */
#include "launcher/launcher_state.hpp"

namespace morvane {

LauncherState::LauncherState()
    : cancel_(std::make_shared<std::atomic<bool>>(false)),
      running_games_(std::make_shared<std::atomic<std::uint64_t>>(0)) {}

std::optional<LauncherState::BusyGuard> LauncherState::try_begin_operation() {
  bool expected = false;
  if (!busy_.compare_exchange_strong(expected, true)) return std::nullopt;
  // Cleared only once the busy flag is won, so a refused start cannot wipe a cancel meant for the
  // running operation.
  cancel_->store(false);
  return BusyGuard(&busy_);
}

}  // namespace morvane
