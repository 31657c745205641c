/*
 * Carries out the page's shell calls and answers them through the reply it is given.
 * ShellFacilities::call compares the full name: window operations act at once on the main thread,
 * while the settings store and the link opener are sent to the task pool and reply from there. The
 * folder picker returns as soon as its dialog is shown, and on_picked replies when the player
 * responds. Problems travel as unsuccessful answers, carrying either a plain text or a
 * LauncherError in wire form.
 */
#include "shell/shell_facilities.hpp"

#include <gtk/gtk.h>

#include <filesystem>
#include <string_view>

#include "foundation/error.hpp"
#include "foundation/log.hpp"
#include "foundation/task_pool.hpp"
#include "launcher/commands/router.hpp"
#include "launcher/settings.hpp"
#include "net/url.hpp"
#include "platform/path_text.hpp"
#include "platform/platform.hpp"
#include "platform/process.hpp"
#include "shell/launcher_window.hpp"

namespace morvane::shell {

namespace {

commands::CallAnswer done() { return {true, Json(nullptr)}; }
commands::CallAnswer refused(std::string why) { return {false, Json(std::move(why))}; }

commands::CallAnswer failed(const LauncherError& error) { return {false, error.to_wire()}; }

/// The folder the picker opens on: the current game folder, or the
/// nearest folder above it that exists (the game may not be installed yet).
std::optional<std::filesystem::path> picker_start_folder(const updater::InstallFolder& install_folder) {
  // For "/games/a/b" where only "/games" exists, this tries b, then a, and returns "/games". A
  // path that exists but is not a folder is passed over in the same way.
  auto folder = install_folder();
  if (!folder) return std::nullopt;
  std::filesystem::path candidate = *folder;
  while (true) {
    if (auto found = platform::file_metadata(candidate); found && found->type == platform::FileMetadata::Type::Directory) {
      return candidate;
    }
    // The parent of "/" is "/" again, so without this test the loop would never end.
    if (!candidate.has_relative_path()) return std::nullopt;
    candidate = candidate.parent_path();
  }
}

/// Runs `work` on `pool` and answers with its result.
template <class Work>
void off_the_main_thread(TaskPool& pool, const Reply& reply, Work work) {
  // The task holds its own copy of the reply, as the caller's may be gone by the time it runs. If
  // the pool does not take the task, the page still gets an answer.
  try {
    (void)pool.submit([reply, work = std::move(work)] { reply(work()); });
  } catch (const std::exception& error) {
    reply(failed(LauncherError::other(error.what())));
  }
}

commands::CallAnswer store_load(const SettingsStore* store) {
  if (store == nullptr) return failed(settings_folder_unknown());
  auto settings = store->load();
  if (!settings) return failed(settings.error());
  return {true, std::move(*settings)};
}

commands::CallAnswer store_set(SettingsStore* store, const Json& args) {
  // The arguments are checked before the store, so a malformed call gets the same refusal whether
  // or not there is a store.
  if (!args.is_object() || !args.contains("key") || !args["key"].is_string()) {
    return refused(commands::detail::invalid_args("shell:store.set", "key", "expected a string"));
  }
  // Only a missing value is refused here; an explicit null is passed on to the store.
  if (!args.contains("value")) {
    return refused(commands::detail::invalid_args("shell:store.set", "value", "missing"));
  }
  if (store == nullptr) return failed(settings_folder_unknown());
  if (auto saved = store->set(args["key"].get<std::string>(), args["value"]); !saved) return failed(saved.error());
  return done();
}

commands::CallAnswer open_url(const Json& args) {
  if (!args.is_object() || !args.contains("url") || !args["url"].is_string()) {
    return refused(commands::detail::invalid_args("shell:open_url", "url", "expected a string"));
  }
  const std::string url = args["url"].get<std::string>();
  // Checked before the system's handler sees the text, since that handler would also act on other
  // kinds of address. The log line leaves the address out.
  if (!is_openable_url(url)) {
    log::warn(log::target::kShell, "refused to open an address that is not a web page");
    return refused("shell:open_url opens only http and https addresses with a host");
  }
  if (auto opened = platform::open_with_default_handler(url); !opened) {
    return failed(LauncherError::other("cannot open " + url + ": " + opened.error()));
  }
  return done();
}

}  // namespace

bool is_openable_url(std::string_view url) {
  // The letter case is checked on the text as written: the page sends only
  // lower-case schemes, and anything else was not meant as a web link.
  if (!url.starts_with("http://") && !url.starts_with("https://")) return false;
  auto parsed = net::Url::parse(url);
  return parsed && (parsed->scheme() == "http" || parsed->scheme() == "https") && !parsed->host().empty();
}

// The window is held by reference, so it must outlive this object as the pool must.
ShellFacilities::ShellFacilities(LauncherWindow& window, std::function<void()> close,
                                 std::shared_ptr<SettingsStore> settings, updater::InstallFolder install_folder,
                                 TaskPool& pool)
    : window_(window),
      close_(std::move(close)),
      settings_(std::move(settings)),
      install_folder_(std::move(install_folder)),
      pool_(pool) {}

void ShellFacilities::call(const std::string& name, const Json& args, const Reply& reply) {
  if (name == "shell:window.minimize") {
    window_.minimize();
    reply(done());
  } else if (name == "shell:window.close") {
    // Answered before closing, because close_ ends the application and the reply leads back into
    // the page bridge.
    reply(done());
    close_();
  } else if (name == "shell:window.restore") {
    window_.restore();
    reply(done());
  } else if (name == "shell:window.start_drag") {
    window_.start_drag();
    reply(done());
  } else if (name == "shell:dialog.pick_folder") {
    pick_folder(reply);
  } else if (name == "shell:open_url") {
    // The arguments are captured by value, since the caller's reference is good only during this
    // call.
    off_the_main_thread(pool_, reply, [args] { return open_url(args); });
  } else if (name == "shell:store.load") {
    // The task shares ownership of the store, which keeps it alive until the work is finished.
    off_the_main_thread(pool_, reply, [settings = settings_] { return store_load(settings.get()); });
  } else if (name == "shell:store.set") {
    off_the_main_thread(pool_, reply, [settings = settings_, args] { return store_set(settings.get(), args); });
  } else {
    // An unknown name is answered too, so that the page is not left waiting.
    reply(refused("command " + name + " not found"));
  }
}

namespace {

// Made in pick_folder and deleted in on_picked. The pointer leads to ShellFacilities::picking_, so
// that object must still exist when the dialog responds.
struct PickRequest {
  Reply reply;
  bool* picking;
};

void on_picked(GtkNativeDialog* dialog, gint response, gpointer data) {
  auto* request = static_cast<PickRequest*>(data);
  // Stays null when the player cancels or GTK gives no path; the page sees a successful answer
  // with a null value.
  Json chosen(nullptr);
  if (response == GTK_RESPONSE_ACCEPT) {
    if (char* path = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog)); path != nullptr) {
      // GTK hands the folder in the system's own form; the page gets text.
      chosen = platform::path_to_utf8(std::filesystem::path(path));
      g_free(path);
    }
  }
  *request->picking = false;
  // The picking flag is already cleared here, so a reply that leads straight to another pick can
  // open a new dialog.
  request->reply({true, chosen});
  delete request;
  // Drops the reference that pick_folder got when it created the dialog; the parent window does
  // not own it.
  g_object_unref(dialog);
}

}  // namespace

void ShellFacilities::pick_folder(const Reply& reply) {
  if (picking_) {
    reply({true, Json(nullptr)});  // one dialog at a time; the open one answers
    return;
  }
  GtkFileChooserNative* dialog = gtk_file_chooser_native_new(
      "Choose the game folder", window_.window(), GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, "_Select", "_Cancel");
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
  // Without a start folder the dialog opens on "Recent", where nothing can
  // be selected.
  if (auto start = picker_start_folder(install_folder_)) {
    gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(dialog), start->c_str());
  }
  picking_ = true;
  auto* request = new PickRequest{reply, &picking_};
  g_signal_connect(dialog, "response", G_CALLBACK(on_picked), request);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
}

}  // namespace morvane::shell
