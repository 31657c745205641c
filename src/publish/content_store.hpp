#pragma once
// The release site's content files, stored by digest: a file's bytes live
// at content/<first two digits>/<digest>, so a file left unchanged between
// releases, or repeated within one, is stored and uploaded once. A stored
// file is never rewritten in place; old releases keep working while new
// ones are published beside them.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "foundation/error.hpp"
#include "platform/file_ops.hpp"

namespace morvane::publish {

class ContentStore {
 public:
  /// `site_files` are confined to the site, `sources` to the game folder.
  ContentStore(std::filesystem::path site_dir, platform::FileOps& site_files, platform::FileOps& sources)
      : site_dir_(std::move(site_dir)), site_files_(site_files), sources_(sources) {}

  /// Where the bytes of a digest are served from, relative to the site's
  /// root: "content/ab/ab…".
  static std::string relative_url(std::string_view sha256);

  std::filesystem::path path_of(std::string_view sha256) const;

  /// Makes sure the store holds `source`, whose bytes were hashed to
  /// `sha256` and are `size` long. A stored file of that size is taken as
  /// is (nothing but this function writes there). Otherwise the source is
  /// copied beside its final name, flushed to disk, hashed again, and only
  /// then renamed into place, so a reader never sees a partial or wrong
  /// file: a source that changed since it was hashed is an error naming
  /// `display_path`. Answers whether the bytes were added. Blocking; safe
  /// to call from several threads at once.
  Result<bool> store(const std::filesystem::path& source, std::string_view sha256, std::uint64_t size,
                     std::string_view display_path) const;

 private:
  std::filesystem::path site_dir_;
  platform::FileOps& site_files_;
  platform::FileOps& sources_;
};

}  // namespace morvane::publish
