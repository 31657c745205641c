// `morvane-publish` signing as a publisher uses it: keys made by the
// program, passwords typed on a terminal or piped in, signed pointers
// published, re-issued and withdrawn; and keys and signatures that work
// both ways with the real `minisign`.

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "e2e/cli_process.hpp"
#include "e2e/release_site.hpp"
#include "engine/release/manifest.hpp"
#include "engine/signing/minisign.hpp"
#include "engine/signing/trusted_keys.hpp"
#include "foundation/rfc3339.hpp"
#include "publish/secret_key_file.hpp"
#include "support/temp_dir.hpp"

extern char** environ;

namespace morvane::e2e {
namespace {

namespace fs = std::filesystem;

// Walks PATH from left to right and returns the first executable match, as a shell would. An unset
// PATH or one without a match gives nullopt, which MinisignInterop::SetUp turns into a skipped
// test.
std::optional<fs::path> minisign_program() {
  const char* path = std::getenv("PATH");
  std::string_view rest = path ? path : "";
  while (!rest.empty()) {
    // With "/usr/bin:/bin" the first pass tries "/usr/bin" and drops nine characters, leaving
    // "/bin". There find() gives npos, so substr() takes the whole rest and the loop stops after
    // that candidate.
    const auto end = rest.find(':');
    const fs::path candidate = fs::path(rest.substr(0, end)) / "minisign";
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 1);
  }
  return std::nullopt;
}

/// True when the signature file at `signature` covers `file`'s bytes and
/// was made by the key in the public key file `public_key`, as the
/// launcher checks it.
::testing::AssertionResult signed_by(const fs::path& file, const fs::path& signature, const fs::path& public_key) {
  // Goes through the same TrustedKeys check that the launcher relies on, with a single key
  // trusted, so a signature by another key fails here even if it is well formed.
  const auto keys = signing::TrustedKeys::from_texts({testing::read_file(public_key)});
  const auto checked = keys.check(testing::read_file(file), testing::read_file(signature));
  if (checked) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << signature << ": " << checked.error().message();
}

struct TerminalRun {
  // Stays -1 when the program could not be started, a value no finished program yields below.
  int exit_code = -1;
  std::string screen;  ///< everything the program showed
};

/// Runs a program on a terminal of its own (standard input, output and
/// error), typing the next of `answers` whenever it waits at a prompt (its
/// output so far ends in ": ").
TerminalRun run_on_terminal(const fs::path& program, const std::vector<std::string>& arguments,
                            const std::vector<std::string>& answers) {
  TerminalRun run;
  // O_NOCTTY keeps this terminal from becoming the test process's controlling terminal, and
  // O_CLOEXEC keeps the controlling side out of the spawned program.
  const int terminal = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (terminal < 0 || ::grantpt(terminal) != 0 || ::unlockpt(terminal) != 0) {
    ADD_FAILURE() << "no pseudo-terminal";
    return run;
  }
  // Copied at once, because ptsname() returns a pointer to storage that a later call may
  // overwrite.
  const std::string side = ::ptsname(terminal);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The child opens its own side of the terminal as standard input and duplicates it to output and
  // error. This process never opens that side, so once the child and whatever inherited it are
  // gone, reading from `terminal` stops yielding data and the loop below can end.
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, side.c_str(), O_RDWR | O_NOCTTY, 0);
  posix_spawn_file_actions_adddup2(&actions, STDIN_FILENO, STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, STDIN_FILENO, STDERR_FILENO);
  std::vector<std::string> texts{program.string()};
  texts.insert(texts.end(), arguments.begin(), arguments.end());
  // The pointers lead into the strings of `texts`, so `texts` must not be changed between here and
  // the spawn. The closing null is what posix_spawn() takes as the end of the list.
  std::vector<char*> argv;
  for (auto& text : texts) argv.push_back(text.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  const int spawned = ::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) {
    ::close(terminal);
    ADD_FAILURE() << "cannot start " << program;
    return run;
  }

