#pragma once
// Endpoint configuration: the six URLs the launcher talks to, resolved
// once per process from the environment, launcher.local.json beside the
// executable, and the built-in defaults.

#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/release/manifest.hpp"
#include "foundation/error.hpp"
#include "foundation/json.hpp"
#include "platform/file_ops.hpp"

namespace morvane::config {

inline constexpr std::string_view kSourceDefaults = "built-in defaults";
inline constexpr std::string_view kSourceOverrides = "overrides";
inline constexpr std::string_view kLocalFileName = "launcher.local.json";

/// Which program resolves the endpoints. Each program updates only itself,
/// so each reads its own launcher descriptor address: the window
/// MORVANE_LAUNCHER_UPDATE_URL / `launcherUpdateUrl` (the distribution
/// server's descriptor by default), the command line MORVANE_CLI_UPDATE_URL
/// / `cliUpdateUrl` (off unless configured: the published launcher is the
/// window program, which must never replace `morvane`).
enum class Program { Window, CommandLine };

struct EndpointConfig {
  std::string manifest_url;
  std::string news_url;
  std::string status_url;
  std::string website_url;
  /// Absent: switched off, the manifest is fetched directly.
  std::optional<std::string> latest_url;
  /// Absent: self-update is switched off.
  std::optional<std::string> launcher_update_url;
  std::string_view source;  ///< kSourceDefaults or kSourceOverrides
  /// Public keys (minisign key texts) whose signatures release pointers
  /// and launcher descriptors must carry: the built-in ones, then those of
  /// launcher.local.json. Empty: signatures are not checked.
  std::vector<std::string> release_keys;
  /// The release channel whose signed pointer this launcher accepts:
  /// `releaseChannel` of launcher.local.json, else the default one.
  std::string release_channel = std::string(updater::kDefaultChannel);
  /// The program the endpoints were resolved for; a signed launcher
  /// descriptor must name it.
  Program program = Program::Window;
};

/// The content of launcher.local.json; every member optional.
struct LocalOverrides {
  std::optional<std::string> latest_url;
  std::optional<std::string> manifest_url;
  std::optional<std::string> news_url;
  std::optional<std::string> status_url;
  std::optional<std::string> launcher_update_url;
  std::optional<std::string> website_url;
  std::optional<std::string> cli_update_url;
  std::vector<std::string> release_keys;
  std::optional<std::string> release_channel;
};


/// False in a build configured without self-update (a build installed by
/// the package manager, which owns the program's files): the descriptor
/// address is then always off, whatever is configured.
bool self_update_built() noexcept;

/// Parses launcher.local.json; the error is other, its text the JSON
/// reader's description.
Result<LocalOverrides> parse_local_overrides(std::string_view text);

/// Reads an environment variable: absent when unset or not valid Unicode.
using EnvironmentLookup = std::function<std::optional<std::string>(std::string_view name)>;

/// The resolution itself, with its inputs explicit. `local_file` is the
/// path of launcher.local.json, when the executable's folder is known; it
/// is read through operations from `file_ops` confined to its folder.
/// An invalid local file is reported on standard error and ignored whole.
EndpointConfig resolve_endpoints(const EnvironmentLookup& environment,
                                 const std::optional<std::filesystem::path>& local_file,
                                 platform::FileOpsFactory& file_ops, Program program = Program::Window);

/// The endpoints of the running program, resolved from the real
/// environment and the file beside the running executable. Each program
/// resolves them once at start-up and hands them to everything that
/// needs them, so nothing depends on when they were first asked for.
EndpointConfig process_endpoints(Program program, platform::FileOpsFactory& file_ops);

/// The release keys this build was made with (none by default).
std::vector<std::string> built_in_release_keys();

/// The start-up report line ("endpoints ({source}): latest=...").
std::string endpoint_report(const EndpointConfig& config);

/// The answer of get_launcher_config.
Json launcher_config(const EndpointConfig& config);

}  // namespace morvane::config
