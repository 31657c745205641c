#pragma once
// The release site's chunks, beside its whole files, for launchers that
// update a file by fetching only the chunks they do not have:
//
//   chunks/index/ab/ab…   a file's chunk index, named by the file's SHA-256
//   chunks/pack/ab/ab…    a pack: the zstd frames of the chunks one release
//                         added, in the order of its files, named by its
//                         own SHA-256
//
// Like the content store, nothing there is ever rewritten: an index or
// pack stays valid for every release that names it. A release adds one
// pack at the most, and an index for each new content of at least
// kChunkedFileSize bytes; publishing the same tree again adds nothing.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/error.hpp"
#include "platform/file_ops.hpp"

namespace morvane::publish {

/// Smaller files are always fetched whole: one request either way.
inline constexpr std::uint64_t kChunkedFileSize = 256 * 1024;
/// The folder of the chunk store below the site's root, as the manifest
/// names it.
inline constexpr std::string_view kChunkStoreFolder = "chunks/";

struct ChunkedFile {
  std::filesystem::path source;
  std::string sha256;  ///< as hashed before
  std::uint64_t size = 0;
  std::string display_path;
};

struct ChunkReport {
  std::uint64_t indexed_files = 0;  ///< indexes added
  std::uint64_t new_chunks = 0;     ///< chunks added to this release's pack
  std::uint64_t new_chunk_bytes = 0;
  std::uint64_t pack_bytes = 0;     ///< the pack's size, compressed
  std::uint64_t index_bytes = 0;    ///< of the indexes added
};

class ChunkStore {
 public:
  /// `site_files` are confined to the site, `sources` to the game folder.
  ChunkStore(std::filesystem::path site_dir, platform::FileOps& site_files, platform::FileOps& sources)
      : site_dir_(std::move(site_dir)), site_files_(site_files), sources_(sources) {}

  /// Where an index and a pack are served from, relative to the site's root.
  static std::string index_url(std::string_view file_sha256);
  static std::string pack_url(std::string_view pack_sha256);

  /// Gives every file of at least kChunkedFileSize bytes without an index
  /// one, in the order given: chunks already in the indexes of `known`
  /// (files published before; only their digests and sizes count) or met earlier in this call are
  /// referred to where they are; the others go into one new pack, written
  /// and flushed before any index that names it. A source whose bytes no
  /// longer match its digest is an error naming it. Blocking.
  Result<ChunkReport> add(const std::vector<ChunkedFile>& files, const std::vector<ChunkedFile>& known) const;

 private:
  std::filesystem::path path_of(const std::string& relative_url) const { return site_dir_ / relative_url; }

  std::filesystem::path site_dir_;
  platform::FileOps& site_files_;
  platform::FileOps& sources_;
};

}  // namespace morvane::publish
