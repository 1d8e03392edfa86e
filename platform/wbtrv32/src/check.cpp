/*
 * Verifies a data file in stages and reports damage as a list of messages and as a status.
 * CheckDataFile opens the file, runs SQLite's own integrity check, then reads the records, each
 * key's order and, where the format has them, each key's copies. These later stages run only while
 * nothing is wrong yet, because each builds on the one before: key values gathered from the
 * records serve to check the order, and the order serves to check the copies. Damage goes to one
 * shared Problems collector, while a failed read comes back as a stage's Status.
 */
#include <cstring>
#include <string>
#include <vector>

#include "checksum.h"
#include "key_copies.h"
#include "schema.h"
#include "sqlite_util.h"
#include "wbtrv32/data_file.h"

namespace wbtrv32 {
namespace {

constexpr size_t kMaxProblems = 100;

// The caller's list is borrowed and may be null; the first problem is kept apart so that ToStatus
// can still name it. Counting goes on past the limit, but the list stops growing there: of 130
// problems added, 100 are listed.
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

// sqlite3_column_text gives a null pointer for an SQL NULL, from which no std::string can be
// built; the word NULL takes its place in messages.
std::string ColumnText(sqlite3_stmt* stmt, int column) {
  const unsigned char* text = sqlite3_column_text(stmt, column);
  return text != nullptr ? reinterpret_cast<const char*>(text) : "NULL";
}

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

// Reads every record's key values, checking lengths, numbering and (in a
// file with checksums) each record against its checksum.
Status CheckRecords(sqlite3* db, const internal::FileFacts& facts, std::vector<std::string>* keys, Problems* problems) {
  const FileSpec& layout = facts.layout;
  const uint64_t count = facts.record_count;
  const internal::Checksums sums(facts.salt);
  internal::Statement stmt;
  Status s = internal::Prepare(db,
                               facts.checksums() ? "SELECT seq, data, sum FROM wbtrv32_records ORDER BY seq"
                                                 : "SELECT seq, data FROM wbtrv32_records ORDER BY seq",
                               &stmt);
  if (!s.ok()) return s;
  // One string per key, holding its values end to end: with a key length of 4, record 3 has bytes
  // 8 to 11. CheckKeyOrder finds values by this rule, and so depends on the records being numbered
  // 1, 2, 3 without gaps.
  keys->assign(layout.keys.size(), std::string());
  uint64_t expected = 1;
  int rc;
  // The row is fetched before full() is asked, so stopping at the limit leaves rc at SQLITE_ROW;
  // the test after the loop accepts that as well as SQLITE_DONE.
  while ((rc = sqlite3_step(stmt.get())) == SQLITE_ROW && !problems->full()) {
    const int64_t seq = sqlite3_column_int64(stmt.get(), 0);
    const std::string name = "record " + std::to_string(seq);
    // Stops at the first gap: with records 1, 2 and 4, number 3 is expected when 4 arrives, and
    // reading on would report the records after it for the same gap.
    if (seq != static_cast<int64_t>(expected)) {
      problems->Add(name + ": expected record number " + std::to_string(expected));
      return Status::OK();
    }
    ++expected;
    // Must precede the view below, which takes record_length bytes from the blob and would reach
    // past the end of a shorter one.
    if (sqlite3_column_type(stmt.get(), 1) != SQLITE_BLOB ||
        sqlite3_column_bytes(stmt.get(), 1) != static_cast<int>(layout.record_length)) {
      problems->Add(name + ": not " + std::to_string(layout.record_length) + " bytes long");
      return Status::OK();
    }
    std::string_view data(static_cast<const char*>(sqlite3_column_blob(stmt.get(), 1)), layout.record_length);
    // The record number goes into the sum, so intact bytes stored under another number can be told
    // apart too. A mismatch does not end the scan, so further bad records are named as well.
    if (facts.checksums() && sums.Record(static_cast<uint64_t>(seq), data.data(), data.size()) !=
                                 sqlite3_column_int64(stmt.get(), 2)) {
      problems->Add(name + ": fails its checksum");
    }
    for (size_t k = 0; k < layout.keys.size(); ++k) (*keys)[k].append(KeyOf(layout, k, data));
  }
  if (rc != SQLITE_DONE && rc != SQLITE_ROW) return internal::FromSqlite(db, rc, "reading the records");
  // expected is one past the last record read: after three records it is 4, and 3 is compared with
  // the count the file states.
  if (expected - 1 != count) {
    problems->Add("the file says " + std::to_string(count) + " records but holds " + std::to_string(expected - 1));
  }
  return Status::OK();
}

// Checks that a key's stored order is every record once, in key order, and
// equal values in load order, each chunk (in a file with checksums) passing
// its checksum. Leaves the order in *order.
Status CheckKeyOrder(sqlite3* db, const internal::FileFacts& facts, size_t key_number, const std::string& keys,
                     std::vector<uint32_t>* order, Problems* problems) {
  const FileSpec& layout = facts.layout;
  const uint64_t count = facts.record_count;
  const internal::Checksums sums(facts.salt);
  internal::Statement stmt;
  Status s = internal::Prepare(db,
                               facts.checksums()
                                   ? "SELECT chunk, seqs, sum FROM wbtrv32_order WHERE key_number = ? ORDER BY chunk"
                                   : "SELECT chunk, seqs FROM wbtrv32_order WHERE key_number = ? ORDER BY chunk",
                               &stmt);
  if (!s.ok()) return s;
  sqlite3_bind_int64(stmt.get(), 1, static_cast<int64_t>(key_number));
  const size_t length = layout.keys[key_number].length;
  const std::string name = "key " + std::to_string(key_number);
  std::vector<bool> seen(count + 1, false);
  order->clear();
  uint64_t entries = 0;
  uint32_t previous = 0;
  int64_t expected_chunk = 0;
  // Only the last chunk may hold fewer than kChunkEntries entries, so once a short one has been
  // read, another chunk after it is malformed.
  bool short_chunk = false;
  int rc;
  while ((rc = sqlite3_step(stmt.get())) == SQLITE_ROW) {
    const void* chunk = sqlite3_column_blob(stmt.get(), 1);
    const int bytes = sqlite3_column_bytes(stmt.get(), 1);
    const int64_t number = expected_chunk++;
    // Entries take four bytes each, so any other multiple would cut one apart. Chunks must count
    // up from 0, so a missing one shows at the next: after chunk 0, chunk 2 is met where 1 is
    // expected.
    if (sqlite3_column_type(stmt.get(), 0) != SQLITE_INTEGER || sqlite3_column_int64(stmt.get(), 0) != number ||
        short_chunk || bytes == 0 || bytes % 4 != 0 || bytes / 4 > static_cast<int>(internal::kChunkEntries)) {
      problems->Add(name + ": malformed order chunk " + std::to_string(number));
      return Status::OK();
    }
    if (facts.checksums() && sums.OrderChunk(key_number, static_cast<uint64_t>(number), chunk,
                                             static_cast<size_t>(bytes)) != sqlite3_column_int64(stmt.get(), 2)) {
      problems->Add(name + ": order chunk " + std::to_string(number) + " fails its checksum");
      return Status::OK();
    }
    short_chunk = bytes / 4 < static_cast<int>(internal::kChunkEntries);
    for (int i = 0; i < bytes / 4; ++i) {
      uint32_t seq = 0;
      internal::ChunkEntry(chunk, bytes, i, &seq);
      ++entries;
      // The range tests come first because seq then indexes seen, and below it picks a value out
      // of keys. Refusing repeats also keeps the order from growing past count entries.
      if (seq == 0 || seq > count || seen[seq]) {
        problems->Add(name + ": position " + std::to_string(entries) + " names record " + std::to_string(seq) +
                      ", which is missing or listed twice");
        return Status::OK();
      }
      seen[seq] = true;
      order->push_back(seq);
      if (previous != 0) {
        int c = std::memcmp(keys.data() + (previous - 1) * length, keys.data() + (seq - 1) * length, length);
        // Equal values must ascend by record number: 5 then 7 passes, 7 then 5 does not. In a key
        // without duplicates both are problems.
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
  // With repeats and unknown numbers already refused, an equal total proves that no record is left
  // out.
  if (entries != count) {
    problems->Add(name + ": lists " + std::to_string(entries) + " of " + std::to_string(count) + " records");
  }
  return Status::OK();
}

// Rows of `table` (which holds `what`) for keys that the file does not
// define: a key number outside the keys, or not a whole number at all.
Status CheckStrayKeys(sqlite3* db, const char* table, const char* what, const FileSpec& layout, Problems* problems) {
  internal::Statement stmt;
  Status s = internal::Prepare(db,
                               std::string("SELECT count(*) FROM ") + table +
                                   " WHERE typeof(key_number) != 'integer' OR key_number NOT BETWEEN 0 AND ?",
                               &stmt);
  if (!s.ok()) return s;
  // The cast comes before the subtraction, so a file with no keys gives -1; nothing lies between 0
  // and -1, and any row then counts as stray.
  sqlite3_bind_int64(stmt.get(), 1, static_cast<int64_t>(layout.keys.size()) - 1);
  int rc = sqlite3_step(stmt.get());
  if (rc != SQLITE_ROW) return internal::FromSqlite(db, rc, std::string("reading ") + table);
  if (sqlite3_column_int64(stmt.get(), 0) != 0) problems->Add(std::string(what) + " for keys the file does not define");
  return Status::OK();
}

// Checks that a key's copies (formats 3 and 7) are exactly where its order is
// not a run of the load order, each the size of its records and passing its
// checksum (format 7), and byte for byte the records its order names there.
// The copies are compared a window at a time against one pass over the
// records.
Status CheckCopies(sqlite3* db, const internal::FileFacts& facts, size_t key_number, std::vector<uint32_t> order,
                   Problems* problems) {
  const FileSpec& layout = facts.layout;
  const internal::Checksums sums(facts.salt);
  const internal::KeyCopies copies(std::move(order), layout.record_length);
  const std::string name = "key " + std::to_string(key_number);
  // Turns a chunk into positions counted from 1 for the messages: with 1000 entries to a chunk,
  // chunk 2 begins at 2001, and if it holds 500 entries it ends at 2500.
  const auto positions = [&](uint64_t chunk) {
    const uint64_t first = chunk * copies.chunk_entries() + 1;
    return "positions " + std::to_string(first) + " to " + std::to_string(first + copies.Entries(chunk) - 1);
  };
  // Copies past the order's end (or before its start): the first is enough.
  {
    internal::Statement outside;
    Status s = internal::Prepare(db,
                                 "SELECT chunk FROM wbtrv32_copies WHERE key_number = ?1 "
                                 "AND (chunk < 0 OR chunk >= ?2) ORDER BY chunk LIMIT 1",
                                 &outside);
    if (!s.ok()) return s;
    sqlite3_bind_int64(outside.get(), 1, static_cast<int64_t>(key_number));
    sqlite3_bind_int64(outside.get(), 2, static_cast<int64_t>(copies.chunk_count()));
    const int rc = sqlite3_step(outside.get());
    if (rc == SQLITE_ROW) {
      problems->Add(name + ": a copy numbered " + ColumnText(outside.get(), 0) + ", outside its order");
    } else if (rc != SQLITE_DONE) {
      return internal::FromSqlite(db, rc, "reading the copies");
    }
  }
  internal::Statement stmt;
  Status s = internal::Prepare(db,
                               facts.checksums() ? "SELECT chunk, records, sum FROM wbtrv32_copies WHERE key_number = ?1 "
                                                   "AND chunk >= ?2 AND chunk < ?3 ORDER BY chunk"
                                                 : "SELECT chunk, records FROM wbtrv32_copies WHERE key_number = ?1 "
                                                   "AND chunk >= ?2 AND chunk < ?3 ORDER BY chunk",
                               &stmt);
  if (!s.ok()) return s;
  int rc;
  internal::CopyBuffer buffer;
  // Working by windows bounds the memory used, as the buffer holds one window's copies at a time.
  // In window.offsets, a value of 0 or more is where a chunk's copy belongs in the buffer, and a
  // negative one means there is nothing to compare.
  for (internal::KeyCopies::Window& window : copies.Windows(internal::CopyWindowBytes())) {
    if (problems->full()) break;
    s = buffer.Reserve(window.bytes);
    if (!s.ok()) return s;
    std::vector<bool> present(window.end - window.first, false);
    sqlite3_bind_int64(stmt.get(), 1, static_cast<int64_t>(key_number));
    sqlite3_bind_int64(stmt.get(), 2, static_cast<int64_t>(window.first));
    sqlite3_bind_int64(stmt.get(), 3, static_cast<int64_t>(window.end));
    while ((rc = sqlite3_step(stmt.get())) == SQLITE_ROW) {
      // A value such as 1.5 lies within the bounds of the query without being a chunk number; it
      // must not be cut to 1 and used as an index.
      if (sqlite3_column_type(stmt.get(), 0) != SQLITE_INTEGER) {
        problems->Add(name + ": a copy numbered " + ColumnText(stmt.get(), 0) + ", not a chunk number");
        continue;
      }
      const uint64_t chunk = static_cast<uint64_t>(sqlite3_column_int64(stmt.get(), 0));
      const int64_t offset = window.offsets[chunk - window.first];
      const uint64_t bytes = copies.Entries(chunk) * layout.record_length;
      if (offset < 0) {
        problems->Add(name + ": a copy of " + positions(chunk) + ", which lie in load order and need none");
      } else if (sqlite3_column_type(stmt.get(), 1) != SQLITE_BLOB ||
                 static_cast<uint64_t>(sqlite3_column_bytes(stmt.get(), 1)) != bytes) {
        problems->Add(name + ": the copy of " + positions(chunk) + " is not " + std::to_string(bytes) + " bytes long");
        // Found but unusable: not missing, and nothing in it to compare.
        window.offsets[chunk - window.first] = -1;
      } else if (facts.checksums() && sums.CopyChunk(key_number, chunk, sqlite3_column_blob(stmt.get(), 1), bytes) !=
                                          sqlite3_column_int64(stmt.get(), 2)) {
        problems->Add(name + ": the copy of " + positions(chunk) + " fails its checksum");
        window.offsets[chunk - window.first] = -1;
      } else {
        // SQLite keeps the blob's memory valid only until the next step, so the bytes are copied
        // now for the comparison after the loop.
        std::memcpy(buffer.data() + offset, sqlite3_column_blob(stmt.get(), 1), bytes);
        present[chunk - window.first] = true;
      }
    }
    // SQLite refuses new bindings while a statement is running, and the next window binds its own
    // bounds.
    sqlite3_reset(stmt.get());
    if (rc != SQLITE_DONE) return internal::FromSqlite(db, rc, "reading the copies");
    // No chunk here needs a copy, so none can be missing and the pass over the records is spared.
    // Unneeded copies were already reported by the loop above.
    if (window.bytes == 0) continue;
    for (uint64_t chunk = window.first; chunk < window.end; ++chunk) {
      if (window.offsets[chunk - window.first] >= 0 && !present[chunk - window.first]) {
        problems->Add(name + ": no copy of the records at " + positions(chunk));
      }
    }
    // Compares only the copies found above; a missing one is named once.
    for (uint64_t chunk = window.first; chunk < window.end; ++chunk) {
      if (!present[chunk - window.first]) window.offsets[chunk - window.first] = -1;
    }
    s = copies.ForEachRecord(db, window, [&](const internal::KeyCopies::Placed& record) {
      if (std::memcmp(buffer.data() + record.offset, record.data.data(), record.data.size()) != 0) {
        problems->Add(name + ": the copy at position " + std::to_string(record.position) + " is not record " +
                      std::to_string(record.seq));
      }
      return !problems->full();
    });
    if (!s.ok()) return s;
  }
  return Status::OK();
}

}  // namespace

// Returns OK only when the checks ran through and found nothing. A failure to open or read is
// appended to the list and returned in preference to damage found before it. *checksums is set
// only once the file has opened.
Status CheckDataFile(const std::string& path, std::vector<std::string>* problems, bool* checksums) {
  Problems found(problems);
  internal::Db db;
  internal::FileFacts facts;
  Status s = internal::OpenDataFile(path, &db, &facts);
  if (!s.ok()) {
    if (problems != nullptr) problems->push_back(s.ToString());
    return s;
  }
  if (checksums != nullptr) *checksums = facts.checksums();
  s = CheckIntegrity(db.get(), &found);
  if (s.ok() && !found.any()) {
    std::vector<std::string> keys;
    s = CheckRecords(db.get(), facts, &keys, &found);
    const bool copies = (facts.format_version & internal::kFormatCopies) != 0;
    for (size_t k = 0; s.ok() && !found.any() && k < facts.layout.keys.size(); ++k) {
      std::vector<uint32_t> order;
      s = CheckKeyOrder(db.get(), facts, k, keys[k], &order, &found);
      // This key's values are not needed again; they are freed before its copies are checked,
      // which takes a buffer of its own.
      keys[k] = std::string();
      if (s.ok() && copies && !found.any()) s = CheckCopies(db.get(), facts, k, std::move(order), &found);
    }
    // The loop above asks only for defined key numbers and would not see rows under others. This
    // also runs when problems were found above, as long as no read failed.
    if (s.ok()) s = CheckStrayKeys(db.get(), "wbtrv32_order", "order entries", facts.layout, &found);
    if (s.ok() && copies) s = CheckStrayKeys(db.get(), "wbtrv32_copies", "copies", facts.layout, &found);
  }
  if (!s.ok()) {
    if (problems != nullptr) problems->push_back(s.ToString());
    return s;
  }
  return found.ToStatus();
}

}  // namespace wbtrv32
