/*
 * Builds small data files with known contents, damages them with SQLite, and reads a data file
 * through BTRCALL while checking every answer. A sample keeps its records together with the order
 * each key must yield, and the read-through compares reads against that order position by
 * position. Whatever goes wrong ends in Finding, which aborts, so code after a failed check may
 * rely on the check having held. The guarded buffers and the scratch directory are function
 * statics, made on first use and shared by all inputs of the process.
 */
#include "fuzz_support.h"

#include <sqlite3.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <numeric>
#include <set>

#include "wbtrv32/bulk_loader.h"
#include "wbtrv32/data_file.h"
#include "wbtrv32/wbtrv32.h"

namespace fuzz {

constexpr unsigned char kCanary = 0xA5;

void Finding(const std::string& what) {
  std::fprintf(stderr, "finding: %s\n", what.c_str());
  std::fflush(stderr);
  std::abort();
}

// Rounds the capacity up to whole pages and adds one page as the guard. With 4096-byte pages a
// capacity of 255 gives usable 4096, mapped_ 8192 and base_ at map_ + 3841, so base_ + 255 is the
// first guarded byte.
GuardedArea::GuardedArea(std::size_t capacity) : capacity_(capacity) {
  const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
  const std::size_t usable = (capacity + page - 1) / page * page;
  mapped_ = usable + page;
  void* p = mmap(nullptr, mapped_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) Finding("mmap failed");
  map_ = static_cast<unsigned char*>(p);
  if (mprotect(map_ + usable, page, PROT_NONE) != 0) Finding("mprotect failed");
  base_ = map_ + usable - capacity_;  // base_ + capacity_ is the guard page
  std::memset(base_, kCanary, capacity_);
}

GuardedArea::~GuardedArea() { munmap(map_, mapped_); }

// Holds one buffer at a time: each call refills the whole capacity with the canary, which wipes
// what an earlier placement held.
unsigned char* GuardedArea::Place(std::size_t n) {
  n = std::min(n, capacity_);
  std::memset(base_, kCanary, capacity_);
  placed_ = n;
  return base_ + capacity_ - n;
}

// Checks the capacity_ - placed_ bytes before the buffer: after Place(5) in a capacity of 255 that
// is 250 bytes. A buffer that takes the full capacity leaves none to check, and the result is
// true.
bool GuardedArea::IntactBelow() const {
  const std::size_t below = capacity_ - placed_;
  for (std::size_t i = 0; i < below; ++i) {
    if (base_[i] != kCanary) return false;
  }
  return true;
}

namespace {

struct Scratch {
  Scratch() {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/btrv-fuzz-XXXXXX";
    // mkdtemp replaces the X's in place, so it needs a writable, NUL-terminated copy.
    std::vector<char> buf(pattern.begin(), pattern.end());
    buf.push_back('\0');
    if (mkdtemp(buf.data()) == nullptr) Finding("mkdtemp failed");
    path = buf.data();
  }
  ~Scratch() {
    // The error_code overload keeps a failed removal from throwing out of a destructor.
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
  }
  std::string path;
};

}  // namespace

const std::string& ScratchDir() {
  static Scratch scratch;
  return scratch.path;
}

SampleFile MakeSample(std::size_t record_count) {
  SampleFile s;
  s.layout.record_length = 96;
  s.layout.keys = {{6, 8, false}, {0, 6, true}, {20, 30, true}};
  for (std::size_t i = 0; i < record_count; ++i) {
    std::string r(96, ' ');
    char buf[16];
    // 37 and 1000 share no factor, so the values are distinct for up to 1000 records; beyond that
    // this key, which allows no duplicates, would repeat. Record 27 gets 999 and record 28 gets
    // 36.
    std::snprintf(buf, sizeof buf, "%08zu", (i * 37) % 1000);  // key 0: unique, not in load order
    r.replace(6, 8, buf);
    std::snprintf(buf, sizeof buf, "G%05zu", (i * 13) % 3);  // key 1: three runs of duplicates
    r.replace(0, 6, buf);
    // Covers key 2 (bytes 20-49) too. Record numbers 256 apart get the same bytes, so a sample of
    // 300 has duplicates there, such as records 0 and 256.
    for (std::size_t j = 20; j < 96; ++j) {
      // Text bytes including NUL, 0x80-0xFF and lead bytes cut at field ends.
      r[j] = static_cast<char>((i * 31 + j * 7) & 0xFF);
    }
    s.records.push_back(std::move(r));
  }
  for (std::size_t k = 0; k < s.layout.keys.size(); ++k) {
    std::vector<std::size_t> idx(record_count);
    std::iota(idx.begin(), idx.end(), 0);
    // The sort must be stable: duplicates are due in load order. With four records key 1 takes the
    // values 0, 1, 2, 0, which gives the order 0, 3, 1, 2.
    std::stable_sort(idx.begin(), idx.end(), [&](std::size_t a, std::size_t b) {
      return wbtrv32::KeyOf(s.layout, k, s.records[a]) < wbtrv32::KeyOf(s.layout, k, s.records[b]);
    });
    s.order.push_back(std::move(idx));
  }
  return s;
}

void WriteSample(const std::string& path, const SampleFile& sample) {
  wbtrv32::Status st = wbtrv32::CreateDataFile(path, sample.layout, wbtrv32::IfExists::kOverwrite);
  if (!st.ok()) Finding("create " + path + ": " + st.ToString());
  std::unique_ptr<wbtrv32::BulkLoader> loader;
  // From here st carries the first failure: later steps are skipped, the loader is used only after
  // a successful Begin, and the check at the end reports it.
  st = wbtrv32::BulkLoader::Begin(path, &loader);
  for (const std::string& r : sample.records) {
    if (st.ok()) st = loader->Add(r);
  }
  if (st.ok()) st = loader->Commit();
  if (!st.ok()) Finding("load " + path + ": " + st.ToString());
}

// An empty file succeeds with empty bytes. If the file cannot be opened, bytes keeps its old
// contents.
bool ReadWholeFile(const std::string& path, std::string* bytes) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  bytes->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return !in.bad();
}

