// Signed releases against nginx: a launcher that trusts a publisher key
// installs what that key signed, and refuses whatever else a server (or
// whoever controls it) offers — with a clear error and the game folder
// exactly as it was. A launcher that trusts no key still installs from a
// server that does not sign (the rest of the end-to-end tests).

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "e2e/e2e_fixture.hpp"
#include "engine/plan/verifier.hpp"
#include "engine/signing/minisign.hpp"
#include "foundation/rfc3339.hpp"

namespace morvane::e2e {
namespace {

namespace fs = std::filesystem;

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

/// Every file below `folder`, the launcher's own included, by content.
std::map<std::string, std::string> snapshot(const fs::path& folder) {
  std::map<std::string, std::string> items;
  // A folder that does not exist yet gives an empty map, where the iterator would throw.
  if (!fs::exists(folder)) return items;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    if (!entry.is_regular_file()) continue;
    items[entry.path().lexically_relative(folder).generic_string()] =
        updater::sha256_hex(testing::read_file(entry.path()));
  }
  return items;
}

// A negative offset gives a time in the past, which is how the tests make expired pointers and
// descriptors.
std::string rfc3339_from_now(std::chrono::hours offset) {
  return util::format_rfc3339(std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now()) + offset);
}

// Runs a private copy of the launcher whose launcher.local.json names the keys it trusts, while
// site_ signs releases with a key the test picks. A test sets trust and signing key separately, so
// the two can be made to agree or to differ.
class SignedReleaseTest : public EndToEndTest {
 protected:
  // The member initializers, publisher_ among them, have run before this body, so the key pair
  // exists when trust() writes it down.
  SignedReleaseTest() { trust({publisher_.public_key}); }

  /// A launcher of its own whose launcher.local.json trusts `keys`.
  void trust(const std::vector<signing::PublicKey>& keys) {
    fs::create_directories(launcher_folder());
    // Copied on the first call only. Later calls just rewrite the configuration, so a test can
    // change the trusted keys of a launcher that has already installed something.
    if (!fs::exists(launcher())) {
      fs::copy_file(MORVANE_CLI_PROGRAM, launcher());
      fs::permissions(launcher(), fs::perms::owner_all);
    }
    // Starts from an empty list, so a key left out of the new call is no longer trusted. The
    // channel must match the site's, since the launcher refuses a pointer for another one.
    Json local = {{"releaseKeys", Json::array()}, {"releaseChannel", ReleaseSite::kChannel}};
    for (const auto& key : keys) local["releaseKeys"].push_back(signing::public_key_line(key));
    testing::write_file(launcher_folder() / "launcher.local.json", local.dump());
  }

  fs::path launcher_folder() const { return scratch_.path() / "launcher"; }
  fs::path launcher() const { return launcher_folder() / "morvane"; }

  // Starts the private copy, which requires signatures. The fixture's own run() starts a launcher
  // that does not check them, as the "config" test shows.
  RunResult run_launcher(const std::vector<std::string>& arguments) {
    return run_program(launcher(), arguments, environment(), scratch_.path());
  }

  /// Installs 1.0.0 signed by the publisher: the starting point of every
  /// attack below.
  void install_first_release() {
    serve();
    // Must come before publish(): without a key the pointer goes out with no signature, channel,
    // sequence or expiry.
    site_.sign_with(publisher_.secret_key);
    site_.publish("1.0.0", first_);
    const RunResult installed = run_launcher({"update"});
    ASSERT_EQ(installed.exit_code, 0) << installed.out << installed.err;
    ASSERT_EQ(files_in(install_dir()), first_);
  }

  /// Runs an update that must be refused with `error_text`, and checks that
  /// nothing in the game folder changed.
  void expect_update_refused(const std::string& error_text) {
    // Covers the .launcher folder as well, so a refused release that had altered the recorded
    // state would show up too.
    const auto before = snapshot(install_dir());
    // Both commands must refuse: "check", which just looks for a release, as well as "update",
    // which would install it. The snapshots are compared after both have run.
    for (const auto& command : {"check", "update"}) {
      SCOPED_TRACE(command);
      const RunResult refused = run_launcher({command});
      EXPECT_NE(refused.exit_code, 0) << refused.out;
      EXPECT_TRUE(contains(refused.err, error_text)) << refused.err;
    }
    EXPECT_EQ(snapshot(install_dir()), before);
  }

  /// The highest sequence the installation accepted on the site's channel.
  std::uint64_t recorded_sequence() {
    const Json state = Json::parse(testing::read_file(install_dir() / ".launcher" / "installed.json"));
    // Sequences are kept per channel. An installation that has recorded none yields 0, lower than
    // the first signed sequence, 1.
    const Json sequences = state.value("releaseSequences", Json::object());
    return sequences.value(ReleaseSite::kChannel, std::uint64_t{0});
  }

