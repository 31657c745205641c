#pragma once
// What the launcher installed, as it records it inside the install folder
// itself (.launcher/installed.json): the records of one installation.
// Reading and migrating the record: installed_state_reader.hpp; its text:
// installed_state_writer.hpp; recording an installation:
// installed_state_recorder.hpp.

#include <algorithm>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/release/launch_spec.hpp"

namespace morvane::updater {

/// The version of installed.json this launcher writes.
inline constexpr std::uint32_t kStateVersion = 2;

struct FileRecord {
  std::uint64_t size = 0;
  std::string sha256;
  /// Last-write time in nanoseconds since the Unix epoch; absent when not
  /// available (a record without it is never trusted on size and time).
  std::optional<std::uint64_t> mtime;

  friend bool operator==(const FileRecord&, const FileRecord&) = default;
};

/// Records keyed by manifest path, sorted by path in byte order, paths
/// unique. A flat sorted table: a state holds one record per game file
/// (hundreds of thousands for a large game) and is read whole.
using FileRecords = std::vector<std::pair<std::string, FileRecord>>;

/// The record of one path, or nullptr.
const FileRecord* find_record(const FileRecords& records, std::string_view path);

/// What the quick check compares of each recorded file: its path, size and
/// last-write time, without its digest. A fraction of the records' memory:
/// the paths lie back to back in one text, each stamp a few numbers.
class FileStamps {
 public:
  struct Stamp {
    std::string_view path;
    std::uint64_t size;
    std::uint64_t mtime_ns;
  };

  FileStamps() = default;
  /// Room for `count` stamps whose paths take `path_bytes` in all.
  FileStamps(std::size_t count, std::size_t path_bytes);
  /// The stamps of `records`, in their order.
  explicit FileStamps(const FileRecords& records);

  /// A file without a recorded time has no stamp to compare: it is only
  /// counted, and the quick check fails on it.
  void add(std::string_view path, std::uint64_t size, std::optional<std::uint64_t> mtime_ns);

  std::size_t size() const { return entries_.size(); }
  Stamp operator[](std::size_t index) const;
  /// Whether some recorded file had no last-write time.
  bool any_untimed() const { return untimed_ > 0; }

 private:
  struct Entry {
    std::uint64_t size;
    std::uint64_t mtime_ns;
    std::size_t path_end;  // in paths_; the path starts where the previous one ends
  };
  std::string paths_;
  std::vector<Entry> entries_;
  std::size_t untimed_ = 0;
};

/// The highest sequence of a signed release pointer accepted, per channel:
/// a lower one offered later on that channel is an older release replayed,
/// while a move to another channel starts from that channel's own count.
using ReleaseSequences = std::map<std::string, std::uint64_t, std::less<>>;

/// Sorts `records` by the path `path_of` gives each, in byte order; of
/// records with the same path the one that came last wins.
template <class Record, class PathOf>
void sort_by_path(std::vector<Record>& records, PathOf path_of) {
  const auto less = [&](const Record& a, const Record& b) {
    return std::string_view(path_of(a)) < std::string_view(path_of(b));  // compares as unsigned bytes
  };
  const auto same = [&](const Record& a, const Record& b) {
    return std::string_view(path_of(a)) == std::string_view(path_of(b));
  };
  if (std::is_sorted(records.begin(), records.end(), less) &&
      std::adjacent_find(records.begin(), records.end(), same) == records.end()) {
    return;
  }
  std::stable_sort(records.begin(), records.end(), less);
  auto out = records.begin();
  for (auto run = records.begin(); run != records.end();) {
    auto next = std::find_if(run + 1, records.end(), [&](const Record& r) { return !same(r, *run); });
    if (out != next - 1) *out = std::move(*(next - 1));
    ++out;
    run = next;
  }
  records.erase(out, records.end());
}

/// Brings records into the order FileRecords promises (see sort_by_path).
void sort_records(FileRecords& records);

struct InstalledState {
  std::uint32_t state_version = kStateVersion;
  std::string manifest_id;
  std::string game_version;
  std::string channel;
  std::uint64_t installed_at = 0;  ///< seconds since the Unix epoch
  std::optional<LaunchSpec> launch;
  FileRecords files;
  /// What this installation accepted of signed release pointers.
  ReleaseSequences release_sequences;

  friend bool operator==(const InstalledState&, const InstalledState&) = default;
};

}  // namespace morvane::updater