void WriteWholeFile(const std::string& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // Closing flushes, so the test below also sees a write that fails only then.
  out.close();
  if (!out) Finding("cannot write " + path);
}

void ReadThrough(const std::string& path, const std::string& bytes, const SampleFile* due) {
  static const std::set<int> kOpenStatuses = {
      WBTRV32_STATUS_SUCCESS,       WBTRV32_STATUS_TOO_MANY_OPEN,    WBTRV32_STATUS_NOT_FOUND,
      WBTRV32_STATUS_NO_PERMISSION, WBTRV32_STATUS_NOT_REGULAR_FILE, WBTRV32_STATUS_NOT_DATA_FILE,
      WBTRV32_STATUS_BAD_VERSION,   WBTRV32_STATUS_DAMAGED,          WBTRV32_STATUS_IO_ERROR,
      WBTRV32_STATUS_BUSY,          WBTRV32_STATUS_INTERNAL};
  static const std::set<int> kReadStatuses = {
      WBTRV32_STATUS_SUCCESS,  WBTRV32_STATUS_END_OF_FILE, WBTRV32_STATUS_BAD_KEY_NUMBER, WBTRV32_STATUS_DAMAGED,
      WBTRV32_STATUS_IO_ERROR, WBTRV32_STATUS_BUSY,        WBTRV32_STATUS_INTERNAL};
  constexpr std::size_t kDataCapacity = 65536;  // wbtrv32::kMaxRecordLength fits
  static GuardedArea data_area(kDataCapacity);
  static GuardedArea key_area(255);

  unsigned char block[WBTRV32_POSITION_BLOCK_SIZE] = {};
  unsigned char* key = key_area.Place(255);
  std::memset(key, 0, 255);
  // Copies at most 254 bytes into the zeroed buffer, so the path stays NUL-terminated; a longer
  // one is cut.
  path.copy(reinterpret_cast<char*>(key), 254);
  int32_t length = 0;
  const int16_t open = BTRCALL(WBTRV32_OP_OPEN, block, key, &length, key, 255, 0);
  if (kOpenStatuses.count(open) == 0) Finding("open: undocumented status " + std::to_string(open));

  if (open == 0) {
    unsigned char* data = data_area.Place(kDataCapacity);
    const std::size_t cap = bytes.size() + 1000;  // more reads than the file can hold records
    long complete = -1;  // records in a pass that ended with END_OF_FILE
    // The sample defines keys 0 to 2, so key 3 asks for a number it lacks; BAD_KEY_NUMBER is among
    // the accepted statuses.
    for (int8_t k = 0; k < 4; ++k) {
      int32_t record_length = -1;
      int16_t s = 0;
      std::size_t reads = 0;
      for (uint16_t op = WBTRV32_OP_READ_FIRST; s == 0; op = WBTRV32_OP_READ_NEXT) {
        if (++reads > cap) Finding("read-next never ends on key " + std::to_string(k));
        // The length goes in as the space offered and comes back as the record's length, so it
        // must be set again before each call.
        length = static_cast<int32_t>(kDataCapacity);
        s = BTRCALL(op, block, data, &length, key, 255, k);
        if (kReadStatuses.count(s) == 0) {
          Finding("read on key " + std::to_string(k) + ": undocumented status " + std::to_string(s));
        }
        // The read that meets the end is counted too: 300 records end on read 301. Only
        // END_OF_FILE is held to the count; a pass stopped by another accepted status, such as
        // DAMAGED, may be shorter.
        if (s == WBTRV32_STATUS_END_OF_FILE && due != nullptr && k < static_cast<int8_t>(due->order.size()) &&
            reads - 1 != due->records.size()) {
          Finding("key " + std::to_string(k) + ": the pass ended after " + std::to_string(reads - 1) + " records");
        }
        if (s == WBTRV32_STATUS_END_OF_FILE) {
          // Every key orders every record: passes that end normally agree.
          const long read = static_cast<long>(reads) - 1;
          // Passes that stopped on another status never set complete, so they take no part in this
          // comparison.
          if (complete >= 0 && read != complete) {
            Finding("key " + std::to_string(k) + " lists " + std::to_string(read) + " records, an earlier key " +
                    std::to_string(complete));
          }
          complete = read;
        }
        if (s != 0) break;
        if (length < 0 || length > static_cast<int32_t>(kDataCapacity)) Finding("record longer than offered");
        if (record_length >= 0 && length != record_length) Finding("records of different lengths");
        if (due != nullptr && k < static_cast<int8_t>(due->order.size())) {
          // Read n is due the record at place n - 1 of the key's order: in the four-record
          // example, read 2 on key 1 must hand out record 3.
          const std::string& record = due->records[due->order[static_cast<std::size_t>(k)][reads - 1]];
          if (static_cast<std::size_t>(length) != record.size() || std::memcmp(data, record.data(), record.size()) != 0) {
            Finding("key " + std::to_string(k) + ": read " + std::to_string(reads) + " handed out a record not due there");
          }
        }
        record_length = length;
      }
      if (!data_area.IntactBelow() || !key_area.IntactBelow()) Finding("write before a buffer");
    }
    const int16_t close = BTRCALL(WBTRV32_OP_CLOSE, block, data, &length, key, 0, 0);
    if (close != 0) Finding("close of an open file: status " + std::to_string(close));
  }

  // Any status will do for arbitrary bytes, but a sound file lists no problem.
  std::vector<std::string> problems;
  if (wbtrv32::CheckDataFile(path, &problems).ok() && !problems.empty()) Finding("a sound file with problems");

  std::string after;
  // Comes after the close and the thorough check, so a change made by either shows as well.
  if (!ReadWholeFile(path, &after) || after != bytes) Finding("reading changed the file");
  // Callers must remove such files before the run, or leftovers from an earlier input would count
  // here.
  for (const char* suffix : {"-journal", "-wal", "-shm"}) {
    if (access((path + suffix).c_str(), F_OK) == 0) Finding(std::string("reading left a ") + suffix + " file");
  }
}

