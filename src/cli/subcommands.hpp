#pragma once
// The friendly subcommands: one back-end command each (self-update: two),
// with short human lines on standard output, errors on standard error and
// progress while long operations run; or, with --json, the raw answer.

#include <filesystem>
#include <string>

#include "cli/backend.hpp"
#include "cli/progress_view.hpp"

namespace morvane::cli {

struct OutputOptions {
  /// Print the command's raw answer (value or error) as JSON on standard
  /// output instead of human text; progress lines go to standard error.
  bool json = false;
  /// How progress is drawn on standard output (ignored with json).
  ProgressRenderer::Style style = ProgressRenderer::Style::Lines;
  int columns = 80;
};

int run_status(Backend& backend, const OutputOptions& output);
int run_check(Backend& backend, const OutputOptions& output);
/// Installs the game when missing, else updates it (update_game).
int run_update(Backend& backend, const OutputOptions& output);
int run_repair(Backend& backend, const OutputOptions& output);
/// Starts the game; with `wait`, stays until it exits and reports how.
int run_launch(Backend& backend, const OutputOptions& output, bool wait);
int run_news(Backend& backend, const OutputOptions& output);
int run_server_status(Backend& backend, const OutputOptions& output);
int run_config(Backend& backend, const OutputOptions& output);
int run_set_install_dir(Backend& backend, const OutputOptions& output, const std::string& path);
/// Looks for a newer launcher and, unless `check_only`, installs it.
int run_self_update(Backend& backend, const OutputOptions& output, bool check_only);

}  // namespace morvane::cli
