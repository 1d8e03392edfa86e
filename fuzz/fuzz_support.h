// Helpers shared by the fuzz targets: buffers that end at a guard page, a
// scratch directory, small data files built with the core, and a failure
// report that libFuzzer records as a crash.
#ifndef BTRVTEST_FUZZ_FUZZ_SUPPORT_H_
#define BTRVTEST_FUZZ_FUZZ_SUPPORT_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "wbtrv32/file_layout.h"

namespace fuzz {

// Prints "finding: <what>" to stderr and aborts, so that libFuzzer keeps the
// input as a crash.
[[noreturn]] void Finding(const std::string& what);

// A mapping whose last page is PROT_NONE. Place(n) returns the address of n
// bytes that end exactly where the guard page begins; every byte of the
// mapping below them is filled with a canary, so a write before the buffer
// is seen by IntactBelow() and a read or write past it faults.
class GuardedArea {
 public:
  explicit GuardedArea(std::size_t capacity);
  ~GuardedArea();
  GuardedArea(const GuardedArea&) = delete;
  GuardedArea& operator=(const GuardedArea&) = delete;

  std::size_t capacity() const { return capacity_; }
  // n is clamped to capacity().
  unsigned char* Place(std::size_t n);
  // True if no byte below the last placed buffer changed.
  bool IntactBelow() const;

 private:
  unsigned char* map_ = nullptr;
  std::size_t mapped_ = 0;
  unsigned char* base_ = nullptr;
  std::size_t capacity_ = 0;
  std::size_t placed_ = 0;
};

// A fresh directory under $TMPDIR (or /tmp), removed with its contents when
// the process exits normally.
const std::string& ScratchDir();

// A data file of a fixed shape with records made from their number.
struct SampleFile {
  wbtrv32::FileSpec layout;
  std::vector<std::string> records;             // in load order
  std::vector<std::vector<std::size_t>> order;  // per key: record indexes in key order
};

// The shape: record length 96 (as the program's file), key 0 = bytes 6-13
// without duplicates, key 1 = bytes 0-5 with duplicates, key 2 = bytes 20-49
// with duplicates (longer than the program's key buffer). Key 1 takes three values.
SampleFile MakeSample(std::size_t record_count);

// Creates the data file at path and loads the sample's records into it;
// aborts on failure.
void WriteSample(const std::string& path, const SampleFile& sample);

// Opens the data file at path through BTRCALL, reads it through in the
// order of keys 0 to 3 with buffers that end at guard pages, closes it, and
// runs the thorough check over it. A finding: an undocumented status, a pass
// that does not end, records of differing lengths or longer than offered, a
// write before a buffer, a failing close, two keys whose passes both end
// normally but list different numbers of records (a damaged order must read
// as DAMAGED, not as an early end), a file whose bytes are no longer
// `bytes`, or a journal, WAL or shared-memory file left beside it. With
// `due` (the sample the file was written from, in a format with checksums,
// whatever was done to it since), also any record a read hands out that is
// not the one due at its position, and a pass that ends early.
void ReadThrough(const std::string& path, const std::string& bytes, const SampleFile* due = nullptr);

// Flips bit `bit` of byte `byte` of the BLOB in `column` of the rows of
// `table` that `where` selects, with SQLite, leaving their other columns
// (their checksums among them) as they were: damage as a disk does it.
// Aborts if nothing changed.
void FlipBit(const std::string& path, const std::string& table, const std::string& column, const std::string& where,
             int byte, int bit);

// Runs `sql` on the data file at path with SQLite; aborts on failure.
void Edit(const std::string& path, const std::string& sql);

// Reads a whole file; false if it cannot be read.
bool ReadWholeFile(const std::string& path, std::string* bytes);
// Replaces a file's contents; aborts on failure.
void WriteWholeFile(const std::string& path, std::string_view bytes);

}  // namespace fuzz

#endif  // BTRVTEST_FUZZ_FUZZ_SUPPORT_H_
