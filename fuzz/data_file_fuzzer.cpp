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
// into <dir> and exits (how fuzz/corpus/data_file was made).
#include <fuzzer/FuzzedDataProvider.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "wbtrv32/data_file.h"
#include "wbtrv32/wbtrv32.h"

namespace {

constexpr std::size_t kDataCapacity = 65536;  // wbtrv32::kMaxRecordLength fits
const std::set<int> kOpenStatuses = {0, 110, 202, 203, 204, 205, 206, 207, 208, 209, 999};
const std::set<int> kReadStatuses = {0, 9, 105, 207, 208, 209, 999};

fuzz::GuardedArea* data_area = nullptr;
fuzz::GuardedArea* key_area = nullptr;
std::string path;

bool Exists(const std::string& p) { return access(p.c_str(), F_OK) == 0; }

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  if (const char* seeds = std::getenv("BTRV_FUZZ_WRITE_SEEDS")) {
    fuzz::WriteSample(std::string(seeds) + "/sample-12.btr", fuzz::MakeSample(12));
    fuzz::WriteSample(std::string(seeds) + "/sample-300.btr", fuzz::MakeSample(300));
    fuzz::WriteSample(std::string(seeds) + "/empty.btr", fuzz::MakeSample(0));
    std::exit(0);
  }
  data_area = new fuzz::GuardedArea(kDataCapacity);
  key_area = new fuzz::GuardedArea(255);
  path = fuzz::ScratchDir() + "/input.btr";
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
  const std::string input(reinterpret_cast<const char*>(bytes), size);
  for (const char* suffix : {"-journal", "-wal", "-shm"}) unlink((path + suffix).c_str());
  fuzz::WriteWholeFile(path, input);

  unsigned char block[WBTRV32_POSITION_BLOCK_SIZE] = {};
  unsigned char* key = key_area->Place(255);
  std::memset(key, 0, 255);
  std::memcpy(key, path.data(), path.size());
  int32_t length = 0;
  const int16_t open = BTRCALL(WBTRV32_OP_OPEN, block, key, &length, key, 255, 0);
  if (kOpenStatuses.count(open) == 0) fuzz::Finding("open: undocumented status " + std::to_string(open));

  if (open == 0) {
    unsigned char* data = data_area->Place(kDataCapacity);
    const std::size_t cap = size + 1000;  // more reads than the file can hold records
    for (int8_t k = 0; k < 4; ++k) {
      int32_t record_length = -1;
      int16_t s = 0;
      std::size_t reads = 0;
      for (uint16_t op = WBTRV32_OP_READ_FIRST; s == 0; op = WBTRV32_OP_READ_NEXT) {
        if (++reads > cap) fuzz::Finding("read-next never ends on key " + std::to_string(k));
        length = static_cast<int32_t>(kDataCapacity);
        s = BTRCALL(op, block, data, &length, key, 255, k);
        if (kReadStatuses.count(s) == 0) {
          fuzz::Finding("read on key " + std::to_string(k) + ": undocumented status " + std::to_string(s));
        }
        if (s != 0) break;
        if (length < 0 || length > static_cast<int32_t>(kDataCapacity)) fuzz::Finding("record longer than offered");
        if (record_length >= 0 && length != record_length) fuzz::Finding("records of different lengths");
        record_length = length;
      }
      if (!data_area->IntactBelow() || !key_area->IntactBelow()) fuzz::Finding("write before a buffer");
    }
    const int16_t close = BTRCALL(WBTRV32_OP_CLOSE, block, data, &length, key, 0, 0);
    if (close != 0) fuzz::Finding("close of an open file: status " + std::to_string(close));
  }

  std::vector<std::string> problems;
  wbtrv32::CheckDataFile(path, &problems);

  std::string after;
  if (!fuzz::ReadWholeFile(path, &after) || after != input) fuzz::Finding("reading changed the file");
  for (const char* suffix : {"-journal", "-wal", "-shm"}) {
    if (Exists(path + suffix)) fuzz::Finding(std::string("reading left a ") + suffix + " file");
  }
  return 0;
}