  std::size_t answered = 0;
  // Length of the screen when the last answer was typed. It tells a new prompt from the one just
  // answered.
  std::size_t answered_at = 0;
  const auto deadline = std::chrono::steady_clock::now() + kWaitBound;
  for (;;) {
    // With echo off, the screen still ends in ": " right after an answer, so the ending alone
    // would send the next answer to the same prompt. If the screen is just "Password for the new
    // secret key: " (33 characters), the first answer sets answered_at to 33, and the second waits
    // until the screen has grown past 33 and ends in ": " again.
    if (answered < answers.size() && run.screen.size() > answered_at && run.screen.ends_with(": ")) {
      const std::string line = answers[answered++] + "\n";
      answered_at = run.screen.size();
      if (::write(terminal, line.data(), line.size()) != static_cast<ssize_t>(line.size())) break;
    }
    pollfd ready{terminal, POLLIN, 0};
    // Worked out anew on each pass, so the bound covers the whole run and not each wait for
    // output.
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      ADD_FAILURE() << "the program did not end within the bound; screen:\n" << run.screen;
      ::kill(pid, SIGKILL);
      break;
    }
    if (::poll(&ready, 1, static_cast<int>(left.count())) < 0 && errno != EINTR) break;
    char buffer[1024];
    const auto got = ::read(terminal, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;  // the program ended: its side of the terminal is closed
    run.screen.append(buffer, static_cast<std::size_t>(got));
  }
  ::close(terminal);
  int status = 0;
  ::waitpid(pid, &status, 0);
  // A program ended by a signal is reported the way shells do it: 128 plus the signal number, so
  // the SIGKILL sent at the deadline shows as 137.
  run.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return run;
}

// Gives each test a small game folder and fixed places for site and keys, all below one temporary
// folder, so tests share no files. The site and keys folders are not created here; a test or the
// program it runs makes them.
class PublisherSigning : public ::testing::Test {
 protected:
  PublisherSigning() {
    testing::write_file(game() / "BrenikMorvane.exe", "#!/bin/sh\n");
    testing::write_file(game() / "data/a.pak", content_of(5000, 1));
  }

  fs::path game() const { return scratch_.path() / "game"; }
  fs::path site() const { return scratch_.path() / "site"; }
  fs::path keys() const { return scratch_.path() / "keys"; }
  fs::path latest() const { return site() / "latest.json"; }
  fs::path latest_signature() const { return site() / "latest.json.minisig"; }

  RunResult publisher(const std::vector<std::string>& arguments) {
    return run_program(MORVANE_PUBLISH_PROGRAM, arguments, {}, scratch_.path());
  }

  /// Runs a program with `input` as its whole standard input.
  RunResult with_input(const fs::path& program, const std::vector<std::string>& arguments, const std::string& input) {
    return run_program(program, arguments, {}, scratch_.path(), input);
  }

  // Returns the arguments instead of running them, so that signed_with() can extend the same
  // command and both forms can go to publisher(), with_input() or a terminal.
  std::vector<std::string> build(const std::string& version) const {
    return {"build",     "--from", game().string(),  "--out", site().string(),
            "--version", version,  "--min-launcher", "0.0.3"};
  }

  // Takes the list by value and appends to that copy, so the caller's command stays unsigned.
  static std::vector<std::string> signed_with(std::vector<std::string> arguments, const fs::path& key) {
    arguments.insert(arguments.end(), {"--sign", key.string()});
    return arguments;
  }

  // Reads the pointer from disk on each call, so a result kept from before a command can be
  // compared with one read after it. A parse failure is recorded, and an empty LatestInfo is
  // returned so the caller can go on; ASSERT_TRUE cannot be used in a function that returns a
  // value.
  updater::LatestInfo pointer() const {
    auto info = updater::parse_latest_info(testing::read_file(latest()));
    EXPECT_TRUE(info) << info.error().message();
    return info.value_or(updater::LatestInfo{});
  }