void Edit(const std::string& path, const std::string& sql) {
  sqlite3* db = nullptr;
  char* error = nullptr;
  if (sqlite3_open(path.c_str(), &db) != SQLITE_OK ||
      sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error) != SQLITE_OK) {
    // SQLite sets error only when exec fails; after a failed open the message comes from the
    // handle.
    Finding(sql + ": " + (error != nullptr ? error : sqlite3_errmsg(db)));
  }
  sqlite3_close(db);
}

// Reads the byte from the first row that matches and writes the flipped value to every matching
// row, so the condition should select a single row. The bit must be 0 to 7, or the value would
// outgrow its two hex digits.
void FlipBit(const std::string& path, const std::string& table, const std::string& column, const std::string& where,
             int byte, int bit) {
  // substr() on a BLOB counts bytes; the byte goes back as a one-byte BLOB
  // made from its hex digits.
  static const char kHex[] = "0123456789abcdef";
  sqlite3* db = nullptr;
  sqlite3_stmt* stmt = nullptr;
  const std::string at = std::to_string(byte + 1);
  const std::string select = "SELECT substr(" + column + ", " + at + ", 1) FROM " + table + " WHERE " + where;
  // The order matters, as each step needs the one before. A byte past the end of the value makes
  // substr() return nothing, which the length test catches.
  if (sqlite3_open(path.c_str(), &db) != SQLITE_OK ||
      sqlite3_prepare_v2(db, select.c_str(), -1, &stmt, nullptr) != SQLITE_OK || sqlite3_step(stmt) != SQLITE_ROW ||
      sqlite3_column_bytes(stmt, 0) != 1) {
    Finding("no byte to flip: " + select);
  }
  // Takes the value out before finalize, which frees the memory the blob pointer refers to.
  const unsigned value = static_cast<const unsigned char*>(sqlite3_column_blob(stmt, 0))[0] ^ (1u << bit);
  sqlite3_finalize(stmt);
  // For byte 40 and bit 3, a stored 0x20 becomes 0x28, written x'28'. The update joins the first
  // 40 bytes, this one, and the rest from SQL position 42, so the length stays the same.
  const std::string flipped = std::string("x'") + kHex[value >> 4] + kHex[value & 15] + "'";
  // || makes text of its operands: CAST makes the BLOB again.
  const std::string update = "UPDATE " + table + " SET " + column + " = CAST(substr(" + column + ", 1, " +
                             std::to_string(byte) + ") || " + flipped + " || substr(" + column + ", " +
                             std::to_string(byte + 2) + ") AS BLOB) WHERE " + where;
  // An UPDATE that matches no row still returns SQLITE_OK, hence the test of the change count.
  if (sqlite3_exec(db, update.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK || sqlite3_changes(db) == 0) {
    Finding(update + ": " + sqlite3_errmsg(db));
  }
  sqlite3_close(db);
}

}  // namespace fuzz
