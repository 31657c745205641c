// Drives download_all over a list of files, for the download and bandwidth
// benchmarks: prints the wall time and the average rate.
//
// Usage: download_bench LIST STAGING_DIR [LIMIT_BYTES_PER_SECOND]
// LIST holds one file a line: "size sha256 url relative/path".

#include <fmt/core.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "engine/download/downloader.hpp"
#include "foundation/task_pool.hpp"
#include "launcher/events.hpp"
#include "net/http_client.hpp"
#include "platform/file_ops.hpp"

namespace {

class NullProgress final : public morvane::ProgressSink {
 public:
  void phase(morvane::contract::Phase) override {}
  void scan(std::uint64_t, std::uint64_t) override {}
  void progress(const morvane::ProgressRecord&) override {}
  void speed(const morvane::SpeedRecord&) override {}
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    fmt::print(stderr, "usage: download_bench LIST STAGING_DIR [LIMIT_BYTES_PER_SECOND]\n");
    return 2;
  }
  std::vector<morvane::updater::PlanItem> items;
  std::ifstream list(argv[1]);
  std::string line;
  std::uint64_t total = 0;
  while (std::getline(list, line)) {
    std::istringstream fields(line);
    std::uint64_t size = 0;
    std::string sha256;
    std::string url;
    std::string relative;
    if (!(fields >> size >> sha256 >> url >> relative)) continue;
    auto parsed = morvane::net::Url::parse(url);
    if (!parsed) {
      std::fprintf(stderr, "%s: %s\n", url.c_str(), parsed.error().message().c_str());
      return 1;
    }
    total += size;
    items.push_back(
        {.path = relative, .relative_path = relative, .url = std::move(*parsed), .size = size, .sha256 = sha256});
  }
  auto clients = morvane::net::HttpClients::build();
  if (!clients) {
    std::fprintf(stderr, "%s\n", clients.error().message().c_str());
    return 1;
  }
  // As the launcher hands them in: file operations confined to a folder
  // holding the staging folder (here the staging folder itself, made
  // first), and the blocking pool.
  const std::filesystem::path staging = argv[2];
  const auto files = morvane::platform::confined_file_ops(staging);
  if (auto made = files->create_directories(staging); !made) {
    std::fprintf(stderr, "%s: %s\n", argv[2], made.error().message().c_str());
    return 1;
  }
  morvane::Runtime runtime;
  morvane::updater::DownloadOptions options;
  options.client = clients->downloads.get();
  options.files = files.get();
  options.blocking = &runtime.blocking;
  if (argc > 3) options.bandwidth_limit = std::stoull(argv[3]);
  NullProgress progress;
  std::atomic<bool> cancel{false};
  const auto start = std::chrono::steady_clock::now();
  const auto result = morvane::updater::download_all(items, argv[2], options, progress, cancel);
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (!result) {
    fmt::print(stderr, "download failed: {}\n", result.error().message());
    return 1;
  }
  fmt::print("files {} bytes {} seconds {:.3f} rate {:.0f} B/s\n", items.size(), total, seconds,
             static_cast<double>(total) / seconds);
  return 0;
}
