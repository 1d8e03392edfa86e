// Fuzzes the data file's contents a level above its bytes: the input is a
// list of edits to the tables of a valid data file (key definitions, record
// length and count, the key orders' chunks, the keys' copies of the records,
// the records), made with SQLite
// itself, so that the file stays a well-formed database whose contents lie.
// The file is then read through as the data_file target does.
//
// Findings: as for data_file (a crash, hang, sanitizer report, undocumented
// status, a pass that does not end, a changed file, a file left beside it),
// and a record handed out that is not the one due at its place, or a pass
// that ends early: the file has checksums, so an edit may make reads fail,
// never lie.
#include <fuzzer/FuzzedDataProvider.h>
#include <sqlite3.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "fuzz_support.h"

namespace {

std::string path;
std::string base;  // the valid file's bytes
fuzz::SampleFile sample;  // what it was written from

const char* const kEdits[] = {
    "UPDATE wbtrv32_order SET seqs = ?1 WHERE key_number = ?2 AND chunk = ?3",
    "UPDATE wbtrv32_order SET chunk = ?1 WHERE key_number = ?2 AND chunk = ?3",
    "DELETE FROM wbtrv32_order WHERE key_number = ?2 AND chunk = ?3",
    "INSERT OR REPLACE INTO wbtrv32_order VALUES(?2, ?3, ?1, ?4)",
    "UPDATE wbtrv32_records SET data = ?1 WHERE seq = ?2",
    "UPDATE wbtrv32_records SET seq = ?1 WHERE seq = ?2",
    "DELETE FROM wbtrv32_records WHERE seq = ?2",
    "UPDATE wbtrv32_keys SET offset = ?1, length = ?2, duplicates = ?3 WHERE key_number = ?4",
    "UPDATE wbtrv32_keys SET key_number = ?1 WHERE key_number = ?2",
    "INSERT OR REPLACE INTO wbtrv32_keys VALUES(?4, ?1, ?2, ?3)",
    "UPDATE wbtrv32_file SET record_length = ?1",
    "UPDATE wbtrv32_file SET record_count = ?1",
    "INSERT INTO wbtrv32_file VALUES(?1, ?2, ?3, ?4)",
    "DELETE FROM wbtrv32_file",
    "UPDATE wbtrv32_copies SET records = ?1 WHERE key_number = ?2 AND chunk = ?3",
    "UPDATE wbtrv32_copies SET chunk = ?1 WHERE key_number = ?2 AND chunk = ?3",
    "UPDATE wbtrv32_copies SET key_number = ?1 WHERE key_number = ?2 AND chunk = ?3",
    "DELETE FROM wbtrv32_copies WHERE key_number = ?2 AND chunk = ?3",
    "INSERT OR REPLACE INTO wbtrv32_copies VALUES(?2, ?3, ?1, ?4)",
    "UPDATE wbtrv32_copies SET records = substr(records, ?1, ?2) WHERE key_number = ?3",
    // The checksums, and parts moved with theirs.
    "UPDATE wbtrv32_records SET sum = ?1 WHERE seq = ?2",
    "UPDATE wbtrv32_order SET sum = ?1 WHERE key_number = ?2 AND chunk = ?3",
    "UPDATE wbtrv32_copies SET sum = ?1 WHERE key_number = ?2 AND chunk = ?3",
    "UPDATE wbtrv32_file SET salt = ?1, sum = ?2",
    "UPDATE wbtrv32_records SET (data, sum) = (SELECT data, sum FROM wbtrv32_records WHERE seq = ?1) WHERE seq = ?2",
    "UPDATE wbtrv32_copies SET (records, sum) = (SELECT records, sum FROM wbtrv32_copies WHERE key_number = ?1 "
    "AND chunk = ?2) WHERE key_number = ?3 AND chunk = ?4",
    "UPDATE wbtrv32_order SET (seqs, sum) = (SELECT seqs, sum FROM wbtrv32_order WHERE key_number = ?1 "
    "AND chunk = ?2) WHERE key_number = ?3 AND chunk = ?4",
};

// Binds a value of a fuzzed type: small or any integer, text, a blob, null,
// or a run of 4-byte entries as the order chunks hold them.
void BindValue(FuzzedDataProvider& in, sqlite3_stmt* stmt, int index) {
  switch (in.ConsumeIntegralInRange<int>(0, 6)) {
    case 0: sqlite3_bind_int64(stmt, index, in.ConsumeIntegralInRange<int64_t>(-2, 300)); break;
    case 1: sqlite3_bind_int64(stmt, index, in.ConsumeIntegral<int64_t>()); break;
    case 2: {
      const std::string text = in.ConsumeRandomLengthString(32);
      sqlite3_bind_text(stmt, index, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
      break;
    }
    case 3: {
      const std::string blob = in.ConsumeRandomLengthString(300);
      sqlite3_bind_blob(stmt, index, blob.data(), static_cast<int>(blob.size()), SQLITE_TRANSIENT);
      break;
    }
    case 4: sqlite3_bind_null(stmt, index); break;
    default: {
      std::string entries;
      const int count = in.ConsumeIntegralInRange<int>(0, 300);
      for (int i = 0; i < count; ++i) {
        const uint32_t seq = in.ConsumeBool() ? in.ConsumeIntegral<uint32_t>() : in.ConsumeIntegralInRange<uint32_t>(0, 301);
        for (int b = 0; b < 4; ++b) entries += static_cast<char>((seq >> (8 * b)) & 0xFF);
      }
      sqlite3_bind_blob(stmt, index, entries.data(), static_cast<int>(entries.size()), SQLITE_TRANSIENT);
      break;
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  path = fuzz::ScratchDir() + "/edited.btr";
  sample = fuzz::MakeSample(300);  // two chunks in each key's order
  fuzz::WriteSample(path, sample);
  if (!fuzz::ReadWholeFile(path, &base)) fuzz::Finding("cannot read the sample file");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
  FuzzedDataProvider in(bytes, size);
  for (const char* suffix : {"-journal", "-wal", "-shm"}) unlink((path + suffix).c_str());
  fuzz::WriteWholeFile(path, base);

  sqlite3* db = nullptr;
  if (sqlite3_open(path.c_str(), &db) != SQLITE_OK) fuzz::Finding("cannot open the sample file for editing");
  sqlite3_exec(db, "PRAGMA journal_mode = OFF", nullptr, nullptr, nullptr);
  for (int edit = 0; edit < 8 && in.remaining_bytes() > 0; ++edit) {
    const char* sql = kEdits[in.ConsumeIntegralInRange<std::size_t>(0, std::size(kEdits) - 1)];
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr) != SQLITE_OK) fuzz::Finding(std::string("bad edit: ") + sql);
    for (int i = 1; i <= sqlite3_bind_parameter_count(stmt); ++i) BindValue(in, stmt, i);
    sqlite3_step(stmt);  // a constraint may refuse it: then the file stays as it was
    sqlite3_finalize(stmt);
  }
  sqlite3_close(db);

  std::string edited;
  if (!fuzz::ReadWholeFile(path, &edited)) fuzz::Finding("cannot read the edited file");
  // Whatever the edits did, the checksums let no read hand out another
  // record than the one due.
  fuzz::ReadThrough(path, edited, &sample);
  return 0;
}
