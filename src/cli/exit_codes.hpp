#pragma once
// The exit status of `morvane`, the same for `call` and the friendly
// subcommands, so that scripts can tell a refusal (try again later) from a
// failure (something is wrong) and from the player's own cancellation.

#include "launcher/commands/router.hpp"

namespace morvane::cli {

inline constexpr int kExitSuccess = 0;
/// The command failed (network, files, a bad release, ...).
inline constexpr int kExitFailure = 1;
/// The command was refused and may succeed later unchanged: another check,
/// update or repair runs (`busy`), or the game runs (`game-running`).
inline constexpr int kExitRefused = 2;
/// The command line or the call itself was malformed: unknown command,
/// missing or mistyped argument, arguments that are not a JSON object.
inline constexpr int kExitUsage = 64;
/// The operation was cancelled (Ctrl-C, or `cancel_update` from elsewhere).
inline constexpr int kExitCancelled = 130;

/// The exit status for one answer: success, or the class of its error.
int exit_code_for(const commands::CallAnswer& answer);

}  // namespace morvane::cli
