#include "checksum.h"

#include <random>
#include <string>

// The whole of xxHash as static functions of this file: nothing to link,
// the same code on every system.
#define XXH_INLINE_ALL
#include <xxhash.h>

namespace wbtrv32::internal {
namespace {

// What a checksum is of, in the top bits of its place; the key number and
// the record or chunk number (below 2^32) fill the rest without overlap.
enum class Part : uint64_t { kDescription = 0, kRecord = 1, kOrderChunk = 2, kCopyChunk = 3 };

uint64_t Place(Part part, uint64_t key_number, uint64_t number) {
  return static_cast<uint64_t>(part) << 60 | (key_number & 0xfffff) << 40 | (number & 0xffffffffff);
}

void AppendLittleEndian(std::string* out, uint64_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out->push_back(static_cast<char>(value >> (8 * i)));
}

}  // namespace

int64_t Checksums::Sum(uint64_t place, const void* data, size_t size) const {
  const uint64_t hash = XXH3_64bits_withSeed(data, size, salt_ ^ place);
  return static_cast<int32_t>(static_cast<uint32_t>(hash));
}

int64_t Checksums::Record(uint64_t seq, const void* data, size_t size) const {
  return Sum(Place(Part::kRecord, 0, seq), data, size);
}

int64_t Checksums::OrderChunk(uint64_t key_number, uint64_t chunk, const void* data, size_t size) const {
  return Sum(Place(Part::kOrderChunk, key_number, chunk), data, size);
}

int64_t Checksums::CopyChunk(uint64_t key_number, uint64_t chunk, const void* data, size_t size) const {
  return Sum(Place(Part::kCopyChunk, key_number, chunk), data, size);
}

int64_t Checksums::Description(const FileSpec& layout, uint64_t record_count) const {
  std::string bytes;
  AppendLittleEndian(&bytes, layout.record_length, 4);
  AppendLittleEndian(&bytes, record_count, 8);
  AppendLittleEndian(&bytes, layout.keys.size(), 4);
  for (const KeySpec& key : layout.keys) {
    AppendLittleEndian(&bytes, key.offset, 4);
    AppendLittleEndian(&bytes, key.length, 4);
    AppendLittleEndian(&bytes, key.duplicates ? 1 : 0, 1);
  }
  return Sum(Place(Part::kDescription, 0, 0), bytes.data(), bytes.size());
}

uint64_t NewSalt() {
  try {
    std::random_device random;
    return uint64_t{random()} << 32 ^ random();
  } catch (...) {
    // No source of randomness: a fixed salt still checks every part of the
    // file; it only no longer tells this file's parts from another's.
    return 0x5742543353414c54;
  }
}

}  // namespace wbtrv32::internal
