// morvane-publish: turns a folder holding a game build into a release that
// any static HTTP server can host.

#include <CLI/CLI.hpp>
#include <fmt/core.h>

#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>

#include "core/log.hpp"
#include "publish/publish.hpp"
#include "publish/scan.hpp"

namespace {

constexpr int kExitFailure = 1;
constexpr int kExitRefusedFolder = 2;

struct BuildArguments {
  std::string from;
  morvane::publish::PublishOptions options;
  std::string out;
  std::string previous;
  std::string min_launcher;
  std::string public_url;
};

int run_build(BuildArguments& arguments) {
  using namespace morvane::publish;
  auto scanned = scan_game_folder(arguments.from);
  if (!scanned) {
    fmt::print(stderr, "morvane-publish: {}\n", scanned.error().message());
    return kExitFailure;
  }
  if (!scanned->refused.empty()) {
    for (const auto& refused : scanned->refused) {
      fmt::print(stderr, "refused: {}: {}\n", refused.path, refused.reason);
    }
    fmt::print(stderr, "morvane-publish: {} path(s) in {} cannot be part of a release; nothing was published\n",
               scanned->refused.size(), arguments.from);
    return kExitRefusedFolder;
  }
  auto& options = arguments.options;
  options.site_dir = arguments.out;
  if (!arguments.previous.empty()) options.previous_manifest = std::filesystem::path(arguments.previous);
  if (!arguments.min_launcher.empty()) options.minimum_launcher_version = arguments.min_launcher;
  if (!arguments.public_url.empty()) options.public_url = arguments.public_url;

  fmt::print("publishing {} files from {} as {}\n", scanned->files.size(), arguments.from, options.version);
  std::fflush(stdout);
  auto report = publish_release(*scanned, options);
  if (!report) {
    fmt::print(stderr, "morvane-publish: {}\n", report.error().message());
    return kExitFailure;
  }
  fmt::print("published {} ({}): {} files, {} bytes; {} new content files ({} bytes); {} to delete\n",
             options.version, report->manifest_id, report->file_count, report->total_bytes, report->stored_files,
             report->stored_bytes, report->delete_paths.size());
  fmt::print("manifest: {}\n", report->manifest_path.string());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"Publishes game releases for the Morvane Launcher", "morvane-publish"};
  app.require_subcommand(1);

  BuildArguments arguments;
  auto* build = app.add_subcommand("build", "Publish the game folder as a new release in the site folder");
  build->add_option("--from", arguments.from, "Folder holding the game build")->required()->check(CLI::ExistingDirectory);
  build->add_option("--out", arguments.out, "Site folder to publish into (created when missing)")->required();
  build->add_option("--version", arguments.options.version, "Game version of the release")->required();
  build->add_option("--channel", arguments.options.channel, "Release channel");
  build->add_option("--previous", arguments.previous,
                    "Manifest of the release this one follows (default: the release now published in --out)");
  build->add_option("--launch-exe", arguments.options.launch_executable,
                    "Manifest path of the program the launcher starts")
      ->default_str(std::string(morvane::publish::kDefaultLaunchExecutable));
  build->add_option("--min-launcher", arguments.min_launcher,
                    "Oldest launcher version that may install the release (default: this tool's launcher version)");
  build->add_option("--public-url", arguments.public_url,
                    "Absolute URL under which --out is served; latest.json then names this release's own manifest");

  CLI11_PARSE(app, argc, argv);
  // The launcher's own records (its validation of the new manifest says
  // "manifest ok" against a placeholder URL) would only confuse here: this
  // tool reports on standard output and standard error itself.
  morvane::log::init({.folder = std::nullopt, .console = morvane::log::Console::None});
  if (build->parsed()) return run_build(arguments);
  return kExitFailure;
}
