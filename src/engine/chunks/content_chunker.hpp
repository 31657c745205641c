#pragma once
// Content-defined chunking: where a file is cut into chunks depends only on
// the bytes around each cut, so an edit moves the cuts near it and no
// others. A release's publisher and every launcher cut the same bytes at
// the same places: the gear table and the limits below are part of the
// release format and never change.
//
// The cut rule is FastCDC's with normalised chunking: a rolling gear hash
// over the bytes, cut where its top bits are zero, with a stricter mask
// before the average length and a looser one after it, which narrows the
// spread of chunk lengths around the average.

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace morvane::chunks {

inline constexpr std::size_t kMinChunk = 16 * 1024;
inline constexpr std::size_t kAverageChunk = 64 * 1024;
inline constexpr std::size_t kMaxChunk = 256 * 1024;

/// The length of the chunk that starts at the start of `window`. The
/// window holds the next kMaxChunk bytes of the file, or all that is left
/// of it: a shorter window is the file's end, and a chunk never passes it.
std::size_t chunk_length(std::span<const std::uint8_t> window);

/// Where each chunk of `data` ends, in order (the last one is its size);
/// empty for empty data.
std::vector<std::size_t> chunk_ends(std::span<const std::uint8_t> data);

}  // namespace morvane::chunks
