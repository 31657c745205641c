// Times a repair's verification of an intact install (about 2 GiB in
// 11,662 files: plan_update with repair, which hashes every file) against
// `openssl dgst -sha256` hashing the same files as two parallel processes,
// the file list split into two halves of equal bytes. Same run, page cache
// warm, best of R runs each; processor time beside wall time shows whether
// the four hashes really run at once.
//
//   verify_bench [FOLDER] [--runs R]
//
// FOLDER (default bench/results) receives plan-tree/, shared with
// plan_bench and created on the first run.

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <numeric>
#include <string_view>
#include <vector>

#include "engine/plan/planner.hpp"
#include "foundation/task_pool.hpp"
#include "plan_bench_tree.hpp"
#include "platform/file_ops.hpp"

int main(int argc, char** argv) {
  namespace fs = std::filesystem;
  using namespace morvane;
  auto setup = bench::prepare(argc, argv, 3);
  if (!setup) return setup.error();
  const auto& [folder, install_dir, release, state, runs] = *setup;
  const auto& files = release.manifest.files;
  const std::uint64_t bytes = std::accumulate(files.begin(), files.end(), std::uint64_t{0},
                                              [](std::uint64_t sum, const auto& file) { return sum + file.size; });

  // Two check lists of equal bytes (largest files first, each to the
  // lighter half), so that neither reference process idles.
  std::vector<std::size_t> order(files.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  std::sort(order.begin(), order.end(), [&](auto a, auto b) { return files[a].size > files[b].size; });
  std::array<std::ofstream, 2> lists;
  std::array<std::uint64_t, 2> half_bytes{};
  const fs::path list_dir = fs::absolute(folder);
  for (int h = 0; h < 2; ++h) lists[h].open(list_dir / fmt::format("verify-half{}.list", h));
  for (std::size_t index : order) {
    const int h = half_bytes[0] <= half_bytes[1] ? 0 : 1;
    half_bytes[h] += files[index].size;
    lists[h] << files[index].path << '\n';
  }
  for (auto& list : lists) list.close();
  const std::string reference_command = fmt::format(
      "cd {0} && xargs -d '\\n' -a {1} openssl dgst -sha256 >/dev/null & a=$!; "
      "cd {0} && xargs -d '\\n' -a {2} openssl dgst -sha256 >/dev/null & b=$!; wait $a && wait $b",
      bench::quoted(install_dir), bench::quoted(list_dir / "verify-half0.list"),
      bench::quoted(list_dir / "verify-half1.list"));

  const auto ops = platform::confined_file_ops(install_dir);
  Runtime runtime;
  std::atomic<bool> cancel{false};
  bench::NullSink sink;
  auto verify = [&] {
    auto result = updater::plan_update({install_dir, release, &state, true, cancel, sink, *ops, runtime.blocking});
    if (!result) {
      std::fprintf(stderr, "plan_update: %s\n", result.error().message().c_str());
      std::exit(1);
    }
    if (!result->items.empty() || !result->deletes.empty()) {
      std::fprintf(stderr, "the tree is not intact; delete %s\n", install_dir.c_str());
      std::exit(1);
    }
  };

  verify();  // warms the page cache for both
  bench::Timing ours, reference;
  for (int i = 0; i < runs; ++i) {  // interleaved, so that both see the same machine load
    ours.keep_best(bench::time_in_process(verify));
    reference.keep_best(bench::time_command(reference_command));
  }
  const double mb = static_cast<double>(bytes) / 1e6;
  std::printf("Repair verification of %zu files, %.1f MiB, best of %d runs\n", files.size(),
              static_cast<double>(bytes) / bench::kMiB, runs);
  std::printf("  %-28s wall %7.3f s %8.1f MB/s   processor %7.3f s\n", "plan_update (repair)", ours.wall,
              mb / ours.wall, ours.cpu);
  std::printf("  %-28s wall %7.3f s %8.1f MB/s   processor %7.3f s\n", "openssl dgst, 2 processes", reference.wall,
              mb / reference.wall, reference.cpu);
  std::printf("  throughput plan_update / openssl dgst x2: wall %.3f, per processor second %.3f  (goal: at least 0.95)\n",
              reference.wall / ours.wall, reference.cpu / ours.cpu);
  return 0;
}
