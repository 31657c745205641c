#pragma once
// Small fixtures shared by tests: a temporary folder removed at the end of
// the test, and an environment variable set for one scope.

#include <filesystem>
#include <optional>
#include <string>

namespace morvane::testing {

/// A fresh, empty folder under the system's temporary folder; removed with
/// everything inside when the object goes out of scope.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

/// Sets (or, with nullopt, unsets) an environment variable and restores
/// the previous value on destruction.
class ScopedEnv {
 public:
  ScopedEnv(std::string name, std::optional<std::string> value);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::optional<std::string> previous_;
};

/// Writes bytes to a file, creating parent folders.
void write_file(const std::filesystem::path& path, std::string_view bytes);

/// A whole file's bytes.
std::string read_file(const std::filesystem::path& path);

}  // namespace morvane::testing
