#pragma once
// The installed release both planner benchmarks work on: 11,662 files of
// about 2 GiB in a game-like tree (twelve large archives, many small
// assets), its manifest with true digests, and installed.json recorded by
// record_state. Created once under the results folder and reused.

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <expected>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "engine/install/installed_state.hpp"
#include "engine/install/installed_state_reader.hpp"
#include "engine/install/installed_state_recorder.hpp"
#include "engine/plan/verifier.hpp"
#include "engine/release/manifest.hpp"
#include "foundation/log.hpp"
#include "launcher/events.hpp"
#include "net/url.hpp"
#include "platform/file_ops.hpp"

namespace morvane::bench {

namespace fs = std::filesystem;

inline constexpr std::size_t kTreeFiles = 11'662;
inline constexpr std::uint64_t kMiB = 1024 * 1024;

/// File sizes: 4 x 256 MiB and 8 x 64 MiB archives, then small assets of
/// 1 to 88 KiB (44 KiB on average): about 2 GiB in all.
inline std::uint64_t tree_file_size(std::size_t index) {
  if (index < 4) return 256 * kMiB;
  if (index < 12) return 64 * kMiB;
  return 1024 + (index * 2654435761u) % (87 * 1024);
}

inline std::string tree_file_path(std::size_t index) {
  static const char* const kTops[] = {"data/textures/world", "data/meshes/props", "Data2/audio/voice",
                                      "mods/core",           "modules/ui",        "bin/plugins"};
  if (index < 12) return fmt::format("data/archives/pack{:02}.pak", index);
  return fmt::format("{}/zone_{:02}/asset_{:05}.bin", kTops[index % 6], (index / 100) % 40, index);
}

/// Deterministic, incompressible-looking bytes.
inline void fill_bytes(std::string& buffer, std::uint64_t seed) {
  std::uint64_t x = seed * 0x9E3779B97F4A7C15ull + 1;
  for (std::size_t i = 0; i + 8 <= buffer.size(); i += 8) {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    std::memcpy(buffer.data() + i, &x, 8);
  }
}

/// Creates (once) the install folder and returns the release installed in
/// it; its installed.json is recorded on creation.
inline updater::ResolvedRelease installed_tree(const fs::path& install_dir) {
  const fs::path listing = install_dir / ".bench-manifest";
  updater::ResolvedRelease release{.manifest = {},
                                   .base_url = net::Url::parse("https://dist.example.com/live/").value(),
                                   .manifest_id = "bench-11662"};
  auto& manifest = release.manifest;
  manifest.manifest_version = 1;
  manifest.manifest_id = release.manifest_id;
  manifest.game_version = "1.0.0";
  manifest.channel = "live";

  if (std::ifstream in(listing); in) {
    std::uint64_t size = 0;
    std::string digest, path;
    while (in >> size >> digest >> path) manifest.files.push_back({path, path, size, digest, false});
    if (manifest.files.size() == kTreeFiles) return release;
    manifest.files.clear();
  }

  std::printf("creating %zu files (about 2 GiB) in %s (once)\n", kTreeFiles, install_dir.c_str());
  std::fflush(stdout);
  std::string buffer;
  std::ostringstream text;
  for (std::size_t i = 0; i < kTreeFiles; ++i) {
    const std::string path = tree_file_path(i);
    const std::uint64_t size = tree_file_size(i);
    buffer.assign(size, '\0');
    fill_bytes(buffer, i);
    const fs::path file = install_dir / path;
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary).write(buffer.data(), static_cast<std::streamsize>(size));
    std::string digest = updater::sha256_hex(buffer);
    text << size << ' ' << digest << ' ' << path << '\n';
    manifest.files.push_back({path, path, size, std::move(digest), false});
  }
  if (auto recorded = updater::record_state(*platform::confined_file_ops(install_dir), install_dir, manifest);
      !recorded) {
    std::fprintf(stderr, "record_state: %s\n", recorded.error().message().c_str());
    std::exit(1);
  }
  std::ofstream(listing) << text.str();
  return release;
}

