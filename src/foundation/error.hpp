#pragma once
// LauncherError: the one closed error type of the back end. Every failure
// that reaches the page, and every failure one module hands to another, is
// a value of this type. Fallible functions return Result<T>.

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <system_error>

#include "contract/page_contract.hpp"
#include "foundation/json.hpp"
#include "foundation/utf8.hpp"

namespace morvane {

/// How the error model reads a system error. The platform layer reports a
/// file held by another process as an error equivalent to
/// errc::device_or_resource_busy or errc::text_file_busy, and access
/// denied as errc::permission_denied or errc::operation_not_permitted, so
/// that this one place classifies file errors on every system.
enum class FileErrorClass { InUse, AccessDenied, Other };

FileErrorClass classify_file_error(const std::error_code& error) noexcept;

/// The error's own description: for a system error the system's text
/// followed by " (os error N)", otherwise the error's message.
std::string describe_error(const std::error_code& error);

class LauncherError {
 public:
  /// The kinds in their fixed order, one for each error code of the page
  /// contract (contract/page_contract.json), named after it: the code
  /// "hash-mismatch" is Kind::HashMismatch. The page switches on code().
  using Kind = contract::ErrorCode;
  static constexpr int kKindCount = static_cast<int>(contract::kErrorCodes.size());

  static LauncherError network(std::string what);
  static LauncherError not_found(std::string what);
  static LauncherError insecure_url(std::string url);
  static LauncherError invalid_manifest(std::string what);
  static LauncherError manifest_changed();
  static LauncherError unsupported_manifest_version(std::uint64_t found);
  static LauncherError launcher_too_old(std::string minimum_version);
  static LauncherError invalid_path(std::string manifest_path);
  static LauncherError cancelled();
  static LauncherError hash_mismatch(std::string file);
  /// Both figures are byte counts; the error carries them as whole
  /// megabytes (1,048,576 bytes, remainder dropped).
  static LauncherError disk_space(std::uint64_t needed_bytes, std::uint64_t available_bytes);
  static LauncherError permission_denied(std::string detail);
  static LauncherError file_locked(std::string detail);
  static LauncherError game_running(std::uint64_t count);
  static LauncherError busy();
  /// busy, for a game folder that another launcher process is changing.
  static LauncherError busy_elsewhere();
  static LauncherError not_installed();
  static LauncherError incomplete_install();
  static LauncherError install_failed(std::string detail);
  static LauncherError rollback_failed(std::string detail);
  static LauncherError launch_failed(std::string detail);
  static LauncherError self_update(std::string detail);
  static LauncherError io(std::string detail);
  static LauncherError other(std::string message);

  /// Converts an error of a file or process operation: a sharing or lock
  /// violation becomes file-locked, access denied becomes
  /// permission-denied, anything else io. The detail is the system's
  /// description followed by " (os error N)".
  static LauncherError from_file_error(const std::error_code& error);
  /// The same with the detail naming what failed ("bin/game.exe: No space
  /// left on device (os error 28)").
  static LauncherError from_file_error(const std::error_code& error, std::string_view subject);
  /// A refused rename of a game file: a file held open elsewhere (a sharing
  /// or lock violation, or access denied, which is how a running program's
  /// file answers) is file-locked naming the manifest path; anything else
  /// io with the system's description.
  static LauncherError from_game_file_rename(std::string_view manifest_path, const std::error_code& error);

  Kind kind() const noexcept { return kind_; }
  std::string_view code() const noexcept;
  /// The message template filled in with the detail ("full message").
  std::string message() const;
  /// The wire form towards the page: {"code": ..., "message": ...}.
  Json to_wire() const;

  /// Text detail of the kinds that carry one; empty otherwise.
  const std::string& detail() const noexcept { return text_; }
  /// First and second number of the kinds that carry numbers
  /// (unsupported-manifest-version, game-running, disk-space).
  std::uint64_t first_number() const noexcept { return first_; }
  std::uint64_t second_number() const noexcept { return second_; }

  friend bool operator==(const LauncherError&, const LauncherError&) = default;

 private:
  /// Outside text (a path, a version, a server's words) may arrive as any
  /// bytes; the page is promised UTF-8, so ill-formed bytes become U+FFFD.
  LauncherError(Kind kind, std::string text, std::uint64_t first = 0, std::uint64_t second = 0)
      : kind_(kind), text_(util::to_valid_utf8(std::move(text))), first_(first), second_(second) {}

  Kind kind_;
  std::string text_;
  std::uint64_t first_;
  std::uint64_t second_;
};

template <class T>
using Result = std::expected<T, LauncherError>;

/// The code text of a kind, for tables and logs.
std::string_view error_code_of(LauncherError::Kind kind) noexcept;

}  // namespace morvane
