#include "wbtrv32/data_file.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "checksum.h"
#include "schema.h"
#include "sqlite_util.h"

namespace wbtrv32 {

using internal::FromSqlite;
using internal::ResetOnExit;

struct DataFile::Impl {
  std::string path;
  internal::FileFacts facts;    // every key's order holds facts.record_count entries
  uint64_t batch_entries = 0;   // records per batch: CopyEntries(record_length)
  internal::Checksums sums{0};  // facts.salt's, where facts.checksums()
  internal::Db db;
  internal::Statement order_chunk;    // one chunk of a key's order
  internal::Statement copy_chunk;     // one chunk of a key's copies (formats 3 and 7)
  internal::Statement record_run;     // data of the records seq >= ?1 (and < ?2; sum), in seq order
  internal::Statement record_by_seq;  // one record (format 1, where the order is no run)

  // The order chunk read last: key, chunk number (-1: none) and its entries.
  int order_key = -1;
  int64_t order_number = -1;
  std::vector<uint32_t> order_seqs;

  // The batch read last: the records at positions batch_first ..
  // batch_first + batch_count - 1 of key batch_key (batch_count 0: none),
  // back to back.
  int batch_key = -1;
  uint64_t batch_first = 0;
  uint64_t batch_count = 0;
  std::string batch;

