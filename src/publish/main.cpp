// morvane-publish: turns a folder holding a game build into a release that
// any static HTTP server can host, and signs what it publishes.

#include <CLI/CLI.hpp>
#include <fmt/core.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "foundation/log.hpp"
#include "foundation/task_pool.hpp"
#include "platform/file_ops.hpp"
#include "platform/path_text.hpp"
#include "foundation/product.hpp"
#include "publish/launcher_descriptor.hpp"
#include "publish/passphrase.hpp"
#include "publish/publish.hpp"
#include "publish/release_pointer.hpp"
#include "publish/scan.hpp"
#include "publish/signing.hpp"

namespace {

// Returned for any reported error; a folder with refused paths gets the next code instead, so a
// script can tell the two apart.
constexpr int kExitFailure = 1;
constexpr int kExitRefusedFolder = 2;
// A pointer that never expires would let a server hold players on it for
// ever; ten years is already more than any release lives.
constexpr int kMaxPointerLifetimeDays = 3650;
// The hashing of a release runs four files at a time; the pool has room.
constexpr std::size_t kHashingThreads = 8;

// Filled by the option parser, which keeps references to these members, so the object must outlive
// the parse. An empty string stands for an option that was not given; run_build copies only the
// others into options.
struct BuildArguments {
  std::string from;
  morvane::publish::PublishOptions options;
  std::string out;
  std::string previous;
  std::string min_launcher;
  std::string public_url;
  std::string sign;
  int expires_in = static_cast<int>(morvane::publish::kDefaultPointerLifetime.count());
};

struct KeygenArguments {
  std::string out;
  bool unprotected = false;
  bool force = false;
};

struct ResignArguments {
  std::string out;
  std::string sign;
  int expires_in = static_cast<int>(morvane::publish::kDefaultPointerLifetime.count());
};

struct SignLauncherArguments {
  std::string descriptor;
  std::string sign;
  std::string program;
  int expires_in = static_cast<int>(morvane::publish::kDefaultPointerLifetime.count());
};

/// What the subcommands work with, made once by main() and handed down.
struct Tools {
  // References to main's locals, which outlive each subcommand's run.
  morvane::platform::FileOpsFactory& file_ops;
  morvane::TaskPool& pool;
};

// Prints the error and hands back the exit code, so a subcommand can report and leave in one
// return statement.
int failed(const morvane::LauncherError& error) {
  fmt::print(stderr, "morvane-publish: {}\n", error.message());
  return kExitFailure;
}

/// Opens the key named by --sign, asking for its password on the terminal
/// or reading it from standard input.
morvane::Result<std::shared_ptr<const morvane::signing::SecretKey>> open_key(const Tools& tools,
                                                                             const std::string& path) {
  // The prompt goes in as a callback, so asking is left to open_secret_key. It captures path by
  // reference, which holds because the call ends before path does.
  auto key =
      morvane::publish::open_secret_key(tools.file_ops, path, [&] { return morvane::publish::ask_password(path); });
  if (!key) return std::unexpected(key.error());
  // Moves the key into shared ownership: run_build stores the pointer in the publish options,
  // while the other signing subcommands use it directly.
  return std::make_shared<const morvane::signing::SecretKey>(*key);
}

std::string describe(const morvane::publish::PointerPromise& promise) {
  return fmt::format("sequence {}, expires {}", promise.sequence, promise.expires);
}

// Runs in a fixed order: open the key, scan the folder, fill in the options, publish, report. The
// arguments are not const because the options inside them are completed here.
int run_build(const Tools& tools, BuildArguments& arguments) {
  using namespace morvane::publish;
  auto& options = arguments.options;
  // Before anything is hashed or written: a wrong password publishes nothing.
  if (!arguments.sign.empty()) {
    auto key = open_key(tools, arguments.sign);
    if (!key) return failed(key.error());
    // Left unset without --sign, which is what makes the release an unsigned one.
    options.signing = PointerSigning{*key, std::chrono::days(arguments.expires_in)};
  }
  auto scanned = scan_game_folder(tools.file_ops, arguments.from);
  if (!scanned) return failed(scanned.error());
  // Lists every refused path before stopping, so that one run shows all there is to mend. A single
  // refused path is enough to stop the release.
  if (!scanned->refused.empty()) {
    for (const auto& refused : scanned->refused) {
      fmt::print(stderr, "refused: {}: {}\n", refused.path, refused.reason);
    }
    fmt::print(stderr, "morvane-publish: {} path(s) in {} cannot be part of a release; nothing was published\n",
               scanned->refused.size(), arguments.from);
    return kExitRefusedFolder;
  }
  // The options that follow are set only when given; otherwise they keep the defaults that
  // PublishOptions starts with.
  options.site_dir = arguments.out;
  if (!arguments.previous.empty()) options.previous_manifest = std::filesystem::path(arguments.previous);
  if (!arguments.min_launcher.empty()) options.minimum_launcher_version = arguments.min_launcher;
  if (!arguments.public_url.empty()) options.public_url = arguments.public_url;

  fmt::print("publishing {} files from {} as {}\n", scanned->files.size(), arguments.from, options.version);
  // Output to a pipe or file is usually held in a buffer; without the flush this line could appear
  // only after the long publish is over.
  std::fflush(stdout);
  auto report = publish_release(tools.file_ops, tools.pool, *scanned, options);
  if (!report) return failed(report.error());
  fmt::print("published {} ({}): {} files, {} bytes; {} new content files ({} bytes); {} to delete\n",
             options.version, report->manifest_id, report->file_count, report->total_bytes, report->stored_files,
             report->stored_bytes, report->delete_paths.size());
  // Left out when no file was indexed, as the line would show only zeros.
  if (report->chunks.indexed_files > 0) {
    fmt::print("chunks: {} files indexed, {} new chunks ({} bytes, {} packed)\n", report->chunks.indexed_files,
               report->chunks.new_chunks, report->chunks.new_chunk_bytes, report->chunks.pack_bytes);
  }
  fmt::print("manifest: {}\n", morvane::platform::path_to_utf8(report->manifest_path));
  // Reading options.signing here relies on a promise coming back only for a signed release; a
  // promise without a key would dereference an empty optional.
  if (report->promise) {
    fmt::print("signed latest.json with key {}: {}\n", morvane::signing::key_id_text(options.signing->key->id),
               describe(*report->promise));
  }
  return 0;
}

// Creates the key files, then prints where they are and the line that launchers need. Only the
// public key's line and the key's id reach the terminal, never the secret key itself.
int run_keygen(const Tools& tools, const KeygenArguments& arguments) {
  using namespace morvane::publish;
  // The flag is turned round: --unprotected asks for no password. ask_new_password is passed on
  // uncalled, and when it does run it refuses an empty password.
  auto made = create_key_pair(
      tools.file_ops, {.folder = arguments.out, .with_password = !arguments.unprotected, .replace = arguments.force},
      ask_new_password);
  if (!made) return failed(made.error());
  fmt::print("secret key: {} ({}); keep it secret\n", morvane::platform::path_to_utf8(made->secret_key_file),
             arguments.unprotected ? "not protected by a password" : "protected by a password");
  fmt::print("public key: {}\n", morvane::platform::path_to_utf8(made->public_key_file));
  fmt::print("key id: {}\n", morvane::signing::key_id_text(made->public_key.id));
  fmt::print(
      "For launchers to trust what this key signs, add this line to \"releaseKeys\" in launcher.local.json, "
      "or to the build option MORVANE_RELEASE_KEYS:\n{}\n",
      morvane::signing::public_key_line(made->public_key));
  return 0;
}

// Signs the release pointer already in the site folder again, with no scan and no publish. The
// lifetime counts from the current time, so --expires-in 30 means thirty days from this run.
int run_resign(const Tools& tools, const ResignArguments& arguments) {
  using namespace morvane::publish;
  auto key = open_key(tools, arguments.sign);
  if (!key) return failed(key.error());
  auto reissued = reissue_release_pointer(
      tools.file_ops, arguments.out, {*key, std::chrono::days(arguments.expires_in)}, std::chrono::system_clock::now());
  if (!reissued) return failed(reissued.error());
  // key is a Result holding a shared pointer, hence the two steps to reach the id.
  fmt::print("signed latest.json ({}) again with key {}: {}\n", reissued->manifest_id,
             morvane::signing::key_id_text((*key)->id), describe(reissued->promise));
  return 0;
}

// Opens the key first, so a wrong password ends the run before the descriptor is read, then leaves
// checking, signing and writing to sign_launcher_descriptor.
int run_sign_launcher(const Tools& tools, const SignLauncherArguments& arguments) {
  using namespace morvane::publish;
  auto key = open_key(tools, arguments.sign);
  if (!key) return failed(key.error());
  DescriptorSigning options{.program = std::nullopt, .lifetime = std::chrono::days(arguments.expires_in)};
  // Must stay absent when not given: an empty string would count as a chosen program, override the
  // one the descriptor names and be refused.
  if (!arguments.program.empty()) options.program = arguments.program;
  auto signed_descriptor =
      sign_launcher_descriptor(tools.file_ops, arguments.descriptor, options, **key, std::chrono::system_clock::now());
  if (!signed_descriptor) return failed(signed_descriptor.error());
  fmt::print("signature: {} (key {}): the {} program's descriptor, {}\n",
             morvane::platform::path_to_utf8(signed_descriptor->signature_file),
             morvane::signing::key_id_text((*key)->id), signed_descriptor->program,
             describe(signed_descriptor->promise));
  return 0;
}

}  // namespace

