// `morvane`: the launcher without a window. See `morvane --help`.

#include <CLI/CLI.hpp>

#include <algorithm>
#include <cstdint>
#include <iostream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "cli/backend.hpp"
#include "cli/bridge_mode.hpp"
#include "cli/call_mode.hpp"
#include "cli/exit_codes.hpp"
#include "cli/interrupts.hpp"
#include "cli/subcommands.hpp"
#include "foundation/log.hpp"
#include "foundation/product.hpp"
#include "foundation/task_pool.hpp"
#include "launcher/app_paths.hpp"
#include "launcher/config.hpp"
#include "launcher/log_file_sink.hpp"
#include "launcher/selfupdate/cleanup.hpp"
#include "launcher/selfupdate/handover.hpp"
#include "launcher/startup.hpp"
#include "platform/console.hpp"
#include "platform/file_ops.hpp"
#include "platform/platform.hpp"

namespace {

using namespace morvane;

constexpr const char* kFooter = R"(Exit status:
  0    success
  1    failure (network, files, a bad release, ...)
  2    refused, try again later: another check, update or repair runs (busy),
       or the game runs from the game folder (game-running)
  64   the command line or the call was malformed (unknown command, bad arguments)
  130  cancelled (Ctrl-C)

Ctrl-C during check, install, update or repair stops the operation cleanly:
files downloaded so far are kept and the next run continues from them. A
second Ctrl-C quits at once.

Log records go to the log file, and to standard error (never standard
output) for bridge and call, or for the friendly commands with --verbose;
--quiet keeps them to the log file everywhere.

The endpoints come from MORVANE_LATEST_URL, MORVANE_MANIFEST_URL,
MORVANE_NEWS_URL, MORVANE_STATUS_URL, MORVANE_WEBSITE_URL and
MORVANE_CLI_UPDATE_URL, else launcher.local.json beside the program, else the
built-in defaults. This program updates only itself, and only from a
descriptor configured for it (MORVANE_CLI_UPDATE_URL or cliUpdateUrl).
With publisher keys listed in releaseKeys of launcher.local.json (or built
in), release pointers and launcher descriptors must be signed by one of them.
Settings, logs and the default game folder live under $XDG_DATA_HOME
(default ~/.local/share).)";

}  // namespace

