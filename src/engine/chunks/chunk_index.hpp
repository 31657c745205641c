#pragma once
// The chunk index of one file: its chunks in order, each named by its
// SHA-256 and found as a zstd frame at a place in a pack file. Published
// once per file content (named by the file's SHA-256) and shared by every
// release that holds that content.
//
// The index comes from the server and is not signed: only the manifest's
// digest of the whole file is. Reading one bounds every count and offset
// by the index's own length and the file's size from the manifest before
// anything is allocated; a chunk is checked against its name before use and
// the file against its digest after assembly, so a hostile index can waste
// bandwidth, never put a wrong byte in the game.
//
// Layout, little-endian throughout:
//   "MVCHIDX1"                      8 bytes
//   file size                       u64
//   chunk count, pack count         u32, u32
//   pack names                      32 bytes (SHA-256) each
//   chunks                          52 bytes each: SHA-256, length u32,
//                                   pack u32, offset u64, stored length u32

#include <array>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace morvane::chunks {

using Digest = std::array<std::uint8_t, 32>;

struct ChunkEntry {
  Digest sha256{};             ///< of the chunk's bytes
  std::uint32_t length = 0;    ///< of the chunk's bytes
  std::uint32_t pack = 0;      ///< which of the index's packs holds it
  std::uint64_t offset = 0;    ///< where its zstd frame starts in the pack
  std::uint32_t stored = 0;    ///< the frame's length

  friend bool operator==(const ChunkEntry&, const ChunkEntry&) = default;
};

struct ChunkIndex {
  std::uint64_t file_size = 0;
  std::vector<Digest> packs;  ///< each pack file's SHA-256, its name
  std::vector<ChunkEntry> chunks;

  friend bool operator==(const ChunkIndex&, const ChunkIndex&) = default;
};

/// The most a zstd frame of `length` bytes may take: more is refused
/// (zstd's own bound, with room to spare).
std::uint64_t max_stored_length(std::uint64_t length);

std::string encode_chunk_index(const ChunkIndex& index);

/// Reads an index for a file of `file_size` bytes (the manifest's). The
/// error says what was wrong, for the log.
std::expected<ChunkIndex, std::string> decode_chunk_index(std::string_view bytes, std::uint64_t file_size);

/// Digests as text and back: 64 lower-case hexadecimal digits.
std::string digest_hex(const Digest& digest);
std::expected<Digest, std::string> digest_from_hex(std::string_view hex);

}  // namespace morvane::chunks