// Declares the subcommands and binds their options to local structs, parses, then builds the
// shared tools and runs the one subcommand chosen. Work starts only after the parse, so a usage
// error touches no release files.
int main(int argc, char** argv) {
  CLI::App app{"Publishes game releases for the Morvane Launcher", "morvane-publish"};
  // Exactly one subcommand per run; none at all is a usage error.
  app.require_subcommand(1);
  // Both ends are included: 1 and 3650 pass, 0 and 3651 are refused while parsing. Each
  // --expires-in option shares this check, so the day counts reach std::chrono::days already in
  // range.
  const auto lifetime = CLI::Range(1, kMaxPointerLifetimeDays);
  const std::string lifetime_help = "Days until the signed latest.json expires";

  BuildArguments arguments;
  auto* build = app.add_subcommand("build", "Publish the game folder as a new release in the site folder");
  // The folder must exist at parse time, whereas --out below has no such check because a first
  // release may create it.
  build->add_option("--from", arguments.from, "Folder holding the game build")->required()->check(CLI::ExistingDirectory);
  build->add_option("--out", arguments.out, "Site folder to publish into (created when missing)")->required();
  build->add_option("--version", arguments.options.version, "Game version of the release")->required();
  build->add_option("--channel", arguments.options.channel, "Release channel");
  build->add_option("--previous", arguments.previous,
                    "Manifest of the release this one follows (default: the release now published in --out)");
  // default_str changes only the help text. The value used when the option is absent is the one
  // launch_executable was initialised with, so the two must be kept equal.
  build->add_option("--launch-exe", arguments.options.launch_executable,
                    "Manifest path of the program the launcher starts")
      ->default_str(std::string(morvane::publish::kDefaultLaunchExecutable));
  build->add_option("--min-launcher", arguments.min_launcher,
                    "Oldest launcher version that may install the release (default: this tool's launcher version)");
  build->add_option("--public-url", arguments.public_url,
                    "Absolute URL under which --out is served; latest.json then names this release's own manifest");
  // Kept in a variable so that --expires-in can be tied to it below.
  auto* build_sign = build->add_option("--sign", arguments.sign,
                                       "Secret key file to sign latest.json with (into latest.json.minisig)");
  // A lifetime means nothing for an unsigned pointer, so giving --expires-in without --sign is a
  // usage error. The other subcommands need no such tie, as their --sign is required.
  build->add_option("--expires-in", arguments.expires_in, lifetime_help)
      ->capture_default_str()
      ->check(lifetime)
      ->needs(build_sign);

  // The structs for the other subcommands are filled only when their own subcommand is named;
  // until then they hold their defaults.
  KeygenArguments keygen_arguments;
  auto* keygen = app.add_subcommand("keygen", "Make a key pair for signing releases: morvane.pub and morvane.key");
  keygen->add_option("--out", keygen_arguments.out, "Folder to write the key files into (created when missing)")
      ->required();
  keygen->add_flag("--unprotected", keygen_arguments.unprotected,
                   "Store the secret key without a password (for unattended signing)");
  keygen->add_flag("--force", keygen_arguments.force, "Replace key files already in the folder");

  ResignArguments resign_arguments;
  auto* resign =
      app.add_subcommand("resign", "Sign the current latest.json again with the next sequence and a fresh expiry");
  // Must exist already, unlike the --out of build: there has to be a pointer to sign again.
  resign->add_option("--out", resign_arguments.out, "Site folder holding latest.json")
      ->required()
      ->check(CLI::ExistingDirectory);
  resign->add_option("--sign", resign_arguments.sign, "Secret key file to sign with")->required();
  resign->add_option("--expires-in", resign_arguments.expires_in, lifetime_help)
      ->capture_default_str()
      ->check(lifetime);

  SignLauncherArguments sign_launcher_arguments;
  auto* sign_launcher =
      app.add_subcommand("sign-launcher", "Sign a launcher release descriptor into <descriptor>.minisig beside it");
  sign_launcher->add_option("--descriptor", sign_launcher_arguments.descriptor, "Launcher release descriptor to sign")
      ->required()
      ->check(CLI::ExistingFile);
  sign_launcher->add_option("--sign", sign_launcher_arguments.sign, "Secret key file to sign with")->required();
  // The check covers only a name typed here. One taken from the descriptor is checked in
  // sign_launcher_descriptor, so both places must accept the same names.
  sign_launcher
      ->add_option("--program", sign_launcher_arguments.program,
                   "The program the descriptor is for: window (morvane-launcher) or command-line (morvane); by "
                   "default the one it names already")
      ->check(CLI::IsMember({std::string(morvane::product::kWindowProgram),
                             std::string(morvane::product::kCommandLineProgram)}));
  sign_launcher->add_option("--expires-in", sign_launcher_arguments.expires_in, "Days until the signed descriptor expires")
      ->capture_default_str()
      ->check(lifetime);

  // The macro returns from main by itself, both on a usage error and after printing --help, so
  // nothing below runs in those cases.
  CLI11_PARSE(app, argc, argv);
  // The launcher's own records (its validation of the new manifest says
  // "manifest ok" against a placeholder URL) would only confuse here: this
  // tool reports on standard output and standard error itself.
  morvane::log::init({.file = nullptr, .console = morvane::log::Console::None});
  // Declared before the pool and the tools: locals are destroyed in reverse order, so the file
  // access outlasts both.
  const auto file_ops = morvane::platform::system_file_ops();
  morvane::TaskPool pool(kHashingThreads);
  const Tools tools{.file_ops = *file_ops, .pool = pool};
  // parsed() is true only for the subcommand named on the command line, so the order of these
  // tests does not matter.
  if (build->parsed()) return run_build(tools, arguments);
  if (keygen->parsed()) return run_keygen(tools, keygen_arguments);
  if (resign->parsed()) return run_resign(tools, resign_arguments);
  if (sign_launcher->parsed()) return run_sign_launcher(tools, sign_launcher_arguments);
  // Not reached while one subcommand is required and each has its test above; a newly added one
  // without a test would end here.
  return kExitFailure;
}