  // Generated anew for each test. The launcher is told about publisher_ alone; stranger_ makes
  // signatures that are valid but not trusted.
  signing::KeyPair publisher_ = signing::generate_key_pair().value();
  signing::KeyPair stranger_ = signing::generate_key_pair().value();
  // The two releases share the names part-0 to part-2 but no contents, and the second adds part-3,
  // so an update between them has to replace three files and add one.
  const GameFiles first_ = data_files(3, 5000, 1);
  const GameFiles second_ = data_files(4, 5000, 2);
};

TEST_F(SignedReleaseTest, ASignedReleaseInstallsUpdatesAndKeepsItsSequenceThroughARepair) {
  install_first_release();
  EXPECT_EQ(recorded_sequence(), 1u);

  site_.publish("1.0.1", second_);
  const RunResult updated = run_launcher({"update"});
  ASSERT_EQ(updated.exit_code, 0) << updated.err;
  EXPECT_EQ(files_in(install_dir()), second_);
  EXPECT_EQ(recorded_sequence(), 2u);

  // Damages data/part-0.bin, the first name in the sorted map. Its content no longer matches its
  // digest, so the repair has something to restore.
  testing::write_file(install_dir() / second_.begin()->first, "damaged");
  const RunResult repaired = run_launcher({"repair"});
  ASSERT_EQ(repaired.exit_code, 0) << repaired.err;
  EXPECT_EQ(files_in(install_dir()), second_);
  EXPECT_EQ(recorded_sequence(), 2u);

  // The site still serves sequence 2, equal to the recorded one. This must pass: a lower sequence
  // is a replay, an equal one is the release already installed.
  const RunResult check = run_launcher({"check"});
  EXPECT_EQ(check.exit_code, 0) << check.err;
}

TEST_F(SignedReleaseTest, APublisherMovesToANewKeyWhileBothAreTrusted) {
  const signing::KeyPair next = signing::generate_key_pair().value();
  trust({publisher_.public_key, next.public_key});
  EXPECT_TRUE(contains(run_launcher({"config"}).out, "Release signatures: required (2 trusted key(s))"));
  // run() uses the fixture's launcher, which has no such configuration, so the two outputs show
  // the difference that launcher.local.json makes.
  EXPECT_TRUE(contains(run({"config"}).out, "Release signatures: not checked"));
  EXPECT_TRUE(contains(run_launcher({"config"}).out, "Release channel:   live")) << "as launcher.local.json says";
  EXPECT_TRUE(contains(run({"config"}).out, "Release channel:   production"));
  install_first_release();
  // The launcher installed 1.0.0 under the first key; with both trusted, a pointer signed by the
  // second is accepted as the next step, sequence 2.
  site_.sign_with(next.secret_key);
  site_.publish("1.0.1", second_);
  const RunResult updated = run_launcher({"update"});
  ASSERT_EQ(updated.exit_code, 0) << updated.err;
  EXPECT_EQ(files_in(install_dir()), second_);

  // Once the old key is withdrawn, its signatures are foreign.
  trust({next.public_key});
  site_.sign_with(publisher_.secret_key);
  // The site's counter goes on whichever key signs, so this pointer carries sequence 3, above the
  // accepted 2. The refusal therefore comes from the key, not from the replay rule.
  site_.publish("1.0.2", first_);
  expect_update_refused("which this launcher does not trust");
}

struct Attack {
  const char* name;
  /// Changes the served site after 1.0.0 was installed.
  std::function<void(ReleaseSite&, const signing::KeyPair& stranger, const GameFiles& files)> tamper;
  // Looked for as a part of what the launcher prints on standard error, so it can leave out
  // details that vary, such as a key id or a time.
  const char* error_text;
};

// GoogleTest finds this by its name and argument type and prints the case's name; otherwise it
// would dump the bytes of the struct.
void PrintTo(const Attack& attack, std::ostream* out) { *out << attack.name; }

// Joins the fixture with the table of cases below. Each case gets a fresh site, launcher and pair
// of keys.
class ServerAttack : public SignedReleaseTest, public ::testing::WithParamInterface<Attack> {};

// The tampering starts from an installed 1.0.0 with sequence 1 and a site still set to the
// publisher's key. A case that just calls publish() therefore gets a properly signed pointer with
// sequence 2, and what it changes beyond that is what must be refused.
TEST_P(ServerAttack, IsRefusedAndTheGameFolderStaysAsItWas) {
  install_first_release();
  GetParam().tamper(site_, stranger_, second_);
  expect_update_refused(GetParam().error_text);
}

