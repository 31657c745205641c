/*
 * Answers Ctrl-C by either ending the process or calling cancel_update on the back end.
 */
#include "cli/interrupts.hpp"

#include "cli/backend.hpp"
#include "cli/exit_codes.hpp"
#include "platform/console.hpp"
#include "platform/platform.hpp"

namespace morvane::cli {

void handle_interrupts(Backend& backend, OnInterrupt behaviour) {
  // The callback holds `backend` by reference, so the back end must outlive the watch.
  platform::watch_interrupts([&backend, behaviour](int count) {
    if (behaviour == OnInterrupt::Exit || count > 1) platform::exit_now(kExitCancelled);
    platform::write_stderr_line("Stopping... (press Ctrl-C again to quit at once)");
    (void)call_command(backend, "cancel_update", nullptr, backend.no_events);
  });
}

}  // namespace morvane::cli
