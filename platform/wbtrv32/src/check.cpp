#include <cstring>
#include <string>
#include <vector>

#include "schema.h"
#include "sqlite_util.h"
#include "wbtrv32/data_file.h"

namespace wbtrv32 {
namespace {

constexpr size_t kMaxProblems = 100;

class Problems {
 public:
  explicit Problems(std::vector<std::string>* out) : out_(out) {}
  void Add(const std::string& problem) {
    if (first_.empty()) first_ = problem;
    if (out_ != nullptr && count_ < kMaxProblems) out_->push_back(problem);
    ++count_;
  }
  bool any() const { return count_ > 0; }
  bool full() const { return count_ >= kMaxProblems; }
  Status ToStatus() const { return any() ? Status::Damaged(first_) : Status::OK(); }

 private:
  std::vector<std::string>* out_;
  std::string first_;
  size_t count_ = 0;
};

Status CheckIntegrity(sqlite3* db, Problems* problems) {
  internal::Statement stmt;
  Status s = internal::Prepare(db, "PRAGMA integrity_check(100)", &stmt);
  if (!s.ok()) return s;
  int rc;
  while ((rc = sqlite3_step(stmt.get())) == SQLITE_ROW) {
    const unsigned char* text = sqlite3_column_text(stmt.get(), 0);
    std::string line = text != nullptr ? reinterpret_cast<const char*>(text) : "";
    if (line != "ok") problems->Add(line);
  }
  if (rc != SQLITE_DONE) return internal::FromSqlite(db, rc, "checking integrity");
  return Status::OK();
}

// Reads every record's key values, checking lengths and numbering.
Status CheckRecords(sqlite3* db, const FileSpec& layout, uint64_t count, std::vector<std::string>* keys,
                    Problems* problems) {
  internal::Statement stmt;
  Status s = internal::Prepare(db, "SELECT seq, data FROM wbtrv32_records ORDER BY seq", &stmt);
  if (!s.ok()) return s;
  keys->assign(layout.keys.size(), std::string());
  uint64_t expected = 1;
  int rc;
  while ((rc = sqlite3_step(stmt.get())) == SQLITE_ROW && !problems->full()) {
    const int64_t seq = sqlite3_column_int64(stmt.get(), 0);
    const std::string name = "record " + std::to_string(seq);
    if (seq != static_cast<int64_t>(expected)) {
      problems->Add(name + ": expected record number " + std::to_string(expected));
      return Status::OK();
    }
    ++expected;
    if (sqlite3_column_type(stmt.get(), 1) != SQLITE_BLOB ||
        sqlite3_column_bytes(stmt.get(), 1) != static_cast<int>(layout.record_length)) {
      problems->Add(name + ": not " + std::to_string(layout.record_length) + " bytes long");
      return Status::OK();
    }
    std::string_view data(static_cast<const char*>(sqlite3_column_blob(stmt.get(), 1)), layout.record_length);
    for (size_t k = 0; k < layout.keys.size(); ++k) (*keys)[k].append(KeyOf(layout, k, data));
  }
  if (rc != SQLITE_DONE && rc != SQLITE_ROW) return internal::FromSqlite(db, rc, "reading the records");
  if (expected - 1 != count) {
    problems->Add("the file says " + std::to_string(count) + " records but holds " + std::to_string(expected - 1));
  }
  return Status::OK();
}

// Checks that a key's stored order is every record once, in key order, and
// equal values in load order.
Status CheckKeyOrder(sqlite3* db, const FileSpec& layout, size_t key_number, const std::string& keys,
                     uint64_t count, Problems* problems) {
  internal::Statement stmt;
  Status s = internal::Prepare(db, "SELECT chunk, seqs FROM wbtrv32_order WHERE key_number = ? ORDER BY chunk",
                               &stmt);
  if (!s.ok()) return s;
  sqlite3_bind_int64(stmt.get(), 1, static_cast<int64_t>(key_number));
  const size_t length = layout.keys[key_number].length;
  const std::string name = "key " + std::to_string(key_number);
  std::vector<bool> seen(count + 1, false);
  uint64_t entries = 0;
  uint32_t previous = 0;
  int64_t expected_chunk = 0;
  bool short_chunk = false;
  int rc;
  while ((rc = sqlite3_step(stmt.get())) == SQLITE_ROW) {
    const int bytes = sqlite3_column_bytes(stmt.get(), 1);
    const void* chunk = sqlite3_column_blob(stmt.get(), 1);
    if (sqlite3_column_int64(stmt.get(), 0) != expected_chunk++ || short_chunk || bytes == 0 ||
        bytes % 4 != 0 || bytes / 4 > static_cast<int>(internal::kChunkEntries)) {
      problems->Add(name + ": malformed order chunk " + std::to_string(expected_chunk - 1));
      return Status::OK();
    }
    short_chunk = bytes / 4 < static_cast<int>(internal::kChunkEntries);
    for (int i = 0; i < bytes / 4; ++i) {
      uint32_t seq = 0;
      internal::ChunkEntry(chunk, bytes, i, &seq);
      ++entries;
      if (seq == 0 || seq > count || seen[seq]) {
        problems->Add(name + ": position " + std::to_string(entries) + " names record " + std::to_string(seq) +
                      ", which is missing or listed twice");
        return Status::OK();
      }
      seen[seq] = true;
      if (previous != 0) {
        int c = std::memcmp(keys.data() + (previous - 1) * length, keys.data() + (seq - 1) * length, length);
        if (c > 0 || (c == 0 && (previous > seq || !layout.keys[key_number].duplicates))) {
          problems->Add(name + ": record " + std::to_string(seq) + " at position " + std::to_string(entries) +
                        (c == 0 && !layout.keys[key_number].duplicates ? " duplicates the value of record "
                                                                     : " is out of order after record ") +
                        std::to_string(previous));
          if (problems->full()) return Status::OK();
        }
      }
      previous = seq;
    }
  }
  if (rc != SQLITE_DONE) return internal::FromSqlite(db, rc, "reading the key order");
  if (entries != count) {
    problems->Add(name + ": lists " + std::to_string(entries) + " of " + std::to_string(count) + " records");
  }
  return Status::OK();
}

Status CheckStrayOrder(sqlite3* db, const FileSpec& layout, Problems* problems) {
  internal::Statement stmt;
  Status s = internal::Prepare(db, "SELECT count(*) FROM wbtrv32_order WHERE key_number NOT BETWEEN 0 AND ?", &stmt);
  if (!s.ok()) return s;
  sqlite3_bind_int64(stmt.get(), 1, static_cast<int64_t>(layout.keys.size()) - 1);
  int rc = sqlite3_step(stmt.get());
  if (rc != SQLITE_ROW) return internal::FromSqlite(db, rc, "reading the key order");
  if (sqlite3_column_int64(stmt.get(), 0) != 0) problems->Add("order entries for keys the file does not define");
  return Status::OK();
}

}  // namespace

Status CheckDataFile(const std::string& path, std::vector<std::string>* problems) {
  Problems found(problems);
  internal::Db db;
  FileSpec layout;
  uint64_t count = 0;
  Status s = internal::OpenDataFile(path, &db, &layout, &count);
  if (!s.ok()) {
    if (problems != nullptr) problems->push_back(s.ToString());
    return s;
  }
  s = CheckIntegrity(db.get(), &found);
  if (s.ok() && !found.any()) {
    std::vector<std::string> keys;
    s = CheckRecords(db.get(), layout, count, &keys, &found);
    for (size_t k = 0; s.ok() && !found.any() && k < layout.keys.size(); ++k) {
      s = CheckKeyOrder(db.get(), layout, k, keys[k], count, &found);
    }
    if (s.ok()) s = CheckStrayOrder(db.get(), layout, &found);
  }
  if (!s.ok()) {
    if (problems != nullptr) problems->push_back(s.ToString());
    return s;
  }
  return found.ToStatus();
}

}  // namespace wbtrv32
