// Times recording and loading an installed state of a large game (200,000
// files by default) against nlohmann/json doing the plain part of the same
// work in the same run: pretty-printing an equivalent JSON tree, and
// parsing the same installed.json bytes into a DOM.
//
//   state_bench [FOLDER] [--files N] [--runs R]
//   state_bench [FOLDER] [--files N] --once read|json|parse|load|outline
//
// --once does one operation on the folder made by an earlier run and
// nothing else, for bench/document_memory.sh to take the peak resident
// memory of: reading installed.json, and then nlohmann::json::parse or
// parse_state of its text; or load_state or load_state_outline, which read
// the file themselves.
//
// FOLDER (default bench/results) receives state-N/, an install folder with
// N small files in a realistic tree; it is created on the first run and
// reused afterwards, since record_state reads every file's metadata.

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "engine/install/install_layout.hpp"
#include "engine/install/installed_state.hpp"
#include "engine/install/installed_state_reader.hpp"
#include "engine/install/installed_state_recorder.hpp"
#include "engine/install/installed_state_writer.hpp"
#include "engine/release/resolve.hpp"
#include "foundation/json.hpp"
#include "foundation/strict_json.hpp"
#include "foundation/task_pool.hpp"
#include "platform/file_ops.hpp"
#include "platform/platform.hpp"

namespace {

namespace fs = std::filesystem;
using morvane::updater::GameManifest;
using morvane::updater::InstalledState;

struct Options {
  fs::path folder = "bench/results";
  std::size_t files = 200'000;
  int runs = 5;
  std::string once;
};

Options parse_options(int argc, char** argv) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (arg == "--files" && i + 1 < argc) {
      options.files = std::strtoull(argv[++i], nullptr, 10);
    } else if (arg == "--runs" && i + 1 < argc) {
      options.runs = std::max(1, std::atoi(argv[++i]));
    } else if (arg == "--once" && i + 1 < argc) {
      options.once = argv[++i];
    } else if (!arg.starts_with("--")) {
      options.folder = arg;
    } else {
      std::fprintf(stderr, "usage: %s [FOLDER] [--files N] [--runs R | --once WHAT]\n", argv[0]);
      std::exit(2);
    }
  }
  return options;
}

/// Paths shaped like a large game's: a handful of top folders, a few
/// hundred sub-folders of 150 files each, names with numbers and extensions.
std::vector<std::string> game_paths(std::size_t count) {
  static const char* const kTops[] = {"Data/Textures/World", "Data/Meshes/Props",  "Data/Audio/Voice/en_US",
                                      "Data/Maps/Tiles",     "Data/Shaders/Cache", "Localization/Strings",
                                      "Data/Animations/Npc", "bin/plugins"};
  static const char* const kRegions[] = {"Aldermoor", "Brenik", "Caskvale", "Dunmere", "Elderfen", "Frostholm"};
  static const char* const kExtensions[] = {"dds", "mesh", "ogg", "tile", "bin", "txt", "anim", "dll"};
  std::vector<std::string> paths;
  paths.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    const std::size_t kind = i % 8;
    paths.push_back(fmt::format("{}/{}_{:03}/asset_{:06}_lod{}.{}", kTops[kind], kRegions[(i / 150) % 6], i / 1200, i,
                                i % 3, kExtensions[kind]));
  }
  return paths;
}

void create_install_folder(const fs::path& install_dir, const std::vector<std::string>& paths) {
  const fs::path ready = install_dir / ".bench-ready";
  if (fs::exists(ready)) return;
  std::printf("creating %zu files in %s (once)\n", paths.size(), install_dir.c_str());
  std::fflush(stdout);
  for (const auto& path : paths) {
    const fs::path file = install_dir / path;
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << path;
  }
  std::ofstream(ready) << "ok";
}

GameManifest game_manifest(const std::vector<std::string>& paths) {
  GameManifest manifest;
  manifest.manifest_version = 1;
  manifest.manifest_id = "2025.06.1-live-7f3a";
  manifest.game_version = "2025.06.1";
  manifest.channel = "live";
  manifest.launch = morvane::updater::LaunchSpec{"bin/BrenikMorvane.exe", ".", {"-windowed", "--lang=en"}};
  std::mt19937_64 random(42);
  manifest.files.reserve(paths.size());
  for (const auto& path : paths) {
    std::string digest;
    for (int i = 0; i < 4; ++i) digest += fmt::format("{:016x}", random());
    manifest.files.push_back({path, path, path.size(), std::move(digest), false});
  }
  // Publishers list files in no particular order.
  std::shuffle(manifest.files.begin(), manifest.files.end(), random);
  return manifest;
}

/// Best wall-clock seconds of `runs` calls.
double best_of(int runs, const std::function<void()>& work) {
  double best = 1e300;
  for (int i = 0; i < runs; ++i) {
    const auto start = std::chrono::steady_clock::now();
    work();
    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
    best = std::min(best, elapsed.count());
  }
  return best;
}

/// The reference for serialisation: the same state as a JSON tree,
/// pretty-printed by nlohmann.
std::string reference_dump(const InstalledState& state) {
  morvane::Json root;
  root["stateVersion"] = state.state_version;
  root["manifestId"] = state.manifest_id;
  root["gameVersion"] = state.game_version;
  root["channel"] = state.channel;
  root["installedAt"] = state.installed_at;
  root["launch"] = {{"executable", state.launch->executable},
                    {"workingDirectory", state.launch->working_directory},
                    {"arguments", state.launch->arguments}};
  auto& files = root["files"] = morvane::Json::object();
  auto& members = files.get_ref<morvane::Json::object_t&>();
  members.reserve(state.files.size());
  for (const auto& [path, record] : state.files) {
    members.emplace_back(path, morvane::Json{{"size", record.size},
                                             {"sha256", record.sha256},
                                             {"mtime", record.mtime ? morvane::Json(*record.mtime) : nullptr}});
  }
  return root.dump(2);
}

