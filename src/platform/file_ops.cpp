/*
 * Turns each root folder it is given into file operations confined there, through a factory that
 * holds no state.
 */
#include "platform/file_ops.hpp"

#include <utility>

namespace morvane::platform {

namespace {

class SystemFiles final : public FileOpsFactory {
 public:
  std::unique_ptr<FileOps> confined_to(std::filesystem::path root) override {
    // Only the root is passed on, nothing of the factory, so the operations may outlive it.
    return confined_file_ops(std::move(root));
  }
};

}  // namespace

std::unique_ptr<FileOpsFactory> system_file_ops() { return std::make_unique<SystemFiles>(); }

}  // namespace morvane::platform