  /// Every file of the site with its bytes.
  std::map<std::string, std::string> site_files() const {
    std::map<std::string, std::string> files;
    // A site that does not exist yet counts as empty; the directory iterator would throw on a
    // missing folder.
    if (!fs::exists(site())) return files;
    for (const auto& entry : fs::recursive_directory_iterator(site())) {
      if (entry.is_regular_file())
        files[fs::relative(entry.path(), site()).string()] = testing::read_file(entry.path());
    }
    return files;
  }

  testing::TempDir scratch_;
};

/// Asserts that `when` lies `days` after a moment between `before` and
/// `after`.
void expect_expiry(const std::optional<std::string>& when, std::chrono::system_clock::time_point before,
                   std::chrono::system_clock::time_point after, int days) {
  // Must hold before `when` is dereferenced. The ASSERT leaves this helper but not the calling
  // test, which carries on with its next check.
  ASSERT_TRUE(when);
  const auto expires = util::parse_rfc3339(*when);
  ASSERT_TRUE(expires) << *when;
  // The lower bound is cut to whole seconds because an expiry written in whole seconds loses its
  // fraction: for a signing at 12:00:00.7 it reads 12:00:00, which is below an uncut `before`. The
  // upper bound needs no such care, since cutting can only make the expiry earlier.
  EXPECT_GE(*expires, std::chrono::floor<std::chrono::seconds>(before) + std::chrono::days(days)) << *when;
  EXPECT_LE(*expires, after + std::chrono::days(days)) << *when;
}

// Follows one site through four commands: two signed builds take the sequence to 1 and 2, a resign
// takes it to 3, and an unsigned build drops sequence, expiry and signature file.
TEST_F(PublisherSigning, SignedPointersCountUpExpireAndAreWithdrawnByAnUnsignedRelease) {
  const RunResult made = publisher({"keygen", "--out", keys().string(), "--unprotected"});
  ASSERT_EQ(made.exit_code, 0) << made.err;
  const fs::path key = keys() / "morvane.key";
  const fs::path public_key = keys() / "morvane.pub";
  // Read back from the written file and then looked for in the program's output, so the key the
  // publisher is shown and the key on disk are proved to be the same.
  const auto key_id = signing::parse_public_key(testing::read_file(public_key));
  ASSERT_TRUE(key_id);
  EXPECT_NE(made.out.find("key id: " + signing::key_id_text(key_id->id)), std::string::npos) << made.out;
  EXPECT_NE(made.out.find(signing::public_key_line(*key_id) + "\n"), std::string::npos) << made.out;

  // The counter serves as both version suffix and expected sequence: release 1.0.1 must carry
  // sequence 1, and 1.0.2 sequence 2.
  for (const std::uint64_t sequence : {1u, 2u}) {
    const auto before = std::chrono::system_clock::now();
    const RunResult built = publisher(signed_with(build("1.0." + std::to_string(sequence)), key));
    const auto after = std::chrono::system_clock::now();
    ASSERT_EQ(built.exit_code, 0) << built.out << built.err;
    const auto info = pointer();
    EXPECT_EQ(info.sequence, sequence);
    // No --expires-in was given, so this checks the default of 30 days.
    expect_expiry(info.expires, before, after, 30);
    EXPECT_NE(built.out.find(fmt::format("signed latest.json with key {}: sequence {}, expires {}\n",
                                         signing::key_id_text(key_id->id), sequence, info.expires.value_or(""))),
              std::string::npos)
        << built.out;
    EXPECT_TRUE(signed_by(latest(), latest_signature(), public_key));
  }

  // Kept from before the resign. Sequence and expiry must change, while manifest id, manifest
  // digest and version must match this copy, since no new release is built.
  const auto published = pointer();
  const auto before = std::chrono::system_clock::now();
  const RunResult reissued =
      publisher({"resign", "--out", site().string(), "--sign", key.string(), "--expires-in", "7"});
  const auto after = std::chrono::system_clock::now();
  ASSERT_EQ(reissued.exit_code, 0) << reissued.err;
  const auto renewed = pointer();
  EXPECT_EQ(renewed.sequence, 3u);
  expect_expiry(renewed.expires, before, after, 7);
  EXPECT_EQ(renewed.manifest_id, published.manifest_id);
  EXPECT_EQ(renewed.manifest_sha256, published.manifest_sha256);
  EXPECT_EQ(renewed.version, published.version);
  EXPECT_TRUE(signed_by(latest(), latest_signature(), public_key));

  const RunResult unsigned_release = publisher(build("1.0.3"));
  ASSERT_EQ(unsigned_release.exit_code, 0) << unsigned_release.err;
  EXPECT_FALSE(fs::exists(latest_signature())) << "a signature over the old pointer would contradict the new one";
  const auto plain = pointer();
  EXPECT_EQ(plain.version, "1.0.3");
  // Sequence and expiry belong to signed pointers, so both must be absent here, while the manifest
  // digest is written with or without a key.
  EXPECT_FALSE(plain.sequence);
  EXPECT_FALSE(plain.expires);
  EXPECT_TRUE(plain.manifest_sha256);
}