int main(int argc, char** argv) {
  platform::ignore_broken_pipe();

  CLI::App app{std::string(product::kName) + " " + std::string(product::kVersion) +
                   ": install, update, repair and start " + std::string(product::kGameName) +
                   " from a terminal or a script.",
               "morvane"};
  app.footer(kFooter);
  app.set_version_flag("--version", std::string(product::kVersion));

  bool json = false;
  bool quiet = false;
  bool verbose = false;
  app.add_flag("--json", json, "Print the command's raw answer (or error) as JSON on standard output");
  app.add_flag("-q,--quiet", quiet, "Keep log records to the log file (none on standard error)");
  app.add_flag("-v,--verbose", verbose, "Copy log records to standard error for the friendly commands too");
  // The hand-over argument follows the launcher's own rule (anything but a
  // process id means no wait), so it is taken out before the parser, which
  // would refuse "abc", "-5" or a missing value.
  const std::vector<std::string> all_arguments(argv, argv + argc);
  const bool handed_over = std::ranges::find(all_arguments, selfupdate::kWaitPidArgument) != all_arguments.end();
  // The parser takes the arguments without the program name, last first.
  std::vector<std::string> arguments = selfupdate::without_wait_pid(all_arguments);
  if (!arguments.empty()) arguments.erase(arguments.begin());
  std::reverse(arguments.begin(), arguments.end());
  std::string wait_pid_help =
      "PID: wait for this process to end first (used when a new launcher takes over after a self-update); anything "
      "but a process id means no wait";
  app.add_flag("--wait-pid", wait_pid_help);
  app.fallthrough();
  app.require_subcommand(0, 1);

  auto* bridge =
      app.add_subcommand("bridge",
                         "Serve the bridge protocol: one JSON request per line on standard input, answers and events "
                         "one per line on standard output");
  std::string call_name;
  std::optional<std::string> call_args;
  auto* call = app.add_subcommand("call", "Call one back-end command and print its JSON answer");
  call->add_option("command", call_name, "Command name, for example get_game_status")->required();
  call->add_option("args", call_args, "Arguments as one JSON object, for example '{\"path\": \"/games\"}'");

  auto* status = app.add_subcommand("status", "Show what is installed and where");
  auto* check = app.add_subcommand("check", "Look for a game update");
  auto* install = app.add_subcommand("install", "Install the game, or update it (the same as update)");
  auto* update = app.add_subcommand("update", "Update the game to the current release");
  auto* repair = app.add_subcommand("repair", "Check every game file and replace what is damaged or missing");
  bool wait_for_game = false;
  auto* launch = app.add_subcommand("launch", "Start the game");
  launch->add_flag("--wait", wait_for_game, "Stay until the game exits and report how it ended");
  auto* news = app.add_subcommand("news", "Show the news feed");
  auto* server_status = app.add_subcommand("server-status", "Show the game servers' status");
  auto* show_config = app.add_subcommand("config", "Show the launcher's version, endpoints and folders");
  std::string install_dir;
  auto* set_dir = app.add_subcommand("set-install-dir", "Choose the game folder");
  set_dir->add_option("path", install_dir, "The new game folder (absolute)")->required();
  bool check_only = false;
  auto* self_update = app.add_subcommand("self-update", "Install a newer launcher when one is published");
  self_update->add_flag("--check", check_only, "Only say whether a newer launcher exists");

  try {
    app.parse(arguments);
  } catch (const CLI::ParseError& error) {
    const int code = app.exit(error);
    return code == 0 ? cli::kExitSuccess : cli::kExitUsage;
  }

  // The friendly commands speak to a person: their own lines only, the log
  // stays in the log file unless asked for.
  const bool friendly = !bridge->parsed() && !call->parsed();
  const bool terminal = platform::stdout_is_terminal();
  const bool console = !quiet && (verbose || !friendly);
  // What the whole process works with, made here and handed down. Held by
  // main() alone and never destroyed: a game watcher may still emit into
  // the back end's sinks after main() returns.
  static platform::FileOpsFactory* const file_ops = platform::system_file_ops().release();
  static Runtime* const runtime = new Runtime();
  log::init({.file = log::log_file_in(logs_dir(), *file_ops),
             .console = console ? log::Console::Stderr : log::Console::None});

  // A launcher started by its predecessor waits for it to end, then removes
  // what the swap left beside the executable. Only then: several `morvane`
  // processes may run at once, and a clean-up at every start could delete
  // another one's self-update download in progress.
  // The clean-up runs beside whatever the process does and is waited for
  // before it ends (the thread is joined when `cleanup` goes).
  std::jthread cleanup;
  if (handed_over) {
    selfupdate::finish_handover(all_arguments);
    if (auto executable = platform::executable_path()) {
      cleanup = selfupdate::start_leftover_cleanup(*executable, *file_ops);
    }
  }
  static const auto made = cli::make_backend(*file_ops, *runtime);
  if (!made) {
    platform::write_stderr_line("morvane: " + made.error().message());
    return cli::kExitFailure;
  }
  cli::Backend& backend = **made;
  log_startup_report(backend.services.endpoints);

  if (app.get_subcommands().empty()) {
    if (handed_over) return cli::kExitSuccess;  // a hand-over with nothing else to do
    std::cout << app.help();
    return cli::kExitUsage;
  }

  if (bridge->parsed()) return cli::run_bridge(backend, std::cin, platform::reserve_stdout());
  if (call->parsed()) {
    cli::handle_interrupts(backend, cli::OnInterrupt::Cancel);
    return cli::run_call(backend, call_name, call_args, stdout);
  }

  cli::OutputOptions output;
  output.json = json;
  output.style = terminal ? cli::ProgressRenderer::Style::Bar : cli::ProgressRenderer::Style::Lines;
  output.columns = platform::terminal_columns().value_or(80);

  if (status->parsed()) return cli::run_status(backend, output);
  if (check->parsed()) return cli::run_check(backend, output);
  if (install->parsed() || update->parsed()) return cli::run_update(backend, output);
  if (repair->parsed()) return cli::run_repair(backend, output);
  if (launch->parsed()) return cli::run_launch(backend, output, wait_for_game);
  if (news->parsed()) return cli::run_news(backend, output);
  if (server_status->parsed()) return cli::run_server_status(backend, output);
  if (show_config->parsed()) return cli::run_config(backend, output);
  if (set_dir->parsed()) return cli::run_set_install_dir(backend, output, install_dir);
  if (self_update->parsed()) return cli::run_self_update(backend, output, check_only);
  return cli::kExitUsage;
}
