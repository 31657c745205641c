#pragma once
// File operations and task pools as tests hand them to what they test: the
// system's own, or one file seam of the test's (a FaultyFileOps, say) that
// whatever the code under test makes from its factory forwards to.

#include <filesystem>
#include <memory>

#include "foundation/task_pool.hpp"
#include "platform/file_ops.hpp"

namespace morvane::testing {

/// The factory the programs use, made once for all tests.
platform::FileOpsFactory& system_files();

/// The system's operations confined to `root`.
std::unique_ptr<platform::FileOps> files_in(const std::filesystem::path& root);

/// The task pools of the tests, made once.
Runtime& test_runtime();

/// A factory whose every product forwards to `target`, whichever root is
/// asked for: a test's faults and watchers then reach everything the code
/// under test makes from the factory. `target` keeps its own confinement,
/// and must outlive the factory and everything made from it.
class FactoryOf final : public platform::FileOpsFactory {
 public:
  explicit FactoryOf(platform::FileOps& target) : target_(target) {}
  std::unique_ptr<platform::FileOps> confined_to(std::filesystem::path root) override;

 private:
  platform::FileOps& target_;
};

}  // namespace morvane::testing