/// Quotes a text for the shell.
inline std::string quoted_text(const std::string& text) {
  std::string out = "'";
  for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

inline std::string quoted(const fs::path& path) { return quoted_text(path.string()); }

/// Wall-clock and processor seconds of one piece of work. The machines we
/// run on are shared, so processor time is printed beside the wall time:
/// it shows the work done even when other jobs take turns on the cores.
struct Timing {
  double wall = 1e300;
  double cpu = 1e300;

  void keep_best(const Timing& other) {
    wall = std::min(wall, other.wall);
    cpu = std::min(cpu, other.cpu);
  }
};

/// Times work done in this process (all its threads).
inline Timing time_in_process(const std::function<void()>& work) {
  const auto start = std::chrono::steady_clock::now();
  const std::clock_t cpu_start = std::clock();
  work();
  const std::clock_t cpu_end = std::clock();
  const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
  return {elapsed.count(), static_cast<double>(cpu_end - cpu_start) / CLOCKS_PER_SEC};
}

/// Times a shell command; its processor time is the user and system time
/// of its processes as bash's `times` reports them.
inline Timing time_command(const std::string& command) {
  const fs::path report = fs::temp_directory_path() / "morvane-bench-times.txt";
  const std::string shell = "bash -c " + quoted_text("{ " + command + " ; } && times >" + quoted(report));
  const auto start = std::chrono::steady_clock::now();
  const int status = std::system(shell.c_str());
  const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
  int user_min = 0, sys_min = 0;
  double user_s = 0, sys_s = 0;
  std::ifstream in(report);
  std::string line;
  std::getline(in, line);  // the shell's own times; the next line is its children's
  std::getline(in, line);
  if (status != 0 || std::sscanf(line.c_str(), "%dm%lfs %dm%lfs", &user_min, &user_s, &sys_min, &sys_s) != 4) {
    std::fprintf(stderr, "failed: %s\n", command.c_str());
    std::exit(1);
  }
  return {elapsed.count(), user_min * 60 + user_s + sys_min * 60 + sys_s};
}

/// Runs a shell command, stopping the benchmark if it fails.
inline void run_shell(const std::string& command) {
  if (std::system(command.c_str()) != 0) {
    std::fprintf(stderr, "failed: %s\n", command.c_str());
    std::exit(1);
  }
}

class NullSink final : public ProgressSink {
 public:
  void phase(contract::Phase) override {}
  void scan(std::uint64_t, std::uint64_t) override {}
  void progress(const ProgressRecord&) override {}
  void speed(const SpeedRecord&) override {}
};

/// What both benchmarks start from: the tree installed and recorded, and
/// how many runs to time.
struct Setup {
  fs::path folder;
  fs::path install_dir;
  updater::ResolvedRelease release;
  updater::InstalledState state;
  int runs = 1;
};

/// Reads "[FOLDER] [--runs R]", quiets the log and prepares the tree.
/// On failure, says why and answers the exit code.
inline std::expected<Setup, int> prepare(int argc, char** argv, int default_runs) {
  fs::path folder = "bench/results";
  int runs = default_runs;
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (arg == "--runs" && i + 1 < argc) {
      runs = std::max(1, std::atoi(argv[++i]));
    } else if (!arg.starts_with("--")) {
      folder = arg;
    } else {
      std::fprintf(stderr, "usage: %s [FOLDER] [--runs R]\n", argv[0]);
      return std::unexpected(2);
    }
  }
  log::init({.file = nullptr, .console = log::Console::None});

  const fs::path install_dir = fs::absolute(folder) / "plan-tree";
  updater::ResolvedRelease release = installed_tree(install_dir);
  auto state = updater::load_state(*platform::confined_file_ops(install_dir), install_dir);
  if (!state) {
    std::fprintf(stderr, "no installed state in %s\n", install_dir.c_str());
    return std::unexpected(1);
  }
  return Setup{folder, install_dir, std::move(release), std::move(*state), runs};
}

}  // namespace morvane::bench
