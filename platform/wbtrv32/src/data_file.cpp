#include "wbtrv32/data_file.h"

#include <utility>

#include "schema.h"
#include "sqlite_util.h"

namespace wbtrv32 {

using internal::FromSqlite;
using internal::ResetOnExit;

struct DataFile::Impl {
  std::string path;
  FileSpec layout;
  uint64_t record_count = 0;  // every key's order holds this many entries
  internal::Db db;
  // One statement fetches the record at a position: the chunk of the key's
  // order, the record number in it, and the record, in one B-tree seek each.
  internal::Statement read_at;
};

namespace {

// Records are numbered 1..count in load order, so the highest number must be
// the stored count. One B-tree descent: opening stays independent of size.
Status CheckRecordCount(sqlite3* db, uint64_t record_count) {
  internal::Statement stmt;
  Status s = internal::Prepare(db, "SELECT max(seq) FROM wbtrv32_records", &stmt);
  if (!s.ok()) return s;
  int rc = sqlite3_step(stmt.get());
  if (rc != SQLITE_ROW) return FromSqlite(db, rc, "reading the record count");
  const int64_t highest = sqlite3_column_int64(stmt.get(), 0);  // 0 when NULL: no records
  if (highest < 0 || static_cast<uint64_t>(highest) != record_count) {
    return Status::Damaged("the file says it holds " + std::to_string(record_count) +
                           " records, but the last is number " + std::to_string(highest));
  }
  return Status::OK();
}

}  // namespace

DataFile::DataFile(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
DataFile::~DataFile() = default;

const std::string& DataFile::path() const { return impl_->path; }
const FileSpec& DataFile::layout() const { return impl_->layout; }

Status DataFile::Open(const std::string& path, std::unique_ptr<DataFile>* file) {
  file->reset();
  auto impl = std::make_unique<Impl>();
  impl->path = path;
  Status s = internal::OpenDataFile(path, &impl->db, &impl->layout, &impl->record_count);
  if (s.ok()) s = CheckRecordCount(impl->db.get(), impl->record_count);
  if (s.ok()) {
    s = internal::Prepare(impl->db.get(),
                          "SELECT wbtrv32_entry(o.seqs, ?3), r.data FROM wbtrv32_order AS o "
                          "LEFT JOIN wbtrv32_records AS r ON r.seq = wbtrv32_entry(o.seqs, ?3) "
                          "WHERE o.key_number = ?1 AND o.chunk = ?2",
                          &impl->read_at);
  }
  if (!s.ok()) return s;
  file->reset(new DataFile(std::move(impl)));
  return Status::OK();
}

namespace {

// Every position up to the record count has an entry in the key's order; a
// missing one means the order is damaged, not that the file ends there.
Status ReadAt(sqlite3* db, sqlite3_stmt* stmt, const FileSpec& layout, uint64_t record_count, int key_number,
              uint64_t position, Record* record) {
  if (position > record_count) return Status::EndOfFile();
  ResetOnExit reset(stmt);
  const uint64_t index = position - 1;
  sqlite3_bind_int(stmt, 1, key_number);
  sqlite3_bind_int64(stmt, 2, static_cast<int64_t>(index / internal::kChunkEntries));
  sqlite3_bind_int64(stmt, 3, static_cast<int64_t>(index % internal::kChunkEntries));
  int rc = sqlite3_step(stmt);
  if (rc != SQLITE_ROW && rc != SQLITE_DONE) return FromSqlite(db, rc, "reading a record");
  if (rc == SQLITE_DONE || sqlite3_column_type(stmt, 0) == SQLITE_NULL) {
    return Status::Damaged("the order of key " + std::to_string(key_number) + " has no entry " +
                           std::to_string(position) + " of " + std::to_string(record_count));
  }
  const int64_t seq = sqlite3_column_int64(stmt, 0);
  const void* data = sqlite3_column_blob(stmt, 1);
  const int bytes = sqlite3_column_bytes(stmt, 1);
  if (sqlite3_column_type(stmt, 1) != SQLITE_BLOB || bytes != static_cast<int>(layout.record_length)) {
    return Status::Damaged("record " + std::to_string(seq) + " is missing or has the wrong length");
  }
  record->data.assign(static_cast<const char*>(data), static_cast<size_t>(bytes));
  const KeySpec& key = layout.keys[static_cast<size_t>(key_number)];
  record->key.assign(record->data, key.offset, key.length);
  record->seq = static_cast<uint64_t>(seq);
  record->position = position;
  return Status::OK();
}

Status CheckKeyNumber(const FileSpec& layout, int key_number) {
  if (key_number < 0 || static_cast<size_t>(key_number) >= layout.keys.size()) {
    return Status::BadKeyNumber("key " + std::to_string(key_number) + " of a file with " +
                                std::to_string(layout.keys.size()) + " keys");
  }
  return Status::OK();
}

}  // namespace

Status DataFile::ReadFirst(int key_number, Record* record) {
  Status s = CheckKeyNumber(impl_->layout, key_number);
  if (!s.ok()) return s;
  return ReadAt(impl_->db.get(), impl_->read_at.get(), impl_->layout, impl_->record_count, key_number, 1,
                record);
}

Status DataFile::ReadNext(int key_number, const Record& previous, Record* record) {
  Status s = CheckKeyNumber(impl_->layout, key_number);
  if (!s.ok()) return s;
  if (previous.position == 0) return Status::NoCurrentRecord();
  return ReadAt(impl_->db.get(), impl_->read_at.get(), impl_->layout, impl_->record_count, key_number,
                previous.position + 1, record);
}

Status DataFile::Scan(int key_number, const std::function<Status(const Record&)>& visit) {
  Status s = CheckKeyNumber(impl_->layout, key_number);
  if (!s.ok()) return s;
  sqlite3* db = impl_->db.get();
  internal::Statement chunks, fetch;
  s = internal::Prepare(db, "SELECT seqs FROM wbtrv32_order WHERE key_number = ? ORDER BY chunk", &chunks);
  if (s.ok()) s = internal::Prepare(db, "SELECT data FROM wbtrv32_records WHERE seq = ?", &fetch);
  if (!s.ok()) return s;
  // The chunk statement stays open for the whole pass: one read transaction.
  sqlite3_bind_int(chunks.get(), 1, key_number);
  const KeySpec& key = impl_->layout.keys[static_cast<size_t>(key_number)];
  Record record;
  int rc;
  while ((rc = sqlite3_step(chunks.get())) == SQLITE_ROW) {
    const void* chunk = sqlite3_column_blob(chunks.get(), 0);
    const int bytes = sqlite3_column_bytes(chunks.get(), 0);
    if (bytes % 4 != 0) return Status::Damaged("malformed order chunk");
    for (int i = 0; i < bytes / 4; ++i) {
      uint32_t seq = 0;
      internal::ChunkEntry(chunk, bytes, i, &seq);
      ResetOnExit reset(fetch.get());
      sqlite3_bind_int64(fetch.get(), 1, seq);
      rc = sqlite3_step(fetch.get());
      if (rc != SQLITE_ROW) {
        return rc == SQLITE_DONE ? Status::Damaged("record " + std::to_string(seq) + " is missing")
                                 : FromSqlite(db, rc, "reading a record");
      }
      const int length = sqlite3_column_bytes(fetch.get(), 0);
      if (length != static_cast<int>(impl_->layout.record_length)) {
        return Status::Damaged("record " + std::to_string(seq) + " has the wrong length");
      }
      record.data.assign(static_cast<const char*>(sqlite3_column_blob(fetch.get(), 0)),
                         static_cast<size_t>(length));
      record.key.assign(record.data, key.offset, key.length);
      record.seq = seq;
      ++record.position;
      s = visit(record);
      if (!s.ok()) return s;
    }
  }
  if (rc != SQLITE_DONE) return FromSqlite(db, rc, "reading the key order");
  if (record.position != impl_->record_count) {
    return Status::Damaged("the order of key " + std::to_string(key_number) + " has " +
                           std::to_string(record.position) + " entries for " +
                           std::to_string(impl_->record_count) + " records");
  }
  return Status::OK();
}

Status DataFile::ScanLoadOrder(const std::function<Status(const Record&)>& visit) {
  sqlite3* db = impl_->db.get();
  internal::Statement stmt;
  Status s = internal::Prepare(db, "SELECT seq, data FROM wbtrv32_records ORDER BY seq", &stmt);
  if (!s.ok()) return s;
  Record record;
  int rc;
  while ((rc = sqlite3_step(stmt.get())) == SQLITE_ROW) {
    const int length = sqlite3_column_bytes(stmt.get(), 1);
    record.seq = static_cast<uint64_t>(sqlite3_column_int64(stmt.get(), 0));
    if (length != static_cast<int>(impl_->layout.record_length)) {
      return Status::Damaged("record " + std::to_string(record.seq) + " has the wrong length");
    }
    record.data.assign(static_cast<const char*>(sqlite3_column_blob(stmt.get(), 1)), static_cast<size_t>(length));
    record.position = record.seq;
    s = visit(record);
    if (!s.ok()) return s;
  }
  if (rc != SQLITE_DONE) return FromSqlite(db, rc, "reading the records");
  return Status::OK();
}

uint64_t DataFile::record_count() const { return impl_->record_count; }

}  // namespace wbtrv32