TEST_F(PublisherSigning, ALauncherDescriptorIsSignedForItsProgramWithACountedSequenceAndAnExpiry) {
  ASSERT_EQ(publisher({"keygen", "--out", keys().string(), "--unprotected"}).exit_code, 0);
  const std::string key = (keys() / "morvane.key").string();
  const fs::path public_key = keys() / "morvane.pub";
  const fs::path descriptor = scratch_.path() / "launcher" / "latest.json";
  // Names no program, so the first signing has to supply one. The "notes" member is there to show
  // that signing keeps members it does not set itself.
  const std::string original = R"({"version": "0.0.4", "url": "https://example.invalid/m", "size": 3, "notes": "n"})";
  testing::write_file(descriptor, original);
  const std::vector<std::string> sign = {"sign-launcher", "--descriptor", descriptor.string(), "--sign", key};

  // `sign` carries no --program and neither does the descriptor, so the command must stop before
  // it touches the file or writes a signature beside it.
  const RunResult nameless = publisher(sign);
  EXPECT_EQ(nameless.exit_code, 1);
  EXPECT_NE(nameless.err.find("name the program the descriptor is for with --program window or command-line"),
            std::string::npos)
      << nameless.err;
  EXPECT_EQ(testing::read_file(descriptor), original) << "nothing written";
  EXPECT_FALSE(fs::exists(descriptor.string() + ".minisig"));
  // "game" is neither of the two accepted program names, so this must fail as well; just a nonzero
  // exit code is asked for.
  EXPECT_NE(publisher({"sign-launcher", "--descriptor", descriptor.string(), "--sign", key, "--program", "game"})
                .exit_code,
            0);

  for (const std::uint64_t sequence : {1u, 2u}) {
    std::vector<std::string> arguments = sign;
    // The first round alone names the program and an expiry. The second relies on the name stored
    // in the descriptor and falls back to the default expiry, hence 5 days and then 30 in the
    // check below.
    if (sequence == 1) arguments.insert(arguments.end(), {"--program", "command-line", "--expires-in", "5"});
    const auto before = std::chrono::system_clock::now();
    const RunResult signed_descriptor = publisher(arguments);
    const auto after = std::chrono::system_clock::now();
    ASSERT_EQ(signed_descriptor.exit_code, 0) << signed_descriptor.err;
    EXPECT_NE(signed_descriptor.out.find(fmt::format("the command-line program's descriptor, sequence {}", sequence)),
              std::string::npos)
        << signed_descriptor.out;
    const Json written = Json::parse(testing::read_file(descriptor));
    EXPECT_EQ(written.value("program", ""), "command-line") << "named once, kept afterwards";
    // The fallback of 0 makes a missing member fail the comparison with 1 or 2 instead of
    // throwing.
    EXPECT_EQ(written.value("sequence", std::uint64_t{0}), sequence);
    expect_expiry(written.value("expires", std::string()), before, after, sequence == 1 ? 5 : 30);
    EXPECT_EQ(written.value("notes", ""), "n") << "every other member kept";
    EXPECT_TRUE(signed_by(descriptor, fs::path(descriptor.string() + ".minisig"), public_key));
  }
}

