/*
 * Starts a program with pipes on its standard input and output and a file for its standard error,
 * and lets tests talk to it. A reader thread splits the output into lines, stores them under a
 * mutex and wakes whoever waits for one, so lines stay readable after the program has ended. For a
 * complete result the input is closed first, then the exit awaited, then the end of the output.
 * The bridge client sends JSON requests over this and finds each answer by its id.
 */
#include "e2e/cli_process.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <future>
#include <sstream>
#include <stdexcept>

// POSIX leaves it to the program to declare this variable.
extern char** environ;

namespace morvane::e2e {

namespace {

// Inherited MORVANE_ variables are dropped so that settings of the machine running the tests
// cannot change a result. Overridden names are dropped too, so that none appears twice.
std::vector<std::string> child_environment(const Environment& overrides) {
  std::vector<std::string> entries;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string text = *entry;
    const auto name = text.substr(0, text.find('='));
    if (name.starts_with("MORVANE_") || overrides.contains(name)) continue;
    entries.push_back(text);
  }
  for (const auto& [name, value] : overrides) entries.push_back(name + "=" + value);
  return entries;
}

// The pointers refer into the given strings, which must outlive the list and stay unchanged while
// it is used. The closing null marks the end for posix_spawn.
std::vector<char*> pointers(std::vector<std::string>& texts) {
  std::vector<char*> list;
  for (auto& text : texts) list.push_back(text.data());
  list.push_back(nullptr);
  return list;
}

// A file that cannot be opened gives an empty string.
std::string slurp(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

}  // namespace

CliProcess::CliProcess(const std::vector<std::string>& arguments, const Environment& overrides,
                       const std::filesystem::path& stderr_file)
    : CliProcess(MORVANE_CLI_PROGRAM, arguments, overrides, stderr_file) {}

CliProcess::CliProcess(const std::filesystem::path& program, const std::vector<std::string>& arguments,
                       const Environment& overrides, const std::filesystem::path& stderr_file)
    : stderr_file_(stderr_file) {
  int in_pipe[2];
  int out_pipe[2];
  // Close-on-exec keeps these descriptors out of other children; one that held a write end would
  // hold back the end of input or output. The copies made by dup2 below do not carry the flag.
  if (::pipe2(in_pipe, O_CLOEXEC) != 0 || ::pipe2(out_pipe, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in_pipe[0], STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&actions, out_pipe[1], STDOUT_FILENO);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, stderr_file.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);

  std::vector<std::string> argv_texts{program.string()};
  argv_texts.insert(argv_texts.end(), arguments.begin(), arguments.end());
  auto argv = pointers(argv_texts);
  auto env_texts = child_environment(overrides);
  auto envp = pointers(env_texts);
  pid_t pid = -1;
  const int spawned = ::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data());
  // The parent gives up the child's two ends next. If it kept the output's write end, read_output
  // would never see the end of the output.
  posix_spawn_file_actions_destroy(&actions);
  ::close(in_pipe[0]);
  ::close(out_pipe[1]);
  if (spawned != 0) {
    ::close(in_pipe[1]);
    ::close(out_pipe[0]);
    // posix_spawn returns its error number, so the text is made from that and not from errno.
    throw std::runtime_error("cannot start " + program.string() + ": " + std::strerror(spawned));
  }
  pid_ = pid;
  stdin_fd_ = in_pipe[1];
  stdout_fd_ = out_pipe[0];
  // Started last, because the thread reads from stdout_fd_ at once.
  reader_ = std::thread([this] { read_output(); });
}

// The order matters: the reader stops at the end of the output, so the child is ended before the
// join, and the descriptor is closed only once the reader no longer uses it.
CliProcess::~CliProcess() {
  close_input();
  if (!exit_status_) kill();
  if (reader_.joinable()) reader_.join();
  if (stdout_fd_ >= 0) ::close(stdout_fd_);
}

