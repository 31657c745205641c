#pragma once
// Signing a launcher release descriptor: the descriptor is issued again
// with what launchers demand of a signed one (the program it is for, a
// sequence one above its own and an expiry) and signed into
// <descriptor>.minisig. The signature is replaced first and the descriptor
// last, as for the release pointer.

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>

#include "engine/signing/minisign.hpp"
#include "foundation/error.hpp"
#include "platform/file_ops.hpp"
#include "publish/release_pointer.hpp"

namespace morvane::publish {

struct DescriptorSigning {
  /// "window" or "command-line"; absent: the program the descriptor
  /// already names (one that names none is refused).
  std::optional<std::string> program;
  std::chrono::days lifetime = kDefaultPointerLifetime;
};

struct SignedDescriptor {
  std::filesystem::path signature_file;
  std::string program;
  PointerPromise promise;
};

/// Issues the descriptor at `descriptor` again, signed by `key`. Every
/// other member keeps its value and place. Errors: a file that cannot be
/// read or written, one that is no JSON object, an unknown program, or none.
Result<SignedDescriptor> sign_launcher_descriptor(platform::FileOpsFactory& file_ops,
                                                  const std::filesystem::path& descriptor,
                                                  const DescriptorSigning& options, const signing::SecretKey& key,
                                                  std::chrono::system_clock::time_point now);

}  // namespace morvane::publish
