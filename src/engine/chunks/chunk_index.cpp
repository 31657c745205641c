/*
 * Turns a chunk index into bytes and back, and digests into hex text and back. Encoding writes the
 * fields as given, without checks; decoding does the checking, and in a fixed order. The magic and
 * header length come first, then the counts against the file size, then the exact total length,
 * and only then are the entries read. That order matters because the reader itself never checks
 * bounds.
 */
#include "engine/chunks/chunk_index.hpp"

#include <fmt/format.h>

#include <cstring>

#include "engine/chunks/content_chunker.hpp"

namespace morvane::chunks {

namespace {

constexpr std::string_view kMagic = "MVCHIDX1";
// Magic, file size, chunk count and pack count: 24 bytes. These sizes must match what the encoder
// writes field by field, since the decoder's length check rests on them.
constexpr std::size_t kHeader = 8 + 8 + 4 + 4;
constexpr std::size_t kPackEntry = 32;
constexpr std::size_t kChunkEntry = 32 + 4 + 4 + 8 + 4;

template <class T>
void put(std::string& out, T value) {
  // Shifting, rather than copying memory, gives little-endian output on any host: a 32-bit 0x0102
  // becomes 02 01 00 00.
  for (std::size_t i = 0; i < sizeof(T); ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

void put_digest(std::string& out, const Digest& digest) {
  out.append(reinterpret_cast<const char*>(digest.data()), digest.size());
}

/// Reads from a text whose length was checked beforehand.
class Reader {
 public:
  explicit Reader(std::string_view bytes) : bytes_(bytes) {}

  template <class T>
  T take() {
    T value = 0;
    for (std::size_t i = 0; i < sizeof(T); ++i) {
      // The byte goes through an unsigned type first; a char of 0x80 or more could otherwise be
      // sign-extended and set the higher bits of the value.
      value |= static_cast<T>(static_cast<T>(static_cast<std::uint8_t>(bytes_[at_ + i])) << (8 * i));
    }
    at_ += sizeof(T);
    return value;
  }

  Digest take_digest() {
    Digest digest;
    std::memcpy(digest.data(), bytes_.data() + at_, digest.size());
    at_ += digest.size();
    return digest;
  }

 private:
  std::string_view bytes_;
  std::size_t at_ = 0;
};

}  // namespace

// For a 65536-byte chunk this gives 65536 + 512 + 512 = 66560. The constant part leaves room for
// very short chunks, where the shift yields zero.
std::uint64_t max_stored_length(std::uint64_t length) { return length + (length >> 7) + 512; }

std::string encode_chunk_index(const ChunkIndex& index) {
  std::string out;
  out.reserve(kHeader + index.packs.size() * kPackEntry + index.chunks.size() * kChunkEntry);
  out.append(kMagic);
  put<std::uint64_t>(out, index.file_size);
  put<std::uint32_t>(out, static_cast<std::uint32_t>(index.chunks.size()));
  put<std::uint32_t>(out, static_cast<std::uint32_t>(index.packs.size()));
  for (const Digest& pack : index.packs) put_digest(out, pack);
  for (const ChunkEntry& chunk : index.chunks) {
    put_digest(out, chunk.sha256);
    put<std::uint32_t>(out, chunk.length);
    put<std::uint32_t>(out, chunk.pack);
    put<std::uint64_t>(out, chunk.offset);
    put<std::uint32_t>(out, chunk.stored);
  }
  return out;
}

std::expected<ChunkIndex, std::string> decode_chunk_index(std::string_view bytes, std::uint64_t file_size) {
  if (bytes.size() < kHeader || bytes.substr(0, kMagic.size()) != kMagic) {
    return std::unexpected("not a chunk index");
  }
  Reader header(bytes.substr(kMagic.size()));
  ChunkIndex index;
  index.file_size = header.take<std::uint64_t>();
  const auto chunk_count = header.take<std::uint32_t>();
  const auto pack_count = header.take<std::uint32_t>();
  if (index.file_size != file_size) {
    return std::unexpected(fmt::format("an index for {} bytes, not {}", index.file_size, file_size));
  }
  // Every chunk but the last holds at least the minimum: no honest index
  // has more, and none can make the reader allocate more.
  const std::uint64_t most_chunks = file_size / kMinChunk + 1;
  // A file of 100000 bytes may have at most 6 + 1 = 7 chunks. Packs may not outnumber chunks, so
  // an index without chunks has no packs either.
  if (chunk_count > most_chunks || pack_count > chunk_count || (chunk_count > 0 && pack_count == 0)) {
    return std::unexpected(fmt::format("{} chunks in {} packs for {} bytes", chunk_count, pack_count, file_size));
  }
  // Computed in 64 bits so that large counts cannot wrap. One pack and two chunks need 24 + 32 +
  // 104 = 160 bytes; a longer text is refused as well as a shorter one.
  const std::uint64_t expected_size =
      kHeader + std::uint64_t{pack_count} * kPackEntry + std::uint64_t{chunk_count} * kChunkEntry;
  if (bytes.size() != expected_size) {
    return std::unexpected(fmt::format("{} bytes, {} expected", bytes.size(), expected_size));
  }

  Reader reader(bytes.substr(kHeader));
  index.packs.reserve(pack_count);
  for (std::uint32_t i = 0; i < pack_count; ++i) index.packs.push_back(reader.take_digest());
  index.chunks.reserve(chunk_count);
  std::uint64_t covered = 0;
  for (std::uint32_t i = 0; i < chunk_count; ++i) {
    ChunkEntry chunk;
    chunk.sha256 = reader.take_digest();
    chunk.length = reader.take<std::uint32_t>();
    chunk.pack = reader.take<std::uint32_t>();
    chunk.offset = reader.take<std::uint64_t>();
    chunk.stored = reader.take<std::uint32_t>();
    // The pack number must be a valid position in the pack list, and the offset cap means that
    // adding a stored length to an offset cannot overflow 64 bits. Refusing zero lengths also
    // leaves an empty file with no valid chunk.
    if (chunk.length == 0 || chunk.length > kMaxChunk || chunk.pack >= pack_count || chunk.stored == 0 ||
        chunk.stored > max_stored_length(chunk.length) || chunk.offset > (std::uint64_t{1} << 62)) {
      return std::unexpected(fmt::format("chunk {} is malformed", i));
    }
    covered += chunk.length;
    index.chunks.push_back(chunk);
  }
  // Chunks carry no position of their own in the file, so their lengths must add up to exactly its
  // size.
  if (covered != file_size) {
    return std::unexpected(fmt::format("the chunks cover {} bytes, not {}", covered, file_size));
  }
  return index;
}

std::string digest_hex(const Digest& digest) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string hex;
  hex.reserve(64);
  for (const std::uint8_t byte : digest) {
    hex.push_back(kDigits[byte >> 4]);
    hex.push_back(kDigits[byte & 0x0F]);
  }
  return hex;
}

std::expected<Digest, std::string> digest_from_hex(std::string_view hex) {
  if (hex.size() != 64) return std::unexpected("a digest is 64 hexadecimal digits");
  // Upper-case digits are accepted too, so text that goes through a digest and back comes out in
  // lower case.
  auto value = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  Digest digest;
  for (std::size_t i = 0; i < digest.size(); ++i) {
    const int high = value(hex[2 * i]);
    const int low = value(hex[2 * i + 1]);
    if (high < 0 || low < 0) return std::unexpected("a digest is 64 hexadecimal digits");
    digest[i] = static_cast<std::uint8_t>(high * 16 + low);
  }
  return digest;
}

}  // namespace morvane::chunks