// Runs on the reader thread. A read may stop anywhere: after "ab\ncd", "ab" is stored as a line
// and "cd" waits in partial for the rest.
void CliProcess::read_output() {
  std::string partial;
  char buffer[4096];
  for (;;) {
    const auto got = ::read(stdout_fd_, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    partial.append(buffer, static_cast<std::size_t>(got));
    std::size_t end;
    std::lock_guard lock(mutex_);
    while ((end = partial.find('\n')) != std::string::npos) {
      lines_.push_back(partial.substr(0, end));
      partial.erase(0, end + 1);
    }
    changed_.notify_all();
  }
  std::lock_guard lock(mutex_);
  // Last words without a newline still count as a line, and are stored before the end is
  // announced.
  if (!partial.empty()) lines_.push_back(partial);
  output_ended_ = true;
  changed_.notify_all();
}

void CliProcess::write_line(const std::string& line) {
  const std::string text = line + "\n";
  std::size_t written = 0;
  // A pipe may take just part of the text, so writing goes on from where it stopped.
  while (written < text.size()) {
    const auto done = ::write(stdin_fd_, text.data() + written, text.size() - written);
    if (done < 0 && errno == EINTR) continue;
    if (done <= 0) {
      ADD_FAILURE() << "cannot write to morvane: " << std::strerror(errno);
      return;
    }
    written += static_cast<std::size_t>(done);
  }
}

void CliProcess::close_input() {
  if (stdin_fd_ >= 0) ::close(stdin_fd_);
  // Marks the input as closed, so that a later call, such as the destructor's, does not close the
  // number again.
  stdin_fd_ = -1;
}

// Returns a copy, as the reader may be adding lines meanwhile.
std::vector<std::string> CliProcess::lines() {
  std::lock_guard lock(mutex_);
  return lines_;
}

// Starts with the first line ever collected, so a line that came before the call is found too. The
// position is kept between wake-ups, so match sees a line once, with the mutex held. Lines are
// tried before the end flag, so a match in the last output is not lost; the end or the time limit
// gives nothing.
std::optional<std::string> CliProcess::wait_line(const std::function<bool(const std::string&)>& match) {
  std::unique_lock lock(mutex_);
  std::size_t seen = 0;
  std::optional<std::string> found;
  changed_.wait_for(lock, kWaitBound, [&] {
    for (; seen < lines_.size(); ++seen) {
      if (match(lines_[seen])) {
        found = lines_[seen];
        return true;
      }
    }
    return output_ended_;
  });
  return found;
}

void CliProcess::wait_output_end() {
  std::unique_lock lock(mutex_);
  changed_.wait_for(lock, kWaitBound, [&] { return output_ended_; });
}

int CliProcess::wait_exit() {
  if (exit_status_) return *exit_status_;
  // A program that never ends fails the test rather than hanging it.
  auto waited = std::async(std::launch::async, [pid = pid_] {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return status;
  });
  // The kill lets the waitpid on the other thread return, so the get below can finish.
  if (waited.wait_for(kWaitBound) != std::future_status::ready) {
    ADD_FAILURE() << "morvane did not end within the bound; killing it";
    ::kill(pid_, SIGKILL);
  }
  const int status = waited.get();
  // Death by a signal is given as 128 plus its number, as shells do: SIGKILL, 9, becomes 137. The
  // value is kept because a child can be collected just once.
  exit_status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return *exit_status_;
}

void CliProcess::kill() {
  // Once the child is collected, its process id may belong to another process.
  if (exit_status_) return;
  ::kill(pid_, SIGKILL);
  int status = 0;
  ::waitpid(pid_, &status, 0);
  exit_status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

void CliProcess::interrupt() {
  if (!exit_status_) ::kill(pid_, SIGINT);
}

std::string CliProcess::stderr_text() const { return slurp(stderr_file_); }

RunResult run_cli(const std::vector<std::string>& arguments, const Environment& overrides,
                  const std::filesystem::path& scratch) {
  return run_program(MORVANE_CLI_PROGRAM, arguments, overrides, scratch);
}

RunResult run_program(const std::filesystem::path& program, const std::vector<std::string>& arguments,
                      const Environment& overrides, const std::filesystem::path& scratch, const std::string& input) {
  static int runs = 0;
  // The error file is opened for appending, so a number per run keeps the texts of different runs
  // apart.
  const auto err_file = scratch / ("run-" + std::to_string(++runs) + ".stderr");
  CliProcess process(program, arguments, overrides, err_file);
  if (!input.empty()) process.write_line(input);
  process.close_input();
  RunResult result;
  result.exit_code = process.wait_exit();
  // The exit can be noticed before the reader has taken the last output from the pipe.
  process.wait_output_end();
  for (const auto& line : process.lines()) result.out += line + "\n";
  result.err = process.stderr_text();
  return result;
}

BridgeClient::BridgeClient(const Environment& overrides, const std::filesystem::path& stderr_file)
    : process_({"bridge"}, overrides, stderr_file) {}

// Does not wait for the answer, so several requests can be open at once; the returned id is what
// answer needs.
std::int64_t BridgeClient::send(const std::string& cmd, const Json& args) {
  const std::int64_t id = next_id_++;
  Json request = Json::object();
  request["id"] = id;
  request["cmd"] = cmd;
  request["args"] = args;
  process_.write_line(request.dump());
  return id;
}

// Searches all lines from the start, so answers can be fetched in any order. Events and lines that
// are not JSON are passed over.
Json BridgeClient::answer(std::int64_t id) {
  auto line = process_.wait_line([id](const std::string& text) {
    Json parsed = Json::parse(text, nullptr, false);
    return parsed.is_object() && parsed.contains("id") && parsed["id"] == id;
  });
  if (!line) {
    ADD_FAILURE() << "no answer to request " << id << "; stderr:\n" << process_.stderr_text();
    return nullptr;
  }
  return Json::parse(*line);
}

Json BridgeClient::call(const std::string& cmd, const Json& args) { return answer(send(cmd, args)); }

std::vector<Json> BridgeClient::parsed() {
  std::vector<Json> events;
  for (const auto& line : process_.lines()) {
    Json parsed = Json::parse(line, nullptr, false);
    if (parsed.is_object() && parsed.contains("event")) events.push_back(std::move(parsed));
  }
  return events;
}

std::vector<Json> BridgeClient::events() { return parsed(); }

std::optional<Json> BridgeClient::wait_event(const std::string& name, const std::function<bool(const Json&)>& match,
                                             std::size_t from) {
  std::size_t index = 0;
  auto line = process_.wait_line([&](const std::string& text) {
    Json parsed = Json::parse(text, nullptr, false);
    if (!parsed.is_object() || !parsed.contains("event")) return false;
    // Events of any name are counted, before the name is compared: with from at 2, the first two
    // events are skipped whatever they are. This matches the positions in events() and phases().
    const bool counted = index++ >= from;
    return counted && parsed["event"] == name && match(parsed["payload"]);
  });
  if (!line) return std::nullopt;
  return Json::parse(*line)["payload"];
}

std::vector<std::string> BridgeClient::phases(std::size_t from) {
  std::vector<std::string> names;
  const auto all = parsed();
  for (std::size_t i = from; i < all.size(); ++i) {
    if (all[i]["event"] == "launcher://phase") names.push_back(all[i]["payload"]["phase"].get<std::string>());
  }
  return names;
}

}  // namespace morvane::e2e
