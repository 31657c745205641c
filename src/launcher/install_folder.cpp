#include "launcher/install_folder.hpp"

#include <string>

#include "engine/install/installed_state_reader.hpp"
#include "foundation/product.hpp"
#include "foundation/utf8.hpp"
#include "launcher/app_paths.hpp"
#include "platform/path_text.hpp"
#include "platform/platform.hpp"

namespace morvane::updater {

namespace fs = std::filesystem;

Result<fs::path> resolve_install_dir(const SettingsStore* settings, platform::FileOpsFactory& file_ops) {
  if (settings != nullptr) {
    // The player's choice. Only an absolute folder is taken: a relative one
    // would move with the working directory the launcher was started from,
    // and a NUL would cut the path short at the system call.
    if (auto chosen = settings->get("installDir"); chosen && chosen->is_string()) {
      const auto& text = chosen->get_ref<const std::string&>();
      const fs::path folder = platform::path_from_utf8(text);
      if (!util::trim_unicode_whitespace(text).empty() && folder.is_absolute() &&
          text.find('\0') == std::string::npos) {
        return folder;
      }
    }
  }
  if (auto app = app_data_dir()) {
    // Installations made before the default moved keep working where they are.
    fs::path earlier = *app / "game";
    if (load_state(*file_ops.confined_to(earlier), earlier).has_value()) return earlier;
  }
  auto local = platform::local_data_dir();
  if (!local) {
    return std::unexpected(
        LauncherError::other("no local app data folder: neither XDG_DATA_HOME nor a home folder is known"));
  }
  return *local / product::kGameName;
}

}  // namespace morvane::updater
