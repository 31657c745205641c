// Times the release descriptors against a plain nlohmann::json::parse of
// the same bytes: parse_latest_info on a latest.json, and validate_manifest
// on generated manifests of 11,662 and 200,000 files. Prints the best time
// of several runs of each and the ratio (ours / plain parse; the goal is at
// most 2).
//
// usage: manifest_bench [FILES...]   (default: 11662 200000)
//        manifest_bench --write FILES FILE
//        manifest_bench --once read|json|validate FILE
//
// --write stores the manifest of FILES files in FILE; --once reads FILE and
// does one operation on its text and nothing else, for
// bench/document_memory.sh to take the peak resident memory of.

#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "engine/release/manifest.hpp"
#include "foundation/log.hpp"
#include "net/url.hpp"
#include "platform/platform.hpp"

namespace {

using Clock = std::chrono::steady_clock;
using morvane::Json;

constexpr const char* kManifestUrl = "https://dist.example.com/production/manifest.json";

/// splitmix64: a fixed, fast sequence so every run measures the same bytes.
struct Random {
  std::uint64_t state;
  std::uint64_t next() {
    std::uint64_t z = (state += 0x9e3779b97f4a7c15);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9;
    z = (z ^ (z >> 27)) * 0x94d049bb133111eb;
    return z ^ (z >> 31);
  }
};

std::string hex_digest(Random& random) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string digest;
  digest.reserve(64);
  for (int word = 0; word < 4; ++word) {
    std::uint64_t bits = random.next();
    for (int i = 0; i < 16; ++i, bits >>= 4) digest.push_back(kHex[bits & 15]);
  }
  return digest;
}

/// A game's file list: most paths lower-case ASCII, about a quarter with
/// capitals (Windows-born asset folders), one in fifty with non-ASCII
/// letters (localised voice files), relative urls, a few deletions.
std::string generate_manifest(std::size_t count) {
  Random random{count};
  Json files = Json::array();
  char path[128];
  for (std::size_t i = 0; i < count; ++i) {
    const auto bucket = i % 50;
    if (bucket == 0) {
      std::snprintf(path, sizeof path, "data/voice/de/Straßenhändler_%05zu.ogg", i);
    } else if (bucket < 14) {
      std::snprintf(path, sizeof path, "Data/Textures/Region_%03zu/Tile_%05zu.DDS", i / 700, i);
    } else {
      std::snprintf(path, sizeof path, "data/maps/region_%03zu/chunk_%05zu.pak", i / 500, i);
    }
    files.push_back(
        {{"path", path}, {"url", path}, {"size", random.next() % (64u << 20)}, {"sha256", hex_digest(random)}});
  }
  Json deletions = Json::array();
  for (std::size_t i = 0; i < 100; ++i) deletions.push_back("data/old/removed_" + std::to_string(i) + ".pak");
  const Json manifest = {
      {"manifestVersion", 1},
      {"manifestId", "2024-06-01-build-1234"},
      {"gameVersion", "1.4.2"},
      {"channel", "live"},
      {"baseUrl", "files"},
      {"minimumLauncherVersion", "0.0.3"},
      {"launch", {{"executable", "bin/game.exe"}, {"workingDirectory", "bin"}, {"arguments", {"-fullscreen"}}}},
      {"files", std::move(files)},
      {"delete", std::move(deletions)},
  };
  return manifest.dump(2);
}

std::string generate_latest() {
  const Json latest = {
      {"manifestId", "2024-06-01-build-1234"}, {"version", "1.4.2"},
      {"manifestUrl", kManifestUrl},           {"manifestSha256", std::string(64, 'a')},
      {"minimumLauncherVersion", "0.0.3"},
  };
  return latest.dump(2);
}

/// Wall time per call of `repeat` calls of `make`. What the calls return is
/// freed after the clock stops, so only building the results is timed.
template <class Make>
double time_per_call(int repeat, Make& make) {
  std::vector<decltype(make())> results;
  results.reserve(static_cast<std::size_t>(repeat));
  const auto start = Clock::now();
  for (int i = 0; i < repeat; ++i) results.push_back(make());
  const std::chrono::duration<double> elapsed = Clock::now() - start;
  return elapsed.count() / repeat;
}

struct Times {
  double plain = 1e300;
  double ours = 1e300;
};

/// Best time per call of each side over `rounds` rounds in which the two
/// take turns, so that both meet the same conditions on a busy machine.
template <class Plain, class Ours>
Times race(int rounds, int repeat, Plain plain, Ours ours) {
  Times best;
  for (int round = 0; round < rounds; ++round) {
    best.plain = std::min(best.plain, time_per_call(repeat, plain));
    best.ours = std::min(best.ours, time_per_call(repeat, ours));
  }
  return best;
}

void report(const char* what, std::size_t bytes, Times times) {
  std::printf("%-26s %9zu bytes  json::parse %9.3f ms  ours %9.3f ms  ratio %5.2f\n", what, bytes, times.plain * 1e3,
              times.ours * 1e3, times.ours / times.plain);
}

bool bench_latest() {
  const std::string bytes = generate_latest();
  if (auto info = morvane::updater::parse_latest_info(bytes); !info) {
    std::fprintf(stderr, "latest.json refused: %s\n", info.error().message().c_str());
    return false;
  }
  report("parse_latest_info", bytes.size(),
         race(
             15, 2000, [&] { return nlohmann::json::parse(bytes); },
             [&] { return morvane::updater::parse_latest_info(bytes); }));
  return true;
}

bool bench_manifest(std::size_t count) {
  const std::string bytes = generate_manifest(count);
  const auto url = morvane::net::Url::parse(kManifestUrl).value();
  if (auto release = morvane::updater::validate_manifest(bytes, url); !release) {
    std::fprintf(stderr, "manifest of %zu files refused: %s\n", count, release.error().message().c_str());
    return false;
  }
  // validate_manifest's own intermediate document is freed inside the
  // timed region; it is part of the work.
  const Times times = race(
      count > 50000 ? 10 : 30, 1, [&] { return nlohmann::json::parse(bytes); },
      [&] { return morvane::updater::validate_manifest(bytes, url); });
  char label[64];
  std::snprintf(label, sizeof label, "validate_manifest %zu", count);
  report(label, bytes.size(), times);
  return true;
}

}  // namespace

/// One operation of --once on the text of a manifest stored by --write.
bool run_once(std::string_view what, const char* file) {
  const auto bytes = morvane::platform::read_file(file);
  if (!bytes) return false;
  if (what == "read") return true;
  if (what == "json") return nlohmann::json::parse(*bytes).size() > 0;
  if (what == "validate") {
    return morvane::updater::validate_manifest(*bytes, morvane::net::Url::parse(kManifestUrl).value()).has_value();
  }
  return false;
}

int main(int argc, char** argv) {
  // Validation logs one INFO line per call; keep the table readable.
  morvane::log::init({nullptr, morvane::log::Console::None});
  if (argc == 4 && std::string_view(argv[1]) == "--write") {
    std::ofstream(argv[3], std::ios::binary) << generate_manifest(std::strtoull(argv[2], nullptr, 10));
    return 0;
  }
  if (argc == 4 && std::string_view(argv[1]) == "--once") return run_once(argv[2], argv[3]) ? 0 : 1;
  std::vector<std::size_t> counts;
  for (int i = 1; i < argc; ++i) counts.push_back(std::strtoull(argv[i], nullptr, 10));
  if (counts.empty()) counts = {11662, 200000};

  bool ok = bench_latest();
  for (std::size_t count : counts) ok = bench_manifest(count) && ok;
  return ok ? 0 : 1;
}
