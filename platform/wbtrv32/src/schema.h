// The data file's format: its marks, its schema, and the code that opens a
// file safely and reads its layout.
#ifndef WBTRV32_SRC_SCHEMA_H_
#define WBTRV32_SRC_SCHEMA_H_

#include <cstdint>
#include <string>

#include "sqlite_util.h"
#include "wbtrv32/file_layout.h"
#include "wbtrv32/status.h"

namespace wbtrv32::internal {

constexpr uint32_t kApplicationId = 0x57425433;  // "WBT3"
constexpr uint32_t kFormatVersion = 1;
constexpr int kPageSize = 8192;

// Each key's order is stored as chunks of this many record numbers (4-byte
// little-endian each): the record at position p (from 1) of key k is entry
// (p - 1) % kChunkEntries of chunk (p - 1) / kChunkEntries.
constexpr uint64_t kChunkEntries = 256;

// Marks a new, empty database as a data file of `layout` (format version,
// application id, tables, key definitions); the caller writes wbtrv32_file.
Status CreateSchema(sqlite3* db, const FileSpec& layout);

// Reads position `index` of a chunk; false if the chunk is malformed or
// shorter. Also available in SQL as wbtrv32_entry(chunk, index) on every
// connection that RegisterFunctions was called for.
bool ChunkEntry(const void* chunk, int bytes, int64_t index, uint32_t* seq);
Status RegisterFunctions(sqlite3* db);

// Opens `path` read-only after checking, without SQLite, that it is a
// regular file with our marks, and applies the defensive settings. Then
// checks the schema and reads the layout and record count. Never creates or
// changes anything on disk.
Status OpenDataFile(const std::string& path, Db* db, FileSpec* layout, uint64_t* record_count);

}  // namespace wbtrv32::internal

#endif  // WBTRV32_SRC_SCHEMA_H_