void write_site_file(const ReleaseSite& site, const std::string& name, const std::string& bytes) {
  testing::write_file(site.root() / name, bytes);
}

std::string site_file(const ReleaseSite& site, const std::string& name) {
  return testing::read_file(site.root() / name);
}

INSTANTIATE_TEST_SUITE_P(
    SignedReleases, ServerAttack,
    ::testing::Values(
        Attack{"arbitrary files without a signature",
               [](ReleaseSite& site, const signing::KeyPair&, const GameFiles& files) {
                 // publish() still signs this release, so the signature is removed afterwards.
                 site.publish("6.6.6", files);
                 fs::remove(site.root() / "latest.json.minisig");
               },
               "latest.json: the signature is missing"},
        Attack{"arbitrary files signed by another key",
               [](ReleaseSite& site, const signing::KeyPair& stranger, const GameFiles& files) {
                 // Complete and correctly signed, with a rising sequence; the untrusted key is the
                 // one thing wrong with it.
                 site.sign_with(stranger.secret_key);
                 site.publish("6.6.6", files);
               },
               "which this launcher does not trust"},
        Attack{"the right key's signature over other bytes",
               [](ReleaseSite& site, const signing::KeyPair&, const GameFiles& files) {
                 // Saved before the new release overwrites it. It covers the pointer of 1.0.0, so
                 // put back beside the pointer of 6.6.6 it comes from the right key but belongs to
                 // other bytes.
                 const std::string genuine = site_file(site, "latest.json.minisig");
                 site.publish("6.6.6", files);
                 write_site_file(site, "latest.json.minisig", genuine);
               },
               "latest.json: the signature does not match the document"},
        Attack{"a truncated signature file",
               [](ReleaseSite& site, const signing::KeyPair&, const GameFiles& files) {
                 site.publish("1.0.1", files);
                 const std::string whole = site_file(site, "latest.json.minisig");
                 write_site_file(site, "latest.json.minisig", whole.substr(0, whole.size() / 2));
               },
               "latest.json: the signature is malformed"},
        Attack{"an endless signature file",
               [](ReleaseSite& site, const signing::KeyPair&, const GameFiles& files) {
                 site.publish("1.0.1", files);
                 // Grows the file to 65 MiB (65 * 1048576 = 68157440 bytes) by adding zeros, so
                 // the launcher has to stop at its size limit before it gets to parse anything.
                 fs::resize_file(site.root() / "latest.json.minisig", 65ull << 20);
               },
               "response too large"},
        Attack{"a frozen release: an expired signed pointer",
               [](ReleaseSite& site, const signing::KeyPair&, const GameFiles& files) {
                 // Set before publish(), so the past time is inside the signed bytes: the
                 // signature holds and the refusal rests on the expiry.
                 site.set_expires(rfc3339_from_now(std::chrono::hours(-25)));
                 site.publish("1.0.1", files);
               },
               "latest.json: the release pointer expired at"},
        Attack{"mix and match: a signed pointer with another release's manifest",
               [](ReleaseSite& site, const signing::KeyPair&, const GameFiles& files) {
                 // The pointer and signature of 1.0.1 are saved, 6.6.6 overwrites manifest.json,
                 // and the saved pair is put back. The signature is valid, but the manifest's
                 // digest is not the one the pointer names. A release published between the
                 // launcher's two requests looks the same, hence the wording of the message.
                 site.publish("1.0.1", files);
                 const std::string pointer = site_file(site, "latest.json");
                 const std::string signature = site_file(site, "latest.json.minisig");
                 site.publish("6.6.6", data_files(2, 100, 9));
                 write_site_file(site, "latest.json", pointer);
                 write_site_file(site, "latest.json.minisig", signature);
               },
               "A new update was published while this one was being checked"},
        Attack{"channel replay: another channel's genuinely signed pointer and manifest",
               [](ReleaseSite& site, const signing::KeyPair&, const GameFiles& files) {
                 // Pointer and manifest both name "beta" and carry the publisher's signature and
                 // sequence 2, so the channel alone tells them from a release for this launcher.
                 site.set_channel("beta");
                 site.publish("2.0.0-beta.4", files);
               },
               "latest.json: the release pointer is for the beta channel; this launcher follows live"},
        Attack{"a malleated signature: one character replaced by a byte above 0x7F",
               [](ReleaseSite& site, const signing::KeyPair&, const GameFiles& files) {
                 site.publish("1.0.1", files);
                 std::string signature = site_file(site, "latest.json.minisig");
                 // The first line is a plain comment that no signature covers, so the change is
                 // made in the second line, which holds the encoded signature. For a comment line
                 // of 40 characters find() gives 40, the second line starts at 41, and character
                 // 51 is replaced.
                 const auto line = signature.find('\n') + 1;
                 // The cast is needed because 0xAF does not fit a signed char. The length stays
                 // the same, so the launcher must reject the character itself.
                 signature[line + 10] = static_cast<char>(0xAF);
                 write_site_file(site, "latest.json.minisig", signature);
               },
               "latest.json: the signature is malformed"},
        Attack{"no release pointer at all",
               [](ReleaseSite& site, const signing::KeyPair&, const GameFiles& files) {
                 site.publish("6.6.6", files);
                 // The manifest, the contents and the signature stay in place, so a launcher that
                 // went on to manifest.json without a pointer would find 6.6.6 there.
                 fs::remove(site.root() / "latest.json");
               },
               "releases must be signed, and no release pointer is published"}));

