// `morvane` as a script or a person uses it: `call` answers in JSON with
// an exit status per class of outcome, the friendly commands print short
// lines (or the raw answer with --json), and the bridge keeps standard
// output for protocol lines only.

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "e2e/e2e_fixture.hpp"

namespace morvane::e2e {
namespace {

namespace fs = std::filesystem;

// An empty part is found in any text, which is how "" in the tables below stands for no check.
bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// Nothing is published or installed here, so the launch rows end with 1. The rows with 64 are
// calls that cannot be run as written: a wrong argument type, an unknown command, or arguments
// that are not one object.
TEST_F(EndToEndTest, CallAndFriendlyCommandsAnswerWithTheirExitStatus) {
  serve();
  struct Case {
    std::vector<std::string> args;
    int exit_code;
    std::string out_has;  ///< expected in standard output ("" for no check)
    std::string err_has;  ///< expected in standard error
  };
  const std::vector<Case> cases = {
      {{"call", "get_launcher_config"}, 0, R"("launcherVersion":"0.0.3")", ""},
      {{"call", "launch_game"}, 1, R"("code":"not-installed")", ""},
      {{"call", "set_install_directory", R"({"path": 7})"}, 64, "invalid args `path`", ""},
      {{"call", "no_such_command"}, 64, R"("command no_such_command not found")", ""},
      {{"call", "get_game_status", "[1, 2]"}, 64, "", "must be one JSON object"},
      {{"status"}, 0, "Not installed", ""},
      {{"status", "--json"}, 0, R"("installed":false)", ""},
      {{"launch"}, 1, "", "morvane install"},
      {{"launch", "--json"}, 1, R"("code":"not-installed")", ""},
      {{"frobnicate"}, 64, "", ""},
  };
  for (const auto& test : cases) {
    std::string line;
    // The joined arguments name the failing row in the test's output.
    for (const auto& arg : test.args) line += arg + " ";
    SCOPED_TRACE(line);
    const RunResult result = run(test.args);
    EXPECT_EQ(result.exit_code, test.exit_code) << result.out << result.err;
    EXPECT_TRUE(contains(result.out, test.out_has)) << result.out;
    EXPECT_TRUE(contains(result.err, test.err_has)) << result.err;
  }
}

TEST_F(EndToEndTest, FriendlyInstallShowsProgressAndReportsTheResult) {
  serve();
  // Five files of 300 KB make 1,536,000 bytes; divided by 1,048,576 that is the 1.46 MB expected
  // in the texts below.
  const GameFiles files = data_files(5, 300 * 1024, 4);
  site_.publish("1.0.0", files);

  const RunResult check = run({"check"});
  EXPECT_EQ(check.exit_code, 0) << check.err;
  EXPECT_TRUE(contains(check.out, "Update available: version 1.0.0: 5 file(s) to download (1.46 MB)")) << check.out;

  const RunResult install = run({"install"});
  EXPECT_EQ(install.exit_code, 0) << install.err;
  EXPECT_TRUE(contains(install.out, "Downloading...")) << install.out;
  EXPECT_TRUE(contains(install.out, "100%  1.46 MB of 1.46 MB")) << install.out;
  EXPECT_TRUE(contains(install.out, "Installed version 1.0.0: 5 file(s) written, 0 removed.")) << install.out;
  // Looks at the folder itself, since the printed count alone would not show what was written.
  EXPECT_EQ(files_in(install_dir()), files);

  // --json: standard output is the answer alone.
  const RunResult again = run({"update", "--json"});
  EXPECT_EQ(again.exit_code, 0) << again.err;
  // With exceptions turned off, text that is not JSON gives a discarded value instead of throwing
  // from the parse.
  const Json answer = Json::parse(again.out, nullptr, false);
  // The install above already brought the folder to 1.0.0, so a second run has no file to write.
  EXPECT_EQ(answer["updatedFiles"], 0) << again.out;

  const RunResult status = run({"status"});
  EXPECT_TRUE(contains(status.out, "Installed: Brenik Morvane 1.0.0 (channel live")) << status.out;

  const fs::path elsewhere = scratch_.path() / "elsewhere";
  const RunResult moved = run({"set-install-dir", elsewhere.string()});
  EXPECT_EQ(moved.exit_code, 0) << moved.err;
  EXPECT_TRUE(contains(moved.out, "The game folder is now " + elsewhere.string())) << moved.out;
  // This is a new process, so the folder it reports must have been saved by the one before.
  const RunResult moved_status = run({"status", "--json"});
  EXPECT_EQ(Json::parse(moved_status.out, nullptr, false)["installDir"], elsewhere.string()) << moved_status.out;
}

TEST_F(EndToEndTest, FriendlyCommandsShowTheLogOnlyWhenAskedTo) {
  serve();
  site_.publish("1.0.0", data_files(2, 1000, 6));
  const std::string log_line = "morvane_launcher_lib::";
  const RunResult plain = run({"install"});
  EXPECT_EQ(plain.exit_code, 0) << plain.err;
  // Both streams are joined, so a log line on either one fails the check.
  EXPECT_FALSE(contains(plain.out + plain.err, log_line)) << plain.err;
  const RunResult verbose = run({"update", "--verbose"});
  EXPECT_EQ(verbose.exit_code, 0) << verbose.err;
  EXPECT_TRUE(contains(verbose.err, log_line)) << verbose.err;
  EXPECT_FALSE(contains(verbose.out, log_line)) << "never on standard output";
}

// The values are not a number, negative, one past the largest 32-bit number (4294967296 is 2 to
// the power 32), and absent. The option is tried alone, before a command and after one, and the
// program must still end with 0.
TEST_F(EndToEndTest, AHandOverArgumentThatNamesNoProcessMeansNoWait) {
  const std::vector<std::vector<std::string>> cases = {
      {"--wait-pid", "abc"}, {"--wait-pid", "-5"}, {"--wait-pid", "4294967296"}, {"--wait-pid"},
      {"--wait-pid", "abc", "status"}, {"status", "--wait-pid", "-5"},
  };
  for (const auto& args : cases) {
    std::string line;
    for (const auto& arg : args) line += arg + " ";
    SCOPED_TRACE(line);
    const RunResult result = run(args);
    EXPECT_EQ(result.exit_code, 0) << result.out << result.err;
    // The last two cases also carry a command, which must run as if the option were not there. The
    // others have no output to check.
    if (args.back() == "status" || args.front() == "status") {
      EXPECT_TRUE(contains(result.out, "Not installed")) << result.out;
    }
  }
}

// The value "abc" names no process, so the launcher goes straight on to its cleanup. Checking
// right after the exit shows that the removal is finished by then and not left running.
TEST_F(EndToEndTest, AHandedOverLauncherRemovesTheLeftoversBeforeItEnds) {
  // A launcher of its own, beside what a self-update left.
  const fs::path folder = scratch_.path() / "launcher";
  fs::create_directories(folder);
  const fs::path program = folder / "morvane";
  // The cleanup works beside the program, so a copy in the scratch folder keeps the leftovers away
  // from the built program's own folder.
  fs::copy_file(MORVANE_CLI_PROGRAM, program);
  fs::permissions(program, fs::perms::owner_all);
  const std::vector<std::string> leftovers = {"morvane.new", "morvane.old", "morvane.old-1", "morvane.old-2"};
  // The leftovers are written afresh in each round, at 4 MiB apiece, so one lucky finish is not
  // enough to pass.
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    for (const auto& name : leftovers) testing::write_file(folder / name, std::string(4 << 20, 'x'));
    const RunResult result = run_program(program, {"--wait-pid", "abc"}, environment(), scratch_.path());
    EXPECT_EQ(result.exit_code, 0) << result.err;
    for (const auto& name : leftovers) EXPECT_FALSE(fs::exists(folder / name)) << name;
  }
  // The program's own name is the start of every leftover's name, so a match that is too wide
  // would remove it too.
  EXPECT_TRUE(fs::exists(program));
}

TEST_F(EndToEndTest, NewsAndServerStatusAreTheServedDocuments) {
  serve();
  const Json news = {{"items", {{{"title", "Winter festival"}, {"url", "https://example.com/w"}}}}};
  const Json status = {{"online", true}, {"players", 1234}};
  testing::write_file(site_.root() / "news.json", news.dump());
  auto client = bridge();

  struct Case {
    std::string command;
    std::string file;
    Json document;
  };
  for (const auto& test :
       std::vector<Case>{{"get_news", "news.json", news}, {"get_server_status", "status.json", status}}) {
    SCOPED_TRACE(test.command);
    testing::write_file(site_.root() / test.file, test.document.dump());
    const Json answer = client->call(test.command);
    EXPECT_EQ(answer["ok"], true) << answer;
    EXPECT_EQ(answer["value"], test.document);
    // The same bridge is asked again once the file is gone; an answer remembered from the first
    // call would fail here.
    fs::remove(site_.root() / test.file);
    EXPECT_EQ(error_code(client->call(test.command)), "not-found");
  }
  // The loop has removed news.json, so the friendly command has nothing to show and must report
  // failure.
  const RunResult friendly = run({"news"});
  EXPECT_EQ(friendly.exit_code, 1);
}

// Both requests are sent without waiting, and the input is closed while the update may still be
// running. The bridge has to finish and answer them before it exits with 0.
TEST_F(EndToEndTest, BridgeAnswersEveryCallBeforeItEndsAndWritesOnlyProtocolLines) {
  serve();
  site_.publish("1.0.0", data_files(4, 2000, 2));
  auto client = bridge();
  const auto update = client->send("update_game");
  const auto shell = client->send("shell:window.minimize");
  // A line that is no request must neither end the bridge nor bring plain text to standard output,
  // which the loop at the end checks.
  client->process().write_line("this is not a request");
  client->process().close_input();
  EXPECT_EQ(client->process().wait_exit(), 0) << client->process().stderr_text();

  // The answers can still be read after the exit, because CliProcess keeps the lines it has
  // collected.
  EXPECT_EQ(client->answer(update)["ok"], true);
  const Json refused = client->answer(shell);
  EXPECT_EQ(refused["ok"], false);
  EXPECT_EQ(refused["error"], "command shell:window.minimize not found");
  for (const auto& line : client->process().lines()) {
    const Json parsed = Json::parse(line, nullptr, false);
    EXPECT_TRUE(parsed.is_object() && (parsed.contains("id") || parsed.contains("event"))) << line;
  }
}

// The input stays open until the exit has been seen, so it is the quit call that ends the bridge
// and not the end of its input.
TEST_F(EndToEndTest, QuitEndsTheBridgeOnceItsAnswerIsWritten) {
  serve();
  auto client = bridge();
  const Json answer = client->call("quit_launcher");
  EXPECT_EQ(answer["ok"], true) << answer;
  EXPECT_EQ(client->process().wait_exit(), 0) << client->process().stderr_text();
}

}  // namespace
}  // namespace morvane::e2e
