#pragma once
// Sends the process's log to a file of its own for the life of the object,
// so a test can read back the lines it caused.

#include <string>
#include <vector>

#include "support/temp_dir.hpp"

namespace morvane::testing {

class LogCapture {
 public:
  LogCapture();
  /// Lets go of the file; later records go nowhere.
  ~LogCapture();
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  /// Every line written so far, with the "[date][time]" prefix removed:
  /// "[target][LEVEL] message".
  std::vector<std::string> lines() const;
  /// Lines containing `text`.
  std::vector<std::string> lines_with(std::string_view text) const;

 private:
  TempDir dir_;
};

}  // namespace morvane::testing
