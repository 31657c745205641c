#include "launcher/log_file_sink.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <iterator>
#include <system_error>
#include <utility>
#include <vector>

#include "platform/path_text.hpp"
#include "platform/platform.hpp"

namespace morvane::log {
namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;

/// "{base}_" + stamp + ".log" → the stamp, when the name has that shape.
std::optional<std::string_view> stamp_of(std::string_view name, std::string_view base) {
  constexpr std::string_view kExtension = ".log";
  if (name.size() <= base.size() + 1 + kExtension.size()) return std::nullopt;
  if (!name.starts_with(base) || name[base.size()] != '_' || !name.ends_with(kExtension)) {
    return std::nullopt;
  }
  auto stamp = name.substr(base.size() + 1, name.size() - base.size() - 1 - kExtension.size());
  if (!is_set_aside_stamp(stamp)) return std::nullopt;
  return stamp;
}

}  // namespace

RotatingFileSink::RotatingFileSink(fs::path folder, std::shared_ptr<platform::FileOps> files, Clock clock)
    : base_sink(std::make_unique<LineFormatter>()),
      folder_(std::move(folder)),
      path_(folder_ / fmt::format("{}.log", kLogFileBaseName)),
      clock_(clock ? std::move(clock) : Clock([] { return std::chrono::system_clock::now(); })),
      files_(std::move(files)) {
  (void)files_->create_directories(folder_);
  const auto existing = files_->file_metadata(path_);
  const bool stuck = existing && existing->size >= kLogSizeLimit && !set_aside();
  if (open_file() && stuck) set_aside_floor_ = size_ + kLogSizeLimit;
}

RotatingFileSink::~RotatingFileSink() = default;

void RotatingFileSink::sink_it_(const spdlog::details::log_msg& msg) {
  try {
    spdlog::memory_buf_t line;
    formatter_->format(msg, line);
    write_record(std::string_view(line.data(), line.size()));
  } catch (...) {
    // Logging never fails the operation that logs; the record is lost.
  }
}

// Records go straight to the system as they are written: nothing is held
// back here to flush.
void RotatingFileSink::flush_() {}

void RotatingFileSink::write_record(std::string_view record) {
  if (!open_file()) return;
  if (size_ > 0 && size_ + record.size() > kLogSizeLimit && size_ >= set_aside_floor_) {
    const bool moved = set_aside();
    if (!open_file()) return;
    // After a failed set-aside keep appending to the current file rather
    // than lose records, and try again once it has grown by another limit.
    set_aside_floor_ = moved ? 0 : size_ + kLogSizeLimit;
  }
  if (auto written = out_->write(record); !written) {
    note_failure("cannot write", written.error());
    // How much reached the file is unknown; reopening measures it again.
    out_.reset();
    return;
  }
  size_ += record.size();
  healthy_ = true;
}

bool RotatingFileSink::open_file() {
  if (out_) return true;
  (void)files_->create_directories(folder_);
  auto opened = files_->open_for_writing(path_, platform::WritableFile::Mode::Append);
  if (!opened) {
    note_failure("cannot open", opened.error());
    return false;
  }
  out_.emplace(std::move(*opened));
  const auto metadata = files_->file_metadata(path_);
  size_ = metadata ? metadata->size : 0;
  return true;
}

bool RotatingFileSink::set_aside() {
  out_.reset();
  prune_set_aside_files();
  std::error_code error = std::make_error_code(std::errc::file_exists);
  if (auto target = next_set_aside_path()) {
    // Flushed into the folder: after a power cut the full file is not back
    // under the live name.
    auto renamed = files_->rename_replace(path_, *target);
    error = renamed ? std::error_code() : renamed.error();
  }
  if (error) {
    note_failure("cannot set the file aside", error);
    return false;
  }
  return true;
}

void RotatingFileSink::prune_set_aside_files() {
  std::vector<std::pair<std::string, fs::path>> set_aside;
  auto entries = files_->list_folder(folder_);
  if (!entries) return;
  for (const platform::FolderEntry& entry : *entries) {
    if (entry.type != platform::FileMetadata::Type::File) continue;
    if (auto stamp = stamp_of(entry.name, kLogFileBaseName)) {
      set_aside.emplace_back(std::string(*stamp), folder_ / platform::path_from_utf8(entry.name));
    }
  }
  if (set_aside.size() < kSetAsideFilesKept) return;
  std::sort(set_aside.begin(), set_aside.end(),
            [](const auto& a, const auto& b) { return a.first > b.first; });
  for (std::size_t i = kSetAsideFilesKept - 1; i < set_aside.size(); ++i) {
    (void)files_->remove_file(set_aside[i].second);
  }
}

std::optional<fs::path> RotatingFileSink::next_set_aside_path() {
  // Stamps only move forward within a run, and an existing name is never
  // reused, so every set-aside file keeps its own place in the order.
  SystemTime stamp = std::chrono::floor<milliseconds>(clock_());
  if (last_stamp_ && stamp <= *last_stamp_) stamp = *last_stamp_ + milliseconds(1);
  constexpr int kAttempts = 1000;
  for (int attempt = 0; attempt < kAttempts; ++attempt, stamp += milliseconds(1)) {
    fs::path candidate =
        folder_ / fmt::format("{}_{}.log", kLogFileBaseName, set_aside_stamp(stamp));
    if (!files_->link_metadata(candidate)) {
      last_stamp_ = stamp;
      return candidate;
    }
  }
  return std::nullopt;
}

void RotatingFileSink::note_failure(std::string_view what, const std::error_code& error) {
  if (!healthy_) return;
  healthy_ = false;
  std::string line = fmt::format("log file {}: {}", platform::path_to_utf8(path_), what);
  if (error) line += ": " + error.message();
  platform::write_stderr_line(line);
}

std::shared_ptr<RotatingFileSink> log_file_in(const std::optional<fs::path>& folder,
                                              platform::FileOpsFactory& file_ops) {
  if (!folder) return nullptr;
  return std::make_shared<RotatingFileSink>(*folder, std::shared_ptr(file_ops.confined_to(*folder)));
}

}  // namespace morvane::log
