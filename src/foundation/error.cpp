/*
 * Builds error values through named factories, sorts system file errors into in use, access denied
 * and other, and renders an error as text and as JSON. A factory stores just a kind, a detail and
 * up to two numbers; the sentence around them is composed when message() is called. File errors
 * pass through classify_file_error, which decides the factory, and describe_error, which supplies
 * the system's wording. The wire form is then put together from code() and message().
 */
#include "foundation/error.hpp"

#include <cstddef>

namespace morvane {

namespace {

using Kind = LauncherError::Kind;

constexpr std::uint64_t kMegabyte = 1024 * 1024;

}  // namespace

// The kind's numeric value is the index, so the enum and kErrorCodes must list the codes in the
// same order, starting at zero.
std::string_view error_code_of(Kind kind) noexcept { return contract::kErrorCodes[static_cast<std::size_t>(kind)]; }

LauncherError LauncherError::network(std::string what) { return {Kind::Network, std::move(what)}; }
LauncherError LauncherError::not_found(std::string what) { return {Kind::NotFound, std::move(what)}; }
LauncherError LauncherError::insecure_url(std::string url) { return {Kind::InsecureUrl, std::move(url)}; }
LauncherError LauncherError::invalid_manifest(std::string what) { return {Kind::InvalidManifest, std::move(what)}; }
LauncherError LauncherError::manifest_changed() { return {Kind::ManifestChanged, {}}; }
// The version travels in the first number and the text stays empty; message() prints it from
// there.
LauncherError LauncherError::unsupported_manifest_version(std::uint64_t found) {
  return {Kind::UnsupportedManifestVersion, {}, found};
}
LauncherError LauncherError::launcher_too_old(std::string minimum_version) {
  return {Kind::LauncherTooOld, std::move(minimum_version)};
}
LauncherError LauncherError::invalid_path(std::string manifest_path) {
  return {Kind::InvalidPath, std::move(manifest_path)};
}
LauncherError LauncherError::cancelled() { return {Kind::Cancelled, {}}; }
LauncherError LauncherError::hash_mismatch(std::string file) { return {Kind::HashMismatch, std::move(file)}; }
LauncherError LauncherError::disk_space(std::uint64_t needed_bytes, std::uint64_t available_bytes) {
  // Integer division loses the fraction before the value is stored: 5,767,168 bytes (5.5 MB)
  // becomes 5, and anything under 1,048,576 bytes becomes 0. Needed and available can therefore
  // show the same figure although the byte counts differ.
  return {Kind::DiskSpace, {}, needed_bytes / kMegabyte, available_bytes / kMegabyte};
}
LauncherError LauncherError::permission_denied(std::string detail) {
  return {Kind::PermissionDenied, std::move(detail)};
}
LauncherError LauncherError::file_locked(std::string detail) { return {Kind::FileLocked, std::move(detail)}; }
LauncherError LauncherError::game_running(std::uint64_t count) { return {Kind::GameRunning, {}, count}; }
LauncherError LauncherError::busy() { return {Kind::Busy, {}}; }
// Has the same kind and code as busy(); the non-empty text is what makes message() show this
// sentence in place of the default one.
LauncherError LauncherError::busy_elsewhere() {
  return {Kind::Busy, "Another launcher is updating this game folder. Wait for it to finish and try again."};
}
LauncherError LauncherError::not_installed() { return {Kind::NotInstalled, {}}; }
LauncherError LauncherError::incomplete_install() { return {Kind::IncompleteInstall, {}}; }
LauncherError LauncherError::install_failed(std::string detail) { return {Kind::InstallFailed, std::move(detail)}; }
LauncherError LauncherError::rollback_failed(std::string detail) {
  return {Kind::RollbackFailed, std::move(detail)};
}
LauncherError LauncherError::launch_failed(std::string detail) { return {Kind::LaunchFailed, std::move(detail)}; }
LauncherError LauncherError::self_update(std::string detail) { return {Kind::SelfUpdate, std::move(detail)}; }
LauncherError LauncherError::io(std::string detail) { return {Kind::Io, std::move(detail)}; }
LauncherError LauncherError::other(std::string message) { return {Kind::Other, std::move(message)}; }

LauncherError LauncherError::from_file_error(const std::error_code& error) { return from_file_error(error, {}); }

// The detail is completed before the switch because whichever factory is chosen takes it over by
// move.
LauncherError LauncherError::from_file_error(const std::error_code& error, std::string_view subject) {
  std::string detail = describe_error(error);
  if (!subject.empty()) detail = std::string(subject) + ": " + detail;
  switch (classify_file_error(error)) {
    case FileErrorClass::InUse:
      return file_locked(std::move(detail));
    case FileErrorClass::AccessDenied:
      return permission_denied(std::move(detail));
    case FileErrorClass::Other:
      break;
  }
  // Takes over after the break above, so an unclassified error keeps its description under the io
  // kind.
  return io(std::move(detail));
}

LauncherError LauncherError::from_game_file_rename(std::string_view manifest_path, const std::error_code& error) {
  // Stores the bare path, without the system's description, because message() continues it as a
  // sentence: "bin/game.exe" gives "bin/game.exe is in use. Close the game and try again."
  if (classify_file_error(error) != FileErrorClass::Other) return file_locked(std::string(manifest_path));
  return io(std::string(manifest_path) + ": " + describe_error(error));
}

FileErrorClass classify_file_error(const std::error_code& error) noexcept {
  // Comparing with std::errc asks the error categories whether the two are equivalent instead of
  // comparing raw numbers, so a platform's own code matches when its category maps it to that
  // condition.
  if (error == std::errc::device_or_resource_busy || error == std::errc::text_file_busy) return FileErrorClass::InUse;
  if (error == std::errc::permission_denied || error == std::errc::operation_not_permitted) {
    return FileErrorClass::AccessDenied;
  }
  // An error code of zero, which means success, also ends here, so pass in real failures only.
  return FileErrorClass::Other;
}

std::string describe_error(const std::error_code& error) {
  // The number is appended just for these two categories, where it is a system or errno value:
  // generic error 13 gains " (os error 13)". In another category the number has meaning only
  // within that category, so the message stands alone.
  const bool from_the_system = error.category() == std::system_category() || error.category() == std::generic_category();
  if (!from_the_system) return error.message();
  return error.message() + " (os error " + std::to_string(error.value()) + ")";
}

std::string_view LauncherError::code() const noexcept { return error_code_of(kind_); }

std::string LauncherError::message() const {
  switch (kind_) {
    case Kind::Network: return "Network error: " + text_;
    case Kind::NotFound: return "The server does not have " + text_;
    case Kind::InsecureUrl: return "Refusing to download over an insecure connection: " + text_;
    case Kind::InvalidManifest: return "Invalid manifest: " + text_;
    case Kind::ManifestChanged:
      return "A new update was published while this one was being checked. Please try again.";
    case Kind::UnsupportedManifestVersion: return "Unsupported manifest version: " + std::to_string(first_);
    case Kind::LauncherTooOld:
      return "This launcher is too old for the current update (requires " + text_ +
             "). Please update the launcher.";
    case Kind::InvalidPath: return "Invalid file path in manifest: " + text_;
    case Kind::Cancelled: return "Operation cancelled";
    case Kind::HashMismatch: return "Checksum verification failed for " + text_;
    // Both numbers are already megabytes: an error made from 5,767,168 needed and 2,097,152
    // available bytes reads "5 MB needed, 2 MB available".
    case Kind::DiskSpace:
      return "Not enough disk space: " + std::to_string(first_) + " MB needed, " + std::to_string(second_) +
             " MB available";
    case Kind::PermissionDenied: return "Permission denied: " + text_;
    case Kind::FileLocked: return text_ + " is in use. Close the game and try again.";
    case Kind::GameRunning: return "Close the game before updating (" + std::to_string(first_) + " running).";
    // Empty text marks the plain busy() error, so a busy error with its own wording must never
    // carry an empty string.
    case Kind::Busy: return text_.empty() ? "Another operation is already in progress" : text_;
    case Kind::NotInstalled: return "The game is not installed yet";
    case Kind::IncompleteInstall:
      return "The last update did not finish. Connect to the internet and update before playing.";
    case Kind::InstallFailed: return "Installation failed: " + text_;
    case Kind::RollbackFailed: return "Rollback failed: " + text_ + ". A repair is recommended.";
    case Kind::LaunchFailed: return "Failed to launch the game: " + text_;
    case Kind::SelfUpdate: return "Launcher update failed: " + text_;
    case Kind::Io: return "File system error: " + text_;
    case Kind::Other: return text_;
  }
  // Reached only when kind_ matches none of the cases; a newly added kind without a case would
  // show its bare detail, or nothing if it has none.
  return text_;
}

// Detail and numbers are not sent as members of their own; the page sees them only inside the
// message and should branch on the code.
Json LauncherError::to_wire() const {
  Json wire = Json::object();
  wire["code"] = std::string(code());
  wire["message"] = message();
  return wire;
}

}  // namespace morvane
