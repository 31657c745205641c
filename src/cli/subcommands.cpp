/*
 * Runs back-end commands for the friendly subcommands and prints what they answer. A run_ function
 * first sets what Ctrl-C does, then makes an event sink and hands the command and a describing
 * lambda to run_one(), which calls the back end, settles the progress view, prints the answer and
 * turns it into the exit code. Events emitted meanwhile pass through SubcommandEvents to its
 * ProgressView, which draws them on another thread; settling first keeps them out of the answer's
 * text. run_launch() and run_self_update() do more than this one call.
 */
#include "cli/subcommands.hpp"

#include <fmt/core.h>

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>

#include "cli/backend.hpp"
#include "cli/exit_codes.hpp"
#include "cli/human_format.hpp"
#include "cli/interrupts.hpp"
#include "foundation/product.hpp"
#include "launcher/app_paths.hpp"
#include "launcher/config.hpp"
#include "launcher/events.hpp"
#include "launcher/settings.hpp"
#include "platform/path_text.hpp"

namespace morvane::cli {

namespace {

// A missing key and a value of another type both give the fallback, so an incomplete answer still
// prints, with "?" in the gap. Callers that test for an absent value pass "" instead.
std::string text_of(const Json& object, const char* key, std::string_view fallback = "?") {
  auto found = object.find(key);
  if (found != object.end() && found->is_string()) return found->get<std::string>();
  return std::string(fallback);
}

// Missing, negative and non-integer values count as 0, so callers cannot tell an absent count from
// a real zero.
std::uint64_t count_of(const Json& object, const char* key) {
  auto found = object.find(key);
  if (found != object.end() && found->is_number_integer() && found->get<std::int64_t>() >= 0) {
    return found->get<std::uint64_t>();
  }
  return 0;
}

bool flag_of(const Json& object, const char* key) {
  auto found = object.find(key);
  return found != object.end() && found->is_boolean() && found->get<bool>();
}

// Flushed at once so that the text keeps its place among lines on standard error when standard
// output is a pipe.
void say(const std::string& text) {
  fmt::print(stdout, "{}\n", text);
  std::fflush(stdout);
}

/// The error for people: its message, and what to do about the common ones.
void report_error(const Json& error) {
  // Three shapes are accepted: an object gives its message, a string is used as it is, and
  // anything else is printed as JSON text.
  std::string message = error.is_object()   ? text_of(error, "message")
                        : error.is_string() ? error.get<std::string>()
                                            : to_text(error);
  fmt::print(stderr, "morvane: {}\n", message);
  if (!error.is_object()) return;
  const std::string code = text_of(error, "code", "");
  if (code == "not-installed") fmt::print(stderr, "Run `morvane install` first.\n");
  if (code == "incomplete-install") fmt::print(stderr, "Run `morvane repair` to finish the installation.\n");
  if (code == "cancelled") fmt::print(stderr, "Files downloaded so far are kept; the next update continues.\n");
  std::fflush(stderr);
}

/// The sink of one subcommand: progress drawn as the options say, and an
/// extra observer (for `launch --wait`).
class SubcommandEvents final : public EventSink {
 public:
  // With --json, progress becomes plain lines on standard error whatever style was asked for,
  // which leaves standard output to the answer.
  explicit SubcommandEvents(const OutputOptions& output)
      : view_(output.json ? ProgressRenderer::Style::Lines : output.style, output.json ? stderr : stdout,
              output.columns) {}

  void emit(std::string_view name, Json payload) noexcept override {
    // The flag and the wake-up serve wait_for_game_exit(); the event still goes on to the view,
    // which prints how the game ended.
    if (name == events::kGameExited) {
      std::lock_guard lock(mutex_);
      game_exited_ = true;
      exited_.notify_all();
    }
    view_.emit(name, std::move(payload));
  }

  ProgressView& view() { return view_; }

  void wait_for_game_exit() {
    std::unique_lock lock(mutex_);
    // The flag is never cleared, so if the exit came before the wait, this returns at once; the
    // predicate also absorbs spurious wake-ups. There is no time limit.
    exited_.wait(lock, [this] { return game_exited_; });
  }