// A key ID is eight bytes the key's maker chose: two trusted keys may share
// one, and a release signed by the second is as good as one by the first.
TEST_F(SignedReleaseTest, TwoTrustedKeysWithOneKeyIdBothSign) {
  signing::KeyPair twin = signing::generate_key_pair().value();
  twin.public_key.id = publisher_.public_key.id;
  twin.secret_key.id = publisher_.public_key.id;
  trust({publisher_.public_key, twin.public_key});
  site_.sign_with(twin.secret_key);
  install_first_release();
  EXPECT_EQ(files_in(install_dir()), first_);
}

TEST_F(SignedReleaseTest, AnOlderSignedPointerReplayedIsRefused) {
  install_first_release();
  // All three documents of 1.0.0 are saved before publish() overwrites them; its content files
  // stay on the site, as publish() deletes none.
  const std::string old_pointer = site_file(site_, "latest.json");
  const std::string old_signature = site_file(site_, "latest.json.minisig");
  const std::string old_manifest = site_file(site_, "manifest.json");
  site_.publish("1.0.1", second_);
  ASSERT_EQ(run_launcher({"update"}).exit_code, 0);
  ASSERT_EQ(recorded_sequence(), 2u);

  // Puts back the manifest along with the pointer and its signature, so the three agree and the
  // signature holds. What remains to be noticed is sequence 1 where 2 was accepted before.
  write_site_file(site_, "manifest.json", old_manifest);
  write_site_file(site_, "latest.json.minisig", old_signature);
  write_site_file(site_, "latest.json", old_pointer);
  expect_update_refused("latest.json: sequence 1 is lower than 2, accepted before: an older release is being replayed");
  EXPECT_EQ(files_in(install_dir()), second_);
}

TEST_F(SignedReleaseTest, PlayingNeedsNoSignatureOnlyCheckingDoes) {
  install_first_release();
  // The server is gone; the installed game is still there to start.
  fs::remove(site_.root() / "latest.json.minisig");
  // The signature is missing, which makes an update fail, yet "status" must succeed and name the
  // installed version.
  const RunResult status = run_launcher({"status"});
  EXPECT_EQ(status.exit_code, 0) << status.err;
  EXPECT_TRUE(contains(status.out, "Installed: Brenik Morvane 1.0.0")) << status.out;
}

/// A launcher descriptor for a "new launcher" served beside the site, with
/// what a signed one promises (absent members are left out).
struct DescriptorPromises {
  // The defaults describe a descriptor that is accepted once the publisher signs it, so a test
  // overrides one member to see that member's rule at work.
  std::optional<std::string> program = "command-line";
  std::optional<std::uint64_t> sequence = 1;
  std::optional<std::string> expires = rfc3339_from_now(std::chrono::hours(24 * 30));
};

// Writes the program and its descriptor but no signature; the caller adds or removes that. Size
// and digest are correct and 99.0.0 is meant to be newer than the running launcher, so a refusal
// cannot be blamed on the program itself.
void publish_launcher(ReleaseSite& site, const testing::NginxServer& nginx, const DescriptorPromises& promises = {}) {
  const std::string program = "#!/bin/sh\necho a program nobody signed\n";
  testing::write_file(site.root() / "launcher" / "morvane-99", program);
  Json descriptor = {{"version", "99.0.0"},
                     {"url", nginx.url("/launcher/morvane-99")},
                     {"size", program.size()},
                     {"sha256", updater::sha256_hex(program)}};
  if (promises.program) descriptor["program"] = *promises.program;
  if (promises.sequence) descriptor["sequence"] = *promises.sequence;
  if (promises.expires) descriptor["expires"] = *promises.expires;
  testing::write_file(site.root() / "launcher" / "latest.json", descriptor.dump());
}

