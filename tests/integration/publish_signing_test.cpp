// The publisher's signatures against the launcher's own checks: a signed
// site served by nginx is resolved by the launcher trusting the key; the
// key files are what minisign's format says.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "engine/release/manifest.hpp"
#include "engine/release/resolve.hpp"
#include "engine/release/signed_pointer.hpp"
#include "engine/signing/minisign.hpp"
#include "engine/signing/trusted_keys.hpp"
#include "foundation/rfc3339.hpp"
#include "publish/publish.hpp"
#include "publish/release_pointer.hpp"
#include "publish/scan.hpp"
#include "publish/signing.hpp"
#include "support/faulty_file_ops.hpp"
#include "support/nginx_server.hpp"
#include "support/temp_dir.hpp"
#include "support/test_ca.hpp"
#include "support/test_files.hpp"

namespace morvane::publish {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Each test gets its own fixture, so it starts with a fresh key pair and a site folder that does
// not exist yet. That is why the first signed pointer in a test has sequence 1.
class SignedPublishing : public ::testing::Test {
 protected:
  // value() throws if no pair can be made, so a test cannot run with an unset key. The program's
  // name matters: publishing with default options launches this file and is refused when it is not
  // in the game folder.
  SignedPublishing() : pair_(signing::generate_key_pair().value()) {
    testing::write_file(game_dir() / "BrenikMorvane.exe", "#!/bin/sh\n");
  }

  fs::path game_dir() const { return root_.path() / "game"; }
  fs::path site_dir() const { return root_.path() / "site"; }
  fs::path latest() const { return site_dir() / "latest.json"; }
  fs::path signature() const { return site_dir() / "latest.json.minisig"; }

  // Scans the game folder anew on each call and publishes into the one site, so successive calls
  // build on each other. The options are a copy: site and version are overwritten, and signing too
  // when a signature is asked for. Without one, the caller's signing setting stays as it came.
  Result<PublishReport> publish(const std::string& version, bool with_signature, PublishOptions options = {}) {
    auto scanned = scan_game_folder(testing::system_files(), game_dir());
    if (!scanned) return std::unexpected(scanned.error());
    options.site_dir = site_dir();
    options.version = version;
    // The publisher gets its own copy of the secret key, so the pair stays usable for later calls.
    // Only the key is given, which leaves the pointer's lifetime at its default, 30 days by the
    // checks below.
    if (with_signature) options.signing = PointerSigning{std::make_shared<signing::SecretKey>(pair_.secret_key)};
    return publish_release(testing::system_files(), testing::test_runtime().blocking, *scanned, options);
  }

  /// The pointer as a launcher trusting the key reads it; its signature
  /// checked first.
  updater::LatestInfo checked_pointer() const {
    // The bytes are read once and then both checked and parsed, so the signature covers exactly
    // the text whose fields the test looks at.
    const std::string pointer = testing::read_file(latest());
    const auto keys = signing::TrustedKeys::from_texts({signing::public_key_line(pair_.public_key)});
    const auto checked = keys.check(pointer, testing::read_file(signature()));
    // Expectations here are non-fatal because ASSERT macros cannot be used in a function that
    // returns a value. The streamed text is evaluated only on failure, so error() is not called on
    // a success.
    EXPECT_TRUE(checked) << checked.error().message();
    auto info = updater::parse_latest_info(pointer);
    EXPECT_TRUE(info) << info.error().message();
    // After a parse failure the test goes on with an empty pointer, whose missing sequence then
    // fails the caller's comparison as well.
    return info.value_or(updater::LatestInfo{});
  }

