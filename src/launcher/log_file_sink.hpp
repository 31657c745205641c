#pragma once
// The log file: the sink of the log facility that owns the file's naming
// and rotation. Code that writes log lines uses foundation/log.hpp.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include <spdlog/sinks/base_sink.h>

#include "foundation/log_format.hpp"
#include "platform/file_ops.hpp"

namespace morvane::log {

/// Base name of the log file; the file is "{base}.log" and its set-aside
/// copies "{base}_{stamp}.log".
inline constexpr std::string_view kLogFileBaseName = "morvane-launcher";
/// A file holding this many bytes or more is set aside at start; during a
/// run a record that would take a non-empty file beyond it goes to a new file.
inline constexpr std::uint64_t kLogSizeLimit = 2'097'152;
/// Set-aside files left after a rotation, the newest one included.
inline constexpr std::size_t kSetAsideFilesKept = 5;

/// Writes records to "{folder}/morvane-launcher.log", flushing each one, and
/// sets the file aside as "morvane-launcher_{stamp}.log" when it reaches the
/// size limit (at construction) or a record would take it beyond the limit.
/// Before each set-aside, older set-aside files of this base name are
/// deleted so that at most kSetAsideFilesKept remain afterwards; files
/// whose names only resemble that pattern are left alone.
///
/// Never throws out of logging: a file that cannot be opened or written
/// drops records (reopening is tried on the next record) and one note goes
/// to standard error each time the file stops working. A failed set-aside
/// keeps appending to the current file and is tried again after another
/// size limit's worth of records.
class RotatingFileSink final : public spdlog::sinks::base_sink<std::mutex> {
 public:
  /// Creates the folder, applies the start-up size rule and opens the file.
  /// Every file operation goes through `files`, confined to a folder that
  /// holds `folder`; `clock` names set-aside files (default: the system
  /// clock).
  RotatingFileSink(std::filesystem::path folder, std::shared_ptr<platform::FileOps> files, Clock clock = {});
  ~RotatingFileSink() override;

  const std::filesystem::path& file_path() const noexcept { return path_; }

 protected:
  void sink_it_(const spdlog::details::log_msg& msg) override;
  void flush_() override;

 private:
  void write_record(std::string_view record);
  bool open_file();
  /// Closes the file and renames it; false when it stays where it is.
  bool set_aside();
  void prune_set_aside_files();
  std::optional<std::filesystem::path> next_set_aside_path();
  void note_failure(std::string_view what, const std::error_code& error);

  std::filesystem::path folder_;
  std::filesystem::path path_;
  Clock clock_;
  std::shared_ptr<platform::FileOps> files_;
  std::optional<platform::WritableFile> out_;
  std::uint64_t size_ = 0;
  /// A set-aside is not attempted before the file holds this many bytes;
  /// raised after a failed set-aside so a stuck file is not retried on
  /// every record.
  std::uint64_t set_aside_floor_ = 0;
  std::optional<SystemTime> last_stamp_;
  bool healthy_ = true;
};

/// The log facility's file in `folder` (see logs_dir()), or null when
/// there is no folder: records then reach only the console.
/// Its file operations come from `file_ops`, confined to the folder.
std::shared_ptr<RotatingFileSink> log_file_in(const std::optional<std::filesystem::path>& folder,
                                              platform::FileOpsFactory& file_ops);

}  // namespace morvane::log
