#pragma once
// The highest sequence of a signed launcher descriptor a program has
// accepted, kept in the application-data folder (one file per program), so
// that an older descriptor replayed later is recognised across starts.

#include <cstdint>
#include <filesystem>
#include <optional>

#include "launcher/config.hpp"
#include "platform/file_ops.hpp"

namespace morvane::selfupdate {

/// accepted-descriptor-{program name}.json in app_data_dir(); absent when
/// that folder is unknown.
std::optional<std::filesystem::path> accepted_descriptor_file(config::Program program);

/// The recorded sequence; absent when nothing was accepted yet, or the
/// record cannot be read (it is then as if nothing was).
std::optional<std::uint64_t> read_accepted_sequence(platform::FileOps& files, const std::filesystem::path& file);

/// Records `sequence` durably, replacing the file by a rename. A failure is
/// logged and otherwise ignored: the expiry still bounds a replay.
void record_accepted_sequence(platform::FileOps& files, const std::filesystem::path& file, std::uint64_t sequence);

}  // namespace morvane::selfupdate
