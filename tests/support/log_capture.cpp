/*
 * Points the process's log at a file in a temporary folder and reads that file back for the test.
 * The log is shared by the whole process, so two captures must not overlap: the end of either one
 * silences both.
 */
#include "support/log_capture.hpp"

#include <fstream>

#include "foundation/log.hpp"
#include "launcher/log_file_sink.hpp"
#include "support/test_files.hpp"

namespace morvane::testing {

LogCapture::LogCapture() { log::init({log::log_file_in(dir_.path(), system_files()), log::Console::None}); }

// Runs before dir_ is destroyed, so the log is switched away before its folder is removed.
LogCapture::~LogCapture() { log::init({nullptr, log::Console::None}); }

std::vector<std::string> LogCapture::lines() const {
  std::vector<std::string> lines;
  std::ifstream file(dir_.path() / "morvane-launcher.log");
  for (std::string line; std::getline(file, line);) {
    // "[2026-12-15][02:05:03]" is 22 characters.
    lines.push_back(line.size() > 22 ? line.substr(22) : line);
  }
  return lines;
}

std::vector<std::string> LogCapture::lines_with(std::string_view text) const {
  std::vector<std::string> found;
  for (auto& line : lines()) {
    if (line.find(text) != std::string::npos) found.push_back(std::move(line));
  }
  return found;
}

}  // namespace morvane::testing