TEST_F(SignedReleaseTest, ALauncherProgramIsOfferedOnlyWithTheTrustedKeysSignatureForItselfAndFresh) {
  serve();
  const fs::path descriptor = site_.root() / "launcher" / "latest.json";
  const fs::path signature = site_.root() / "launcher" / "latest.json.minisig";
  // Takes the bytes apart from the descriptor file, so a case can sign something other than what
  // is served.
  const auto sign_by = [&](const signing::KeyPair& pair, const std::string& bytes) {
    testing::write_file(signature,
                        signing::signature_file(signing::sign(bytes, pair.secret_key, "t").value(), "signature"));
  };
  const auto publish_signed = [&](const DescriptorPromises& promises) {
    publish_launcher(site_, nginx_, promises);
    // Signs the file as read back from disk, so the signature covers exactly the bytes nginx
    // sends.
    sign_by(publisher_, testing::read_file(descriptor));
  };
  // The program is large: compared by its time and size, and by the swap
  // leaving no previous program beside it.
  const auto program_time = fs::last_write_time(launcher());
  const auto program_size = fs::file_size(launcher());
  // A refused descriptor is not an error for the user: the command exits with 0 and says the
  // launcher is up to date. The reason goes to standard error and is looked for with --verbose on.
  const auto expect_not_offered = [&](const std::string& reason) {
    const RunResult offered = run_launcher({"self-update", "--verbose"});
    EXPECT_EQ(offered.exit_code, 0) << offered.err;
    EXPECT_TRUE(contains(offered.out, "The launcher is up to date")) << offered.out;
    EXPECT_TRUE(contains(offered.err, "launcher descriptor refused: " + reason)) << offered.err;
    EXPECT_EQ(fs::last_write_time(launcher()), program_time);
    EXPECT_EQ(fs::file_size(launcher()), program_size);
    EXPECT_FALSE(fs::exists(launcher_folder() / "morvane.old"));
    EXPECT_FALSE(fs::exists(launcher_folder() / "morvane.new"));
  };
  // Each case publishes its descriptor afresh and departs in one respect from what is accepted.
  // None of them is accepted, so no sequence is recorded, and sequence 1 can be used again without
  // being taken for a replay.
  const struct {
    const char* name;
    std::function<void()> serve;
    std::string reason;
  } refusals[] = {
      {"unsigned",
       [&] {
         publish_launcher(site_, nginx_);
         // Clears any signature left from an earlier case, so this one does not depend on its
         // place in the table. Removing a file that is not there is no error.
         fs::remove(signature);
       },
       "the signature is missing"},
      {"signed by another key",
       [&] {
         publish_launcher(site_, nginx_);
         sign_by(stranger_, testing::read_file(descriptor));
       },
       "signed by key "},
      {"the right key over other bytes",
       [&] {
         publish_launcher(site_, nginx_);
         // The publisher's signature is real but covers "{}", not the descriptor being served.
         sign_by(publisher_, "{}");
       },
       "the signature does not match the document"},
      {"program swap: the window program's genuine descriptor",
       [&] { publish_signed({.program = "window"}); },
       "the descriptor is for the window program, not this one (command-line)"},
      {"a descriptor naming no program", [&] { publish_signed({.program = std::nullopt}); },
       "a signed launcher descriptor must name its program (command-line)"},
      {"a frozen descriptor: expired", [&] { publish_signed({.expires = rfc3339_from_now(std::chrono::hours(-25))}); },
       "the launcher descriptor expired at "},
      {"a descriptor without a sequence", [&] { publish_signed({.sequence = std::nullopt}); },
       "a signed launcher descriptor must carry a positive integer sequence"},
  };
  for (const auto& refusal : refusals) {
    SCOPED_TRACE(refusal.name);
    refusal.serve();
    expect_not_offered(refusal.reason);
  }

  // The one acceptable descriptor. --check reports it without replacing the program, so the time
  // and size noted at the start still hold for the last check, yet sequence 3 is remembered from
  // here on.
  publish_signed({.sequence = 3});
  const RunResult found = run_launcher({"self-update", "--check"});
  EXPECT_EQ(found.exit_code, 0) << found.err;
  EXPECT_TRUE(contains(found.out, "Launcher 99.0.0 is available")) << found.out;

  // Once sequence 3 was accepted, a genuine older descriptor is a replay.
  publish_signed({.sequence = 2});
  expect_not_offered(
      "sequence 2 is lower than 3, accepted before: an older launcher release is being replayed");
}

}  // namespace
}  // namespace morvane::e2e
