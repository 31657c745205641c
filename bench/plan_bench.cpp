// Times a no-change plan of an installed release of 11,662 files against a
// bare metadata walk of the same tree, `find DIR -printf '%s %T@\n'`, in
// the same run with the page cache warm, best of R runs each.
//
//   plan_bench [FOLDER] [--runs R]
//
// FOLDER (default bench/results) receives plan-tree/, shared with
// verify_bench and created on the first run.

#include <fmt/format.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "engine/plan/planner.hpp"
#include "foundation/task_pool.hpp"
#include "plan_bench_tree.hpp"
#include "platform/file_ops.hpp"

int main(int argc, char** argv) {
  namespace fs = std::filesystem;
  using namespace morvane;
  auto setup = bench::prepare(argc, argv, 7);
  if (!setup) return setup.error();
  const auto& [folder, install_dir, release, state, runs] = *setup;

  const auto files = platform::confined_file_ops(install_dir);
  Runtime runtime;
  std::atomic<bool> cancel{false};
  bench::NullSink sink;
  std::size_t planned = 0;
  auto plan = [&] {
    auto result = updater::plan_update({install_dir, release, &state, false, cancel, sink, *files, runtime.blocking});
    if (!result) {
      std::fprintf(stderr, "plan_update: %s\n", result.error().message().c_str());
      std::exit(1);
    }
    planned = result->items.size() + result->deletes.size();
  };
  const std::string walk = fmt::format("find {} -printf '%s %T@\\n' >/dev/null", bench::quoted(install_dir));

  plan();  // warm the page cache (metadata) for both
  bench::run_shell(walk);
  if (planned != 0) {
    std::fprintf(stderr, "the tree is not intact: %zu things to do; delete %s\n", planned, install_dir.c_str());
    return 1;
  }
  bench::Timing ours, reference;
  for (int i = 0; i < runs; ++i) {  // interleaved, so that both see the same machine load
    ours.keep_best(bench::time_in_process(plan));
    reference.keep_best(bench::time_command(walk));
  }
  std::printf("No-change plan of %zu installed files, best of %d runs (wall / processor time)\n",
              release.manifest.files.size(), runs);
  std::printf("  %-30s %8.2f ms %8.2f ms\n", "plan_update", ours.wall * 1e3, ours.cpu * 1e3);
  std::printf("  %-30s %8.2f ms %8.2f ms\n", "find -printf '%s %T@' (walk)", reference.wall * 1e3, reference.cpu * 1e3);
  std::printf("  time plan_update / walk: wall %.3f, processor %.3f  (goal: at most 1.5)\n", ours.wall / reference.wall,
              ours.cpu / reference.cpu);
  return 0;
}
