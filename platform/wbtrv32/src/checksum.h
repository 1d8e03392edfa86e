// Checksums: what a data file of the current format (kFormatChecksums)
// stores beside each of its parts, so that a reader never hands out a byte
// that is not the one written.
#ifndef WBTRV32_SRC_CHECKSUM_H_
#define WBTRV32_SRC_CHECKSUM_H_

#include <cstddef>
#include <cstdint>

#include "wbtrv32/file_layout.h"

namespace wbtrv32::internal {

// Each checksum is the low 32 bits of XXH3-64 over the part's bytes, with a
// seed made of the file's salt (a random number chosen when the file is
// written) and the part's place: a record's number, or a key number and a
// chunk number. A part that is damaged, moved to another place or taken
// from another file therefore fails its check. Stored as a signed 32-bit
// INTEGER, the value these functions return.
class Checksums {
 public:
  explicit Checksums(uint64_t salt) : salt_(salt) {}

  uint64_t salt() const { return salt_; }

  // Record number `seq`, `size` bytes at `data`.
  int64_t Record(uint64_t seq, const void* data, size_t size) const;
  // Chunk `chunk` of key `key_number`'s order (its 4-byte entries).
  int64_t OrderChunk(uint64_t key_number, uint64_t chunk, const void* data, size_t size) const;
  // Copy chunk `chunk` of key `key_number` (its records back to back).
  int64_t CopyChunk(uint64_t key_number, uint64_t chunk, const void* data, size_t size) const;
  // The file's description: its record length, its record count and every
  // key's offset, length and duplicates flag.
  int64_t Description(const FileSpec& layout, uint64_t record_count) const;

 private:
  int64_t Sum(uint64_t place, const void* data, size_t size) const;
  uint64_t salt_;
};

// A new file's salt: random, so that the parts of two files never check
// against each other.
uint64_t NewSalt();

}  // namespace wbtrv32::internal

#endif  // WBTRV32_SRC_CHECKSUM_H_