TEST_F(PublisherSigning, ReissuingAnEmptySiteIsRefused) {
  // The folder exists but is empty, so the refusal comes from the lack of a release and not from a
  // missing path.
  fs::create_directories(site());
  ASSERT_EQ(publisher({"keygen", "--out", keys().string(), "--unprotected"}).exit_code, 0);
  const RunResult refused =
      publisher({"resign", "--out", site().string(), "--sign", (keys() / "morvane.key").string()});
  EXPECT_EQ(refused.exit_code, 1);
  EXPECT_NE(refused.err.find("publish a release first"), std::string::npos) << refused.err;
  EXPECT_TRUE(site_files().empty());
}

// The one test on minisign's real password cost: each open derives 1 GiB.
TEST_F(PublisherSigning, PasswordIsTypedUnseenTwiceForANewKeyAndAWrongOnePublishesNothing) {
  const std::string password = "sesame-7f";
  const TerminalRun mismatch =
      run_on_terminal(MORVANE_PUBLISH_PROGRAM, {"keygen", "--out", keys().string()}, {password, password + "x"});
  // The two passwords differ by one added character. The run must leave no key file, and the next
  // run uses the same folder to make the real pair.
  EXPECT_EQ(mismatch.exit_code, 1) << mismatch.screen;
  EXPECT_NE(mismatch.screen.find("the two passwords differ"), std::string::npos) << mismatch.screen;
  EXPECT_FALSE(fs::exists(keys() / "morvane.key"));

  const TerminalRun made =
      run_on_terminal(MORVANE_PUBLISH_PROGRAM, {"keygen", "--out", keys().string()}, {password, password});
  ASSERT_EQ(made.exit_code, 0) << made.screen;
  EXPECT_NE(made.screen.find("Password for the new secret key: "), std::string::npos) << made.screen;
  EXPECT_NE(made.screen.find("The same password again: "), std::string::npos) << made.screen;
  // The screen also holds whatever the terminal echoes, so a typed password would show up here if
  // the program had left echo on.
  EXPECT_EQ(made.screen.find(password), std::string::npos) << "typing is hidden:\n" << made.screen;
  const fs::path key = keys() / "morvane.key";
  struct stat info {};
  ASSERT_EQ(::stat(key.c_str(), &info), 0);
  // The mask keeps the nine permission bits and drops the file type, leaving read and write for
  // the owner and nothing for group or others.
  EXPECT_EQ(info.st_mode & 0777, 0600u);

  // An unsigned release comes first so the site has content; comparing snapshots of an empty site
  // would prove little about the failed signing below.
  ASSERT_EQ(publisher(build("1.0.0")).exit_code, 0);
  const auto before = site_files();
  const RunResult wrong = with_input(MORVANE_PUBLISH_PROGRAM, signed_with(build("1.0.1"), key), "not " + password);
  EXPECT_EQ(wrong.exit_code, 1);
  EXPECT_NE(wrong.err.find("wrong password, or the key file is damaged"), std::string::npos) << wrong.err;
  EXPECT_EQ(wrong.out, "") << "nothing was even scanned";
  EXPECT_EQ(site_files(), before);

  const RunResult right = with_input(MORVANE_PUBLISH_PROGRAM, signed_with(build("1.0.1"), key), password);
  ASSERT_EQ(right.exit_code, 0) << right.err;
  // Still the first sequence: 1.0.0 was published unsigned and carries none, and the attempt with
  // the wrong password used none up.
  EXPECT_EQ(pointer().sequence, 1u);
  EXPECT_TRUE(signed_by(latest(), latest_signature(), keys() / "morvane.pub"));
  EXPECT_EQ(right.err.find(password), std::string::npos);
  EXPECT_EQ(right.out.find(password), std::string::npos);
}

