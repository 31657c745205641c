// Hashes files with the launcher's own hash_file and prints each digest in
// sha256sum's format, so a script can time it beside sha256sum and
// openssl dgst and check that all three agree.

#include <atomic>
#include <cstdio>
#include <filesystem>

#include "engine/plan/verifier.hpp"
#include "platform/file_ops.hpp"

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s FILE...\n", argv[0]);
    return 2;
  }
  const std::atomic<bool> cancel{false};
  int status = 0;
  for (int i = 1; i < argc; ++i) {
    const std::filesystem::path path(argv[i]);
    auto digest = morvane::updater::hash_file(*morvane::platform::confined_file_ops(path.parent_path()), path, cancel);
    if (!digest) {
      std::fprintf(stderr, "%s: %s\n", argv[i], digest.error().message().c_str());
      status = 1;
      continue;
    }
    std::printf("%s  %s\n", digest->c_str(), argv[i]);
  }
  return status;
}
