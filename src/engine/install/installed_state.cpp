/*
 * Keeps the recorded files in path order for binary search, and packs their sizes and times into a
 * compact table whose paths share one string.
 */
#include "engine/install/installed_state.hpp"

#include <algorithm>

namespace morvane::updater {

void sort_records(FileRecords& records) {
  sort_by_path(records, [](const auto& record) -> const std::string& { return record.first; });
}

FileStamps::FileStamps(std::size_t count, std::size_t path_bytes) {
  entries_.reserve(count);
  paths_.reserve(path_bytes);
}

FileStamps::FileStamps(const FileRecords& records) {
  // Summing the path lengths first lets both buffers be reserved once.
  std::size_t path_bytes = 0;
  for (const auto& [path, record] : records) path_bytes += path.size();
  entries_.reserve(records.size());
  paths_.reserve(path_bytes);
  for (const auto& [path, record] : records) add(path, record.size, record.mtime);
}

void FileStamps::add(std::string_view path, std::uint64_t size, std::optional<std::uint64_t> mtime_ns) {
  if (!mtime_ns) {
    ++untimed_;
    return;
  }
  paths_ += path;
  // path_end is taken after the append, so it marks the end of this path.
  entries_.push_back({.size = size, .mtime_ns = *mtime_ns, .path_end = paths_.size()});
}

// The index must be below size(). The path is a view into paths_, which a later add may
// invalidate. With "a.pak" and "bin/x" stored, index 1 starts at 5 and ends at 10.
FileStamps::Stamp FileStamps::operator[](std::size_t index) const {
  const std::size_t start = index == 0 ? 0 : entries_[index - 1].path_end;
  const Entry& entry = entries_[index];
  return {.path = std::string_view(paths_).substr(start, entry.path_end - start),
          .size = entry.size,
          .mtime_ns = entry.mtime_ns};
}

const FileRecord* find_record(const FileRecords& records, std::string_view path) {
  // Needs records sorted as sort_records leaves them.
  auto it = std::lower_bound(records.begin(), records.end(), path,
                             [](const auto& record, std::string_view key) { return record.first < key; });
  if (it == records.end() || it->first != path) return nullptr;
  return &it->second;
}

}  // namespace morvane::updater
