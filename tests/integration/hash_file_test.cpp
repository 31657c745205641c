#include <fcntl.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <filesystem>
#include <future>
#include <string>
#include <system_error>

#include "engine/plan/verifier.hpp"
#include "support/temp_dir.hpp"
#include "support/test_files.hpp"

namespace morvane::updater {
namespace {

constexpr std::size_t kMiB = 1024 * 1024;

/// Bytes that differ from chunk to chunk, so a digest that skipped, repeated
/// or reordered a chunk could not match.
std::string patterned_bytes(std::size_t size) {
  std::string bytes(size, '\0');
  std::uint32_t state = 0x9e3779b9u;
  for (char& c : bytes) {
    state = state * 1664525u + 1013904223u;
    c = static_cast<char>(state >> 24);
  }
  return bytes;
}

/// SHA-256 of the whole buffer at once, independent of any chunking.
std::string one_shot_sha256(std::string_view bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EXPECT_EQ(EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr), 1);
  std::string text;
  for (unsigned int i = 0; i < length; ++i) text += fmt::format("{:02x}", digest[i]);
  return text;
}

LauncherError os_error(int code) {
  return LauncherError::from_file_error(std::error_code(code, std::system_category()));
}

TEST(HashFile, DigestsMatchKnownVectorsAtChunkBoundaries) {
  struct Case {
    std::string name;
    std::string bytes;
    std::string digest;
  };
  const Case cases[] = {
      {"empty", "", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"one MiB of 'a'", std::string(kMiB, 'a'), one_shot_sha256(std::string(kMiB, 'a'))},
      {"one MiB less one", patterned_bytes(kMiB - 1), one_shot_sha256(patterned_bytes(kMiB - 1))},
      {"exactly one MiB", patterned_bytes(kMiB), one_shot_sha256(patterned_bytes(kMiB))},
      {"one MiB and one byte", patterned_bytes(kMiB + 1), one_shot_sha256(patterned_bytes(kMiB + 1))},
      {"three MiB and a bit", patterned_bytes(3 * kMiB + 17), one_shot_sha256(patterned_bytes(3 * kMiB + 17))},
  };
  testing::TempDir dir;
  const std::atomic<bool> cancel{false};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto path = dir.path() / "file.bin";
    testing::write_file(path, c.bytes);
    auto digest = hash_file(*testing::files_in(path.parent_path()), path, cancel);
    ASSERT_TRUE(digest.has_value()) << digest.error().message();
    EXPECT_EQ(*digest, c.digest);
  }
}

TEST(HashFile, CancelSetBeforehandStopsBeforeTheFirstRead) {
  testing::TempDir dir;
  testing::write_file(dir.path() / "file.bin", "data");
  const std::atomic<bool> cancel{true};
  EXPECT_EQ(hash_file(*testing::files_in(dir.path()), dir.path() / "file.bin", cancel),
            std::unexpected(LauncherError::cancelled()));
  // A folder opens but cannot be read: cancelled rather than io proves that
  // no read was attempted.
  EXPECT_EQ(hash_file(*testing::files_in(dir.path().parent_path()), dir.path(), cancel),
            std::unexpected(LauncherError::cancelled()));
}

TEST(HashFile, OpenAndReadFailuresAreConvertedFileErrors) {
  testing::TempDir dir;
  const std::atomic<bool> cancel{false};
  EXPECT_EQ(hash_file(*testing::files_in(dir.path()), dir.path() / "missing.bin", cancel),
            std::unexpected(os_error(ENOENT)));
  EXPECT_EQ(hash_file(*testing::files_in(dir.path().parent_path()), dir.path(), cancel),
            std::unexpected(os_error(EISDIR)));
}

TEST(HashFile, UnreadableFileIsPermissionDenied) {
  if (::geteuid() == 0) GTEST_SKIP() << "root reads files regardless of their mode";
  testing::TempDir dir;
  const auto path = dir.path() / "locked.bin";
  testing::write_file(path, "secret");
  std::filesystem::permissions(path, std::filesystem::perms::none);
  const std::atomic<bool> cancel{false};
  auto digest = hash_file(*testing::files_in(path.parent_path()), path, cancel);
  ASSERT_FALSE(digest.has_value());
  EXPECT_EQ(digest.error(), os_error(EACCES));
  EXPECT_EQ(digest.error().code(), "permission-denied");
}

/// Writing to a pipe whose reader has gone must fail with EPIPE rather than
/// end the test program.
class IgnoreSigpipe {
 public:
  IgnoreSigpipe() {
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    ::sigaction(SIGPIPE, &ignore, &previous_);
  }
  ~IgnoreSigpipe() { ::sigaction(SIGPIPE, &previous_, nullptr); }

 private:
  struct sigaction previous_ {};
};

/// Writes all of `bytes` unless the reader goes away; returns how many were
/// taken.
std::size_t write_until_reader_leaves(int fd, std::string_view bytes) {
  std::size_t written = 0;
  while (written < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      EXPECT_EQ(errno, EPIPE);
      break;
    }
    written += static_cast<std::size_t>(n);
  }
  return written;
}

// A pipe stands in for a file that is still being read when the player
// cancels: the writer knows exactly when the hasher has taken data, and
// learns (EPIPE) when the hasher closes its end.
TEST(HashFile, CancelDuringAFileStopsAfterTheCurrentChunkAndClosesIt) {
  IgnoreSigpipe ignore_sigpipe;
  testing::TempDir dir;
  const auto fifo = dir.path() / "stream";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  std::atomic<bool> cancel{false};
  auto hashing =
      std::async(std::launch::async, [&] { return hash_file(*testing::files_in(fifo.parent_path()), fifo, cancel); });

  // Blocks until the hasher has opened its end.
  const int fd = ::open(fifo.c_str(), O_WRONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  const auto capacity = static_cast<std::size_t>(::fcntl(fd, F_GETPIPE_SZ));
  ASSERT_GT(capacity, 0u);

  // One byte more than the pipe holds: the write returns only once the
  // hasher has started reading, that is, past its check before the first
  // read.
  ASSERT_EQ(write_until_reader_leaves(fd, patterned_bytes(capacity + 1)), capacity + 1);
  const std::string rest(16 * kMiB, 'x');
  cancel = true;
  const std::size_t written_after_cancel = write_until_reader_leaves(fd, rest);
  ::close(fd);

  EXPECT_EQ(hashing.get(), std::unexpected(LauncherError::cancelled()));
  // A read from a pipe takes at most what the pipe holds, so the hasher may
  // finish the read in hand or make one more, never two: the writer can have
  // added that much plus one pipe's worth.
  EXPECT_LE(written_after_cancel, 2 * capacity);
}

}  // namespace
}  // namespace morvane::updater
