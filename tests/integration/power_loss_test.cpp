// What a power cut leaves of an installation. The installation runs on real
// files through a file layer that also records every operation; the record
// is then replayed, prefix by prefix, against a strict model of a file
// system after a power cut: a file's content is what it held at its last
// flush, a folder's entries are what they were at the folder's last flush.
// Whatever prefix the cut ends, the game folder must hold the old release,
// or carry the applying marker; once the installation has answered
// success, exactly the new release without the marker.

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <variant>
#include <vector>

#include "engine/install/install_guards.hpp"
#include "engine/install/install_layout.hpp"
#include "engine/install/installed_state_reader.hpp"
#include "engine/install/installed_state_recorder.hpp"
#include "engine/install/installer.hpp"
#include "engine/plan/plan.hpp"
#include "engine/plan/verifier.hpp"
#include "engine/release/manifest.hpp"
#include "foundation/json.hpp"
#include "platform/file_ops.hpp"
#include "support/faulty_file_ops.hpp"
#include "support/temp_dir.hpp"
#include "support/test_files.hpp"

namespace morvane::updater {
namespace {

namespace fs = std::filesystem;
using Files = std::map<std::string, std::string>;  // relative path -> content

/// One step as the file system sees it.
struct Op {
  enum class Kind { CreateFile, Write, FlushFile, Rename, FlushFolder, Unlink, MakeFolders, RemoveTree } kind;
  fs::path path = {};      // relative to the root
  fs::path target = {};    // Rename: the new name
  std::string bytes = {};  // Write
};

/// The strict model: inodes with their current and flushed state.
class PowerCutModel {
 public:
  /// A tree whose whole content is on the device.
  explicit PowerCutModel(const fs::path& root) { root_ = load(root); }

  void apply(const Op& op) {
    switch (op.kind) {
      case Op::Kind::CreateFile: {
        const int file = add_node(false);
        folder_of(op.path).entries[op.path.filename().string()] = file;
        open_files_[op.path] = file;
        break;
      }
      case Op::Kind::Write:
        nodes_[open_files_.at(op.path)].content += op.bytes;
        break;
      case Op::Kind::FlushFile: {
        Node& file = nodes_[open_files_.at(op.path)];
        file.flushed_content = file.content;
        break;
      }
      case Op::Kind::Rename: {
        Node& from = folder_of(op.path);
        const int moved = from.entries.at(op.path.filename().string());
        from.entries.erase(op.path.filename().string());
        folder_of(op.target).entries[op.target.filename().string()] = moved;
        break;
      }
      case Op::Kind::FlushFolder:
        node_at(op.path).flushed_entries = node_at(op.path).entries;
        break;
      case Op::Kind::Unlink:
        folder_of(op.path).entries.erase(op.path.filename().string());
        break;
      case Op::Kind::RemoveTree:
        // Removing what is not there is success, and no step.
        if (Node* folder = find(op.path.parent_path())) folder->entries.erase(op.path.filename().string());
        break;
      case Op::Kind::MakeFolders: {
        // Each missing folder is made and flushed into its parent.
        int current = root_;
        for (const auto& part : op.path) {
          if (part.empty() || part == ".") continue;
          auto& entries = nodes_[current].entries;
          if (!entries.contains(part.string())) {
            const int made = add_node(true);
            nodes_[current].entries[part.string()] = made;
            nodes_[current].flushed_entries = nodes_[current].entries;
          }
          current = nodes_[current].entries.at(part.string());
        }
        break;
      }
    }
  }

  /// Every file reachable through flushed entries, with its flushed content.
  Files after_power_cut() const {
    Files files;
    collect(root_, "", files);
    return files;
  }

 private:
  struct Node {
    bool folder = false;
    std::string content, flushed_content;
    std::map<std::string, int> entries, flushed_entries;
  };

  int add_node(bool folder) {
    nodes_.push_back({});
    nodes_.back().folder = folder;
    return static_cast<int>(nodes_.size() - 1);
  }

  int load(const fs::path& path) {
    if (!fs::is_directory(fs::symlink_status(path))) {
      const int file = add_node(false);
      nodes_[file].content = nodes_[file].flushed_content = testing::read_file(path);
      return file;
    }
    const int folder = add_node(true);
    for (const auto& entry : fs::directory_iterator(path)) {
      const int child = load(entry.path());
      nodes_[folder].entries[entry.path().filename().string()] = child;
    }
    nodes_[folder].flushed_entries = nodes_[folder].entries;
    return folder;
  }

  Node& node_at(const fs::path& relative) {
    int current = root_;
    for (const auto& part : relative) {
      if (part.empty() || part == ".") continue;
      current = nodes_[current].entries.at(part.string());
    }
    return nodes_[current];
  }
  Node& folder_of(const fs::path& relative) { return node_at(relative.parent_path()); }
  Node* find(const fs::path& relative) {
    int current = root_;
    for (const auto& part : relative) {
      if (part.empty() || part == ".") continue;
      auto found = nodes_[current].entries.find(part.string());
      if (found == nodes_[current].entries.end()) return nullptr;
      current = found->second;
    }
    return &nodes_[current];
  }

