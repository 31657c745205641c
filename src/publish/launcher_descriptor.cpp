/*
 * Reads a JSON descriptor, settles its program, takes the next sequence and expiry from
 * promise_after, and signs the text it is about to write. The refusals all come before the first
 * write, so a refused descriptor leaves both files alone. The signature file then goes out ahead
 * of the descriptor, both through one file access confined to the descriptor's folder.
 */
#include "publish/launcher_descriptor.hpp"

#include <fmt/format.h>

#include "foundation/json.hpp"
#include "foundation/product.hpp"
#include "platform/path_text.hpp"
#include "publish/document_file.hpp"
#include "publish/signing.hpp"

namespace morvane::publish {

namespace fs = std::filesystem;

Result<SignedDescriptor> sign_launcher_descriptor(platform::FileOpsFactory& file_ops, const fs::path& descriptor,
                                                  const DescriptorSigning& options, const signing::SecretKey& key,
                                                  std::chrono::system_clock::time_point now) {
  const fs::path full = made_absolute(descriptor);
  const std::string name = platform::path_to_utf8(full.filename());
  // The name goes into the one-line trusted comment.
  if (name.find_first_of("\r\n") != std::string::npos) {
    return std::unexpected(LauncherError::other(
        fmt::format("cannot sign {}: its name holds a line break", platform::path_to_utf8(descriptor))));
  }
  // Needs the absolute path: a bare descriptor.json has an empty parent, which names no folder to
  // confine to.
  const auto files = file_ops.confined_to(full.parent_path());
  auto bytes = files->read_file(full);
  if (!bytes) return std::unexpected(file_error(descriptor, bytes.error()));
  // With exceptions off, unparsable text gives a discarded value, which is no object either, so
  // one test covers both.
  Json document = Json::parse(*bytes, nullptr, false);
  if (!document.is_object()) {
    return std::unexpected(LauncherError::other(
        fmt::format("{} is not a launcher descriptor (a JSON object)", platform::path_to_utf8(descriptor))));
  }

  std::string program;
  // The option wins over the program the document names. With neither, the empty string fails the
  // test below and the message drops its "(not ...)" part.
  if (options.program) {
    program = *options.program;
  } else if (const auto named = document.find("program"); named != document.end() && named->is_string()) {
    program = named->get<std::string>();
  }
  if (program != product::kWindowProgram && program != product::kCommandLineProgram) {
    return std::unexpected(LauncherError::other(fmt::format(
        "{}: name the program the descriptor is for with --program {} or {}{}", platform::path_to_utf8(descriptor),
        product::kWindowProgram, product::kCommandLineProgram,
        program.empty() ? std::string() : fmt::format(" (not {})", program))));
  }
  // Stays empty when the sequence is missing, negative or text.
  std::optional<std::uint64_t> sequence;
  if (const auto found = document.find("sequence"); found != document.end() && found->is_number_unsigned()) {
    sequence = found->get<std::uint64_t>();
  }
  auto promise = promise_after(sequence, options.lifetime, now, name);
  if (!promise) return std::unexpected(promise.error());

  // Replaced where they stand, or added at the end.
  document["program"] = program;
  document["sequence"] = promise->sequence;
  document["expires"] = promise->expires;
  // These exact bytes are both signed and written; any change to them after signing would break
  // verification.
  const std::string text = document.dump(2) + "\n";

  fs::path signature_path = full;
  // Appends to the file name itself, where /= would start a new path component.
  signature_path += signing::kSignatureSuffix;
  const auto signature = signature_file_for(text, name, key, now);
  if (!signature) return std::unexpected(signature.error());
  const std::string tag = fmt::format("{}", promise->sequence);
  if (auto written = replace_document(*files, signature_path, *signature, tag); !written) {
    return std::unexpected(written.error());
  }
  if (auto written = replace_document(*files, full, text, tag); !written) return std::unexpected(written.error());
  return SignedDescriptor{.signature_file = std::move(signature_path),
                          .program = std::move(program),
                          .promise = std::move(*promise)};
}

}  // namespace morvane::publish
