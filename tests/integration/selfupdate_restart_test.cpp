/*
 * Covers the restart after a self-update from both sides: the commands that start the new launcher
 * and ask the old one to end, and the hand-over in which the new one waits for the old. The
 * started program is a small script that writes its arguments into a named pipe, so a test can
 * wait for it and see exactly what it was given. Exit requests are recorded instead of carried
 * out, which keeps the test process alive.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "launcher/commands/launcher.hpp"
#include "launcher/commands/router.hpp"
#include "launcher/selfupdate/handover.hpp"
#include "launcher/selfupdate/install.hpp"
#include "platform/platform.hpp"
#include "platform/process.hpp"
#include "support/recording_sink.hpp"
#include "support/temp_dir.hpp"
#include "support/test_ca.hpp"
#include "support/test_files.hpp"

namespace morvane::selfupdate {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

/// A named pipe that a started program writes its arguments into; reading
/// it waits for that program without polling.
class ArgumentPipe {
 public:
  // The read end is open before any program is started, so the script finds a reader when it opens
  // the pipe for writing. Close-on-exec keeps this descriptor out of the started programs.
  explicit ArgumentPipe(fs::path path) : path_(std::move(path)) {
    EXPECT_EQ(::mkfifo(path_.c_str(), 0600), 0);
    // Opened before the writer exists, without blocking; it only reports
    // end of data once a writer has come and gone.
    fd_ = ::open(path_.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    EXPECT_GE(fd_, 0);
  }
  ~ArgumentPipe() {
    if (fd_ >= 0) ::close(fd_);
  }
  ArgumentPipe(const ArgumentPipe&) = delete;
  ArgumentPipe& operator=(const ArgumentPipe&) = delete;

  const fs::path& path() const { return path_; }

  /// Everything one writer wrote; absent when no writer finished within
  /// the bound.
  std::optional<std::string> read_all(std::chrono::seconds bound = 60s) {
    // One deadline covers the whole read, so data that trickles in or repeated interruptions
    // cannot extend the wait.
    const auto deadline = std::chrono::steady_clock::now() + bound;
    std::string text;
    for (;;) {
      // Rounded up because poll counts whole milliseconds: 0.4 ms left becomes 1, where cutting it
      // off would give 0 and end the wait early.
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return std::nullopt;
      pollfd entry{fd_, POLLIN, 0};
      const int ready = ::poll(&entry, 1, static_cast<int>(left.count()));
      if (ready < 0 && errno == EINTR) continue;
      // Zero means that the time ran out and a negative value that poll failed. Text read so far
      // is dropped, since without the end of data it may be incomplete.
      if (ready <= 0) return std::nullopt;
      char buffer[4096];
      const ssize_t n = ::read(fd_, buffer, sizeof buffer);
      if (n > 0) {
        text.append(buffer, static_cast<std::size_t>(n));
      } else if (n == 0) {
        // End of data: the writer has closed its end, so the text is complete. An empty string is
        // thus a writer that wrote nothing, which differs from no result at all.
        return text;
      } else if (errno != EAGAIN && errno != EINTR) {
        return std::nullopt;
      }
    }
  }

 private:
  fs::path path_;
  int fd_ = -1;
};

/// A launcher stand-in: a script that writes the arguments it was started
/// with, one per line, into the pipe beside itself.
fs::path write_recorder(const fs::path& folder) {
  // The script finds the pipe through its own location, so it has to lie in the same folder as the
  // pipe, which must be named "argv".
  const fs::path script = folder / "new-launcher";
  testing::write_file(script,
                      "#!/bin/sh\n"
                      "printf '%s\\n' \"$@\" > \"$(dirname \"$0\")/argv\"\n");
  EXPECT_TRUE(platform::make_executable(script).has_value());
  return script;
}

class RestartLauncher : public ::testing::Test {
 protected:
  RestartLauncher() {
    // The executable's path is read through the fixture each time the callback runs, so a test may
    // set executable_ after the commands are registered. Until then it is an error, as if the
    // launcher could not be located.
    commands::register_launcher_commands(router_, {.endpoints = {},
                                                   .clients = testing::test_clients(),
                                                   .file_ops = testing::system_files(),
                                                   .descriptor_url = [] { return std::optional<std::string>(); },
                                                   .executable_path = [this] { return executable_; }});
  }
  commands::CallAnswer call(const char* name) { return router_.call(name, Json::object(), context_); }

  testing::TempDir dir_;
  ArgumentPipe pipe_{dir_.path() / "argv"};
  std::expected<fs::path, std::error_code> executable_ =
      std::unexpected(std::make_error_code(std::errc::no_such_file_or_directory));
  std::vector<int> exits_;
  LauncherState state_;
  testing::RecordingSink events_;
  // Stands in for ending the process: the requested status is noted in exits_, and the test goes
  // on.
  commands::CommandContext context_{state_, events_, [this](int code) { exits_.push_back(code); }};
  commands::Router router_;
};

TEST_F(RestartLauncher, StartsTheInstalledBuildWithTheHandOverArgumentsAndEnds) {
  // executable_ still holds its error here, so the restart can only succeed by using the path that
  // an install left in the state.
  state_.set_restart_target(write_recorder(dir_.path()));

  auto answer = call("restart_launcher");
  ASSERT_TRUE(answer.ok) << answer.value.dump();
  EXPECT_TRUE(answer.value.is_null());
  // Exactly one exit request, with status zero, goes with a successful start.
  EXPECT_EQ(exits_, std::vector<int>{0});

  const auto argv = pipe_.read_all();
  ASSERT_TRUE(argv.has_value()) << "the new launcher never ran";
  EXPECT_EQ(*argv, "--wait-pid\n" + std::to_string(platform::current_process_id()) + "\n");
}

TEST_F(RestartLauncher, WithoutAnInstallTheRunningExecutableIsStarted) {
  executable_ = write_recorder(dir_.path());
  auto answer = call("restart_launcher");
  ASSERT_TRUE(answer.ok) << answer.value.dump();
  EXPECT_EQ(exits_, std::vector<int>{0});
  const auto argv = pipe_.read_all();
  ASSERT_TRUE(argv.has_value()) << "the running executable was not started";
  EXPECT_EQ(*argv, "--wait-pid\n" + std::to_string(platform::current_process_id()) + "\n");
}

// Without a restart target and with no executable to fall back on, there is nothing to start; with
// a missing target, the start itself fails. In neither case may an exit be requested, or the user
// would be left with no launcher at all.
TEST_F(RestartLauncher, FailuresAnswerAnErrorAndKeepTheLauncherRunning) {
  struct Case {
    std::optional<fs::path> target;
    std::string message;
  };
  const Case cases[] = {
      {std::nullopt, "Launcher update failed: cannot locate the launcher"},
      {dir_.path() / "missing", "Launcher update failed: cannot start the new launcher: " +
                                    describe_error(std::error_code(ENOENT, std::system_category()))},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    state_.set_restart_target(c.target);
    auto answer = call("restart_launcher");
    ASSERT_FALSE(answer.ok);
    EXPECT_EQ(answer.value.dump(), Json({{"code", "self-update"}, {"message", c.message}}).dump());
  }
  EXPECT_TRUE(exits_.empty());
}

TEST_F(RestartLauncher, QuitEndsWithStatusZero) {
  auto answer = call("quit_launcher");
  ASSERT_TRUE(answer.ok);
  EXPECT_TRUE(answer.value.is_null());
  EXPECT_EQ(exits_, std::vector<int>{0});
}

/// The state letter of a process in /proc ('Z' once it has ended and
/// waits to be reaped).
char process_state(std::uint32_t pid) {
  auto stat = platform::read_file("/proc/" + std::to_string(pid) + "/stat");
  if (!stat) return '?';
  // The program's name stands in parentheses and may itself hold spaces or parentheses, so the
  // search runs from the end. In "4242 (sh) S 1" the last parenthesis is at index 8 and the letter
  // two further on, at 10.
  const auto close = stat->rfind(')');
  return close != std::string::npos && close + 2 < stat->size() ? (*stat)[close + 2] : '?';
}

TEST(HandOver, WaitsUntilThePreviousLauncherHasEnded) {
  auto previous = platform::spawn_process({"/bin/sh", {"-c", "sleep 1"}, std::nullopt});
  ASSERT_TRUE(previous.has_value()) << previous.error().message();
  const std::string pid = std::to_string(previous->pid());

  // The previous process is a child of this one and is not reaped until the wait below. Its pid
  // therefore still exists after it has ended, and the hand-over must count such a process as
  // ended instead of waiting for the pid to vanish.
  const auto waited = finish_handover(std::vector<std::string>{"new-launcher", "--wait-pid", pid}, 60s);

  EXPECT_EQ(waited, previous->pid());
  EXPECT_EQ(process_state(previous->pid()), 'Z') << "the hand-over returned while the old launcher still ran";
  EXPECT_EQ(previous->wait(), 0);
}

TEST(HandOver, NeverWaitsForItself) {
  const auto self = std::to_string(platform::current_process_id());
  // A process waiting for its own end could not get there before the time limit. Zero is refused
  // as well, as it does not name a process to wait for; both give no pid.
  EXPECT_EQ(finish_handover(std::vector<std::string>{"launcher", "--wait-pid", self}, 60s), std::nullopt);
  EXPECT_EQ(finish_handover(std::vector<std::string>{"launcher", "--wait-pid", "0"}, 60s), std::nullopt);
}

}  // namespace
}  // namespace morvane::selfupdate
