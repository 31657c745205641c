/*
 * Works out which addresses, release keys and channel one program uses. process_endpoints finds
 * the local file beside the executable and passes it, with the real environment, to
 * resolve_endpoints, which parses the file, settles each address by precedence and returns a plain
 * EndpointConfig. The reporting functions at the end only read that result. Nothing is cached
 * here, so each call reads the environment and the file again.
 */
#include "launcher/config.hpp"

#include <atomic>
#include <mutex>

#include "foundation/product.hpp"
#include "foundation/strict_json.hpp"
#include "foundation/utf8.hpp"
#include "platform/file_ops.hpp"
#include "platform/path_text.hpp"
#include "platform/platform.hpp"

namespace morvane::config {

namespace {

std::string default_url(std::string_view host, std::string_view path) {
  return "https://" + std::string(host) + std::string(path);
}

// Folds ASCII letters only and does not trim: "OFF" and "Off" match, while "off " has four
// characters and does not. Callers pass values that are already trimmed.
bool equals_off(std::string_view value) {
  if (value.size() != 3) return false;
  auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  return lower(value[0]) == 'o' && lower(value[1]) == 'f' && lower(value[2]) == 'f';
}

// The flag records where the value came from, not whether it differs: an override that spells out
// the default address still counts as overridden.
struct Resolved {
  std::string value;
  bool overridden;
};

// Environment first (when set and not blank), then the local file (when not
// blank), then the default.
Resolved resolve_one(const EnvironmentLookup& environment, std::string_view variable,
                     const std::optional<std::string>& local, std::string fallback) {
  // A variable holding only blanks falls through to the local file, just like an unset one.
  if (auto value = environment(variable)) {
    auto trimmed = util::trim_unicode_whitespace(*value);
    if (!trimmed.empty()) return {std::string(trimmed), true};
  }
  if (local && !local->empty()) return {*local, true};
  return {std::move(fallback), false};
}

std::optional<LocalOverrides> read_local_overrides(const std::optional<std::filesystem::path>& path,
                                                   platform::FileOpsFactory& file_ops) {
  if (!path) return std::nullopt;
  auto bytes = file_ops.confined_to(path->parent_path())->read_file(*path);
  if (!bytes || !util::is_valid_utf8(*bytes)) return std::nullopt;
  auto overrides = parse_local_overrides(*bytes);
  if (!overrides) {
    platform::write_stderr_line("ignoring " + platform::path_to_utf8(*path) + ": " + overrides.error().detail());
    return std::nullopt;
  }
  // Trimming here lets the later empty() tests treat a blank entry as empty. The member stays
  // present, though, which matters for the launcher addresses, where present but empty means off.
  // The release keys are left as written.
  for (auto* member : {&overrides->latest_url, &overrides->manifest_url, &overrides->news_url, &overrides->status_url,
                       &overrides->launcher_update_url, &overrides->website_url, &overrides->cli_update_url,
                       &overrides->release_channel}) {
    if (*member) *member = std::string(util::trim_unicode_whitespace(**member));
  }
  return *overrides;
}

std::vector<std::string> release_keys_of(const util::JsonObjectView& object) {
  std::vector<std::string> keys;
  if (auto listed = object.optional_array("releaseKeys")) {
    listed->for_each([&](util::JsonView key) { keys.push_back(key.as_string()); });
  }
  return keys;
}

}  // namespace

Result<LocalOverrides> parse_local_overrides(std::string_view text) {
  return util::decode_json(text, [](util::JsonView root) {
    auto object = root.as_object();
    // The values are matched to the members of LocalOverrides by position. Nearly all have the
    // same type, so two swapped lines would still compile and send one address to another's place;
    // keep this order in step with the struct.
    return LocalOverrides{
        object.optional_string("latestUrl"),         object.optional_string("manifestUrl"),
        object.optional_string("newsUrl"),           object.optional_string("statusUrl"),
        object.optional_string("launcherUpdateUrl"), object.optional_string("websiteUrl"),
        object.optional_string("cliUpdateUrl"),
        release_keys_of(object),
        object.optional_string("releaseChannel"),
    };
  });
}

EndpointConfig resolve_endpoints(const EnvironmentLookup& environment,
                                 const std::optional<std::filesystem::path>& local_file,
                                 platform::FileOpsFactory& file_ops, Program program) {
  // No path, or no usable file, gives a value with every member absent, so the code below needs no
  // separate case for it.
  const LocalOverrides local = read_local_overrides(local_file, file_ops).value_or(LocalOverrides{});
  const auto dist = product::kDistributionHost;
  const auto site = product::kWebsiteHost;

  auto manifest = resolve_one(environment, "MORVANE_MANIFEST_URL", local.manifest_url,
                              default_url(dist, "/production/manifest.json"));
  auto latest =
      resolve_one(environment, "MORVANE_LATEST_URL", local.latest_url, default_url(dist, "/production/latest.json"));
  auto news = resolve_one(environment, "MORVANE_NEWS_URL", local.news_url, default_url(site, "/launcher_news.php"));
  auto status =
      resolve_one(environment, "MORVANE_STATUS_URL", local.status_url, default_url(dist, "/launcher/status.json"));
  auto website = resolve_one(environment, "MORVANE_WEBSITE_URL", local.website_url, default_url(site, "/"));

  EndpointConfig config;
  config.manifest_url = manifest.value;
  config.news_url = news.value;
  config.status_url = status.value;
  config.website_url = website.value;
  // A manifest redirected on its own would otherwise be paired with the
  // production release pointer, whose digest can never match it.
  bool pointer_off = equals_off(latest.value) || (manifest.overridden && !latest.overridden);
  // Overriding both addresses keeps the pointer. With the latest address set to "OFF" the pointer
  // is absent, yet the source below still reads as overrides, because the word itself came from
  // one.
  if (!pointer_off) config.latest_url = latest.value;

  // The launcher descriptor takes an empty value as "off", so a set
  // variable wins even when blank.
  const bool window = program == Program::Window;
  const auto variable = window ? "MORVANE_LAUNCHER_UPDATE_URL" : "MORVANE_CLI_UPDATE_URL";
  const auto& configured = window ? local.launcher_update_url : local.cli_update_url;
  std::string launcher;
  // Tests presence, not content: a variable set to blanks gives an empty address and hides the
  // local file's entry. The command line has no default branch, so with neither source set its
  // address stays empty.
  if (auto value = environment(variable)) {
    launcher = std::string(util::trim_unicode_whitespace(*value));
  } else if (configured) {
    launcher = *configured;
  } else if (window) {
    launcher = default_url(dist, "/launcher/latest.json");
  }
  // Every way of switching off meets here: a build without self-update, an empty address and the
  // word "off" all leave the member absent.
  if (self_update_built() && !launcher.empty() && !equals_off(launcher)) config.launcher_update_url = launcher;

  // The launcher address, release keys and channel are not counted, so a local file that sets only
  // those still reports the built-in defaults.
  bool any_override =
      manifest.overridden || latest.overridden || news.overridden || status.overridden || website.overridden;
  config.source = any_override ? kSourceOverrides : kSourceDefaults;
  config.release_keys = built_in_release_keys();
  // Local keys are added to the built-in ones and cannot remove them; duplicates are kept.
  config.release_keys.insert(config.release_keys.end(), local.release_keys.begin(), local.release_keys.end());
  // A blank channel leaves the default from the member's initializer in place.
  if (local.release_channel && !local.release_channel->empty()) config.release_channel = *local.release_channel;
  config.program = program;
  return config;
}

// Self-update is on when the macro is undefined; it takes a definition of 0 to turn it off.
bool self_update_built() noexcept {
#if defined(MORVANE_SELF_UPDATE) && !MORVANE_SELF_UPDATE
  return false;
#else
  return true;
#endif
}

std::vector<std::string> built_in_release_keys() {
#ifdef MORVANE_RELEASE_KEYS
  std::vector<std::string> keys;
  std::string_view listed = MORVANE_RELEASE_KEYS;
  // Splits at single spaces and skips empty pieces. For "A  B" the first pass adds A, the second
  // finds a space at position 0 and adds nothing, and the third finds no space, adds B and stops.
  // A trailing space leaves an empty rest, which ends the loop.
  while (!listed.empty()) {
    const auto end = listed.find(' ');
    if (end != 0) keys.emplace_back(listed.substr(0, end));
    if (end == std::string_view::npos) break;
    listed.remove_prefix(end + 1);
  }
  return keys;
#else
  return {};
#endif
}

EndpointConfig process_endpoints(Program program, platform::FileOpsFactory& file_ops) {
  std::optional<std::filesystem::path> local_file;
  // When the executable's folder cannot be found, local_file stays absent and only the environment
  // and the defaults apply.
  if (auto exe = platform::executable_path(); exe && exe->has_parent_path()) {
    local_file = exe->parent_path() / kLocalFileName;
  }
  return resolve_endpoints([](std::string_view name) { return platform::environment_variable(name); }, local_file,
                           file_ops, program);
}

std::string endpoint_report(const EndpointConfig& config) {
  return "endpoints (" + std::string(config.source) + "): latest=" + config.latest_url.value_or("(off)") +
         " manifest=" + config.manifest_url + " news=" + config.news_url + " status=" + config.status_url +
         " launcher=" + config.launcher_update_url.value_or("(off)");
}

Json launcher_config(const EndpointConfig& config) {
  Json answer = Json::object();
  answer["launcherVersion"] = std::string(product::kVersion);
  answer["websiteUrl"] = config.website_url;
  // Already reflects the build switch, since resolve_endpoints leaves the address absent in a
  // build without self-update.
  answer["selfUpdateEnabled"] = config.launcher_update_url.has_value();
  return answer;
}

}  // namespace morvane::config
