/*
 * Runs release resolution against a local HTTP server that plays latest.json, its signature and
 * the manifest, then checks the outcome, the number of requests it cost and the log lines. A test
 * loads bodies into the shared Release, calls resolve() on the fixture and reads the answer
 * through release_of or the error. Server and Release live for the whole suite, so bodies stay in
 * place until they are replaced, and a test has to set those its result depends on. Request counts
 * are differences from the totals at the start of the test.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>

#include "engine/plan/verifier.hpp"
#include "engine/release/resolve.hpp"
#include "engine/signing/minisign.hpp"
#include "platform/platform.hpp"
#include "support/log_capture.hpp"
#include "support/temp_dir.hpp"
#include "support/test_ca.hpp"
#include "support/test_files.hpp"
#include "support/test_server.hpp"

namespace morvane::updater {
namespace {

// The one file is listed with the size and digest of the four bytes "game", the same content
// installed_state writes to disk. Equal ids give equal text, so a test can call this again to hash
// what it serves.
std::string manifest_json(std::string_view id) {
  return R"({"manifestVersion": 1, "manifestId": ")" + std::string(id) +
         R"(", "gameVersion": "1.0.0", "minimumLauncherVersion": "0.0.3", "files": [
    {"path": "bin/game", "url": "files/game", "size": 4, "sha256": ")" +
         sha256_hex("game") + R"("}]})";
}

// The extra text is spliced in raw before the closing brace, so it has to bring its own leading
// comma, as in `, "channel": "beta"`.
std::string latest_json(std::string_view id, std::string_view sha, std::string extra = {}) {
  return R"({"manifestId": ")" + std::string(id) + R"(", "version": "1.0.0", "manifestSha256": ")" +
         std::string(sha) + "\"" + extra + "}";
}

// What the release server answers. One server serves the whole suite, and it
// closes every connection after answering: a server waits for its clients'
// idle keep-alive connections before it stops.
struct Release {
  // Handlers run on the server's threads while the test thread swaps bodies, so both sides take
  // this lock around the fields below.
  std::mutex mutex;
  std::vector<std::string> latest_bodies;
  std::vector<std::string> signature_bodies;
  std::string manifest;
};

/// Answers `bodies` in turn, the last one from then on; an empty body
/// answers 404.
void answer_in_turn(std::vector<std::string>& bodies, httplib::Response& response) {
  response.set_header("Connection", "close");
  // Copied, not referenced: the erase below would leave a reference to the front element pointing
  // at another body. The caller holds the Release mutex.
  std::string body = bodies.empty() ? std::string() : bodies.front();
  // The last body stays, so {a, b} answers a, b, b and so on. A test that wants the same answer on
  // a retry gives just one.
  if (bodies.size() > 1) bodies.erase(bodies.begin());
  if (body.empty()) {
    response.status = 404;
  } else {
    response.set_content(body, "application/json");
  }
}

class Resolution : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The handlers reach the Release through the static pointer when a request arrives, so it has
    // to exist before the server can be asked.
    release_ = new Release;
    server_ = new testing::TestServer;
    server_->get("/latest.json", [](const httplib::Request&, httplib::Response& response) {
      std::lock_guard lock(release_->mutex);
      answer_in_turn(release_->latest_bodies, response);
    });
    server_->get("/latest.json.minisig", [](const httplib::Request&, httplib::Response& response) {
      std::lock_guard lock(release_->mutex);
      answer_in_turn(release_->signature_bodies, response);
    });
    server_->get("/production/manifest.json", [](const httplib::Request&, httplib::Response& response) {
      response.set_header("Connection", "close");
      std::lock_guard lock(release_->mutex);
      if (release_->manifest.empty()) {
        response.status = 404;
      } else {
        response.set_content(release_->manifest, "application/json");
      }
    });
  }

  static void TearDownTestSuite() {
    // The server goes first: its handlers use release_, and a request still being answered must
    // not find it deleted.
    delete server_;
    delete release_;
  }

  // The server's counters run on through the suite, so the totals so far are kept as a baseline. A
  // test that sees 12 requests after starting at 10 reports 2.
  Resolution()
      : latest_before_(server_->requests("/latest.json")),
        manifest_before_(server_->requests("/production/manifest.json")),
        total_before_(server_->total_requests()) {
    source_.latest_url = server_->url("/latest.json");
    source_.manifest_url = server_->url("/production/manifest.json");
  }

  /// latest.json answers these bodies in turn, the last one from then on;
  /// an empty body answers 404.
  void serve_latest(std::vector<std::string> bodies) {
    std::lock_guard lock(release_->mutex);
    release_->latest_bodies = std::move(bodies);
  }
  void serve_signatures(std::vector<std::string> bodies) {
    std::lock_guard lock(release_->mutex);
    release_->signature_bodies = std::move(bodies);
  }
  void serve_manifest(std::string body) {
    std::lock_guard lock(release_->mutex);
    release_->manifest = std::move(body);
  }

  // The qualified updater::Resolution is the result type; inside this class the bare name means
  // the fixture. source_ is read at each call, so a test can change the URLs, keys or channel
  // between two calls.
  Result<updater::Resolution> resolve(bool quick = false, ReleaseRef cached = nullptr,
                                      const InstalledState* installed = nullptr) {
    const auto files = testing::files_in(install_dir_.path());
    return resolve_release({source_, *testing::test_clients().documents, install_dir_.path(), installed,
                            std::move(cached), quick, *files, testing::test_runtime().blocking});
  }

  // Requests served during this test.
  std::size_t latest_requests() const { return server_->requests("/latest.json") - latest_before_; }
  std::size_t manifest_requests() const { return server_->requests("/production/manifest.json") - manifest_before_; }
  std::size_t total_requests() const { return server_->total_requests() - total_before_; }

  /// The installed state of a folder holding the release's one file as it is
  /// on disk now.
  InstalledState installed_state(std::string_view id) {
    // Writing the file again gives it a new last-write time, so a state returned earlier may no
    // longer fit the disk.
    testing::write_file(install_dir_.path() / "bin" / "game", "game");
    auto metadata = platform::file_metadata(install_dir_.path() / "bin" / "game");
    InstalledState state;
    state.manifest_id = id;
    state.files.push_back({"bin/game", FileRecord{metadata->size, sha256_hex("game"), metadata->mtime_ns}});
    return state;
  }

  static inline testing::TestServer* server_ = nullptr;
  static inline Release* release_ = nullptr;
  const std::size_t latest_before_;
  const std::size_t manifest_before_;
  const std::size_t total_before_;
  testing::TempDir install_dir_;
  testing::LogCapture log_;
  updater::ReleaseSource source_{};
};

// Null stands for an error as well as for a CurrentRelease. The pointer leads into the result, so
// with a temporary it may be compared within the same statement but not kept.
const ReleaseRef* release_of(const Result<updater::Resolution>& result) {
  return result ? std::get_if<ReleaseRef>(&result->outcome) : nullptr;
}

TEST_F(Resolution, ManifestMatchingTheAnnouncedDigestIsValidated) {
  const std::string manifest = manifest_json("m1");
  serve_latest({latest_json("m1", sha256_hex(manifest))});
  serve_manifest(manifest);
  auto result = resolve();
  auto* release = release_of(result);
  ASSERT_NE(release, nullptr) << (result ? "current" : result.error().message());
  EXPECT_EQ((*release)->manifest_id, "m1");
  // The base URL is the manifest's own address without its last segment: /production/manifest.json
  // gives /production/.
  EXPECT_EQ((*release)->base_url.text(), server_->url("/production/"));
  EXPECT_EQ(log_.lines_with("published:"),
            std::vector<std::string>{"[morvane_launcher_lib::updater][INFO] published: 1.0.0 (m1)"});
}

// Even a quick resolution has to fetch the manifest here, because without a pointer there is no
// announced id to compare with. A 404 and a switched-off URL lead to the same place, except that
// the second costs no pointer request.
TEST_F(Resolution, MissingOrSwitchedOffPointerFetchesTheManifestDirectly) {
  serve_manifest(manifest_json("m1"));
  serve_latest({""});  // 404
  ASSERT_NE(release_of(resolve(true)), nullptr);
  EXPECT_EQ(latest_requests(), 1u);
  EXPECT_EQ(manifest_requests(), 1u);

  source_.latest_url.reset();
  ASSERT_NE(release_of(resolve(true)), nullptr);
  EXPECT_EQ(latest_requests(), 1u) << "a switched-off pointer is not asked for";
  EXPECT_EQ(manifest_requests(), 2u);
  EXPECT_TRUE(log_.lines_with("published:").empty());
}

TEST_F(Resolution, OneDigestMismatchAsksAgainAndASecondEndsWithManifestChanged) {
  const std::string manifest = manifest_json("m2");
  const std::string right = sha256_hex(manifest);
  // Sixty-four hex digits have the form of a SHA-256 digest, so this fails in the comparison and
  // not as malformed text.
  const std::string wrong(64, 'a');
  serve_manifest(manifest);

  // The first round reads the wrong digest and the second the right one. The manifest stays the
  // same, so success depends on latest.json being fetched again.
  serve_latest({latest_json("m2", wrong), latest_json("m2", right)});
  ASSERT_NE(release_of(resolve()), nullptr);
  EXPECT_EQ(latest_requests(), 2u);
  EXPECT_EQ(log_.lines_with("does not match"),
            std::vector<std::string>{"[morvane_launcher_lib::updater::manifest][WARN] manifest sha256 " + right +
                                     " does not match latest.json (" + wrong + ")"});
  EXPECT_EQ(log_.lines_with("asking again"),
            std::vector<std::string>{
                "[morvane_launcher_lib::updater][INFO] a publish happened during the check; asking again"});

  // With a single body the retry sees the same wrong digest. Two requests from the first half and
  // two from this one make the 4 expected below.
  serve_latest({latest_json("m2", wrong)});
  auto result = resolve();
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().code(), "manifest-changed");
  EXPECT_EQ(latest_requests(), 4u) << "exactly one retry";
}

TEST_F(Resolution, DigestComparisonIgnoresLetterCase) {
  const std::string manifest = manifest_json("m1");
  std::string upper = sha256_hex(manifest);
  for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  serve_latest({latest_json("m1", upper)});
  serve_manifest(manifest);
  EXPECT_NE(release_of(resolve()), nullptr);
  // One request shows that the upper-case digest matched at once, not after a retry.
  EXPECT_EQ(latest_requests(), 1u);
}

TEST_F(Resolution, QuickCheckAnswersCurrentFromLatestJsonAlone) {
  const std::string manifest = manifest_json("m1");
  serve_latest({latest_json("m1", sha256_hex(manifest))});
  serve_manifest(manifest);
  InstalledState state = installed_state("m1");

  // The announced id equals the installed one and the file on disk has its recorded size and time,
  // so no manifest is needed. The steps below each take away one of the conditions for this
  // shortcut and expect the manifest to be fetched.
  auto result = resolve(true, nullptr, &state);
  ASSERT_TRUE(result.has_value()) << result.error().message();
  ASSERT_TRUE(std::holds_alternative<CurrentRelease>(result->outcome));
  EXPECT_EQ(std::get<CurrentRelease>(result->outcome).latest.manifest_id, "m1");
  EXPECT_EQ(total_requests(), 1u) << "nothing but latest.json is downloaded";

  // Only an update check may use it.
  EXPECT_NE(release_of(resolve(false, nullptr, &state)), nullptr);
  EXPECT_EQ(manifest_requests(), 1u);

  // An unfinished installation is never "current".
  testing::write_file(install_dir_.path() / ".launcher" / "applying", "m1");
  EXPECT_NE(release_of(resolve(true, nullptr, &state)), nullptr);
  EXPECT_EQ(manifest_requests(), 2u);
  // The marker has to go before the next step, or it would force the download by itself and hide
  // whether the file time matters.
  std::filesystem::remove(install_dir_.path() / ".launcher" / "applying");

  // Touching the file's last-write time makes the manifest download happen.
  auto game = install_dir_.path() / "bin" / "game";
  // The time moves backwards with size and content untouched, so an older time counts as a change
  // just as a newer one would.
  std::filesystem::last_write_time(game, std::filesystem::last_write_time(game) - std::chrono::seconds(5));
  EXPECT_NE(release_of(resolve(true, nullptr, &state)), nullptr);
  EXPECT_EQ(manifest_requests(), 3u);
}

// Calls the file comparison directly, without the server, so that a failure points at the rule
// itself and not at the resolution around it.
TEST_F(Resolution, QuickCheckRule) {
  InstalledState state = installed_state("m1");
  const auto files = platform::confined_file_ops(install_dir_.path());
  auto matches = [&](const FileRecords& records) {
    return files_match_state(*files, install_dir_.path(), FileStamps(records), testing::test_runtime().blocking);
  };
  // An empty list has nothing that could differ, so it matches.
  EXPECT_TRUE(matches({}));
  EXPECT_TRUE(matches(state.files));

  const FileRecord& good = state.files[0].second;
  // Each row departs from the good record in one respect. The path bin/../bin/game leads to a file
  // with the right size and time, so it is its form that gets it rejected. One unit added to the
  // time is enough to fail: the comparison allows no tolerance.
  const struct {
    const char* name;
    std::string path;
    FileRecord record;
  } failing[] = {
      {"no recorded time", "bin/game", {good.size, good.sha256, std::nullopt}},
      {"unsafe path", "bin/../bin/game", good},
      {"missing file", "bin/other", good},
      {"other size", "bin/game", {good.size + 1, good.sha256, good.mtime}},
      {"other time", "bin/game", {good.size, good.sha256, *good.mtime + 1}},
  };
  for (const auto& c : failing) {
    EXPECT_FALSE(matches({{c.path, c.record}})) << c.name;
  }
}

TEST_F(Resolution, QuickCheckLooksAtEveryFileOfALargeState) {
  // More files than the lookups share out in their first round.
  FileRecords records;
  for (int i = 0; i < 1500; ++i) {
    const std::string path = "data/" + std::to_string(i / 100) + "/f" + std::to_string(i);
    testing::write_file(install_dir_.path() / path, path);
    auto metadata = platform::file_metadata(install_dir_.path() / path);
    records.push_back({path, FileRecord{metadata->size, "", metadata->mtime_ns}});
  }
  // The loop makes data/0/f2 before data/0/f10, while as text f10 comes first, so the records are
  // not in path order until they are sorted.
  sort_records(records);
  const auto files = platform::confined_file_ops(install_dir_.path());
  auto matches = [&](const FileRecords& changed) {
    return files_match_state(*files, install_dir_.path(), FileStamps(changed), testing::test_runtime().blocking);
  };
  EXPECT_TRUE(matches(records));
  // The changed record sits at the start, near the middle and at the end. A check that ended after
  // its first round of lookups could pass the first and still miss the last.
  for (std::size_t changed : {std::size_t{0}, std::size_t{700}, records.size() - 1}) {
    FileRecords one_differs = records;
    one_differs[changed].second.size += 1;
    EXPECT_FALSE(matches(one_differs)) << "file " << changed;
  }
  // One file without a recorded time makes the whole state fail, even when the other 1499 match.
  FileRecords one_untimed = records;
  one_untimed[1200].second.mtime.reset();
  EXPECT_FALSE(matches(one_untimed));
}

TEST_F(Resolution, ACachedReleaseWithTheAnnouncedIdIsReusedWithoutFetching) {
  const std::string manifest = manifest_json("m1");
  serve_latest({latest_json("m1", sha256_hex(manifest))});
  serve_manifest(manifest);
  auto first = resolve();
  ASSERT_NE(release_of(first), nullptr);

  // The pointer is still fetched, since it is what names the current id. The saving is the
  // manifest, hence two pointer requests and one manifest request in all.
  auto second = resolve(false, *release_of(first));
  ASSERT_NE(release_of(second), nullptr);
  // Compares addresses: a manifest fetched and parsed again could be equal in content but would be
  // another object.
  EXPECT_EQ(release_of(second)->get(), release_of(first)->get()) << "the same object";
  EXPECT_EQ(manifest_requests(), 1u);
  EXPECT_EQ(latest_requests(), 2u);

  // A release of another id is not reused.
  serve_latest({latest_json("m9", sha256_hex(manifest_json("m9")))});
  serve_manifest(manifest_json("m9"));
  auto third = resolve(false, *release_of(first));
  ASSERT_NE(release_of(third), nullptr);
  EXPECT_EQ((*release_of(third))->manifest_id, "m9");
}

// An unacceptable manifestUrl costs a warning, not the resolution. The manifest comes from the
// configured address instead, and the digest in the pointer still fits it.
TEST_F(Resolution, AnInsecureAnnouncedManifestUrlFallsBackToTheConfiguredOne) {
  const std::string manifest = manifest_json("m1");
  serve_latest({latest_json("m1", sha256_hex(manifest), R"(, "manifestUrl": "http://example.com/m.json")")});
  serve_manifest(manifest);
  ASSERT_NE(release_of(resolve()), nullptr);
  EXPECT_EQ(manifest_requests(), 1u);
  EXPECT_EQ(log_.lines_with("ignoring manifestUrl"),
            std::vector<std::string>{"[morvane_launcher_lib::updater][WARN] ignoring manifestUrl from latest.json: "
                                     "Refusing to download over an insecure connection: http://example.com/m.json"});
}

TEST_F(Resolution, FailuresEndTheResolution) {
  // An empty body in latest makes the pointer answer 404, which is no failure by itself, so in the
  // last two rows it is the manifest that ends the resolution. Messages are compared by their
  // start because the rest varies, for instance with the server's port.
  const struct {
    const char* name;
    std::vector<std::string> latest;
    std::string manifest;
    std::string code;
    std::string message_start;
  } cases[] = {
      {"pointer demands a newer launcher",
       {latest_json("m1", sha256_hex(manifest_json("m1")), R"(, "minimumLauncherVersion": "9.9.9")")},
       manifest_json("m1"), "launcher-too-old", "This launcher is too old for the current update (requires 9.9.9)"},
      {"pointer not valid", {R"({"version": "1"})"}, manifest_json("m1"), "invalid-manifest",
       "Invalid manifest: latest.json: missing member `manifestId`"},
      {"manifest missing", {""}, "", "not-found", "The server does not have http://127.0.0.1:"},
      {"manifest not valid", {""}, "{", "invalid-manifest", "Invalid manifest: malformed JSON: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    serve_latest(c.latest);
    serve_manifest(c.manifest);
    // The count runs on through the loop, so the check below needs the value from just before this
    // case.
    std::size_t manifests_before = manifest_requests();
    auto result = resolve();
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().code(), c.code);
    EXPECT_TRUE(result.error().message().starts_with(c.message_start)) << result.error().message();
    if (c.code == "launcher-too-old") {
      EXPECT_EQ(manifest_requests(), manifests_before) << "checked before fetching";
    }
  }

  // A pointer URL that cannot be parsed is an error, unlike a pointer that is missing or switched
  // off: there is no fallback to the manifest, though its URL is still good.
  source_.latest_url = "not a url";
  auto bad = resolve();
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().code(), "other");
  EXPECT_TRUE(bad.error().message().starts_with("bad URL not a url: ")) << bad.error().message();
}

/// A signed pointer: its text and its signature file's text.
struct SignedPointer {
  std::string text;
  std::string signature;
};

// The signature is made over the finished text, extra members included, so changing the text
// afterwards breaks it. The expiry lies far ahead to keep it out of these tests' results.
SignedPointer signed_pointer(const signing::SecretKey& key, std::string_view id, std::string_view sha,
                             std::uint64_t sequence, std::string extra = {}) {
  SignedPointer pointer;
  pointer.text = latest_json(id, sha,
                             R"(, "sequence": )" + std::to_string(sequence) +
                                 R"(, "expires": "2999-01-01T00:00:00Z")" + extra);
  pointer.signature = signing::signature_file(signing::sign(pointer.text, key, "t").value(), "test");
  return pointer;
}

TEST_F(Resolution, ASignedPointerCostsOneMoreSmallFetchAndRaisesTheRecordedSequenceOfItsChannel) {
  const auto publisher = signing::generate_key_pair().value();
  // Giving the source a key is what turns signature checking on; clearing the list further down
  // turns it off again.
  source_.release_keys = {signing::public_key_line(publisher.public_key)};
  const std::string manifest = manifest_json("m1");
  const auto pointer = signed_pointer(publisher.secret_key, "m1", sha256_hex(manifest), 7);
  serve_latest({pointer.text});
  serve_signatures({pointer.signature});
  serve_manifest(manifest);
  InstalledState state = installed_state("m1");
  // A sequence accepted on another channel says nothing about this one.
  state.release_sequences = {{"production", 5}, {"beta", 9}};

  // Sequence 7 is above production's 5 but below beta's 9. It is accepted and raises production
  // alone, which a comparison across channels would have prevented.
  auto current = resolve(true, nullptr, &state);
  ASSERT_TRUE(current.has_value()) << current.error().message();
  EXPECT_TRUE(std::holds_alternative<CurrentRelease>(current->outcome));
  EXPECT_EQ(total_requests(), 2u) << "latest.json and its signature, nothing else";
  EXPECT_EQ(current->release_sequences, (ReleaseSequences{{"production", 7}, {"beta", 9}}));

  // The sequence accepted before is kept when signatures are not checked.
  source_.release_keys.clear();
  // The pointer served still says 7, but an unchecked number is not taken over, so the result
  // repeats the 5 from the state. The state was not changed by the first call either: the raised
  // sequence came back in that result.
  auto unchecked = resolve(false, nullptr, &state);
  ASSERT_NE(release_of(unchecked), nullptr);
  EXPECT_EQ(unchecked->release_sequences, (ReleaseSequences{{"production", 5}, {"beta", 9}}));
}

// A genuinely signed pointer or manifest of another channel, served where
// this launcher's channel is expected, is refused before anything is planned.
TEST_F(Resolution, AGenuinelySignedReleaseOfAnotherChannelIsRefused) {
  const auto publisher = signing::generate_key_pair().value();
  source_.release_keys = {signing::public_key_line(publisher.public_key)};
  const std::string production = manifest_json("m1");
  std::string beta = production;
  // Position 1 is just after the opening brace, so the channel becomes the first member. The
  // change gives the beta text a digest of its own.
  beta.insert(1, R"("channel": "beta", )");
  // A pointer or manifest that names no channel counts as production, which is why the second row
  // is refused and the last accepted. The manifest member is a reference, so both texts must
  // outlive the table.
  const struct {
    const char* name;
    std::string followed;
    std::string pointer_channel;  ///< the pointer's member, or none
    const std::string& manifest;
    std::string refusal;  ///< empty: accepted
  } cases[] = {
      {"the beta pointer served to production", "production", R"(, "channel": "beta")", beta,
       "latest.json: the release pointer is for the beta channel; this launcher follows production"},
      {"a pointer naming none served to beta", "beta", "", production,
       "latest.json: the release pointer is for the production channel; this launcher follows beta"},
      {"a beta manifest behind a production pointer", "production", "", beta,
       "the manifest is for the beta channel, but latest.json announces a release of production"},
      {"the beta pointer and manifest on beta", "beta", R"(, "channel": "beta")", beta, ""},
      {"today's pointer and manifest on production", "production", "", production, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    source_.channel = c.followed;
    // The digest is that of the manifest served in the same case, and sequence 3 is above both
    // recorded values, 2 and 1. That leaves the channel as the sole ground for a refusal.
    const auto pointer = signed_pointer(publisher.secret_key, "m1", sha256_hex(c.manifest), 3, c.pointer_channel);
    serve_latest({pointer.text});
    serve_signatures({pointer.signature});
    serve_manifest(c.manifest);
    InstalledState state = installed_state("m0");
    state.release_sequences = {{"production", 2}, {"beta", 1}};
    auto resolved = resolve(false, nullptr, &state);
    if (c.refusal.empty()) {
      ASSERT_NE(release_of(resolved), nullptr) << resolved.error().message();
      EXPECT_EQ(resolved->release_sequences.at(c.followed), 3u);
      continue;
    }
    ASSERT_FALSE(resolved.has_value());
    EXPECT_EQ(resolved.error().code(), "invalid-manifest");
    // The detail is the bare reason, without the "Invalid manifest: " that begins the full
    // message.
    EXPECT_EQ(resolved.error().detail(), c.refusal);
  }
}

// Covers the moment in a publish when the two files do not belong together, which must not be
// mistaken for a forged pointer at the first look.
TEST_F(Resolution, AnOldPointerBesideANewSignatureIsAskedForOnceMore) {
  const auto publisher = signing::generate_key_pair().value();
  source_.release_keys = {signing::public_key_line(publisher.public_key)};
  const std::string manifest = manifest_json("m2");
  const auto old_pointer = signed_pointer(publisher.secret_key, "m1", sha256_hex(manifest_json("m1")), 1);
  const auto new_pointer = signed_pointer(publisher.secret_key, "m2", sha256_hex(manifest), 2);
  // A publish between the two fetches: the new signature is already there.
  serve_latest({old_pointer.text, new_pointer.text});
  // One body serves both rounds. The first pairs the m1 text with the m2 signature and fails; the
  // second reads the m2 text, and the pair fits.
  serve_signatures({new_pointer.signature});
  serve_manifest(manifest);

  auto result = resolve();
  ASSERT_NE(release_of(result), nullptr) << (result ? "" : result.error().message());
  EXPECT_EQ((*release_of(result))->manifest_id, "m2");
  EXPECT_EQ(log_.lines_with("latest.json refused: the signature does not match the document").size(), 1u);
  EXPECT_EQ(log_.lines_with("a publish may be under way; asking again").size(), 1u);

  // Twice in a row is no publish: refused.
  serve_latest({old_pointer.text});
  auto refused = resolve();
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().code(), "invalid-manifest");
  EXPECT_EQ(refused.error().detail(), "latest.json: the signature does not match the document");
}

}  // namespace
}  // namespace morvane::updater
