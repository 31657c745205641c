// Content-defined chunks and the chunk index: cuts that survive edits, and
// an index read that refuses anything a hostile server could send.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <random>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine/chunks/chunk_index.hpp"
#include "engine/chunks/content_chunker.hpp"

namespace morvane::chunks {
namespace {

// Fills `size` bytes from a seeded generator, one draw per byte with the low eight bits kept. The
// C++ standard fixes the output of mt19937_64, so a seed gives the same bytes on every platform.
// The exact cut positions expected further down depend on that: changing the generator, the seed
// or the narrowing changes them.
std::vector<std::uint8_t> random_bytes(std::size_t size, std::uint64_t seed) {
  std::mt19937_64 random(seed);
  std::vector<std::uint8_t> bytes(size);
  for (auto& byte : bytes) byte = static_cast<std::uint8_t>(random());
  return bytes;
}

/// The chunks of `data`, each as its bytes' hash.
std::vector<std::size_t> chunk_hashes(const std::vector<std::uint8_t>& data) {
  // chunk_ends gives exclusive end offsets in ascending order, so each chunk runs from the
  // previous end to its own. The hashes are compared within one run only, since std::hash need not
  // give the same values in another program.
  std::vector<std::size_t> hashes;
  std::size_t start = 0;
  for (const std::size_t end : chunk_ends(data)) {
    hashes.push_back(std::hash<std::string_view>{}(
        std::string_view(reinterpret_cast<const char*>(data.data()) + start, end - start)));
    start = end;
  }
  return hashes;
}

TEST(ContentChunker, CutsWithinTheLimitsAtPlacesThatNeverChange) {
  const auto data = random_bytes(8 * 1024 * 1024, 7);
  const auto ends = chunk_ends(data);
  ASSERT_FALSE(ends.empty());
  // The last end must be the data's size, or the tail of a file would belong to no chunk.
  EXPECT_EQ(ends.back(), data.size());
  std::size_t start = 0;
  for (std::size_t i = 0; i < ends.size(); ++i) {
    const std::size_t length = ends[i] - start;
    EXPECT_LE(length, kMaxChunk);
    // The last chunk is whatever remains, so it alone may be shorter than the minimum.
    if (i + 1 < ends.size()) {
      EXPECT_GE(length, kMinChunk);
    }
    start = ends[i];
  }
  // For 8 MiB these bounds allow 86 to 170 chunks. They catch a cut condition that fires too often
  // or too rarely while still respecting the limits on each chunk.
  const double average = static_cast<double>(data.size()) / static_cast<double>(ends.size());
  EXPECT_GT(average, 48 * 1024.0);
  EXPECT_LT(average, 96 * 1024.0);
  // Published releases and launchers must cut alike for ever.
  const std::vector<std::size_t> first(ends.begin(), ends.begin() + 4);
  // Ends, not lengths: the first four chunks are 89,664, 88,046, 67,940 and 72,586 bytes long. A
  // failure here means that the same content is now cut elsewhere, so its chunks no longer match
  // those cut before.
  EXPECT_EQ(first, (std::vector<std::size_t>{89664, 177710, 245650, 318236}));

  // Empty data has no chunks at all, not one chunk of length zero.
  EXPECT_TRUE(chunk_ends({}).empty());
  const std::vector<std::uint8_t> tiny(100, 1);
  EXPECT_EQ(chunk_ends(tiny), std::vector<std::size_t>{100});
  // Bytes that never cut (all alike) are cut at the maximum.
  const std::vector<std::uint8_t> flat(3 * kMaxChunk + 5, 0);
  // The five bytes left after three full chunks become a chunk of their own.
  EXPECT_EQ(chunk_ends(flat), (std::vector<std::size_t>{kMaxChunk, 2 * kMaxChunk, 3 * kMaxChunk, 3 * kMaxChunk + 5}));
}

// Hashes the chunks before and after an edit and counts those that the original did not have. Cuts
// follow the content, so they fall back into step soon after the edit; cuts at fixed offsets would
// change every chunk behind an insertion.
TEST(ContentChunker, AnEditChangesOnlyTheChunksAroundIt) {
  const auto original = random_bytes(4 * 1024 * 1024, 11);
  const auto before = chunk_hashes(original);
  const std::set<std::size_t> known(before.begin(), before.end());
  const auto insert = random_bytes(100, 12);
  // `edit` works on its own copy of the original, so the cases do not build on each other.
  // `most_new` is an upper limit: an edit may well produce fewer new chunks.
  struct Case {
    const char* name;
    std::function<std::vector<std::uint8_t>()> edit;
    std::size_t most_new;
  };
  const Case cases[] = {
      {"one byte changed", [&] { auto d = original; d[2'000'000] ^= 0x5A; return d; }, 2},
      {"100 bytes inserted", [&] {
         auto d = original;
         d.insert(d.begin() + 1'500'000, insert.begin(), insert.end());
         return d;
       }, 2},
      {"5,000 bytes deleted", [&] {
         auto d = original;
         d.erase(d.begin() + 3'000'000, d.begin() + 3'005'000);
         return d;
       }, 2},
      {"300 KiB moved to the end", [&] {
         auto d = original;
         // The block has to be copied out before the erase, which shifts the later bytes into its
         // place. The size stays 4 MiB. New chunks can appear where the gap closes, where the old
         // end meets the block, and at the new end, hence the higher limit of 5.
         std::vector<std::uint8_t> block(d.begin() + 1'000'000, d.begin() + 1'000'000 + 300 * 1024);
         d.erase(d.begin() + 1'000'000, d.begin() + 1'000'000 + 300 * 1024);
         d.insert(d.end(), block.begin(), block.end());
         return d;
       }, 5},
      {"prefixed with a header", [&] {
         auto d = original;
         // Every original byte moves by 100, yet only the first chunk may be new: the first cut
         // must still fall at the same content.
         d.insert(d.begin(), insert.begin(), insert.end());
         return d;
       }, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto after = chunk_hashes(c.edit());
    // Counts chunks of the edited data that are missing from the original. Chunks that merely
    // disappeared do not count.
    const auto fresh = std::count_if(after.begin(), after.end(), [&](std::size_t h) { return !known.contains(h); });
    EXPECT_LE(static_cast<std::size_t>(fresh), c.most_new) << "of " << after.size();
  }
}

// A small valid index that the refusal cases damage one field at a time, so its numbers matter:
// the lengths add up to the file size (50,000 + 20,000), and the pack numbers 0 and 1 are
// positions in `packs`. The second chunk is stored in more bytes than its length, 20,100 for
// 20,000, which a reader must accept.
ChunkIndex sample_index() {
  ChunkIndex index;
  index.file_size = 70'000;
  index.packs = {Digest{1}, Digest{2}};
  index.chunks = {{.sha256 = Digest{3}, .length = 50'000, .pack = 0, .offset = 0, .stored = 20'000},
                  {.sha256 = Digest{4}, .length = 20'000, .pack = 1, .offset = 9'000, .stored = 20'100}};
  return index;
}

TEST(ChunkIndex, ReadsBackWhatWasWritten) {
  const ChunkIndex index = sample_index();
  const std::string bytes = encode_chunk_index(index);
  // A 24-byte header, 32 bytes per pack digest and 52 per chunk, here 192 in all. The 52 are a
  // 32-byte digest, then length, pack, offset and stored size in 4, 4, 8 and 4 bytes.
  EXPECT_EQ(bytes.size(), 24u + 2 * 32 + 2 * 52);
  const auto read = decode_chunk_index(bytes, 70'000);
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ(*read, index);

  // An index without chunks is valid for a file of size zero, so the reader must not treat it as
  // damaged.
  const auto empty = decode_chunk_index(encode_chunk_index(ChunkIndex{}), 0);
  ASSERT_TRUE(empty) << empty.error();
  EXPECT_TRUE(empty->chunks.empty());
}

TEST(ChunkIndex, RefusesWhatNoPublisherWrites) {
  const std::string good = encode_chunk_index(sample_index());
  // Offsets into the encoding: the counts, then the first chunk's fields.
  constexpr std::size_t kChunkCount = 16, kPackCount = 20, kFirstChunk = 24 + 2 * 32;
  // Overwrites one field in a copy of the good encoding, lowest byte first: 49,999 is 0xC34F and
  // becomes 4F C3 00 00. `width` must match the field, or the bytes of its neighbour change too
  // and the case no longer tests what its name says.
  const auto patched = [&](std::size_t at, std::uint64_t value, std::size_t width) {
    std::string bytes = good;
    for (std::size_t i = 0; i < width; ++i) bytes[at + i] = static_cast<char>((value >> (8 * i)) & 0xFF);
    return bytes;
  };
  // `file_size` is the size the caller expects. The default fits the sample, so a case that leaves
  // it alone is wrong in its bytes only.
  struct Case {
    const char* name;
    std::string bytes;
    std::uint64_t file_size = 70'000;
  };
  // The values sit just past a limit where there is one: pack 2 when 0 and 1 exist, one byte over
  // kMaxChunk, and 49,999 + 20,000 = 69,999 for a file of 70,000. The huge count claims about 223
  // GB of chunk entries in a text of 192 bytes.
  const Case cases[] = {
      {"another format", "MVCHIDX2" + good.substr(8)},
      {"cut short", good.substr(0, good.size() - 1)},
      {"one byte more", good + "x"},
      {"for another size", good, 70'001},
      {"a huge chunk count", patched(kChunkCount, 0xFFFFFFFF, 4)},
      {"more packs than chunks", patched(kPackCount, 3, 4)},
      {"an empty chunk", patched(kFirstChunk + 32, 0, 4)},
      {"a chunk over the maximum", patched(kFirstChunk + 32, kMaxChunk + 1, 4)},
      {"a pack that is not listed", patched(kFirstChunk + 36, 2, 4)},
      {"an offset past any pack", patched(kFirstChunk + 40, std::uint64_t{1} << 63, 8)},
      {"a frame larger than its bytes could need", patched(kFirstChunk + 48, 60'000, 4)},
      {"chunks that do not cover the file", patched(kFirstChunk + 32, 49'999, 4)},
      {"nothing at all", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto read = decode_chunk_index(c.bytes, c.file_size);
    EXPECT_FALSE(read.has_value());
  }
}

TEST(ChunkIndex, DigestsAsTextRoundTrip) {
  // 64 digits for 32 bytes. The leading 00 shows that zeros are kept, and ff that high bytes
  // survive the round trip.
  const std::string hex = "00ff10ab" + std::string(56, 'c');
  const auto digest = digest_from_hex(hex);
  ASSERT_TRUE(digest);
  EXPECT_EQ(digest_hex(*digest), hex);
  // One digit short, then the right length with a character that is not a hex digit.
  EXPECT_FALSE(digest_from_hex(std::string(63, 'a')));
  EXPECT_FALSE(digest_from_hex(std::string(63, 'a') + "g"));
}

}  // namespace
}  // namespace morvane::chunks
