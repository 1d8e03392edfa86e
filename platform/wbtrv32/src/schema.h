// The data file's format: its marks, its schema, and the code that opens a
// file safely and reads its layout.
#ifndef WBTRV32_SRC_SCHEMA_H_
#define WBTRV32_SRC_SCHEMA_H_

#include <cstdint>
#include <string>
#include <vector>

#include "sqlite_util.h"
#include "wbtrv32/file_layout.h"
#include "wbtrv32/status.h"

namespace wbtrv32::internal {

constexpr uint32_t kApplicationId = 0x57425433;  // "WBT3"
constexpr int kPageSize = 8192;

// The format versions (PRAGMA user_version) this library reads. The number
// is the set of parts a file holds: 1, the records and each key's order as
// record numbers (every file has them); 2, each key's records copied in its
// order; 4, a checksum beside each record, order chunk and copy chunk and
// one of the file's description (checksum.h). Format 1 files hold only the
// first, format 3 files the first two; loads write format 7, all three.
constexpr uint32_t kFormatOrders = 1;
constexpr uint32_t kFormatCopies = 2;
constexpr uint32_t kFormatChecksums = 4;
constexpr uint32_t kFormatVersion1 = kFormatOrders;
constexpr uint32_t kFormatVersion3 = kFormatOrders | kFormatCopies;
constexpr uint32_t kFormatVersion7 = kFormatOrders | kFormatCopies | kFormatChecksums;
constexpr uint32_t kFormatVersion = kFormatVersion7;  // what loads write

// Each key's order is stored as chunks of this many record numbers (4-byte
// little-endian each): the record at position p (from 1) of key k is entry
// (p - 1) % kChunkEntries of chunk (p - 1) / kChunkEntries.
constexpr uint64_t kChunkEntries = 256;

// Each key's copies (formats 3 and 7) are chunks of CopyEntries(record_length)
// records back to back: the records at positions c * E + 1 ... (c + 1) * E of
// the key's order are copy chunk c. E is a power of two that divides
// kChunkEntries, as large as keeps a chunk within kCopyChunkBytes (one
// record for records longer than that): it bounds what a reader holds.
constexpr uint64_t kCopyChunkBytes = 32768;
inline uint64_t CopyEntries(uint32_t record_length) {
  uint64_t entries = kChunkEntries;
  while (entries > 1 && entries * record_length > kCopyChunkBytes) entries /= 2;
  return entries;
}

// A copy chunk exists exactly where the key's order is not a run of
// consecutive record numbers: where it is, the records lie in that order in
// wbtrv32_records already. `seqs` are the chunk's `count` record numbers.
inline bool IsRun(const uint32_t* seqs, uint64_t count) {
  for (uint64_t i = 1; i < count; ++i) {
    if (seqs[i] != seqs[i - 1] + 1) return false;
  }
  return true;
}

// Marks a new, empty database as a data file of `layout` in the current
// format (format version, application id, tables, key definitions); the
// caller writes wbtrv32_file and the rows of the other tables, each with its
// checksum.
Status CreateSchema(sqlite3* db, const FileSpec& layout);

// Reads position `index` of a key order chunk; false if the chunk is
// malformed or shorter.
bool ChunkEntry(const void* chunk, int bytes, int64_t index, uint32_t* seq);

// Decodes a key order chunk (a BLOB of 4-byte little-endian record numbers)
// into *seqs; false, with *seqs unspecified, unless it holds exactly
// `expected` entries, each a record number from 1 to `record_count`.
bool DecodeOrderChunk(const void* chunk, int bytes, uint64_t expected, uint64_t record_count,
                      std::vector<uint32_t>* seqs);

// What OpenDataFile reads from a file's own tables.
struct FileFacts {
  FileSpec layout;
  uint64_t record_count = 0;
  uint32_t format_version = 0;  // kFormatVersion1, kFormatVersion3 or kFormatVersion7
  uint64_t salt = 0;            // the checksums' salt (format 7)

  bool checksums() const { return (format_version & kFormatChecksums) != 0; }
};

// Opens `path` read-only after checking, without SQLite, that it is a
// regular file with our marks and a format version we read, and applies the
// defensive settings. Then checks the schema (that of the file's version)
// and reads the layout and record count, checked against their checksum
// where the file has checksums. Never creates or changes anything on disk.
Status OpenDataFile(const std::string& path, Db* db, FileFacts* facts);

}  // namespace wbtrv32::internal

#endif  // WBTRV32_SRC_SCHEMA_H_
