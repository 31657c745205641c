/*
 * Creates the publisher's key pair, opens its secret key and signs files, joining the key format
 * and the signing engine to the file system. Each operation that touches files makes the path
 * absolute and works through file operations confined to one folder: the key folder, or the one
 * that holds the file. sign_file takes its content from signature_file_for, which touches no files
 * itself. Both need a SecretKey such as open_secret_key returns. Failures come back as errors, and
 * the first one ends the operation.
 */
#include "publish/signing.hpp"

#include <fmt/format.h>

#include <system_error>

#include "platform/file_ops.hpp"
#include "platform/path_text.hpp"
#include "platform/platform.hpp"
#include "publish/document_file.hpp"

namespace morvane::publish {

namespace {

namespace fs = std::filesystem;

// Given to signature_file but not to sign, so it is no input to the signature.
constexpr std::string_view kSignatureComment = "signature from morvane-publish secret key";

// Success here means that nothing was found. Only no_such_file_or_directory counts as absence;
// another error, such as denied access, is passed on instead of being taken for a free path.
Result<void> refuse_existing(platform::FileOps& files, const fs::path& path) {
  auto found = files.link_metadata(path);
  if (found) {
    return std::unexpected(
        LauncherError::other(fmt::format("{} exists already (--force replaces it)", platform::path_to_utf8(path))));
  }
  if (found.error() != std::errc::no_such_file_or_directory) return std::unexpected(file_error(path, found.error()));
  return {};
}

}  // namespace

// The steps that write nothing come first: the look for existing files, password, key generation
// and encryption. A cancelled prompt or a failed scrypt therefore leaves no new folder and no
// half-made pair.
Result<NewKeyPair> create_key_pair(platform::FileOpsFactory& file_ops, const KeyPairOptions& options,
                                   const PasswordPrompt& new_password) {
  NewKeyPair made;
  const fs::path folder = made_absolute(options.folder);
  made.public_key_file = folder / kPublicKeyFileName;
  made.secret_key_file = folder / kSecretKeyFileName;
  const auto files = file_ops.confined_to(folder);
  if (!options.replace) {
    for (const auto& path : {made.secret_key_file, made.public_key_file}) {
      if (auto absent = refuse_existing(*files, path); !absent) return std::unexpected(absent.error());
    }
  }
  // Declared out here because write_secret_key gets only a view of it; the text must live until
  // that call returns.
  std::optional<SecretText> password;
  if (options.with_password) {
    auto given = new_password();
    if (!given) return std::unexpected(given.error());
    password = std::move(*given);
  }

  const auto pair = signing::generate_key_pair();
  if (!pair) return std::unexpected(pair.error());
  made.public_key = pair->public_key;
  auto secret_file = write_secret_key(
      pair->secret_key, password ? std::optional<std::string_view>(password->view()) : std::nullopt, options.cost);
  if (!secret_file) return std::unexpected(secret_file.error());
  if (auto created = files->create_directories(folder); !created) {
    return std::unexpected(file_error(folder, created.error()));
  }
  // The secret is its owner's alone from the moment its file exists.
  auto secret_written =
      replace_document(*files, made.secret_key_file, secret_file->view(), "new", platform::Access::OwnerOnly);
  if (!secret_written) return std::unexpected(secret_written.error());
  auto written = replace_document(*files, made.public_key_file, signing::public_key_file(pair->public_key), "new");
  if (!written) return std::unexpected(written.error());
  return made;
}

Result<signing::SecretKey> open_secret_key(platform::FileOpsFactory& file_ops, const fs::path& path,
                                           const PasswordPrompt& password) {
  const fs::path file = made_absolute(path);
  auto bytes = file_ops.confined_to(file.parent_path())->read_file(file);
  if (!bytes) return std::unexpected(file_error(path, bytes.error()));
  // The file's bytes move into a SecretText, so they are wiped on return, also when reading the
  // key fails.
  const SecretText text(std::move(*bytes));
  auto key = read_secret_key(text.view(), password);
  if (!key)
    return std::unexpected(
        LauncherError::other(fmt::format("{}: {}", platform::path_to_utf8(path), key.error().message())));
  return key;
}

Result<std::string> signature_file_for(std::string_view bytes, std::string_view file_name,
                                       const signing::SecretKey& key, std::chrono::system_clock::time_point now) {
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count();
  // For second 1700000000 and game.zip the comment holds timestamp:1700000000, file:game.zip and
  // hashed, parted by tabs; a fraction of a second is cut off.
  auto signature = signing::sign(bytes, key, fmt::format("timestamp:{}\tfile:{}\thashed", seconds, file_name));
  if (!signature) return std::unexpected(signature.error());
  return signing::signature_file(*signature, kSignatureComment);
}

Result<fs::path> sign_file(platform::FileOpsFactory& file_ops, const fs::path& file, const signing::SecretKey& key,
                           std::chrono::system_clock::time_point now) {
  const fs::path full = made_absolute(file);
  const auto files = file_ops.confined_to(full.parent_path());
  auto bytes = files->read_file(full);
  if (!bytes) return std::unexpected(file_error(file, bytes.error()));
  const std::string name = platform::path_to_utf8(full.filename());
  // The name goes into the one-line trusted comment.
  if (name.find_first_of("\r\n") != std::string::npos) {
    return std::unexpected(
        LauncherError::other(fmt::format("cannot sign {}: its name holds a line break", platform::path_to_utf8(file))));
  }
  fs::path signature_path = full;
  // += extends the file name itself, game.zip to game.zip.minisig; /= would name an entry inside
  // it.
  signature_path += signing::kSignatureSuffix;
  const auto signature = signature_file_for(*bytes, name, key, now);
  if (!signature) return std::unexpected(signature.error());
  if (auto written = replace_document(*files, signature_path, *signature, "sign"); !written) {
    return std::unexpected(written.error());
  }
  return signature_path;
}

}  // namespace morvane::publish
