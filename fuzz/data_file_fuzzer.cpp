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
// and empty.btr in format 1, by the library of that format, format3-*.btr
// in the format loads write now).
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "fuzz_support.h"

namespace {

std::string path;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  if (const char* seeds = std::getenv("BTRV_FUZZ_WRITE_SEEDS")) {
    fuzz::WriteSample(std::string(seeds) + "/format3-sample-12.btr", fuzz::MakeSample(12));
    fuzz::WriteSample(std::string(seeds) + "/format3-sample-300.btr", fuzz::MakeSample(300));
    fuzz::WriteSample(std::string(seeds) + "/format3-empty.btr", fuzz::MakeSample(0));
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