// Adds the real minisign to the publisher fixture. The tests pass keys and signatures between the
// two programs as files and check each result with the tool that did not make it.
class MinisignInterop : public PublisherSigning {
 protected:
  void SetUp() override {
    minisign_ = minisign_program();
    // A skip in SetUp() keeps the test body from running, which is why minisign() and the tests
    // can dereference minisign_ without a check.
    if (!minisign_) GTEST_SKIP() << "minisign is not installed";
    // Already names its program, so the sign-launcher calls in these tests need no --program.
    testing::write_file(file_, "{\"version\": \"0.0.4\", \"url\": \"https://example.invalid/x\", \"program\": \"window\"}\n");
  }

  RunResult minisign(const std::vector<std::string>& arguments) {
    return run_program(*minisign_, arguments, {}, scratch_.path());
  }

  /// minisign's own check of `signature` over the test file.
  void expect_minisign_accepts(const fs::path& signature, const fs::path& public_key) {
    const RunResult verified =
        minisign({"-V", "-m", file_.string(), "-x", signature.string(), "-p", public_key.string()});
    EXPECT_EQ(verified.exit_code, 0) << verified.out << verified.err;
    // The message is checked besides the exit code because it also covers the comment signature,
    // the second one in the file, made over the first and the trusted comment.
    EXPECT_NE(verified.out.find("Signature and comment signature verified"), std::string::npos) << verified.out;
  }

  std::optional<fs::path> minisign_;
  // Can use scratch_ in its initializer because the base class, which owns that folder, is fully
  // constructed before the members of this class.
  fs::path file_ = scratch_.path() / "launcher.json";
};

TEST_F(MinisignInterop, UnprotectedKeysSignForEitherToolAndEitherToolVerifies) {
  // Our key pair: minisign signs with the secret key, and checks what we
  // sign against the public key.
  ASSERT_EQ(publisher({"keygen", "--out", keys().string(), "--unprotected"}).exit_code, 0);
  const fs::path our_key = keys() / "morvane.key";
  const fs::path our_public = keys() / "morvane.pub";
  // This signature is checked right after it is made. The sign-launcher call further down rewrites
  // the descriptor with a sequence and an expiry, and from then on it no longer covers the file.
  const RunResult theirs = minisign(
      {"-S", "-s", our_key.string(), "-m", file_.string(), "-x", (scratch_.path() / "by-minisign.minisig").string()});
  ASSERT_EQ(theirs.exit_code, 0) << theirs.out << theirs.err;
  EXPECT_TRUE(signed_by(file_, scratch_.path() / "by-minisign.minisig", our_public));
  expect_minisign_accepts(scratch_.path() / "by-minisign.minisig", our_public);

  const RunResult ours = publisher({"sign-launcher", "--descriptor", file_.string(), "--sign", our_key.string()});
  ASSERT_EQ(ours.exit_code, 0) << ours.err;
  const fs::path signature = scratch_.path() / "launcher.json.minisig";
  expect_minisign_accepts(signature, our_public);
  // No -x here: minisign then looks for the file name plus ".minisig", which is where
  // sign-launcher puts its signature.
  const RunResult by_default = minisign({"-Vm", file_.string(), "-p", our_public.string()});
  EXPECT_EQ(by_default.exit_code, 0) << "minisign finds the signature beside the file: " << by_default.err;

  // minisign's key pair (made without a password): we check what it signs,
  // and sign with its secret key.
  const fs::path their_public = scratch_.path() / "minisign.pub";
  const fs::path their_key = scratch_.path() / "minisign.key";
  const RunResult generated = minisign({"-G", "-W", "-p", their_public.string(), "-s", their_key.string()});
  ASSERT_EQ(generated.exit_code, 0) << generated.err;
  const fs::path prehashed = scratch_.path() / "minisign-signed.minisig";
  ASSERT_EQ(minisign({"-S", "-s", their_key.string(), "-m", file_.string(), "-x", prehashed.string()}).exit_code, 0);
  EXPECT_TRUE(signed_by(file_, prehashed, their_public));
  // The older form, which signs the file itself, is accepted too.
  const fs::path legacy = scratch_.path() / "minisign-legacy.minisig";
  ASSERT_EQ(minisign({"-S", "-l", "-s", their_key.string(), "-m", file_.string(), "-x", legacy.string()}).exit_code, 0);
  EXPECT_TRUE(signed_by(file_, legacy, their_public));
  // The opposite case: the same file and signature must fail under the other public key, so the
  // successes above are known to depend on the key.
  EXPECT_FALSE(signed_by(file_, legacy, our_public)) << "by minisign's key, not ours";

  const RunResult with_their_key =
      publisher({"sign-launcher", "--descriptor", file_.string(), "--sign", their_key.string()});
  ASSERT_EQ(with_their_key.exit_code, 0) << with_their_key.err;
  // sign-launcher has replaced launcher.json.minisig, so `signature` now holds the one made with
  // minisign's key and is checked against that public key, no longer ours.
  expect_minisign_accepts(signature, their_public);
  EXPECT_TRUE(signed_by(file_, signature, their_public));
}

