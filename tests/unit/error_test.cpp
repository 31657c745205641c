/*
 * Fixes what the rest of the program and the page rely on in an error: its kind number, its code,
 * its sentence and its JSON form. A factory function builds each error, and the text is composed
 * from the values given to it. The last test covers the other way in, where an error code from the
 * operating system is sorted into one of these kinds.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <system_error>

#include "foundation/error.hpp"

namespace morvane {
namespace {

// The expected texts are views of string literals, which live as long as the program, so nothing
// here owns them.
struct MessageCase {
  LauncherError error;
  std::string_view code;
  std::string_view message;
};

// The order of the rows is part of the test: a row's position must equal the number of its kind.
// `cancelled`, for example, is row 8 and must be kind 8. A new kind needs a row at the same place
// as in the enumeration.
TEST(LauncherError, CodesAndMessagesOfEveryKind) {
  const MessageCase cases[] = {
      {LauncherError::network("https://x/a: boom"), "network", "Network error: https://x/a: boom"},
      {LauncherError::not_found("https://x/a"), "not-found", "The server does not have https://x/a"},
      {LauncherError::insecure_url("http://x/"), "insecure-url",
       "Refusing to download over an insecure connection: http://x/"},
      {LauncherError::invalid_manifest("bad"), "invalid-manifest", "Invalid manifest: bad"},
      {LauncherError::manifest_changed(), "manifest-changed",
       "A new update was published while this one was being checked. Please try again."},
      {LauncherError::unsupported_manifest_version(7), "unsupported-manifest-version",
       "Unsupported manifest version: 7"},
      {LauncherError::launcher_too_old("1.0.0"), "launcher-too-old",
       "This launcher is too old for the current update (requires 1.0.0). Please update the launcher."},
      {LauncherError::invalid_path("../x"), "invalid-path", "Invalid file path in manifest: ../x"},
      {LauncherError::cancelled(), "cancelled", "Operation cancelled"},
      {LauncherError::hash_mismatch("bin/a"), "hash-mismatch", "Checksum verification failed for bin/a"},
      {LauncherError::disk_space(209'715'200, 104'857'600), "disk-space",
       "Not enough disk space: 200 MB needed, 100 MB available"},
      {LauncherError::permission_denied("no"), "permission-denied", "Permission denied: no"},
      {LauncherError::file_locked("bin/a"), "file-locked", "bin/a is in use. Close the game and try again."},
      {LauncherError::game_running(2), "game-running", "Close the game before updating (2 running)."},
      {LauncherError::busy(), "busy", "Another operation is already in progress"},
      {LauncherError::not_installed(), "not-installed", "The game is not installed yet"},
      {LauncherError::incomplete_install(), "incomplete-install",
       "The last update did not finish. Connect to the internet and update before playing."},
      {LauncherError::install_failed("x"), "install-failed", "Installation failed: x"},
      {LauncherError::rollback_failed("a; then: b"), "rollback-failed",
       "Rollback failed: a; then: b. A repair is recommended."},
      {LauncherError::launch_failed("x"), "launch-failed", "Failed to launch the game: x"},
      {LauncherError::self_update("x"), "self-update", "Launcher update failed: x"},
      {LauncherError::io("x"), "io", "File system error: x"},
      {LauncherError::other("exactly this"), "other", "exactly this"},
  };
  // Stops the test when a kind has no row, before the comparison by position starts.
  ASSERT_EQ(std::size(cases), static_cast<std::size_t>(LauncherError::kKindCount));
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const auto& c = cases[i];
    SCOPED_TRACE(c.code);
    EXPECT_EQ(static_cast<std::size_t>(c.error.kind()), i) << "kinds keep their fixed order";
    EXPECT_EQ(c.error.code(), c.code);
    EXPECT_EQ(c.error.message(), c.message);
  }
}

// 209,715,200 bytes are exactly 200 MB, and the 1,048,575 on top are one byte short of another, so
// the figure stays 200. The second amount is below one MB and becomes 0. Both accessors give
// megabytes, not bytes.
TEST(LauncherError, DiskSpaceDropsTheRemainderOfEachFigure) {
  auto error = LauncherError::disk_space(209'715'200 + 1'048'575, 1'048'575);
  EXPECT_EQ(error.first_number(), 200u);
  EXPECT_EQ(error.second_number(), 0u);
}

// Compares the dumped text, not the parsed object, so an extra member or a swapped order fails as
// well.
TEST(LauncherError, WireFormHasExactlyCodeThenMessage) {
  EXPECT_EQ(LauncherError::busy().to_wire().dump(),
            R"({"code":"busy","message":"Another operation is already in progress"})");
  EXPECT_EQ(LauncherError::cancelled().to_wire().dump(), R"({"code":"cancelled","message":"Operation cancelled"})");
}

// EBUSY and ETXTBSY count as a file in use, EACCES and EPERM as missing permission, and the other
// codes tried here fall back to io. That includes ENOSPC: it does not become disk-space, whose
// factory needs two amounts that an error code does not carry.
TEST(LauncherError, ConvertsFileErrorsByClass) {
  const struct {
    int errno_value;
    std::string_view code;
  } cases[] = {
      {EBUSY, "file-locked"},  {ETXTBSY, "file-locked"},  {EACCES, "permission-denied"},
      {EPERM, "permission-denied"}, {ENOENT, "io"}, {ENOSPC, "io"},
  };
  for (const auto& c : cases) {
    std::error_code ec(c.errno_value, std::system_category());
    auto error = LauncherError::from_file_error(ec);
    EXPECT_EQ(error.code(), c.code) << c.errno_value;
    // The wording comes from the system and can differ between machines, so the expected text is
    // built from the same error_code instead of being written out.
    EXPECT_EQ(error.detail(), ec.message() + " (os error " + std::to_string(c.errno_value) + ")");
  }
  // Without a path at hand, the system's text takes the place of the file name in the sentence.
  auto locked = LauncherError::from_file_error(std::error_code(EBUSY, std::system_category()));
  EXPECT_EQ(locked.message(), locked.detail() + " is in use. Close the game and try again.");
}

}  // namespace
}  // namespace morvane
