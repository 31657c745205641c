#pragma once
// What the page asks of the window itself, beside the back-end commands:
//   shell:window.minimize, shell:window.close, shell:window.restore,
//   shell:window.start_drag, shell:dialog.pick_folder, shell:open_url,
//   shell:store.load, shell:store.set
// Window operations and the dialog run on the main thread; the store and
// the opener touch files and processes, so they run on the command pool.

#include <functional>
#include <memory>
#include <string>

#include "foundation/json.hpp"
#include "foundation/task_pool.hpp"
#include "launcher/install_folder.hpp"
#include "launcher/settings.hpp"
#include "shell/page_bridge.hpp"

namespace morvane::shell {

class LauncherWindow;

class ShellFacilities {
 public:
  /// `close` ends the application (the window state is saved there). The
  /// store facility works on `settings`, the back end's own store (null:
  /// the local data folder is unknown), so both see one file.
  /// The store and the opener run on `pool`, which must outlive this.
  ShellFacilities(LauncherWindow& window, std::function<void()> close, std::shared_ptr<SettingsStore> settings,
                  updater::InstallFolder install_folder, TaskPool& pool);

  /// Carries out one call on the main thread; `reply` gets its answer.
  void call(const std::string& name, const Json& args, const Reply& reply);

 private:
  void pick_folder(const Reply& reply);

  LauncherWindow& window_;
  std::function<void()> close_;
  std::shared_ptr<SettingsStore> settings_;
  updater::InstallFolder install_folder_;
  TaskPool& pool_;
  bool picking_ = false;
};

/// Whether open_url may hand `url` to the browser: a lower-case http or
/// https URL with a host, nothing else.
bool is_openable_url(std::string_view url);

}  // namespace morvane::shell