 private:
  ProgressView view_;
  std::mutex mutex_;
  std::condition_variable exited_;
  bool game_exited_ = false;
};

/// The sink of the process's one subcommand. Never destroyed, like every
/// sink handed to a command (a game watcher may outlive the call).
SubcommandEvents& new_events(const OutputOptions& output) { return *new SubcommandEvents(output); }

/// Runs one command and prints its answer: raw with --json, else through
/// `describe` (success) or report_error (failure).
int run_one(Backend& backend, SubcommandEvents& events, const OutputOptions& output, std::string_view command,
            const Json& args, const std::function<void(const Json&)>& describe) {
  const auto answer = call_command(backend, command, args, events);
  // Draws the events still queued and ends an open bar; otherwise the answer would start in the
  // middle of the bar's line.
  events.view().settle();
  // Success and failure are both printed to standard output here; the exit code tells them apart.
  if (output.json) {
    say(to_text(answer.value));
  } else if (answer.ok) {
    describe(answer.value);
  } else {
    report_error(answer.value);
  }
  return exit_code_for(answer);
}

void describe_update(const Json& value, bool repair) {
  const std::string version = text_of(value, "gameVersion");
  const auto updated = count_of(value, "updatedFiles");
  const auto deleted = count_of(value, "deletedFiles");
  // Both at 0 means nothing was changed. With 3 updated and 1 deleted, a repair of 1.2 prints
  // "Repaired version 1.2: 3 file(s) replaced, 1 removed."
  if (updated == 0 && deleted == 0) {
    say(repair ? fmt::format("Version {} checked: every file is intact.", version)
               : fmt::format("Version {} is installed and up to date.", version));
    return;
  }
  say(fmt::format("{} version {}: {} file(s) {}, {} removed.", repair ? "Repaired" : "Installed", version, updated,
                  repair ? "replaced" : "written", deleted));
}

}  // namespace

int run_status(Backend& backend, const OutputOptions& output) {
  handle_interrupts(backend, OnInterrupt::Exit);
  return run_one(backend, new_events(output), output, "get_game_status", nullptr, [](const Json& status) {
    if (flag_of(status, "installed")) {
      // The channel is optional: "beta" gives "(channel beta, release ...)", none gives "(release
      // ...)".
      const std::string channel = text_of(status, "channel", "");
      say(fmt::format("Installed: {} {} ({}release {})", product::kGameName, text_of(status, "gameVersion"),
                      channel.empty() ? "" : "channel " + channel + ", ", text_of(status, "manifestId")));
    } else {
      say("Not installed. Run `morvane install` to install the game.");
    }
    say(fmt::format("Folder:    {}", text_of(status, "installDir")));
    if (!flag_of(status, "complete")) say("The last installation did not finish. Run `morvane repair`.");
    if (const auto running = count_of(status, "runningClients"); running > 0) {
      say(fmt::format("Running:   {} game client(s)", running));
    }
  });
}

int run_check(Backend& backend, const OutputOptions& output) {
  handle_interrupts(backend, OnInterrupt::Cancel);
  return run_one(backend, new_events(output), output, "check_for_game_update", nullptr, [](const Json& summary) {
    const std::string version = text_of(summary, "gameVersion");
    if (flag_of(summary, "upToDate")) {
      say(fmt::format("Up to date: version {}.", version));
      return;
    }
    say(fmt::format("Update available: version {}: {} file(s) to download ({}), {} to delete.", version,
                    count_of(summary, "fileCount"), format_bytes(count_of(summary, "totalDownloadSize")),
                    count_of(summary, "deleteCount")));
    say("Run `morvane update` to install it.");
  });
}

int run_update(Backend& backend, const OutputOptions& output) {
  handle_interrupts(backend, OnInterrupt::Cancel);
  return run_one(backend, new_events(output), output, "update_game", nullptr,
                 [](const Json& value) { describe_update(value, false); });
}

int run_repair(Backend& backend, const OutputOptions& output) {
  handle_interrupts(backend, OnInterrupt::Cancel);
  return run_one(backend, new_events(output), output, "repair_game", nullptr,
                 [](const Json& value) { describe_update(value, true); });
}

int run_launch(Backend& backend, const OutputOptions& output, bool wait) {
  handle_interrupts(backend, OnInterrupt::Exit);
  // The sink is kept in a variable because the wait below needs the very object that launch_game
  // emits into.
  auto& events = new_events(output);
  // The lambda is empty because the view prints its own line when the game-started event arrives.
  const int code = run_one(backend, events, output, "launch_game", nullptr, [](const Json&) {});
  if (code != kExitSuccess || !wait) return code;
  // The game's own exit is reported by the view ("The game exited ...").
  events.wait_for_game_exit();
  events.view().settle();
  // The status is success however the game ended; its own exit code appears only in the view's
  // line.
  return kExitSuccess;
}

int run_news(Backend& backend, const OutputOptions& output) {
  handle_interrupts(backend, OnInterrupt::Exit);
  return run_one(backend, new_events(output), output, "get_news", nullptr,
                 [](const Json& news) { say(to_text(news, 2)); });
}

int run_server_status(Backend& backend, const OutputOptions& output) {
  handle_interrupts(backend, OnInterrupt::Exit);
  return run_one(backend, new_events(output), output, "get_server_status", nullptr,
                 [](const Json& status) { say(to_text(status, 2)); });
}

int run_config(Backend& backend, const OutputOptions& output) {
  handle_interrupts(backend, OnInterrupt::Exit);
  // Only the launcher version and the web site come from the answer. The rest is read from the
  // back end's services and the path helpers, so --json, which prints the answer alone, does not
  // go through these lines.
  return run_one(backend, new_events(output), output, "get_launcher_config", nullptr, [&backend](const Json& value) {
    const auto& endpoints = backend.services.endpoints;
    say(fmt::format("{} {}", product::kName, text_of(value, "launcherVersion")));
    say(fmt::format("Endpoints ({}):", endpoints.source));
    say(fmt::format("  release pointer   {}",
                    endpoints.latest_url.value_or("(off: the manifest is fetched directly)")));
    say(fmt::format("  manifest          {}", endpoints.manifest_url));
    say(fmt::format("  news              {}", endpoints.news_url));
    say(fmt::format("  server status     {}", endpoints.status_url));
    say(fmt::format("  launcher updates  {}", endpoints.launcher_update_url.value_or("(off)")));
    say(fmt::format("  web site          {}", text_of(value, "websiteUrl")));
    say(endpoints.release_keys.empty()
            ? std::string("Release signatures: not checked (no release key is trusted)")
            : fmt::format("Release signatures: required ({} trusted key(s))", endpoints.release_keys.size()));
    say(fmt::format("Release channel:   {}", endpoints.release_channel));
    // install_folder() returns a callable, and calling that gives the folder; the line is left out
    // when there is none.
    if (auto folder = backend.services.install_folder()())
      say(fmt::format("Game folder:   {}", platform::path_to_utf8(*folder)));
    if (auto file = settings_file()) say(fmt::format("Settings file: {}", platform::path_to_utf8(*file)));
    if (auto logs = logs_dir()) say(fmt::format("Logs folder:   {}", platform::path_to_utf8(*logs)));
  });
}

int run_set_install_dir(Backend& backend, const OutputOptions& output, const std::string& path) {
  handle_interrupts(backend, OnInterrupt::Exit);
  // The nested braces build an object, {"path": ...}, not an array.
  return run_one(
      backend, new_events(output), output, "set_install_directory", Json{{"path", path}}, [](const Json& value) {
        say(fmt::format("The game folder is now {}.", value.is_string() ? value.get<std::string>() : to_text(value)));
      });
}

int run_self_update(Backend& backend, const OutputOptions& output, bool check_only) {
  handle_interrupts(backend, OnInterrupt::Exit);
  auto& events = new_events(output);
  // Called directly rather than through run_one(), because a null answer (no newer launcher) and
  // --check each end the work here with text of their own.
  const auto found = call_command(backend, "check_launcher_update", nullptr, events);
  if (!found.ok || found.value.is_null() || check_only) {
    if (output.json) {
      say(to_text(found.value));
    } else if (!found.ok) {
      report_error(found.value);
    } else if (found.value.is_null()) {
      say(fmt::format("The launcher is up to date (version {}).", product::kVersion));
    } else {
      say(fmt::format("Launcher {} is available (this is {}).", text_of(found.value, "version"), product::kVersion));
      if (auto notes = found.value.find("notes"); notes != found.value.end() && notes->is_string())
        say(notes->get<std::string>());
      say("Run `morvane self-update` to install it.");
    }
    return exit_code_for(found);
  }
  const std::string version = text_of(found.value, "version");
  // Left out with --json so that standard output carries one JSON document, the answer to the
  // install.
  if (!output.json) say(fmt::format("Installing launcher {}...", version));
  // Holding version by reference works because run_one() calls the lambda before it returns.
  return run_one(backend, events, output, "install_launcher_update", nullptr, [&version](const Json&) {
    say(fmt::format("Launcher {} is installed; it is used from the next start.", version));
  });
}

}  // namespace morvane::cli
