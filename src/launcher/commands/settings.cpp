#include "launcher/commands/settings.hpp"

#include <fmt/format.h>

#include <filesystem>
#include <string>

#include "foundation/log.hpp"
#include "foundation/product.hpp"
#include "launcher/diagnostics.hpp"
#include "launcher/settings.hpp"
#include "platform/file_ops.hpp"
#include "platform/path_text.hpp"

namespace morvane::commands {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kWriteTestFile = ".launcher-write-test";

bool is_of_type(platform::FileOps& files, const fs::path& path, platform::FileMetadata::Type type) {
  auto metadata = files.lookup_metadata(path);
  return metadata && metadata->type == type;
}

// A picked folder is used as it is when it is (or becomes) the game's own
// folder: it already holds an installation, is empty, or does not exist yet.
// Anything else gets a folder of its own inside, so that the game's files
// never mix with the player's. `files` is rooted at the picked folder.
fs::path choose_folder(platform::FileOps& files, const fs::path& picked) {
  if (!files.lookup_metadata(picked)) return picked;
  if (is_of_type(files, picked / ".launcher", platform::FileMetadata::Type::Directory)) return picked;
  if (is_of_type(files, picked / "files.sig", platform::FileMetadata::Type::File)) return picked;
  auto entries = files.list_folder(picked);
  if (entries && entries->empty()) return picked;
  return picked / product::kGameName;
}

// `files` is rooted at `folder`, which it creates as any path when missing.
Result<void> create_writable(platform::FileOps& files, const fs::path& folder) {
  if (auto created = files.create_directories(folder); !created) {
    return std::unexpected(LauncherError::permission_denied(
        fmt::format("{}: {}", platform::path_to_utf8(folder), describe_error(created.error()))));
  }
  const fs::path probe = folder / kWriteTestFile;
  if (auto written = files.write_file_durably(probe, "ok"); !written) {
    return std::unexpected(LauncherError::permission_denied(
        fmt::format("{} is not writable ({}). Pick a folder you own, not one under Program Files.",
                    platform::path_to_utf8(folder), describe_error(written.error()))));
  }
  (void)files.remove_file(probe);
  return {};
}

Result<Json> set_install_directory(CommandContext& context, SettingsStore* settings, platform::FileOpsFactory& file_ops,
                                   const std::string& path) {
  if (context.state.is_busy()) return std::unexpected(LauncherError::busy());
  const fs::path picked = platform::path_from_utf8(path);
  // A NUL would cut the path short at the system call, so the folder used
  // would not be the folder saved.
  if (!picked.is_absolute() || path.find('\0') != std::string::npos) {
    return std::unexpected(LauncherError::invalid_path(path));
  }

  // The folder the player picks, and the one used in it, are trusted as
  // they are, links included: each is the root of its own operations.
  const fs::path folder = choose_folder(*file_ops.confined_to(picked), picked);
  if (auto writable = create_writable(*file_ops.confined_to(folder), folder); !writable) {
    return std::unexpected(std::move(writable.error()));
  }

  if (settings == nullptr) return std::unexpected(settings_folder_unknown());
  const std::string chosen = platform::path_to_utf8(folder);
  if (auto saved = settings->set("installDir", Json(chosen)); !saved) {
    return std::unexpected(std::move(saved.error()));
  }
  log::info(log::target::kSettingsCommands, "install directory set to {}", chosen);
  return Json(chosen);
}

}  // namespace

void register_settings_commands(Router& router, std::shared_ptr<SettingsStore> settings,
                                updater::InstallFolder install_folder, platform::FileOpsFactory& file_ops) {
  router.add<std::string>("set_install_directory", {"path"},
                          [settings, &file_ops](CommandContext& context, std::string path) {
                            return set_install_directory(context, settings.get(), file_ops, path);
                          });
  router.add("open_install_directory", [install_folder, &file_ops](CommandContext&) -> Result<Json> {
    auto shown = diagnostics::open_install_directory(file_ops, install_folder());
    if (!shown) return std::unexpected(std::move(shown.error()));
    return Json(nullptr);
  });
}

}  // namespace morvane::commands
