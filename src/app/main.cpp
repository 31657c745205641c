// `morvane-launcher`: the launcher's window. Start-up runs in a fixed order:
// the hand-over from a self-updated predecessor, the check that a window
// can be shown at all, logging, the single-instance rule, then the back
// end and the window, and the GTK main loop until the player closes it or
// a command ends the program.

#include <gtk/gtk.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/log.hpp"
#include "foundation/product.hpp"
#include "foundation/task_pool.hpp"
#include "launcher/app_paths.hpp"
#include "launcher/commands/all_commands.hpp"
#include "launcher/commands/services.hpp"
#include "launcher/config.hpp"
#include "launcher/launcher_state.hpp"
#include "launcher/log_file_sink.hpp"
#include "launcher/selfupdate/cleanup.hpp"
#include "launcher/selfupdate/handover.hpp"
#include "launcher/startup.hpp"
#include "platform/console.hpp"
#include "platform/file_ops.hpp"
#include "platform/platform.hpp"
#include "platform/single_instance.hpp"
#include "shell/launcher_window.hpp"
#include "shell/page_bridge.hpp"
#include "shell/shell_facilities.hpp"
#include "shell/web_environment.hpp"

namespace {

using namespace morvane;

constexpr std::string_view kNoDisplay =
    "Morvane Launcher needs a graphical desktop session: no display could be opened.";
// Lets WebKit's WebDriver drive the window; tests start the program so.
constexpr std::string_view kAutomationArgument = "--automation";
constexpr auto kReachFirstCopyLimit = std::chrono::seconds(10);

/// How the application ends: the first request wins.
struct Ending {
  shell::LauncherWindow* window = nullptr;
  int exit_code = 0;
  bool requested = false;

  void end(int code) {
    if (requested) return;
    requested = true;
    exit_code = code;
    if (window != nullptr) window->save_state();
    gtk_main_quit();
  }
};

Ending ending;
std::optional<platform::SingleInstance> instance;

gboolean end_from_main_thread(gpointer code) {
  ending.end(GPOINTER_TO_INT(code));
  return G_SOURCE_REMOVE;
}

gboolean restore_window(gpointer window) {
  static_cast<shell::LauncherWindow*>(window)->restore();
  return G_SOURCE_REMOVE;
}

}  // namespace

int main(int argc, char** argv) {
  // 1. A launcher started by its predecessor waits for it to end first, so
  // that the single-instance rule does not send it back to the old copy.
  selfupdate::finish_handover(argc, argv);
  const std::vector<std::string_view> arguments(argv, argv + argc);
  const bool automation = std::ranges::find(arguments, kAutomationArgument) != arguments.end();
  const bool developer_tools = shell::developer_tools_requested();
  shell::prepare_web_environment(automation, developer_tools);

  // 2. Without a display there is nothing to show: say so and leave no log.
  g_set_prgname("morvane-launcher");
  g_set_application_name(std::string(product::kName).c_str());
  if (!gtk_init_check(&argc, &argv)) {
    platform::write_stderr_line(kNoDisplay);
    return 1;
  }

  gtk_window_set_default_icon_name(std::string(product::kAppIdentifier).c_str());

  // What the whole process works with, made here and handed down. Never
  // destroyed: background work (a download, game watchers) is abandoned
  // with the process rather than waited for.
  auto& file_ops = *platform::system_file_ops().release();
  auto& runtime = *new Runtime();

  // 3. Logging.
  log::init({.file = log::log_file_in(logs_dir(), file_ops), .console = log::Console::Stdout});

  // 4. One window per player: a second start brings the first to the front.
  const auto data_folder = app_data_dir();
  if (data_folder) {
    instance.emplace(platform::SingleInstance::claim(*data_folder, "instance"));
    if (!instance->first()) {
      if (!instance->ask_first_to_show(kReachFirstCopyLimit)) {
        log::warn(log::target::kRoot, "another launcher holds the lock but did not answer");
      }
      return 0;
    }
  }

  // 5. The shared state and the commands. Never destroyed: a game watcher
  // keeps emitting into the bridge until the process ends.
  auto made = commands::Services::for_this_process(config::Program::Window, file_ops, runtime);
  if (!made) {
    log::error(log::target::kRoot, "cannot start: {}", made.error().message());
    platform::write_stderr_line(made.error().message());
    return 1;
  }
  const auto& services = *new commands::Services(std::move(*made));
  auto* router = new commands::Router();
  commands::register_all_commands(*router, services);
  auto* state = new LauncherState();

  // 6. The setup step.
  log_startup_report(services.endpoints);
  if (auto executable = platform::executable_path()) {
    selfupdate::start_leftover_cleanup(*executable, file_ops).detach();
  }

  // 7. The window, its facilities and the bridge, then the main loop.
  std::optional<std::filesystem::path> state_file;
  if (data_folder) state_file = *data_folder / ".window-state.json";
  auto* window = new shell::LauncherWindow({.file_ops = file_ops,
                                            .state_file = state_file,
                                            .automation = automation,
                                            .developer_tools = developer_tools,
                                            .on_close = [] { ending.end(0); }});
  ending.window = window;
  auto* facilities = new shell::ShellFacilities(
      *window, [] { ending.end(0); }, services.settings, services.install_folder(), runtime.commands);
  new shell::PageBridge(
      window->view(), window->content(), *router, *state, runtime.commands,
      [](int code) { g_idle_add(end_from_main_thread, GINT_TO_POINTER(code)); },
      [facilities](const std::string& name, const Json& args, shell::Reply reply) {
        facilities->call(name, args, reply);
      });
  if (instance) {
    // Asked on the instance's own thread; the main loop restores the window.
    instance->answer_show_requests([window] { g_idle_add(restore_window, window); });
  }
  window->show();
  gtk_main();

  // Background work (a running download, game watchers) is abandoned with
  // the process; partial files stay for the next run.
  platform::exit_now(ending.exit_code);
}
