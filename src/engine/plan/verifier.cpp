#include "engine/plan/verifier.hpp"

#include <string_view>

#include <array>
#include <cstddef>
#include <memory>
#include <span>

#include "foundation/sha256.hpp"
#include "foundation/unicode.hpp"
#include "foundation/utf8.hpp"
#include "platform/file_ops.hpp"
#include "platform/path_text.hpp"

namespace morvane::updater {

namespace {

constexpr std::size_t kChunkSize = std::size_t{1024} * 1024;

bool is_refused_char(char c) noexcept {
  const auto byte = static_cast<unsigned char>(c);
  if (byte < 0x20 || byte == 0x7f) return true;
  switch (c) {
    case '"':
    case '*':
    case '<':
    case '>':
    case '?':
    case '|':
      return true;
    default:
      return false;
  }
}

char ascii_upper(char c) noexcept { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

/// Windows resolves these names, with any extension, to devices rather
/// than files.
bool is_reserved_device_name(std::string_view segment) noexcept {
  const std::string_view stem = segment.substr(0, segment.find('.'));
  if (stem.size() == 3) {
    for (std::string_view name : {"CON", "PRN", "AUX", "NUL"}) {
      if (ascii_upper(stem[0]) == name[0] && ascii_upper(stem[1]) == name[1] && ascii_upper(stem[2]) == name[2]) {
        return true;
      }
    }
    return false;
  }
  if (stem.size() == 4 && stem[3] >= '1' && stem[3] <= '9') {
    for (std::string_view name : {"COM", "LPT"}) {
      if (ascii_upper(stem[0]) == name[0] && ascii_upper(stem[1]) == name[1] && ascii_upper(stem[2]) == name[2]) {
        return true;
      }
    }
  }
  return false;
}

bool is_safe_segment(std::string_view segment) noexcept {
  if (segment.empty() || segment == "." || segment == "..") return false;
  for (char c : segment) {
    if (is_refused_char(c)) return false;
  }
  if (segment.back() == ' ' || segment.back() == '.') return false;
  return !is_reserved_device_name(segment);
}

/// One read buffer per thread, reused from file to file: a repair hashes
/// thousands of files on the same few pool threads.
std::span<std::byte> chunk_buffer() {
  thread_local std::unique_ptr<std::byte[]> buffer;
  if (!buffer) buffer = std::make_unique_for_overwrite<std::byte[]>(kChunkSize);
  return {buffer.get(), kChunkSize};
}

/// The first segment names the launcher's own folder.
bool is_state_folder(std::string_view segment) {
  // Lower-casing never makes a "." of anything else, so only segments
  // starting with one need the full mapping.
  return segment.starts_with('.') && util::lowercase(segment) == kStateFolderName;
}

}  // namespace

bool is_safe_manifest_path(std::string_view manifest_path) noexcept {
  // Text that is not UTF-8 cannot name a file portably (Windows converts
  // the segments to UTF-16).
  if (manifest_path.empty() || manifest_path.front() == '/' || !util::is_valid_utf8(manifest_path)) return false;
  if (manifest_path.find_first_of("\\:") != std::string_view::npos) return false;

  if (is_state_folder(manifest_path.substr(0, manifest_path.find('/')))) return false;

  std::size_t start = 0;
  for (;;) {
    const std::size_t end = manifest_path.find('/', start);
    if (!is_safe_segment(manifest_path.substr(start, end - start))) return false;
    if (end == std::string_view::npos) return true;
    start = end + 1;
  }
}

Result<std::filesystem::path> safe_relative_path(std::string_view manifest_path) {
  if (!is_safe_manifest_path(manifest_path)) {
    return std::unexpected(LauncherError::invalid_path(std::string(manifest_path)));
  }
  // Built in one piece: appending segment by segment re-parses the path
  // at every step, which shows on a manifest of many thousand files.
  std::filesystem::path result = platform::path_from_utf8(manifest_path);
  result.make_preferred();
  return result;
}

Result<CheckedPath> check_manifest_path(std::string manifest_path) {
  auto relative = safe_relative_path(manifest_path);
  if (!relative) return std::unexpected(std::move(relative.error()));
  return CheckedPath{.path = std::move(manifest_path), .relative_path = std::move(*relative)};
}

Result<std::string> hash_file(platform::FileOps& files, const std::filesystem::path& path,
                              const std::atomic<bool>& cancel, const std::atomic<bool>* stop) {
  auto stopped = [&] { return cancel.load() || (stop != nullptr && stop->load()); };
  auto file = files.open_for_reading(path);
  if (!file) return std::unexpected(LauncherError::from_file_error(file.error()));

  util::Sha256 hash;
  if (!hash.ok()) return std::unexpected(LauncherError::other("SHA-256 is not available"));

  const std::span<std::byte> buffer = chunk_buffer();
  if (stopped()) return std::unexpected(LauncherError::cancelled());
  for (;;) {
    auto count = file->read(buffer);
    if (!count) return std::unexpected(LauncherError::from_file_error(count.error()));
    if (*count == 0) break;
    hash.update(std::string_view(reinterpret_cast<const char*>(buffer.data()), *count));
    if (stopped()) return std::unexpected(LauncherError::cancelled());
  }

  std::string digest = hash.hex();
  if (digest.empty()) return std::unexpected(LauncherError::other("SHA-256 computation failed"));
  return digest;
}

std::string sha256_hex(std::string_view bytes) {
  // Only a broken crypto library fails; its empty text matches no digest.
  util::Sha256 hash;
  hash.update(bytes);
  return hash.hex();
}

}  // namespace morvane::updater