  testing::TempDir root_;
  // One pair serves as the publisher's signing key and as the launcher's trusted key. Publishing
  // again within a test therefore keeps the same signer.
  signing::KeyPair pair_;
};

TEST_F(SignedPublishing, EachSignedPointerPromisesTheNextSequenceAndAnExpiry) {
  // The expiry is written in whole seconds, so the lower bound must be rounded down too. Published
  // at 10:00:00.8, the expiry counts from 10:00:00, which would lie before an unrounded start of
  // 10:00:00.7.
  const auto before = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
  ASSERT_TRUE(publish("1.0.0", true));
  const auto first = checked_pointer();
  EXPECT_EQ(first.sequence, 1u);
  const auto expires = util::parse_rfc3339(first.expires.value_or(""));
  ASSERT_TRUE(expires) << first.expires.value_or("(none)");
  // Taken once publishing is over, so the instant the publisher used lies between the two clock
  // readings and both bounds can be exact.
  const auto after = std::chrono::system_clock::now();
  EXPECT_GE(*expires, before + std::chrono::days(30));
  EXPECT_LE(*expires, after + std::chrono::days(30));
  // No earlier sequence is given here, as for a launcher that has not yet accepted a signed
  // pointer.
  EXPECT_TRUE(updater::check_signed_pointer(first, updater::kDefaultChannel, std::nullopt, after));
  const auto signature_file = signing::parse_signature(testing::read_file(signature()));
  ASSERT_TRUE(signature_file);
  // The timestamp's value changes from run to run, so only the fixed start and the fixed
  // tab-separated end of the trusted comment are compared.
  EXPECT_TRUE(signature_file->trusted_comment.starts_with("timestamp:")) << signature_file->trusted_comment;
  EXPECT_TRUE(signature_file->trusted_comment.ends_with("\tfile:latest.json\thashed"))
      << signature_file->trusted_comment;

  // The release with a two-day lifetime is published directly, because asking the fixture's helper
  // for a signature would replace this setting with one that has the default lifetime.
  PublishOptions short_lived;
  short_lived.signing = PointerSigning{std::make_shared<signing::SecretKey>(pair_.secret_key), std::chrono::days(2)};
  auto scanned = scan_game_folder(testing::system_files(), game_dir());
  ASSERT_TRUE(scanned);
  short_lived.site_dir = site_dir();
  short_lived.version = "1.0.1";
  ASSERT_TRUE(publish_release(testing::system_files(), testing::test_runtime().blocking, *scanned, short_lived));
  const auto second = checked_pointer();
  // The publisher counts from the pointer already on the site: 1 was there, so this one is 2,
  // although the lifetime differs.
  EXPECT_EQ(second.sequence, 2u);
  EXPECT_LE(*util::parse_rfc3339(second.expires.value_or("")), std::chrono::system_clock::now() + std::chrono::days(2));
  // The launcher's last seen sequence is now 1, and 2 is accepted as the newer promise.
  EXPECT_TRUE(updater::check_signed_pointer(second, updater::kDefaultChannel, first.sequence, std::chrono::system_clock::now()));
}

TEST_F(SignedPublishing, ReissuedPointerKeepsItsReleaseAndRaisesTheSequence) {
  auto report = publish("1.0.0", true);
  ASSERT_TRUE(report) << report.error().message();
  // Kept before reissuing overwrites the file, since the last check rebuilds the new pointer from
  // this text.
  const std::string original = testing::read_file(latest());

  // Forty days is past the 30-day lifetime of the published pointer, so this covers renewing one
  // that has already lapsed. The time is passed in, so the test need not wait.
  const auto later = std::chrono::system_clock::now() + 40 * 24h;
  auto reissued = reissue_release_pointer(testing::system_files(), site_dir(),
                                          {std::make_shared<signing::SecretKey>(pair_.secret_key)}, later);
  ASSERT_TRUE(reissued) << reissued.error().message();
  // Reissuing makes a new promise about the same release: the manifest id stays while the sequence
  // goes from 1 to 2.
  EXPECT_EQ(reissued->manifest_id, report->manifest_id);
  EXPECT_EQ(reissued->promise.sequence, 2u);

  const auto pointer = checked_pointer();
  EXPECT_EQ(pointer.sequence, 2u);
  // The new lifetime counts from the instant passed in, not from the old expiry: 40 days ahead
  // plus 30 gives 70 days from now, in whole seconds.
  EXPECT_EQ(pointer.expires,
            util::format_rfc3339(std::chrono::floor<std::chrono::seconds>(later) + std::chrono::days(30)));
  // Checked at the later instant, when the original would have expired, and with 1 as the last
  // sequence seen.
  EXPECT_TRUE(updater::check_signed_pointer(pointer, updater::kDefaultChannel, 1, later));
  // Everything else is the pointer as published, member for member.
  auto as_published = Json::parse(original);
  // Only these two members are patched, then the whole text is compared. A member lost, added or
  // changed by reissuing would show, and so would a different indentation or a missing final line
  // break.
  as_published["sequence"] = 2;
  as_published["expires"] = *pointer.expires;
  EXPECT_EQ(testing::read_file(latest()), as_published.dump(2) + "\n");
}

TEST_F(SignedPublishing, UnsignedPointerRemovesTheSignatureItWouldContradict) {
  ASSERT_TRUE(publish("1.0.0", true));
  ASSERT_TRUE(fs::exists(signature()));
  ASSERT_TRUE(publish("1.0.1", false));
  // The old signature covers the bytes of the 1.0.0 pointer. Left in place beside the new one, it
  // would make a launcher that checks signatures see a mismatch.
  EXPECT_FALSE(fs::exists(signature()));
  const auto pointer = updater::parse_latest_info(testing::read_file(latest()));
  ASSERT_TRUE(pointer);
  EXPECT_EQ(pointer->version, "1.0.1");
  // Sequence and expiry belong to the signed promise, so an unsigned pointer has neither, while
  // the manifest's hash is there in both kinds.
  EXPECT_FALSE(pointer->sequence);
  EXPECT_FALSE(pointer->expires);
  EXPECT_TRUE(pointer->manifest_sha256);

  // A signed pointer after an unsigned one still counts on.
  ASSERT_TRUE(publish("1.0.2", true));
  // The unsigned pointer holds no sequence to count from, so numbering begins at 1 again, as on an
  // empty site.
  EXPECT_EQ(checked_pointer().sequence, 1u);
}

// There is no site folder at all here. The error has to tell the publisher what to do first, and
// no lone signature may appear.
TEST_F(SignedPublishing, ReissuingNeedsAPublishedPointer) {
  auto reissued = reissue_release_pointer(testing::system_files(), site_dir(),
                                          {std::make_shared<signing::SecretKey>(pair_.secret_key)},
                                          std::chrono::system_clock::now());
  ASSERT_FALSE(reissued);
  EXPECT_NE(reissued.error().message().find("publish a release first"), std::string::npos)
      << reissued.error().message();
  EXPECT_FALSE(fs::exists(signature()));
}

// A launcher reading between two steps must never find a new pointer
// beside a signature that does not cover it; a failed step leaves the
// pointer as it was.
TEST_F(SignedPublishing, SignatureChangesBeforeThePointerAndAFailureKeepsTheOldPointer) {
  const auto now = std::chrono::system_clock::now();
  // The text is written as given, so a minimal document is enough and the result can be compared
  // byte for byte.
  const std::string new_pointer = "{\"manifestId\": \"next\"}\n";
  struct Case {
    const char* name;
    bool with_key;
    // The kind of operation that changes the signature in this case: a rename puts a new one in
    // place, a removal takes the old one away. Failing there must stop the work before the pointer
    // is touched.
    testing::FileOp failing;
    std::vector<std::string> changes;  ///< file names renamed into place or removed, in order
  };
  const std::vector<Case> cases{
      {"signed", true, testing::FileOp::Rename, {"latest.json.minisig", "latest.json"}},
      {"unsigned", false, testing::FileOp::RemoveFile, {"latest.json.minisig", "latest.json"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The previous case ends with a pointer naming the manifest "next", which was never published.
    // The next case needs a real signed release to start from.
    fs::remove_all(site_dir());
    ASSERT_TRUE(publish("1.0.0", true));
    const std::string old_pointer = testing::read_file(latest());
    const std::string old_signature = testing::read_file(signature());
    testing::FaultyFileOps files(site_dir());
    files.fail(c.failing, 1, std::errc::io_error);
    // A null key asks for an unsigned pointer, which means the existing signature has to be
    // removed.
    const signing::SecretKey* key = c.with_key ? &pair_.secret_key : nullptr;
    EXPECT_FALSE(write_release_pointer(files, site_dir(), new_pointer, key, now, "t"));
    EXPECT_EQ(testing::read_file(latest()), old_pointer);
    EXPECT_EQ(testing::read_file(signature()), old_signature);

    // The same call is repeated with the same arguments, which also shows that a failed attempt
    // leaves nothing behind that blocks the next one.
    files.clear_faults();
    std::vector<std::string> changes;
    files.watch([&](const testing::FileCall& call) {
      // A rename is recorded by its target, the name a launcher would fetch, since the source name
      // is not part of the site's documents.
      if (call.op == testing::FileOp::Rename) changes.push_back(call.target->filename().string());
      // Removing a file whose name starts with a dot is left out, so tidying up hidden files does
      // not count as a change to the pointer or its signature.
      if (call.op == testing::FileOp::RemoveFile && !call.path.filename().string().starts_with(".")) {
        changes.push_back(call.path.filename().string());
      }
    });
    ASSERT_TRUE(write_release_pointer(files, site_dir(), new_pointer, key, now, "t"));
    EXPECT_EQ(changes, c.changes);
    EXPECT_EQ(testing::read_file(latest()), new_pointer);
    EXPECT_EQ(fs::exists(signature()), c.with_key);
  }
}

// The whole road: the launcher, trusting the key, resolves each signed
// release from nginx, and refuses the site once its pointer is unsigned.
TEST_F(SignedPublishing, LauncherTrustingTheKeyAcceptsSignedReleasesOnly) {
  // A machine without nginx skips the test instead of failing it.
  if (!testing::NginxServer::program()) GTEST_SKIP() << "nginx is not installed";
  testing::NginxServer nginx(site_dir());
  ASSERT_TRUE(publish("1.0.0", true));
  ASSERT_TRUE(nginx.start({})) << nginx.error_log();

  updater::ReleaseSource endpoints;
  endpoints.latest_url = nginx.url("/latest.json");
  endpoints.manifest_url = nginx.url("/manifest.json");
  // The key is given here as the text of a whole public key file, while the fixture's own check
  // uses the bare key line. Both forms have to work.
  endpoints.release_keys = {signing::public_key_file(pair_.public_key)};
  // The settings are the same for each call, so the three results differ only through what the
  // site holds at that moment.
  auto resolve = [&] {
    const auto unused = testing::files_in(root_.path() / "unused");
    return updater::resolve_release({endpoints, *testing::test_clients().documents, root_.path() / "unused", nullptr,
                                     nullptr, false, *unused, testing::test_runtime().blocking});
  };
  auto first = resolve();
  ASSERT_TRUE(first) << first.error().message();
  // The release was published without naming a channel, so its sequence is recorded under
  // "production".
  EXPECT_EQ(first->release_sequences, (updater::ReleaseSequences{{"production", 1}}));

  ASSERT_TRUE(reissue_release_pointer(testing::system_files(), site_dir(),
                                      {std::make_shared<signing::SecretKey>(pair_.secret_key)},
                                      std::chrono::system_clock::now()));
  auto reissued = resolve();
  ASSERT_TRUE(reissued) << reissued.error().message();
  EXPECT_EQ(reissued->release_sequences, (updater::ReleaseSequences{{"production", 2}}));

  // Publishing without a key also removes the signature file. The launcher must report this as an
  // invalid manifest and must not fall back to the unsigned release.
  ASSERT_TRUE(publish("1.0.1", false));
  auto unsigned_site = resolve();
  ASSERT_FALSE(unsigned_site);
  EXPECT_EQ(unsigned_site.error().kind(), LauncherError::Kind::InvalidManifest) << unsigned_site.error().message();
}

TEST(PublisherKeyFiles, KeyPairIsWrittenForMinisignWithTheSecretOpenToItsOwnerOnly) {
  testing::TempDir root;
  const fs::path folder = root.path() / "keys";
  // Counts how often a password is asked for. The exact totals below show which calls ask and
  // which do not.
  int prompts = 0;
  auto password = [&]() -> Result<SecretText> {
    ++prompts;
    return SecretText(std::string("a password"));
  };
  auto made = create_key_pair(testing::system_files(), {.folder = folder, .cost = kInteractivePasswordCost}, password);
  ASSERT_TRUE(made) << made.error().message();
  EXPECT_EQ(made->secret_key_file, folder / "morvane.key");
  EXPECT_EQ(made->public_key_file, folder / "morvane.pub");
  EXPECT_EQ(prompts, 1);

  struct stat info {};
  ASSERT_EQ(::stat(made->secret_key_file.c_str(), &info), 0);
  // The mask drops the file type bits, leaving the permissions: 0600 lets the owner read and write
  // and gives nobody else access.
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  EXPECT_EQ(testing::read_file(made->public_key_file), signing::public_key_file(made->public_key));
  auto key = open_secret_key(testing::system_files(), made->secret_key_file, password);
  ASSERT_TRUE(key) << key.error().message();
  // The public key derived from the reopened secret must equal the one reported at creation, and
  // so must the id, which proves that the two files belong together.
  EXPECT_EQ(signing::public_key_of(*key).key, made->public_key.key);
  EXPECT_EQ(key->id, made->public_key.id);

  // A second key pair would orphan every release the first one signed.
  const std::string kept = testing::read_file(made->secret_key_file);
  auto again = create_key_pair(testing::system_files(), {.folder = folder, .cost = kInteractivePasswordCost}, password);
  ASSERT_FALSE(again);
  EXPECT_NE(again.error().message().find("exists already"), std::string::npos) << again.error().message();
  // One prompt came from creating the first pair and one from opening it, so 2 means the refused
  // attempt added none.
  EXPECT_EQ(prompts, 2) << "refused before the password is asked";
  EXPECT_EQ(testing::read_file(made->secret_key_file), kept);

  // Replacing has to be asked for explicitly. This pair is made without a password, so the count
  // stays at 2.
  auto replaced =
      create_key_pair(testing::system_files(), {.folder = folder, .with_password = false, .replace = true}, password);
  ASSERT_TRUE(replaced) << replaced.error().message();
  EXPECT_NE(replaced->public_key.id, made->public_key.id);
  EXPECT_EQ(prompts, 2) << "an unprotected key asks for no password";
  // The permissions are checked again because replacing a file must not leave the new secret open
  // to others.
  ASSERT_EQ(::stat(replaced->secret_key_file.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  EXPECT_TRUE(open_secret_key(testing::system_files(), replaced->secret_key_file, password));
}

TEST(PublisherKeyFiles, SignedFileKeepsItsBytesAndGetsASignatureBesideIt) {
  testing::TempDir root;
  const auto pair = signing::generate_key_pair().value();
  const fs::path descriptor = root.path() / "launcher.json";
  const std::string bytes = "{\"version\": \"0.0.4\"}\n";
  testing::write_file(descriptor, bytes);
  auto signature_path =
      sign_file(testing::system_files(), descriptor, pair.secret_key, std::chrono::system_clock::now());
  ASSERT_TRUE(signature_path) << signature_path.error().message();
  EXPECT_EQ(*signature_path, root.path() / "launcher.json.minisig");
  // Signing only adds a file beside the descriptor. If it rewrote the descriptor, even just its
  // spacing, copies already handed out would no longer match.
  EXPECT_EQ(testing::read_file(descriptor), bytes);
  const std::string text = testing::read_file(*signature_path);
  EXPECT_TRUE(text.starts_with("untrusted comment: signature from morvane-publish secret key\n")) << text;
  const auto keys = signing::TrustedKeys::from_texts({signing::public_key_line(pair.public_key)});
  EXPECT_TRUE(keys.check(bytes, text));
  // One added space is enough to break the signature, since it covers the exact bytes and not the
  // JSON they express.
  EXPECT_FALSE(keys.check(bytes + " ", text));
  // The trusted comment carries the bare file name, not the temporary folder the file was signed
  // in.
  EXPECT_TRUE(signing::parse_signature(text)->trusted_comment.ends_with("\tfile:launcher.json\thashed"));
}

}  // namespace
}  // namespace morvane::publish