  void collect(int node, const std::string& prefix, Files& files) const {
    for (const auto& [name, child] : nodes_[node].flushed_entries) {
      const std::string path = prefix.empty() ? name : prefix + "/" + name;
      if (nodes_[child].folder) {
        collect(child, path, files);
      } else {
        files[path] = nodes_[child].flushed_content;
      }
    }
  }

  std::vector<Node> nodes_;
  int root_ = 0;
  std::map<fs::path, int> open_files_;  // files opened for writing, by the name they were opened at
};

/// The real confined operations (through the fault-injecting ones), each
/// also written down as the steps the file system performs, flushes
/// included, as the interface promises them.
class RecordedFileOps {
 public:
  explicit RecordedFileOps(const fs::path& root) : root_(root), ops_(root) {
    ops_.watch([this](const testing::FileCall& call) { record(call); });
  }

  testing::FaultyFileOps& ops() { return ops_; }
  const std::vector<Op>& steps() const { return steps_; }

 private:
  void record(const testing::FileCall& call) {
    using testing::FileOp;
    const fs::path path = call.path.lexically_relative(root_);
    switch (call.op) {
      case FileOp::OpenForWriting:
        if (call.mode == platform::WritableFile::Mode::Truncate) {
          steps_.push_back({Op::Kind::CreateFile, path});
        } else {
          ADD_FAILURE() << "an installation appends to no file";
        }
        break;
      case FileOp::Write:
        steps_.push_back({Op::Kind::Write, path, {}, std::string(call.bytes)});
        break;
      case FileOp::FlushFile:
        steps_.push_back({Op::Kind::FlushFile, path});
        break;
      case FileOp::Rename:
        steps_.push_back({Op::Kind::Rename, path, call.target->lexically_relative(root_)});
        steps_.push_back({Op::Kind::FlushFolder, call.target->parent_path().lexically_relative(root_)});
        break;
      case FileOp::RenameUnflushed:
        steps_.push_back({Op::Kind::Rename, path, call.target->lexically_relative(root_)});
        break;
      case FileOp::FlushFolder:
        steps_.push_back({Op::Kind::FlushFolder, path});
        break;
      case FileOp::FlushFolders:
        for (const platform::StoredPath& folder : call.files) {
          steps_.push_back({Op::Kind::FlushFolder, folder.path().lexically_relative(root_)});
        }
        break;
      case FileOp::FlushFiles:
        ADD_FAILURE() << "an installation flushes each file of its own as it writes it";
        break;
      case FileOp::RemoveFile:
      case FileOp::RemoveFolder:
        steps_.push_back({Op::Kind::Unlink, path});
        break;
      case FileOp::RemoveTree:
        steps_.push_back({Op::Kind::RemoveTree, path});
        break;
      case FileOp::CreateDirectories:
        steps_.push_back({Op::Kind::MakeFolders, path});
        break;
      case FileOp::CreateFolders:
        // Promised together: once the call returns, each is as if made alone.
        for (const platform::StoredPath& folder : call.files) {
          steps_.push_back({Op::Kind::MakeFolders, folder.path().lexically_relative(root_)});
        }
        break;
      default:
        break;  // reading, and what changes nothing
    }
  }

  fs::path root_;
  testing::FaultyFileOps ops_;
  std::vector<Op> steps_;
};

/// The game files of a cut: everything but the launcher's own folder.
Files game_files(const Files& all) {
  Files game;
  for (const auto& [path, content] : all) {
    if (!path.starts_with(".launcher/")) game[path] = content;
  }
  return game;
}

Files files_on_disk(const fs::path& root) {
  Files files;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    if (entry.is_regular_file()) files[entry.path().lexically_relative(root).generic_string()] = testing::read_file(entry.path());
  }
  return files;
}

std::shared_ptr<const ResolvedRelease> release_of(const Files& files, const std::string& id) {
  Json list = Json::array();
  for (const auto& [path, content] : files) {
    list.push_back({{"path", path}, {"url", path}, {"size", content.size()}, {"sha256", sha256_hex(content)}});
  }
  const Json manifest = {{"manifestVersion", 1}, {"manifestId", id},         {"gameVersion", id},
                         {"channel", "live"},    {"files", list},            {"delete", Json::array()},
                         {"minimumLauncherVersion", "0.0.3"}};
  auto release = validate_manifest(manifest.dump(), net::Url::parse("https://dist.example.com/manifest.json").value());
  if (!release) throw std::runtime_error(release.error().message());
  return *release;
}

/// An update of a small installed release: a replaced file, two added in a
/// new folder, one deleted; its files staged as the downloader leaves them.
class PowerCut : public ::testing::Test {
 protected:
  PowerCut() {
    for (const auto& [path, content] : old_release_) testing::write_file(game_ / path, content);
    EXPECT_TRUE(record_state(*testing::files_in(game_), game_, release_of(old_release_, "old")->manifest));
    for (const auto& [path, content] : new_release_) {
      if (old_release_.contains(path) && old_release_.at(path) == content) continue;
      PlanItem item{.path = path,
                    .relative_path = *safe_relative_path(path),
                    .url = net::Url::parse("https://example.invalid/" + path).value(),
                    .size = content.size(),
                    .sha256 = sha256_hex(content),
                    .reason = PlanReason::Changed};
      testing::write_file(staged_path(InstallLayout(game_).staging_dir, item), content);
      plan_.items.push_back(item);
    }
    plan_.deletes = {check_manifest_path("data/gone.pak").value()};
  }

