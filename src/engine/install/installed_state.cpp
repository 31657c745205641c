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

const FileRecord* find_record(const FileRecords& records, std::string_view path) {
  auto it = std::lower_bound(records.begin(), records.end(), path,
                             [](const auto& record, std::string_view key) { return record.first < key; });
  if (it == records.end() || it->first != path) return nullptr;
  return &it->second;
}

}  // namespace morvane::updater