void print_row(const char* what, double seconds) { std::printf("  %-44s %9.1f ms\n", what, seconds * 1e3); }

/// One operation of --once on an install folder made earlier; false when
/// it failed or is unknown.
bool run_once(const std::string& what, const fs::path& install_dir) {
  const auto files = morvane::platform::confined_file_ops(install_dir);
  if (what == "load") return morvane::updater::load_state(*files, install_dir).has_value();
  if (what == "outline") return morvane::updater::load_state_outline(*files, install_dir).has_value();
  const auto bytes = morvane::platform::read_file(morvane::updater::InstallLayout(install_dir).installed_file());
  if (!bytes) return false;
  if (what == "read") return true;
  if (what == "json") return nlohmann::json::parse(*bytes).size() > 0;
  if (what == "parse") return morvane::updater::parse_state(*bytes).has_value();
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  const Options options = parse_options(argc, argv);
  const fs::path install_dir = options.folder / fmt::format("state-{}", options.files);
  if (!options.once.empty()) {
    if (run_once(options.once, install_dir)) return 0;
    std::fprintf(stderr, "--once %s failed (is %s made?)\n", options.once.c_str(), install_dir.c_str());
    return 1;
  }
  const auto paths = game_paths(options.files);
  create_install_folder(install_dir, paths);
  const GameManifest manifest = game_manifest(paths);
  const auto files = morvane::platform::confined_file_ops(install_dir);

  // Recording: one metadata read per file, sorting, serialising, a durable
  // write and the rename.
  const double record_s = best_of(options.runs, [&] {
    if (auto recorded = morvane::updater::record_state(*files, install_dir, manifest); !recorded) {
      std::fprintf(stderr, "record_state: %s\n", recorded.error().message().c_str());
      std::exit(1);
    }
  });

  // The part of recording no implementation can avoid: one metadata read
  // per file.
  const double stat_s = best_of(options.runs, [&] {
    std::error_code error;
    for (const auto& file : manifest.files) {
      if (!fs::is_regular_file(fs::status(install_dir / file.path, error))) std::exit(1);
    }
  });

  auto state = morvane::updater::load_state(*files, install_dir);
  if (!state || state->files.size() != options.files) {
    std::fprintf(stderr, "load_state did not return the recorded %zu files\n", options.files);
    return 1;
  }
  std::size_t text_size = 0;
  const double serialize_s =
      best_of(options.runs, [&] { text_size = morvane::updater::serialize_state(*state)->size(); });
  const double dump_s = best_of(options.runs, [&] { text_size = std::max(text_size, reference_dump(*state).size()); });

  const auto read = morvane::platform::read_file(morvane::updater::InstallLayout(install_dir).installed_file());
  if (!read) {
    std::fprintf(stderr, "cannot read installed.json back\n");
    return 1;
  }
  const std::string& bytes = *read;
  const double load_s = best_of(options.runs, [&] {
    if (!morvane::updater::load_state(*files, install_dir)) std::exit(1);
  });
  const double read_s = best_of(options.runs, [&] {
    if (!morvane::platform::read_file(morvane::updater::InstallLayout(install_dir).installed_file())) std::exit(1);
  });
  const double parse_state_s = best_of(options.runs, [&] {
    if (!morvane::updater::parse_state(bytes)) std::exit(1);
  });
  const double parse_s = best_of(options.runs, [&] {
    if (nlohmann::json::parse(bytes).size() == 0) std::exit(1);
  });
  // What a no-change update check reads, and its quick check: one metadata
  // read per recorded file on four threads, beside the plain loop above.
  const double outline_s = best_of(options.runs, [&] {
    if (!morvane::updater::load_state_outline(*files, install_dir)) std::exit(1);
  });
  const auto outline = morvane::updater::load_state_outline(*files, install_dir);
  morvane::Runtime runtime;
  const double quick_s = best_of(options.runs, [&] {
    if (!morvane::updater::files_match_state(*files, install_dir, outline->stamps, runtime.blocking)) std::exit(1);
  });
  // Where parse_state's time goes: the strict reader alone (its DOM with
  // insertion-ordered objects, repeated-key and trailing-text checks).
  const double strict_s = best_of(options.runs, [&] {
    if (!morvane::util::parse_json_strict(bytes)) std::exit(1);
  });

  std::printf("installed state of %zu files (%.1f MB of JSON), best of %d runs\n", options.files, bytes.size() / 1e6,
              options.runs);
  print_row("record_state (metadata, serialise, fsync)", record_s);
  print_row("  reference: stat of every file", stat_s);
  print_row("  serialize_state alone", serialize_s);
  print_row("  reference: ordered_json tree + dump(2)", dump_s);
  print_row("load_state (read file, parse, decode)", load_s);
  print_row("  platform::read_file alone", read_s);
  print_row("  parse_state alone (bytes in memory)", parse_state_s);
  print_row("    of which util::parse_json_strict", strict_s);
  print_row("  reference: nlohmann::json::parse", parse_s);
  print_row("load_state_outline (the check's read)", outline_s);
  print_row("files_match_state (the quick check)", quick_s);
  print_row("  reference: stat of every file", stat_s);
  std::printf("  serialise time ours/reference   %.2f\n", serialize_s / dump_s);
  std::printf("  load_state / json::parse        %.2f\n", load_s / parse_s);
  std::printf("  parse_state / json::parse       %.2f\n", parse_state_s / parse_s);
  std::printf("  quick check / stat of every file %.2f\n", quick_s / stat_s);
  return 0;
}
