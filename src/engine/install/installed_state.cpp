#include "engine/install/installed_state.hpp"

#include <algorithm>

namespace morvane::updater {

namespace {

bool path_less(const std::pair<std::string, FileRecord>& a, const std::pair<std::string, FileRecord>& b) {
  return a.first < b.first;  // std::string compares as unsigned bytes
}

}  // namespace

void sort_records(FileRecords& records) {
  if (std::is_sorted(records.begin(), records.end(), path_less) &&
      std::adjacent_find(records.begin(), records.end(),
                         [](const auto& a, const auto& b) { return a.first == b.first; }) == records.end()) {
    return;
  }
  std::stable_sort(records.begin(), records.end(), path_less);
  auto out = records.begin();
  for (auto run = records.begin(); run != records.end();) {
    auto next = std::find_if(run + 1, records.end(), [&](const auto& r) { return r.first != run->first; });
    if (out != next - 1) *out = std::move(*(next - 1));
    ++out;
    run = next;
  }
  records.erase(out, records.end());
}

FileStamps::FileStamps(std::size_t count, std::size_t path_bytes) {
  entries_.reserve(count);
  paths_.reserve(path_bytes);
}

FileStamps::FileStamps(const FileRecords& records) {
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
  entries_.push_back({.size = size, .mtime_ns = *mtime_ns, .path_end = paths_.size()});
}

FileStamps::Stamp FileStamps::operator[](std::size_t index) const {
  const std::size_t start = index == 0 ? 0 : entries_[index - 1].path_end;
  const Entry& entry = entries_[index];
  return {.path = std::string_view(paths_).substr(start, entry.path_end - start),
          .size = entry.size,
          .mtime_ns = entry.mtime_ns};
}

const FileRecord* find_record(const FileRecords& records, std::string_view path) {
  auto it = std::lower_bound(records.begin(), records.end(), path,
                             [](const auto& record, std::string_view key) { return record.first < key; });
  if (it == records.end() || it->first != path) return nullptr;
  return &it->second;
}

}  // namespace morvane::updater
