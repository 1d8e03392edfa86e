#include "file_builder.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <utility>

#include "key_copies.h"
#include "platform.h"
#include "schema.h"

namespace wbtrv32::internal {
namespace {

// The first 8 bytes of a key, big-endian, so that integer order is byte order.
uint64_t Prefix(const char* key, size_t length) {
  uint64_t value = 0;
  for (size_t i = 0; i < 8; ++i) {
    value = value << 8 | (i < length ? static_cast<unsigned char>(key[i]) : 0u);
  }
  return value;
}

// std::sort of [first, last) by `less`, a run of 65536 entries at a time and
// then merged, with `cancelled` asked before each run and each merge, so
// that a sort of millions of entries stops soon after an interrupt.
template <class Iterator, class Less>
Status SortUnlessCancelled(Iterator first, Iterator last, Less less, const std::function<Status()>& cancelled) {
  constexpr size_t kRun = size_t{1} << 16;
  const size_t n = static_cast<size_t>(last - first);
  for (size_t start = 0; start < n; start += kRun) {
    Status s = cancelled();
    if (!s.ok()) return s;
    std::sort(first + start, first + std::min(n, start + kRun), less);
  }
  for (size_t width = kRun; width < n; width *= 2) {
    for (size_t start = 0; start + width < n; start += 2 * width) {
      Status s = cancelled();
      if (!s.ok()) return s;
      std::inplace_merge(first + start, first + start + width, first + std::min(n, start + 2 * width), less);
    }
  }
  return Status::OK();
}

// How many records a step handles between two looks at the interrupt.
constexpr uint64_t kRecordsBetweenLooks = 4096;

}  // namespace

FileBuilder::FileBuilder(Env* env, std::string target, const FileSpec& layout, uint64_t existing)
    : env_(env), target_(std::move(target)), layout_(layout), existing_(existing), keys_(layout.keys.size()) {}

// The database goes first: the staged file then removes what it wrote,
// unless Finish put it in place.
FileBuilder::~FileBuilder() {
  insert_.reset();
  db_.reset();
}

Status FileBuilder::Start(Env* env, const std::string& target, const FileSpec& layout, uint64_t existing,
                          std::unique_ptr<FileBuilder>* builder) {
  builder->reset();
  std::unique_ptr<FileBuilder> b(new FileBuilder(env, target, layout, existing));
  Status s = StagedFile::Create(env, target, "load", &b->staged_);
  if (!s.ok()) return s;
  b->temp_ = b->staged_->temporary();
  sqlite3* raw = nullptr;
  // On Windows SQLite then opens the file sharing its deletion, so that an
  // interrupt that ends the process can remove it while it is open.
  PrepareSqlite();
  int rc = sqlite3_open_v2(SqliteFileName(b->temp_).c_str(), &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_EXRESCODE, nullptr);
  b->db_.reset(raw);
  if (rc != SQLITE_OK) return FromSqlite(raw, rc, "creating " + b->temp_);
  // Nothing but this builder sees the file until it is complete, so it is
  // written without a journal or syncs; Finish syncs it once. Every table is
  // written in key order, at its end, so a small cache is enough: pages
  // leave it for the file as they fill, and the memory is reused instead of
  // growing to the file's size.
  s = Exec(raw, ("PRAGMA page_size=" + std::to_string(kPageSize) +
                 "; PRAGMA journal_mode=OFF; PRAGMA synchronous=OFF; PRAGMA locking_mode=EXCLUSIVE;"
                 " PRAGMA cache_size=-16384; BEGIN")
                    .c_str());
  if (s.ok()) s = CreateSchema(raw, layout);
  if (s.ok()) s = Prepare(raw, "INSERT INTO wbtrv32_records(seq, data, sum) VALUES(?, ?, ?)", &b->insert_);
  if (!s.ok()) return s;
  *builder = std::move(b);
  return Status::OK();
}

Status FileBuilder::CheckCancelled() const {
  return env_->Interrupted() ? Status::Cancelled(target_ + ": load cancelled") : Status::OK();
}

std::string FileBuilder::Describe(uint64_t seq) const {
  if (seq <= existing_) return "existing record " + std::to_string(seq);
  return "record " + std::to_string(seq - existing_);
}

Status FileBuilder::Add(std::string_view record) {
  if (record.size() != layout_.record_length) {
    return Status::BadRecord(Describe(records_ + 1) + " has " + std::to_string(record.size()) +
                             " bytes, not " + std::to_string(layout_.record_length));
  }
  if (records_ >= UINT32_MAX - 1) return Status::BadRecord("too many records");
  sqlite3_stmt* stmt = insert_.get();
  sqlite3_bind_int64(stmt, 1, static_cast<int64_t>(records_ + 1));
  sqlite3_bind_blob(stmt, 2, record.data(), static_cast<int>(record.size()), SQLITE_STATIC);
  sqlite3_bind_int64(stmt, 3, sums_.Record(records_ + 1, record.data(), record.size()));
  int rc = sqlite3_step(stmt);
  sqlite3_reset(stmt);
  if (rc != SQLITE_DONE) return FromSqlite(db_.get(), rc, "writing " + temp_);
  ++records_;
  for (size_t k = 0; k < keys_.size(); ++k) keys_[k].append(KeyOf(layout_, k, record));
  return Status::OK();
}

Status FileBuilder::WriteKeyOrder(size_t key_number) {
  struct Entry {
    uint64_t prefix;
    uint32_t seq;
  };
  const size_t length = layout_.keys[key_number].length;
  const std::string& keys = keys_[key_number];
  auto key_of = [&](uint32_t seq) { return keys.data() + (seq - 1) * length; };
  std::vector<Entry> order(records_);
  for (uint32_t seq = 1; seq <= records_; ++seq) order[seq - 1] = Entry{Prefix(key_of(seq), length), seq};
  // Compares the key, then the load order; the rest of a key past its prefix
  // only when prefixes tie.
  auto key_compare = [&](const Entry& a, const Entry& b) {
    if (a.prefix != b.prefix) return a.prefix < b.prefix ? -1 : 1;
    if (length <= 8) return 0;
    return std::memcmp(key_of(a.seq) + 8, key_of(b.seq) + 8, length - 8);
  };
  Status sorted = SortUnlessCancelled(
      order.begin(), order.end(),
      [&](const Entry& a, const Entry& b) {
        int c = key_compare(a, b);
        return c != 0 ? c < 0 : a.seq < b.seq;
      },
      [this] { return CheckCancelled(); });
  if (!sorted.ok()) return sorted;
  if (!layout_.keys[key_number].duplicates) {
    for (size_t i = 1; i < order.size(); ++i) {
      if (key_compare(order[i - 1], order[i]) == 0) {
        return Status::DuplicateKey("key " + std::to_string(key_number) + ": " + Describe(order[i].seq) +
                                    " has the same value as " + Describe(order[i - 1].seq));
      }
    }
  }
  std::vector<uint32_t> seqs(order.size());
  for (size_t i = 0; i < order.size(); ++i) seqs[i] = order[i].seq;
  order = std::vector<Entry>();
  Status s = WriteOrderChunks(key_number, seqs);
  if (s.ok()) s = WriteCopies(key_number, std::move(seqs));
  return s;
}

Status FileBuilder::WriteOrderChunks(size_t key_number, const std::vector<uint32_t>& seqs) {
  Statement stmt;
  Status s = Prepare(db_.get(), "INSERT INTO wbtrv32_order(key_number, chunk, seqs, sum) VALUES(?, ?, ?, ?)", &stmt);
  std::string chunk;
  for (size_t start = 0; s.ok() && start < seqs.size(); start += kChunkEntries) {
    chunk.clear();
    for (size_t i = start; i < seqs.size() && i < start + kChunkEntries; ++i) {
      const uint32_t seq = seqs[i];
      const char bytes[4] = {static_cast<char>(seq), static_cast<char>(seq >> 8), static_cast<char>(seq >> 16),
                             static_cast<char>(seq >> 24)};
      chunk.append(bytes, 4);
    }
    sqlite3_bind_int64(stmt.get(), 1, static_cast<int64_t>(key_number));
    sqlite3_bind_int64(stmt.get(), 2, static_cast<int64_t>(start / kChunkEntries));
    sqlite3_bind_blob(stmt.get(), 3, chunk.data(), static_cast<int>(chunk.size()), SQLITE_STATIC);
    sqlite3_bind_int64(stmt.get(), 4, sums_.OrderChunk(key_number, start / kChunkEntries, chunk.data(), chunk.size()));
    int rc = sqlite3_step(stmt.get());
    sqlite3_reset(stmt.get());
    if (rc != SQLITE_DONE) s = FromSqlite(db_.get(), rc, "writing " + temp_);
  }
  return s;
}

// The records are read back from the file being built, a window of copies
// at a time, so that the loader never holds every record in memory.
Status FileBuilder::WriteCopies(size_t key_number, std::vector<uint32_t> seqs) {
  const KeyCopies copies(std::move(seqs), layout_.record_length);
  Statement stmt;
  Status s =
      Prepare(db_.get(), "INSERT INTO wbtrv32_copies(key_number, chunk, records, sum) VALUES(?, ?, ?, ?)", &stmt);
  const std::vector<KeyCopies::Window> windows = copies.Windows(CopyWindowBytes());
  // The largest window's memory before any copy is written.
  uint64_t largest = 0;
  for (const KeyCopies::Window& window : windows) largest = std::max(largest, window.bytes);
  if (s.ok()) s = copy_buffer_.Reserve(largest);
  char* buffer = copy_buffer_.data();
  for (const KeyCopies::Window& window : windows) {
    if (!s.ok()) break;
    s = CheckCancelled();
    if (!s.ok() || window.bytes == 0) continue;
    uint64_t placed = 0;
    s = copies.ForEachRecord(db_.get(), window, [&](const KeyCopies::Placed& record) {
      std::memcpy(buffer + record.offset, record.data.data(), record.data.size());
      return ++placed % kRecordsBetweenLooks != 0 || CheckCancelled().ok();
    });
    // Also where the interrupt stopped the pass.
    if (s.ok()) s = CheckCancelled();
    for (uint64_t chunk = window.first; s.ok() && chunk < window.end; ++chunk) {
      const int64_t offset = window.offsets[chunk - window.first];
      if (offset < 0) continue;
      sqlite3_bind_int64(stmt.get(), 1, static_cast<int64_t>(key_number));
      sqlite3_bind_int64(stmt.get(), 2, static_cast<int64_t>(chunk));
      const size_t bytes = copies.Entries(chunk) * layout_.record_length;
      sqlite3_bind_blob(stmt.get(), 3, buffer + offset, static_cast<int>(bytes), SQLITE_STATIC);
      sqlite3_bind_int64(stmt.get(), 4, sums_.CopyChunk(key_number, chunk, buffer + offset, bytes));
      int rc = sqlite3_step(stmt.get());
      sqlite3_reset(stmt.get());
      if (rc != SQLITE_DONE) s = FromSqlite(db_.get(), rc, "writing " + temp_);
    }
  }
  return s;
}

Status FileBuilder::Finish(StagedFile::Placement placement) {
  Status s;
  for (size_t k = 0; s.ok() && k < keys_.size(); ++k) {
    s = CheckCancelled();
    if (s.ok()) s = WriteKeyOrder(k);
    keys_[k] = std::string();
  }
  if (s.ok()) s = CheckCancelled();
  if (s.ok()) {
    std::string sql = "INSERT INTO wbtrv32_file(record_length, record_count, salt, sum) VALUES(" +
                      std::to_string(layout_.record_length) + ", " + std::to_string(records_) + ", " +
                      std::to_string(static_cast<int64_t>(sums_.salt())) + ", " +
                      std::to_string(sums_.Description(layout_, records_)) + ")";
    s = Exec(db_.get(), sql.c_str());
  }
  if (s.ok()) s = Exec(db_.get(), "COMMIT");
  if (!s.ok()) return s;
  insert_.reset();
  int rc = sqlite3_close(db_.release());
  if (rc != SQLITE_OK) return FromSqlite(nullptr, rc, "closing " + temp_);
  s = CheckCancelled();
  if (!s.ok()) return s;
  return staged_->Commit(placement);
}

}  // namespace wbtrv32::internal