  Status ReadOrderChunk(int key_number, int64_t number);
  Status LoadBatch(int key_number, uint64_t position);
  Status ReadRun(uint32_t first_seq, uint64_t count, char* out);
  Status ReadCopy(int key_number, uint64_t chunk, uint64_t count, char* out);
  Status ReadEach(const uint32_t* seqs, uint64_t count, char* out);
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

Status CheckKeyNumber(const FileSpec& layout, int key_number) {
  if (key_number < 0 || static_cast<size_t>(key_number) >= layout.keys.size()) {
    return Status::BadKeyNumber("key " + std::to_string(key_number) + " of a file with " +
                                std::to_string(layout.keys.size()) + " keys");
  }
  return Status::OK();
}

}  // namespace

DataFile::DataFile(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
DataFile::~DataFile() = default;

const std::string& DataFile::path() const { return impl_->path; }
const FileSpec& DataFile::layout() const { return impl_->facts.layout; }
uint32_t DataFile::format_version() const { return impl_->facts.format_version; }
bool DataFile::has_checksums() const { return impl_->facts.checksums(); }
uint64_t DataFile::record_count() const { return impl_->facts.record_count; }

Status DataFile::Open(const std::string& path, std::unique_ptr<DataFile>* file) {
  file->reset();
  auto impl = std::make_unique<Impl>();
  impl->path = path;
  Status s = internal::OpenDataFile(path, &impl->db, &impl->facts);
  sqlite3* db = impl->db.get();
  if (s.ok()) s = CheckRecordCount(db, impl->facts.record_count);
  // The checksum is the statement's last column where the file has them.
  const bool checksums = impl->facts.checksums();
  if (s.ok()) {
    s = internal::Prepare(db,
                          checksums ? "SELECT seqs, sum FROM wbtrv32_order WHERE key_number = ?1 AND chunk = ?2"
                                    : "SELECT seqs FROM wbtrv32_order WHERE key_number = ?1 AND chunk = ?2",
                          &impl->order_chunk);
  }
  // A run is read until it has its rows. With checksums, a row of another
  // number than the one due fails its checksum, so the scan needs no end
  // (a test less on every row); without, the end tells a gap.
  if (s.ok()) {
    s = internal::Prepare(db,
                          checksums ? "SELECT data, sum FROM wbtrv32_records WHERE seq >= ?1 ORDER BY seq"
                                    : "SELECT data FROM wbtrv32_records WHERE seq >= ?1 AND seq < ?2 ORDER BY seq",
                          &impl->record_run);
  }
  // Where a key's order is no run, formats 3 and 7 read the key's copy and
  // format 1 each record by its number (LoadBatch).
  if (s.ok() && (impl->facts.format_version & internal::kFormatCopies) != 0) {
    s = internal::Prepare(db,
                          checksums ? "SELECT records, sum FROM wbtrv32_copies WHERE key_number = ?1 AND chunk = ?2"
                                    : "SELECT records FROM wbtrv32_copies WHERE key_number = ?1 AND chunk = ?2",
                          &impl->copy_chunk);
  } else if (s.ok()) {
    s = internal::Prepare(db, "SELECT data FROM wbtrv32_records WHERE seq = ?1", &impl->record_by_seq);
  }
  if (!s.ok()) return s;
  impl->batch_entries = internal::CopyEntries(impl->facts.layout.record_length);
  impl->sums = internal::Checksums(impl->facts.salt);
  file->reset(new DataFile(std::move(impl)));
  return Status::OK();
}

// Every position up to the record count has an entry in the key's order, so
// a chunk holds exactly kChunkEntries entries, the last one the rest; a
// missing or shorter one means the order is damaged, not that the file ends.
// Its checksum is that of the chunk asked for: a chunk stored in another
// place fails it as a damaged one does.
Status DataFile::Impl::ReadOrderChunk(int key_number, int64_t number) {
  order_number = -1;
  sqlite3* raw = db.get();
  sqlite3_stmt* stmt = order_chunk.get();
  ResetOnExit reset(stmt);
  sqlite3_bind_int(stmt, 1, key_number);
  sqlite3_bind_int64(stmt, 2, number);
  const int rc = sqlite3_step(stmt);
  if (rc != SQLITE_ROW && rc != SQLITE_DONE) return FromSqlite(raw, rc, "reading the key order");
  const uint64_t first = static_cast<uint64_t>(number) * internal::kChunkEntries;
  const uint64_t expected = std::min(internal::kChunkEntries, facts.record_count - first);
  const bool sound =
      rc == SQLITE_ROW && sqlite3_column_type(stmt, 0) == SQLITE_BLOB &&
      (!facts.checksums() ||
       sums.OrderChunk(static_cast<uint64_t>(key_number), static_cast<uint64_t>(number), sqlite3_column_blob(stmt, 0),
                       static_cast<size_t>(sqlite3_column_bytes(stmt, 0))) == sqlite3_column_int64(stmt, 1)) &&
      internal::DecodeOrderChunk(sqlite3_column_blob(stmt, 0), sqlite3_column_bytes(stmt, 0), expected,
                                 facts.record_count, &order_seqs);
  if (!sound) {
    return Status::Damaged("the order of key " + std::to_string(key_number) + " has no sound entries " +
                           std::to_string(first + 1) + " to " + std::to_string(first + expected) + " of " +
                           std::to_string(facts.record_count));
  }
  order_key = key_number;
  order_number = number;
  return Status::OK();
}

// The records numbered first_seq .. first_seq + count - 1, as a run of
// wbtrv32_records. Numbers are unique, so `count` rows in the range are all
// of them; where the file has checksums, the first `count` rows from
// first_seq each pass the checksum of the number due, which a row of another
// number (past a gap in a damaged table) fails.
Status DataFile::Impl::ReadRun(uint32_t first_seq, uint64_t count, char* out) {
  sqlite3* raw = db.get();
  sqlite3_stmt* stmt = record_run.get();
  ResetOnExit reset(stmt);
  const bool checksums = facts.checksums();
  sqlite3_bind_int64(stmt, 1, first_seq);
  if (!checksums) sqlite3_bind_int64(stmt, 2, static_cast<int64_t>(first_seq + count));
  const size_t length = facts.layout.record_length;
  uint64_t got = 0;
  int rc;
  while (got < count && (rc = sqlite3_step(stmt)) == SQLITE_ROW) {
    const uint64_t seq = first_seq + got;
    if (sqlite3_column_type(stmt, 0) != SQLITE_BLOB || sqlite3_column_bytes(stmt, 0) != static_cast<int>(length)) {
      return Status::Damaged("record " + std::to_string(seq) + " has the wrong length");
    }
    const void* data = sqlite3_column_blob(stmt, 0);
    if (checksums && sums.Record(seq, data, length) != sqlite3_column_int64(stmt, 1)) {
      return Status::Damaged("record " + std::to_string(seq) + " fails its checksum");
    }
    std::memcpy(out + got * length, data, length);
    ++got;
  }
  if (got < count && rc != SQLITE_DONE) return FromSqlite(raw, rc, "reading the records");
  if (got < count) {
    return Status::Damaged("records " + std::to_string(first_seq) + " to " + std::to_string(first_seq + count - 1) +
                           " are not all there");
  }
  return Status::OK();
}

// Copy chunk `chunk` of a key: `count` records back to back, passing the
// checksum of that chunk where the file has checksums.
Status DataFile::Impl::ReadCopy(int key_number, uint64_t chunk, uint64_t count, char* out) {
  sqlite3* raw = db.get();
  sqlite3_stmt* stmt = copy_chunk.get();
  ResetOnExit reset(stmt);
  sqlite3_bind_int(stmt, 1, key_number);
  sqlite3_bind_int64(stmt, 2, static_cast<int64_t>(chunk));
  const int rc = sqlite3_step(stmt);
  if (rc != SQLITE_ROW && rc != SQLITE_DONE) return FromSqlite(raw, rc, "reading the records");
  const uint64_t bytes = count * facts.layout.record_length;
  if (rc == SQLITE_DONE || sqlite3_column_type(stmt, 0) != SQLITE_BLOB ||
      static_cast<uint64_t>(sqlite3_column_bytes(stmt, 0)) != bytes ||
      (facts.checksums() && sums.CopyChunk(static_cast<uint64_t>(key_number), chunk, sqlite3_column_blob(stmt, 0),
                                           bytes) != sqlite3_column_int64(stmt, 1))) {
    return Status::Damaged("key " + std::to_string(key_number) + " has no sound copy of its records at positions " +
                           std::to_string(chunk * batch_entries + 1) + " to " +
                           std::to_string(chunk * batch_entries + count));
  }
  std::memcpy(out, sqlite3_column_blob(stmt, 0), bytes);
  return Status::OK();
}

// Each record by its number: how format 1 files are read where a key's order
// is not a run of the load order.
Status DataFile::Impl::ReadEach(const uint32_t* seqs, uint64_t count, char* out) {
  sqlite3* raw = db.get();
  sqlite3_stmt* stmt = record_by_seq.get();
  const size_t length = facts.layout.record_length;
  for (uint64_t i = 0; i < count; ++i) {
    ResetOnExit reset(stmt);
    sqlite3_bind_int64(stmt, 1, seqs[i]);
    const int rc = sqlite3_step(stmt);
    if (rc != SQLITE_ROW && rc != SQLITE_DONE) return FromSqlite(raw, rc, "reading a record");
    if (rc == SQLITE_DONE || sqlite3_column_type(stmt, 0) != SQLITE_BLOB ||
        sqlite3_column_bytes(stmt, 0) != static_cast<int>(length)) {
      return Status::Damaged("record " + std::to_string(seqs[i]) + " is missing or has the wrong length");
    }
    std::memcpy(out + i * length, sqlite3_column_blob(stmt, 0), length);
  }
  return Status::OK();
}

// Fills the batch with the copy chunk that holds `position`: from the key's
// copies, or, where the order is a run of consecutive record numbers, from
// the records themselves.
Status DataFile::Impl::LoadBatch(int key_number, uint64_t position) {
  batch_count = 0;
  const uint64_t index = position - 1;
  const int64_t order = static_cast<int64_t>(index / internal::kChunkEntries);
  if (order_key != key_number || order_number != order) {
    Status s = ReadOrderChunk(key_number, order);
    if (!s.ok()) return s;
  }
  const uint64_t chunk = index / batch_entries;
  const uint64_t first = chunk * batch_entries;
  const uint64_t count = std::min(batch_entries, facts.record_count - first);
  const uint32_t* seqs = order_seqs.data() + first % internal::kChunkEntries;
  batch.resize(count * facts.layout.record_length);
  Status s;
  if (internal::IsRun(seqs, count)) {
    s = ReadRun(seqs[0], count, &batch[0]);
  } else if ((facts.format_version & internal::kFormatCopies) != 0) {
    s = ReadCopy(key_number, chunk, count, &batch[0]);
  } else {
    s = ReadEach(seqs, count, &batch[0]);
  }
  if (!s.ok()) return s;
  batch_key = key_number;
  batch_first = first + 1;
  batch_count = count;
  return Status::OK();
}

Status DataFile::ReadAt(int key_number, uint64_t position, RecordView* view) {
  Impl& f = *impl_;
  if (key_number != f.batch_key || position < f.batch_first || position - f.batch_first >= f.batch_count) {
    Status s = CheckKeyNumber(f.facts.layout, key_number);
    if (!s.ok()) return s;
    if (position == 0) return Status::NoCurrentRecord();
    if (position > f.facts.record_count) return Status::EndOfFile();
    s = f.LoadBatch(key_number, position);
    if (!s.ok()) return s;
  }
  const uint32_t length = f.facts.layout.record_length;
  const KeySpec& key = f.facts.layout.keys[static_cast<size_t>(key_number)];
  view->data = std::string_view(f.batch.data() + (position - f.batch_first) * length, length);
  view->key = view->data.substr(key.offset, key.length);
  view->seq = f.order_seqs[(position - 1) % internal::kChunkEntries];
  view->position = position;
  return Status::OK();
}

namespace {

void CopyOut(const RecordView& view, Record* record) {
  record->data.assign(view.data.data(), view.data.size());
  record->key.assign(view.key.data(), view.key.size());
  record->seq = view.seq;
  record->position = view.position;
}

}  // namespace

Status DataFile::Scan(int key_number, const std::function<Status(const Record&)>& visit) {
  Status s = CheckKeyNumber(impl_->facts.layout, key_number);
  if (!s.ok()) return s;
  Record record;
  RecordView view;
  for (uint64_t position = 1; position <= impl_->facts.record_count; ++position) {
    s = ReadAt(key_number, position, &view);
    if (!s.ok()) return s;
    CopyOut(view, &record);
    s = visit(record);
    if (!s.ok()) return s;
  }
  return Status::OK();
}

Status DataFile::ScanLoadOrder(const std::function<Status(const Record&)>& visit) {
  sqlite3* db = impl_->db.get();
  const bool checksums = impl_->facts.checksums();
  internal::Statement stmt;
  Status s = internal::Prepare(db,
                               checksums ? "SELECT seq, data, sum FROM wbtrv32_records ORDER BY seq"
                                         : "SELECT seq, data FROM wbtrv32_records ORDER BY seq",
                               &stmt);
  if (!s.ok()) return s;
  const uint32_t length = impl_->facts.layout.record_length;
  Record record;
  record.seq = 0;
  int rc;
  while ((rc = sqlite3_step(stmt.get())) == SQLITE_ROW) {
    const void* data = sqlite3_column_blob(stmt.get(), 1);
    const int bytes = sqlite3_column_bytes(stmt.get(), 1);
    ++record.seq;
    if (sqlite3_column_int64(stmt.get(), 0) != static_cast<int64_t>(record.seq)) {
      return Status::Damaged("record " + std::to_string(record.seq) + " is missing");
    }
    if (sqlite3_column_type(stmt.get(), 1) != SQLITE_BLOB || bytes != static_cast<int>(length)) {
      return Status::Damaged("record " + std::to_string(record.seq) + " has the wrong length");
    }
    if (checksums && impl_->sums.Record(record.seq, data, length) != sqlite3_column_int64(stmt.get(), 2)) {
      return Status::Damaged("record " + std::to_string(record.seq) + " fails its checksum");
    }
    record.data.assign(static_cast<const char*>(data), length);
    record.position = record.seq;
    s = visit(record);
    if (!s.ok()) return s;
  }
  if (rc != SQLITE_DONE) return FromSqlite(db, rc, "reading the records");
  return Status::OK();
}

}  // namespace wbtrv32
