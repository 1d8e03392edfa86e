// Fuzzes the data file's bytes: the input is written as a data file, which is
// opened through BTRCALL and read through in the order of each key, then
// closed; the thorough check (btrvutil check) runs over it as well.
//
// Findings: a crash, hang or sanitizer report; an undocumented status; a
// pass that does not end; a record longer than offered or of changing
// length; a file whose bytes changed, or a journal, WAL or shared-memory file
// left beside it.
//
// With BTRV_FUZZ_WRITE_SEEDS=<dir> set, the target writes its seed data files
// into <dir> and exits (how fuzz/corpus/data_file was made: sample-12.btr
// and empty.btr in format 1 and format3-*.btr in format 3, by the library
// of each format; format7-*.btr in the format loads write now, sound and
// damaged as a disk damages a file, and format1-sample-12-flipped-record.btr
// from sample-12.btr, which must be in <dir> already).
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "fuzz_support.h"

namespace {

std::string path;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  if (const char* seeds = std::getenv("BTRV_FUZZ_WRITE_SEEDS")) {
    const std::string dir = seeds;
    fuzz::WriteSample(dir + "/format7-sample-12.btr", fuzz::MakeSample(12));
    fuzz::WriteSample(dir + "/format7-empty.btr", fuzz::MakeSample(0));
    // 300 records: two chunks in each key's order and copies.
    struct Damaged {
      const char* name;
      const char* table;
      const char* column;
      const char* where;
      int byte;
    };
    const Damaged damaged[] = {
        {"record", "wbtrv32_records", "data", "seq = 100", 40},
        {"copy", "wbtrv32_copies", "records", "key_number = 1 AND chunk = 1", 1000},
        {"order", "wbtrv32_order", "seqs", "key_number = 1 AND chunk = 0", 8},
    };
    for (const Damaged& d : damaged) {
      const std::string path = dir + "/format7-sample-300-flipped-" + d.name + ".btr";
      fuzz::WriteSample(path, fuzz::MakeSample(300));
      fuzz::FlipBit(path, d.table, d.column, d.where, d.byte, 3);
    }
    // Keys 1's and 2's first copy chunks, of the same length.
    const std::string swapped = dir + "/format7-sample-300-copies-swapped.btr";
    fuzz::WriteSample(swapped, fuzz::MakeSample(300));
    fuzz::Edit(swapped,
               "UPDATE wbtrv32_copies SET key_number = -1 WHERE key_number = 1 AND chunk = 0;"
               " UPDATE wbtrv32_copies SET key_number = 1 WHERE key_number = 2 AND chunk = 0;"
               " UPDATE wbtrv32_copies SET key_number = 2 WHERE key_number = -1 AND chunk = 0");
    std::string format1;
    if (fuzz::ReadWholeFile(dir + "/sample-12.btr", &format1)) {
      const std::string path = dir + "/format1-sample-12-flipped-record.btr";
      fuzz::WriteWholeFile(path, format1);
      fuzz::FlipBit(path, "wbtrv32_records", "data", "seq = 5", 40, 3);
    }
    std::exit(0);
  }
  path = fuzz::ScratchDir() + "/input.btr";
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
  const std::string input(reinterpret_cast<const char*>(bytes), size);
  for (const char* suffix : {"-journal", "-wal", "-shm"}) unlink((path + suffix).c_str());
  fuzz::WriteWholeFile(path, input);

  fuzz::ReadThrough(path, input);
  return 0;
}