TEST_F(MinisignInterop, PasswordProtectedKeysOpenWithEitherTool) {
  // minisign reads a password from standard input when it is no terminal.
  const std::string password = "both tools";
  const fs::path their_public = scratch_.path() / "minisign.pub";
  const fs::path their_key = scratch_.path() / "minisign.key";
  // The password goes in twice, one per line, because making a key asks for it and then for a
  // repeat. Opening the finished key below takes it once.
  const RunResult generated =
      with_input(*minisign_, {"-G", "-p", their_public.string(), "-s", their_key.string()}, password + "\n" + password);
  ASSERT_EQ(generated.exit_code, 0) << generated.out << generated.err;
  const RunResult ours =
      with_input(MORVANE_PUBLISH_PROGRAM,
                 {"sign-launcher", "--descriptor", file_.string(), "--sign", their_key.string()}, password);
  ASSERT_EQ(ours.exit_code, 0) << ours.err;
  expect_minisign_accepts(scratch_.path() / "launcher.json.minisig", their_public);

  // Our protected key, at a cost cheap enough for a test: minisign reads
  // the limits the file states.
  const auto pair = signing::generate_key_pair().value();
  // Calls the library instead of `morvane-publish keygen`, since write_secret_key() lets the
  // caller choose the password cost.
  auto key_file = publish::write_secret_key(pair.secret_key, password, publish::kInteractivePasswordCost);
  ASSERT_TRUE(key_file) << key_file.error().message();
  const fs::path our_key = scratch_.path() / "ours.key";
  testing::write_file(our_key, key_file->view());
  const fs::path our_public = scratch_.path() / "ours.pub";
  testing::write_file(our_public, signing::public_key_file(pair.public_key));
  const fs::path signature = scratch_.path() / "ours-by-minisign.minisig";
  // Signs the descriptor as sign-launcher left it above. Nothing writes to the file afterwards, so
  // signed_by() reads the same bytes that minisign signed.
  const RunResult theirs =
      with_input(*minisign_, {"-S", "-s", our_key.string(), "-m", file_.string(), "-x", signature.string()}, password);
  ASSERT_EQ(theirs.exit_code, 0) << theirs.out << theirs.err;
  EXPECT_TRUE(signed_by(file_, signature, our_public));
}

}  // namespace
}  // namespace morvane::e2e