  /// Replays every prefix of the recorded steps: before the last one the
  /// folder holds the old release or the marker; after it, exactly
  /// `answered` (what the installation reported) without the marker.
  void expect_every_power_cut_safe(const RecordedFileOps& recorded, PowerCutModel& model, const Files& answered) {
    const std::vector<Op>& done = recorded.steps();
    ASSERT_FALSE(done.empty());
    for (std::size_t cut = 0; cut <= done.size(); ++cut) {
      SCOPED_TRACE("power cut after " + std::to_string(cut) + " of " + std::to_string(done.size()) + " steps");
      if (cut > 0) model.apply(done[cut - 1]);
      const Files left = model.after_power_cut();
      const bool marked = left.contains(".launcher/applying");
      const Files files = game_files(left);
      if (cut == done.size()) {
        EXPECT_FALSE(marked);
        EXPECT_EQ(files, answered);
      } else {
        EXPECT_TRUE(marked || files == old_release_ || files == new_release_) << "a mixed folder without the marker";
      }
    }
  }

  testing::TempDir dir_;
  const fs::path game_ = dir_.path() / "game";
  const Files old_release_ = {
      {"bin/game.exe", "old exe"}, {"data/a.pak", "old a"}, {"data/gone.pak", "to be deleted"}, {"readme.txt", "hi"}};
  const Files new_release_ = {{"bin/game.exe", "new exe"},
                              {"data/a.pak", "old a"},
                              {"readme.txt", "hi"},
                              {"assets/added/one.pak", "added one"},
                              {"assets/added/two.pak", "added two"}};
  UpdatePlan plan_;
};

TEST_F(PowerCut, LeavesTheOldReleaseOrTheMarkerAndAfterSuccessExactlyTheNewRelease) {
  const auto release = release_of(new_release_, "new");
  PowerCutModel model(game_);
  RecordedFileOps recorded(game_);
  platform::FileOps& ops = recorded.ops();
  ASSERT_TRUE(mark_applying(ops, game_, "new"));
  ASSERT_TRUE(install_plan(game_, plan_, ops, [&] { return record_state(ops, game_, release->manifest); }));
  clear_applying(ops, game_);
  ASSERT_EQ(game_files(files_on_disk(game_)), new_release_) << "the installation itself worked";

  expect_every_power_cut_safe(recorded, model, new_release_);
  const auto state = parse_state(model.after_power_cut().at(".launcher/installed.json"));
  ASSERT_TRUE(state.has_value());
  EXPECT_EQ(state->manifest_id, "new");
}

TEST_F(PowerCut, AfterARolledBackInstallationLeavesExactlyTheOldRelease) {
  const auto release = release_of(new_release_, "new");
  // Each failure comes after every game file was placed.
  const struct {
    const char* name;
    testing::FileOp op;
    fs::path file;  // relative to the game folder
  } cases[] = {
      {"a deletion fails", testing::FileOp::RenameUnflushed, "data/gone.pak"},
      {"recording the new state fails", testing::FileOp::FlushFile, InstallLayout({}).installed_temp_file()},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.name);
    testing::TempDir dir;
    const fs::path game = dir.path() / "game";
    fs::copy(game_, game, fs::copy_options::recursive);
    PowerCutModel model(game);
    RecordedFileOps recorded(game);
    const fs::path failing = game / test.file;
    recorded.ops().add({.op = test.op,
                        .path_matches = [failing](const fs::path& path) { return path == failing; },
                        .error = std::make_error_code(std::errc::io_error)});
    platform::FileOps& ops = recorded.ops();
    ASSERT_TRUE(mark_applying(ops, game, "new"));
    const auto installed = install_plan(game, plan_, ops, [&] { return record_state(ops, game, release->manifest); });
    ASSERT_FALSE(installed.has_value());
    ASSERT_EQ(installed.error().code(), "install-failed") << installed.error().message();
    clear_applying(ops, game);
    ASSERT_EQ(game_files(files_on_disk(game)), old_release_) << "the rollback itself worked";
    EXPECT_EQ(load_state(*testing::files_in(game), game)->manifest_id, "old");

    expect_every_power_cut_safe(recorded, model, old_release_);
  }
}

}  // namespace
}  // namespace morvane::updater
