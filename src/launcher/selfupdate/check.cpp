/*
 * Turns a descriptor URL into either nothing or a vetted newer release. The body passes through a
 * chain of gates, each of which can end the search: fetch, signature over the raw bytes, parsing,
 * the promises tied to the recorded sequence, and finally the version check. The signature is
 * checked before parsing, so with keys required no unsigned content reaches the JSON reader. A
 * refusal is logged and looks to the caller like no update, while a fault comes back as an error.
 */
#include "launcher/selfupdate/check.hpp"

#include "engine/signing/published_signature.hpp"
#include "foundation/log.hpp"
#include "launcher/selfupdate/accepted_descriptor.hpp"
#include "launcher/selfupdate/descriptor_promises.hpp"
#include "foundation/product.hpp"
#include "net/fetch_document.hpp"
#include "net/secure_url.hpp"

namespace morvane::selfupdate {

const util::SemVer& running_version() {
  // Parsed once, on the first call; later callers share the same object.
  static const util::SemVer version = util::SemVer::parse(product::kVersion).value();
  return version;
}

Result<std::optional<LauncherRelease>> find_launcher_update(net::HttpClient& client,
                                                            const std::optional<std::string>& descriptor_url,
                                                            const DescriptorTrust& trust,
                                                            const util::SemVer& running) {
  if (!descriptor_url) return std::optional<LauncherRelease>();
  auto url = net::parse_remote_url(*descriptor_url);
  if (!url) return std::unexpected(url.error());
  auto body = net::fetch_document(client, *url, kDescriptorTimeLimit);
  if (!body) return std::unexpected(body.error());
  if (!*body) return std::optional<LauncherRelease>();
  if (trust.keys.required()) {
    auto verdict = signing::check_published_signature(client, *url, **body, trust.keys, kDescriptorTimeLimit);
    if (!verdict) return std::unexpected(verdict.error());
    if (!*verdict) {
      log::warn(log::target::kSelfUpdate, "launcher descriptor refused: {}", verdict->error().reason);
      return std::optional<LauncherRelease>();
    }
  }
  auto latest = parse_latest_launcher(**body);
  if (!latest) return std::unexpected(latest.error());
  if (trust.keys.required()) {
    // Before anything is downloaded: a genuine descriptor of the other
    // program, or an older one replayed, is never offered.
    std::unique_ptr<platform::FileOps> record_files;
    // Stays empty without a record path, and descriptor_refusal then has no earlier sequence to
    // compare with.
    std::optional<std::uint64_t> accepted;
    if (trust.record) {
      record_files = trust.file_ops.confined_to(trust.record->parent_path());
      accepted = read_accepted_sequence(*record_files, *trust.record);
    }
    if (auto refusal = descriptor_refusal(*latest, trust.program, accepted, std::chrono::system_clock::now())) {
      log::warn(log::target::kSelfUpdate, "launcher descriptor refused: {}", *refusal);
      return std::optional<LauncherRelease>();
    }
    // An absent optional orders below every value: a first sequence of 7 is recorded, 8 after 7
    // too, but 7 again writes nothing. An absent sequence is never greater, so the dereference
    // below is reached with a value.
    if (record_files && latest->sequence > accepted) {
      record_accepted_sequence(*record_files, *trust.record, *latest->sequence);
    }
  }
  return vet_latest_launcher(*latest, running);
}

}  // namespace morvane::selfupdate
