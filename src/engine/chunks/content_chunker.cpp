#include "engine/chunks/content_chunker.hpp"

#include <algorithm>
#include <array>

namespace morvane::chunks {

namespace {

/// 256 fixed pseudo-random words (SplitMix64 from a fixed seed): any
/// change here re-cuts every file ever published.
constexpr std::array<std::uint64_t, 256> make_gear() {
  std::array<std::uint64_t, 256> gear{};
  std::uint64_t state = 0x6d6f7276616e6531ULL;
  for (auto& word : gear) {
    state += 0x9e3779b97f4a7c15ULL;
    std::uint64_t z = state;
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
    word = z ^ (z >> 31);
  }
  return gear;
}
constexpr std::array<std::uint64_t, 256> kGear = make_gear();

/// The top `bits` bits of a word: with the hash shifted left once per
/// byte, they depend on the last 64 bytes rather than the last few.
constexpr std::uint64_t top_bits(unsigned bits) { return ~std::uint64_t{0} << (64 - bits); }
// An average of 64 KiB is 16 bits; two bits more before it, two fewer after.
constexpr std::uint64_t kStrictMask = top_bits(18);
constexpr std::uint64_t kLooseMask = top_bits(14);

}  // namespace

std::size_t chunk_length(std::span<const std::uint8_t> window) {
  const std::size_t size = std::min(window.size(), kMaxChunk);
  if (size <= kMinChunk) return size;
  const std::size_t normal = std::min(size, kAverageChunk);
  std::uint64_t hash = 0;
  std::size_t i = kMinChunk;
  for (; i < normal; ++i) {
    hash = (hash << 1) + kGear[window[i]];
    if ((hash & kStrictMask) == 0) return i + 1;
  }
  for (; i < size; ++i) {
    hash = (hash << 1) + kGear[window[i]];
    if ((hash & kLooseMask) == 0) return i + 1;
  }
  return size;
}

std::vector<std::size_t> chunk_ends(std::span<const std::uint8_t> data) {
  std::vector<std::size_t> ends;
  std::size_t start = 0;
  while (start < data.size()) {
    start += chunk_length(data.subspan(start));
    ends.push_back(start);
  }
  return ends;
}

}  // namespace morvane::chunks
