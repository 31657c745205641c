/*
 * Cuts large files into chunks, stores the compressed frames of chunks not stored before in one
 * new pack, and writes for each file an index of where its chunks lie. A call to add first gathers
 * the places of chunks from older indexes, then cuts the sources and looks each chunk up in that
 * same table, adding the places of new ones as it goes. The pack gets its name only when complete,
 * so the indexes wait in memory as pending entries until then. The order of pack first, indexes
 * second must stay, for an index refers to packs by digest.
 */
#include "publish/chunk_store.hpp"

#include <fmt/core.h>
#include <zstd.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <optional>
#include <span>
#include <unordered_map>
#include <unordered_set>

#include "engine/chunks/chunk_index.hpp"
#include "engine/chunks/content_chunker.hpp"
#include "engine/plan/verifier.hpp"
#include "foundation/sha256.hpp"
#include "foundation/unicode.hpp"
#include "publish/document_file.hpp"

namespace morvane::publish {

namespace {

namespace fs = std::filesystem;
using chunks::Digest;

/// zstd's level for the chunks a release adds.
constexpr int kCompressionLevel = 9;

// A digest is already evenly spread, so its first bytes serve as the hash. They are copied out
// with memcpy because the digest's bytes need not be aligned for a size_t.
struct DigestHash {
  std::size_t operator()(const Digest& digest) const noexcept {
    std::size_t hash;
    std::memcpy(&hash, digest.data(), sizeof hash);
    return hash;
  }
};

Digest digest_of(std::span<const std::uint8_t> bytes) {
  util::Sha256 hash;
  hash.update(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
  return chunks::digest_from_hex(hash.hex()).value_or(Digest{});
}

/// Where a chunk's frame is: in a published pack, or in the one this call
/// writes (whose name is known only once it is complete).
struct Place {
  std::optional<Digest> pack;  ///< absent: the new pack
  // Position of the frame's first byte in the pack; `stored` is the frame's compressed size,
  // `length` the chunk's size before compression.
  std::uint64_t offset = 0;
  std::uint32_t stored = 0;
  std::uint32_t length = 0;
};

// An index still to be written, with its chunks in file order. A chunk that occurs twice in the
// file is listed twice, both times with the same place.
struct PendingIndex {
  std::string sha256;
  std::uint64_t size = 0;
  std::vector<std::pair<Digest, Place>> chunks;
};

struct CompressionContext {
  void operator()(ZSTD_CCtx* context) const noexcept { ZSTD_freeCCtx(context); }
};

}  // namespace

std::string ChunkStore::index_url(std::string_view file_sha256) {
  return fmt::format("{}index/{}/{}", kChunkStoreFolder, file_sha256.substr(0, 2), file_sha256);
}

std::string ChunkStore::pack_url(std::string_view pack_sha256) {
  return fmt::format("{}pack/{}/{}", kChunkStoreFolder, pack_sha256.substr(0, 2), pack_sha256);
}

Result<ChunkReport> ChunkStore::add(const std::vector<ChunkedFile>& files, const std::vector<ChunkedFile>& known) const {
  ChunkReport report;
  std::unordered_map<Digest, Place, DigestHash> places;
  // What earlier releases stored. An index that cannot be read only means
  // its chunks are stored again.
  for (const ChunkedFile& file : known) {
    // The digest becomes part of a path, so text that is not a hex digest is skipped before the
    // path is built. Files below the limit get no index, so there is none to look for.
    if (file.size < kChunkedFileSize || !util::is_hex_digest(file.sha256)) continue;
    const auto bytes = site_files_.read_file(path_of(index_url(file.sha256)));
    if (!bytes) continue;
    const auto index = chunks::decode_chunk_index(*bytes, file.size);
    if (!index) continue;
    for (const auto& chunk : index->chunks) {
      // The first place found for a chunk stays when later indexes hold it too. The index names a
      // pack by its position in its own table, which is resolved to the digest here.
      places.try_emplace(chunk.sha256, Place{.pack = index->packs[chunk.pack],
                                             .offset = chunk.offset,
                                             .stored = chunk.stored,
                                             .length = chunk.length});
    }
  }

  const std::unique_ptr<ZSTD_CCtx, CompressionContext> compressor(ZSTD_createCCtx());
  if (!compressor) return std::unexpected(LauncherError::other("could not start compressing"));
  const fs::path pack_folder = site_dir_ / kChunkStoreFolder / "pack";
  const fs::path temporary_pack = pack_folder / (".new-" + unique_tag());
  std::optional<platform::WritableFile> pack;
  std::uint64_t pack_size = 0;
  // A failure leaves no pack behind, only what was published before.
  auto fail = [&](LauncherError error) -> Result<ChunkReport> {
    // Closed before it is removed, since some systems refuse to delete an open file. When no pack
    // was opened yet the removal finds nothing, and its result is ignored.
    pack.reset();
    (void)site_files_.remove_file(temporary_pack);
    return std::unexpected(std::move(error));
  };

  std::vector<PendingIndex> pending;
  std::unordered_set<std::string> seen;
  // Twice the maximum chunk, so a read, made only while fewer than kMaxChunk bytes are held, has
  // room for more than kMaxChunk. A read into no room would return 0 and pass for the end of the
  // file.
  std::vector<std::uint8_t> window(2 * chunks::kMaxChunk);
  // Sized for zstd's worst case, as data that does not compress gives a frame larger than the
  // chunk.
  std::vector<char> frame(ZSTD_compressBound(chunks::kMaxChunk));
  for (const ChunkedFile& file : files) {
    if (file.size < kChunkedFileSize || !seen.insert(file.sha256).second) continue;
    const fs::path index_path = path_of(index_url(file.sha256));
    // An index is named by the content it describes, so one that exists needs no second look.
    if (site_files_.file_metadata(index_path)) continue;

    auto in = sources_.open_for_reading(file.source);
    if (!in) return fail(file_error(file.source, in.error()));
    PendingIndex index{.sha256 = file.sha256, .size = file.size, .chunks = {}};
    util::Sha256 whole;
    std::size_t filled = 0;
    bool at_end = false;
    std::uint64_t total = 0;
    for (;;) {
      // The window holds the next maximum chunk, or the rest of the file.
      while (!at_end && filled < chunks::kMaxChunk) {
        const auto got = in->read(std::as_writable_bytes(std::span(window).subspan(filled)));
        if (!got) return fail(file_error(file.source, got.error()));
        if (*got == 0) at_end = true;
        filled += *got;
      }
      if (filled == 0) break;
      // Cut only once the window is filled, so that short reads do not move the chunk boundaries:
      // the same bytes must give the same chunks for a later release to find them again.
      const std::size_t length = chunks::chunk_length(std::span(window.data(), filled));
      const std::span<const std::uint8_t> bytes(window.data(), length);
      whole.update(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
      total += length;
      const Digest name = digest_of(bytes);
      auto place = places.find(name);
      if (place == places.end()) {
        // The pack is opened at the first new chunk, so a call that finds every chunk stored
        // creates no pack file.
        if (!pack) {
          if (auto made = site_files_.create_directories(pack_folder); !made) {
            return fail(file_error(pack_folder, made.error()));
          }
          auto opened = site_files_.open_for_writing(temporary_pack, platform::WritableFile::Mode::Truncate);
          if (!opened) return fail(file_error(temporary_pack, opened.error()));
          pack.emplace(std::move(*opened));
        }
        const std::size_t stored =
            ZSTD_compressCCtx(compressor.get(), frame.data(), frame.size(), bytes.data(), bytes.size(), kCompressionLevel);
        if (ZSTD_isError(stored)) return fail(LauncherError::other("compression failed"));
        if (auto written = pack->write(std::string_view(frame.data(), stored)); !written) {
          return fail(file_error(temporary_pack, written.error()));
        }
        // The offset is the pack's size before this frame: with frames of 1000 and 700 bytes, the
        // first lies at 0, the second at 1000, and the size ends at 1700.
        place = places
                    .emplace(name, Place{.pack = std::nullopt,
                                         .offset = pack_size,
                                         .stored = static_cast<std::uint32_t>(stored),
                                         .length = static_cast<std::uint32_t>(length)})
                    .first;
        pack_size += stored;
        ++report.new_chunks;
        report.new_chunk_bytes += length;
      }
      index.chunks.emplace_back(name, place->second);
      // The rest moves to the front, and the ranges may overlap, hence memmove: with 300 bytes
      // held and a chunk of 100, 200 bytes move and `filled` becomes 200.
      std::memmove(window.data(), window.data() + length, filled - length);
      filled -= length;
    }
    // Checks the very bytes that were chunked, not a second reading of the source. No index has
    // been written yet, so a mismatch here drops the whole call's work.
    if (total != file.size || !util::equals_ignore_ascii_case(whole.hex(), file.sha256)) {
      return fail(LauncherError::other(fmt::format("{} changed while it was published", file.display_path)));
    }
    pending.push_back(std::move(index));
  }

  // The pack is in place, flushed, before any index names it.
  std::optional<Digest> new_pack;
  if (pack) {
    auto synced = pack->sync_to_disk();
    // Closed whether or not the flush succeeded, before the file is read back, renamed or removed.
    pack.reset();
    if (!synced) return fail(file_error(temporary_pack, synced.error()));
    const std::atomic<bool> never_cancelled{false};
    const auto digest = updater::hash_file(site_files_, temporary_pack, never_cancelled);
    if (!digest) return fail(digest.error());
    new_pack = chunks::digest_from_hex(*digest).value_or(Digest{});
    const fs::path target = path_of(pack_url(*digest));
    if (auto made = site_files_.create_directories(target.parent_path()); !made) {
      return fail(file_error(target.parent_path(), made.error()));
    }
    if (auto moved = site_files_.rename_replace(temporary_pack, target); !moved) {
      return fail(file_error(target, moved.error()));
    }
    report.pack_bytes = pack_size;
  }

  // Errors from here on return directly instead of through `fail`: the temporary pack has been
  // renamed away, and the pack and the indexes already written stay.
  for (const PendingIndex& entry : pending) {
    chunks::ChunkIndex index;
    index.file_size = entry.size;
    for (const auto& [name, place] : entry.chunks) {
      // A place without a pack exists only if a frame was written in this call, so `new_pack` is
      // set whenever it is read here.
      const Digest pack_name = place.pack ? *place.pack : *new_pack;
      // The table lists each pack once, in order of first use: chunks from packs A, B, A give the
      // table A, B and the positions 0, 1, 0.
      auto known_pack = std::ranges::find(index.packs, pack_name);
      if (known_pack == index.packs.end()) known_pack = index.packs.insert(index.packs.end(), pack_name);
      index.chunks.push_back({.sha256 = name,
                              .length = place.length,
                              .pack = static_cast<std::uint32_t>(known_pack - index.packs.begin()),
                              .offset = place.offset,
                              .stored = place.stored});
    }
    const std::string bytes = chunks::encode_chunk_index(index);
    const fs::path target = path_of(index_url(entry.sha256));
    if (auto made = site_files_.create_directories(target.parent_path()); !made) {
      return std::unexpected(file_error(target.parent_path(), made.error()));
    }
    if (auto written = replace_document(site_files_, target, bytes, unique_tag()); !written) {
      return std::unexpected(written.error());
    }
    ++report.indexed_files;
    report.index_bytes += bytes.size();
  }
  return report;
}

}  // namespace morvane::publish
