/*
 * Walks a game folder depth first and divides what it finds into files a release can carry and
 * paths it refuses. scan_game_folder checks the root, lets a Walker recurse through walk and
 * visit, and then calls finish, which removes name clashes and sorts both lists. A refused path is
 * recorded and the walk goes on, whereas a folder or entry that cannot be read ends the scan with
 * an error. The result also holds the file access it was read through, so publishing can open the
 * files the same way.
 */
#include "publish/scan.hpp"

#include <fmt/core.h>

#include <algorithm>
#include <map>
#include <set>
#include <system_error>

#include "engine/plan/verifier.hpp"
#include "foundation/unicode.hpp"
#include "foundation/utf8.hpp"
#include "platform/file_ops.hpp"
#include "platform/path_text.hpp"
#include "platform/platform.hpp"

namespace morvane::publish {

namespace {

namespace fs = std::filesystem;

// The launcher's state folder inside an installation (compared in lower
// case: Windows would put ".Launcher" in the same place).
constexpr std::string_view kStateFolder = ".launcher";

LauncherError unreadable(const fs::path& folder, const std::error_code& error) {
  return LauncherError::io(fmt::format("cannot read {}: {}", platform::path_to_utf8(folder), describe_error(error)));
}

class Walker {
 public:
  // `files_` refers to the object itself, and the shared pointer moves into the result, which
  // keeps that object alive during the walk.
  explicit Walker(std::shared_ptr<platform::FileOps> files) : files_(*files) {
    result_.files_in_folder = std::move(files);
  }

  // `prefix` is the manifest path of `folder`, with forward slashes and no trailing one; it is
  // empty for the root.
  Result<void> walk(const fs::path& folder, const std::string& prefix) {
    auto entries = files_.list_folder(folder);
    if (!entries) return std::unexpected(unreadable(folder, entries.error()));
    for (const auto& entry : *entries) {
      auto visited = visit(folder / platform::path_from_utf8(entry.name), prefix);
      if (!visited) return visited;
    }
    return {};
  }

  // Callable only on an rvalue because it moves the result out; the walker must not be used
  // afterwards.
  GameFolder finish() && {
    refuse_case_clashes();
    std::ranges::sort(result_.files, {}, &GameFile::path);
    std::ranges::sort(result_.refused, {}, &RefusedPath::path);
    return std::move(result_);
  }

 private:
  Result<void> visit(const fs::path& entry, const std::string& prefix) {
    const std::string name = platform::path_to_utf8(entry.filename());
    const std::string path = prefix.empty() ? name : prefix + "/" + name;
    // The checks on the name come before the entry is looked at, so a folder with a refused name
    // is listed once and not entered.
    if (!util::is_valid_utf8(name)) return refuse(path, "the name is not valid UTF-8");
    if (!updater::is_safe_manifest_path(path)) return refuse(path, "the launcher's path rule refuses this name");
    // Applies at the top level only: ".Launcher" is refused there, while "mods/.launcher" passes
    // this test.
    if (prefix.empty() && util::lowercase(name) == kStateFolder) {
      return refuse(path, "reserved for the launcher's own state inside an installation");
    }
    // Asks about the link itself and not its target, so a link to a folder is refused below
    // instead of being walked.
    const auto metadata = files_.link_metadata(entry);
    if (!metadata) return std::unexpected(unreadable(entry, metadata.error()));
    switch (metadata->type) {
      case platform::FileMetadata::Type::Directory:
        return walk(entry, path);
      case platform::FileMetadata::Type::File:
        result_.files.push_back(GameFile{path, entry, metadata->size});
        return {};
      case platform::FileMetadata::Type::Symlink:
        return refuse(path, "a symbolic link; put the file itself in the game folder");
      case platform::FileMetadata::Type::Other:
        break;
    }
    return refuse(path, "not a regular file");
  }

  // Returns success on purpose: the walk continues, and the publisher sees the refused paths
  // together instead of one per run.
  Result<void> refuse(std::string path, std::string reason) {
    result_.refused.push_back(RefusedPath{std::move(path), std::move(reason)});
    return {};
  }

  // Two files whose lower-cased paths are equal, or a file whose lower-cased
  // path is also the folder of another file, cannot both exist on a
  // case-insensitive file system.
  void refuse_case_clashes() {
    // Sorting first makes the outcome independent of the order in which folders were listed.
    // Capitals sort before small letters, so of "Data.pak" and "data.pak" the first is kept and
    // the second refused.
    std::ranges::sort(result_.files, {}, &GameFile::path);
    std::map<std::string, std::string> first_by_key;
    std::set<std::string> folder_keys;
    for (const auto& file : result_.files) {
      const std::string key = util::lowercase(file.path);
      first_by_key.try_emplace(key, file.path);
      // Collects the parent folders of a path: "bin/x/a.dll" adds "bin" and "bin/x". A file named
      // "Bin" then clashes with the folder and is refused, while the files below "bin" stay.
      for (auto slash = key.find('/'); slash != std::string::npos; slash = key.find('/', slash + 1)) {
        folder_keys.insert(key.substr(0, slash));
      }
    }
    std::set<std::string> clashing;
    for (const auto& file : result_.files) {
      const std::string key = util::lowercase(file.path);
      const auto& first = first_by_key.at(key);
      if (first != file.path) {
        result_.refused.push_back(
            RefusedPath{file.path, fmt::format("the same name as {} apart from letter case", first)});
        clashing.insert(file.path);
      } else if (folder_keys.contains(key)) {
        result_.refused.push_back(
            RefusedPath{file.path, "a file where another path has a folder of the same name apart from letter case"});
        clashing.insert(file.path);
      }
    }
    // Removal waits until the loop is done, since erasing inside it would invalidate the
    // iteration. Exact paths are compared, so the kept partner of a clash is not removed with it.
    std::erase_if(result_.files, [&](const GameFile& file) { return clashing.contains(file.path); });
  }

  platform::FileOps& files_;
  GameFolder result_;
};

}  // namespace

Result<GameFolder> scan_game_folder(platform::FileOpsFactory& file_ops, const fs::path& game_dir) {
  // The folder itself is the publisher's choice and may be a link; nothing
  // below it is followed.
  std::shared_ptr<platform::FileOps> files = file_ops.confined_to(game_dir);
  const auto metadata = files->file_metadata(game_dir);
  if (!metadata) return std::unexpected(unreadable(game_dir, metadata.error()));
  if (metadata->type != platform::FileMetadata::Type::Directory) {
    return std::unexpected(LauncherError::io(fmt::format("{} is not a folder", platform::path_to_utf8(game_dir))));
  }
  // The shared pointer is given away here; later access to the files goes through the walker and
  // then through the returned GameFolder.
  Walker walker(std::move(files));
  if (auto walked = walker.walk(game_dir, ""); !walked) return std::unexpected(walked.error());
  return std::move(walker).finish();
}

}  // namespace morvane::publish
