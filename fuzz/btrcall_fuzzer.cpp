// Fuzzes BTRCALL as a caller could call it: any operation code, key number,
// key length, data length and position-block bytes, on an open data file and
// on closed ones, with every buffer ending at a guard page.
//
// Findings: a crash or sanitizer report, a read or write past an offered
// length (the guard page faults; a canary catches writes before a buffer), a
// status outside what wbtrv32.h documents for the operation, a status that
// differs from what a small model of the handle and its position expects, a
// read whose record or key value is not the one due, and a failed call (or an
// open or close) that changed the caller's buffers or data length.
#include <fuzzer/FuzzedDataProvider.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <limits>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "wbtrv32/wbtrv32.h"

namespace {

constexpr std::size_t kDataCapacity = 4096;  // far more than a record (96 bytes)
constexpr std::size_t kSampleRecords = 7;  // few enough for a pass to reach the end

enum FileId { kSample = 0, kEmpty = 1, kUnknown = 2 };

struct World {
  fuzz::SampleFile files[2] = {fuzz::MakeSample(kSampleRecords), fuzz::MakeSample(0)};
  // Path texts an open can name, with the status an open of the exact text
  // gives on a block that holds no open file (nullopt: any open status).
  struct PathCase {
    std::string text;
    std::set<int> statuses;
    FileId file;
  };
  std::vector<PathCase> paths;
  fuzz::GuardedArea data{kDataCapacity};
  fuzz::GuardedArea key{256};
  fuzz::GuardedArea block{WBTRV32_POSITION_BLOCK_SIZE};
  fuzz::GuardedArea length{sizeof(int32_t)};
};

World* world = nullptr;

// What the library should hold for one position block that only this
// program has written (a "genuine" block).
// The arguments of a call besides the operation and the block.
struct Params {
  int8_t key_number = 1;
  uint8_t key_length = 25;
  int32_t data_length = 280;
  int null_sel = 0;  // 28-31: null data buffer, data length, key buffer, all three
};

struct Slot {
  Params params;
  unsigned char block[WBTRV32_POSITION_BLOCK_SIZE] = {};
  bool open = false;
  FileId file = kUnknown;
  bool positioned = false;
  bool at_end = false;
  int key = 0;
  std::size_t pos = 0;  // index into the key's order of the last record read
};

const std::set<int> kOpenStatuses = {WBTRV32_STATUS_SUCCESS,          WBTRV32_STATUS_UNKNOWN_OPERATION,
                                     WBTRV32_STATUS_BAD_ARGUMENT,     WBTRV32_STATUS_ALREADY_OPEN,
                                     WBTRV32_STATUS_TOO_MANY_OPEN,    WBTRV32_STATUS_BAD_PATH,
                                     WBTRV32_STATUS_NOT_FOUND,        WBTRV32_STATUS_NO_PERMISSION,
                                     WBTRV32_STATUS_NOT_REGULAR_FILE, WBTRV32_STATUS_NOT_DATA_FILE,
                                     WBTRV32_STATUS_BAD_VERSION,      WBTRV32_STATUS_DAMAGED,
                                     WBTRV32_STATUS_IO_ERROR,         WBTRV32_STATUS_BUSY,
                                     WBTRV32_STATUS_INTERNAL};
const std::set<int> kCloseStatuses = {WBTRV32_STATUS_SUCCESS, WBTRV32_STATUS_BAD_ARGUMENT, WBTRV32_STATUS_NOT_OPEN,
                                      WBTRV32_STATUS_INTERNAL};
const std::set<int> kReadFirstStatuses = {WBTRV32_STATUS_SUCCESS,          WBTRV32_STATUS_END_OF_FILE,
                                          WBTRV32_STATUS_BAD_ARGUMENT,     WBTRV32_STATUS_NOT_OPEN,
                                          WBTRV32_STATUS_BAD_KEY_NUMBER,   WBTRV32_STATUS_DATA_BUFFER_SHORT,
                                          WBTRV32_STATUS_KEY_BUFFER_SHORT, WBTRV32_STATUS_DAMAGED,
                                          WBTRV32_STATUS_IO_ERROR,         WBTRV32_STATUS_BUSY,
                                          WBTRV32_STATUS_INTERNAL};
const std::set<int> kReadNextStatuses = {
    WBTRV32_STATUS_SUCCESS,     WBTRV32_STATUS_END_OF_FILE,       WBTRV32_STATUS_BAD_ARGUMENT,
    WBTRV32_STATUS_NOT_OPEN,    WBTRV32_STATUS_BAD_KEY_NUMBER,    WBTRV32_STATUS_NO_CURRENT_RECORD,
    WBTRV32_STATUS_KEY_CHANGED, WBTRV32_STATUS_DATA_BUFFER_SHORT, WBTRV32_STATUS_KEY_BUFFER_SHORT,
    WBTRV32_STATUS_DAMAGED,     WBTRV32_STATUS_IO_ERROR,          WBTRV32_STATUS_BUSY,
    WBTRV32_STATUS_INTERNAL};

const std::set<int>& Documented(uint16_t op) {
  static const std::set<int> unknown = {WBTRV32_STATUS_UNKNOWN_OPERATION};
  switch (op) {
    case WBTRV32_OP_OPEN: return kOpenStatuses;
    case WBTRV32_OP_CLOSE: return kCloseStatuses;
    case WBTRV32_OP_READ_FIRST: return kReadFirstStatuses;
    case WBTRV32_OP_READ_NEXT: return kReadNextStatuses;
    default: return unknown;
  }
}

std::string Describe(uint16_t op, int key, int key_length, int32_t data_length, int status) {
  return "op " + std::to_string(op) + " key " + std::to_string(key) + " keyLength " +
         std::to_string(key_length) + " dataLength " + std::to_string(data_length) + " -> status " +
         std::to_string(status);
}

int16_t Close(unsigned char* block) {
  int32_t length = 0;
  char dummy[1];
  return BTRCALL(WBTRV32_OP_CLOSE, block, dummy, &length, dummy, 0, 0);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  world = new World();
  const std::string& dir = fuzz::ScratchDir();
  unsetenv("WBTRV32_DRIVE_Q");
  setenv("WBTRV32_DRIVE_E", dir.c_str(), 1);
  setenv("XDG_DATA_HOME", (dir + "/xdg").c_str(), 1);  // drive roots that do not exist
  mkdir((dir + "/V4DAT1").c_str(), 0755);
  fuzz::WriteSample(dir + "/V4DAT1/AHSHNF.BTR", world->files[kSample]);
  fuzz::WriteSample(dir + "/empty.btr", world->files[kEmpty]);
  fuzz::WriteWholeFile(dir + "/text.btr", "not a data file\n");
  mkdir((dir + "/dir.btr").c_str(), 0755);
  world->paths = {
      {"e:\\v4dat1\\ahshnf.btr", {WBTRV32_STATUS_SUCCESS}, kSample},  // case-blind lookup under the drive root
      {dir + "/V4DAT1/AHSHNF.BTR", {WBTRV32_STATUS_SUCCESS}, kSample},
      {dir + "/empty.btr", {WBTRV32_STATUS_SUCCESS}, kEmpty},
      {dir + "/text.btr", {WBTRV32_STATUS_NOT_DATA_FILE}, kUnknown},
      {dir + "/dir.btr", {WBTRV32_STATUS_NOT_REGULAR_FILE}, kUnknown},
      {dir + "/missing.btr", {WBTRV32_STATUS_NOT_FOUND}, kUnknown},
      {"", {WBTRV32_STATUS_BAD_PATH}, kUnknown},
      {"e:\\..\\v4dat1\\ahshnf.btr", {WBTRV32_STATUS_BAD_PATH}, kUnknown},
      // a drive without a root
      {"q:\\v4dat1\\ahshnf.btr", {WBTRV32_STATUS_BAD_PATH, WBTRV32_STATUS_NOT_FOUND}, kUnknown},
  };
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
  FuzzedDataProvider in(bytes, size);
  World& w = *world;
  Slot slots[2];
  std::vector<std::vector<unsigned char>> extra_blocks;  // opened through forged blocks

  // Most inputs start with the sample file open on the first block, so that
  // the reads that follow get somewhere.
  if (in.ConsumeBool()) {
    unsigned char* key = w.key.Place(255);
    std::memset(key, 0, 255);
    w.paths[0].text.copy(reinterpret_cast<char*>(key), 254);
    int32_t length = 0;
    if (BTRCALL(WBTRV32_OP_OPEN, slots[0].block, key, &length, key, 255, 0) != 0) {
      fuzz::Finding("opening the sample file failed");
    }
    slots[0].open = true;
    slots[0].file = kSample;
  }

  for (int call = 0; call < 64 && in.remaining_bytes() > 0; ++call) {
    Slot& slot = slots[in.ConsumeIntegralInRange<int>(0, 1)];

    // The position block.
    const int block_mode = in.ConsumeIntegralInRange<int>(0, 31);
    unsigned char* block = w.block.Place(WBTRV32_POSITION_BLOCK_SIZE);
    bool genuine = block_mode < 28;
    if (genuine) {
      std::memcpy(block, slot.block, sizeof slot.block);
    } else if (block_mode == 28) {  // forged: the handle or check value altered
      std::memcpy(block, slot.block, sizeof slot.block);
      block[in.ConsumeIntegralInRange<int>(0, 11)] ^= in.ConsumeIntegralInRange<uint8_t>(1, 255);
    } else if (block_mode == 29) {
      std::vector<uint8_t> b = in.ConsumeBytes<uint8_t>(WBTRV32_POSITION_BLOCK_SIZE);
      b.resize(WBTRV32_POSITION_BLOCK_SIZE);
      std::memcpy(block, b.data(), b.size());
    } else {
      std::memset(block, 0, WBTRV32_POSITION_BLOCK_SIZE);
    }
    const bool null_block = block_mode == 31;

    // The operation and key number.
    uint16_t op = 0;
    const int op_sel = in.ConsumeIntegralInRange<int>(0, 15);
    if (op_sel < 2) {
      op = WBTRV32_OP_OPEN;
    } else if (op_sel < 3) {
      op = WBTRV32_OP_CLOSE;
    } else if (op_sel < 6) {
      op = WBTRV32_OP_READ_FIRST;
    } else if (op_sel < 13) {
      op = WBTRV32_OP_READ_NEXT;
    } else if (op_sel < 14) {
      op = in.ConsumeIntegral<uint16_t>();
    } else {
      op = in.ConsumeIntegralInRange<uint16_t>(0, 40);
    }
    // Key number and lengths: those of the block's last call (at first the
    // program's own: key 1, 25, 280), or new ones one time in four.
    Params& p = slot.params;
    if (in.ConsumeIntegralInRange<int>(0, 3) == 0) {
      switch (in.ConsumeIntegralInRange<int>(0, 7)) {
        case 0: p.key_number = 0; break;
        case 3: p.key_number = 2; break;
        case 4: p.key_number = 3; break;
        case 5: p.key_number = -1; break;
        case 6: p.key_number = in.ConsumeIntegral<int8_t>(); break;
        default: p.key_number = 1; break;
      }
      static const int kKeyLengths[] = {25, 20, 255, 0, 1, 6, 8, 30, 5, 29};
      const int key_sel = in.ConsumeIntegralInRange<int>(0, 10);
      p.key_length = key_sel < 10 ? static_cast<uint8_t>(kKeyLengths[key_sel]) : in.ConsumeIntegral<uint8_t>();
      static const int32_t kDataLengths[] = {280, 96, 95, 0, 1, 10, -1, std::numeric_limits<int32_t>::min(),
                                             std::numeric_limits<int32_t>::max(), 1 << 20, 97};
      const int data_sel = in.ConsumeIntegralInRange<int>(0, 11);
      p.data_length = data_sel < 11 ? kDataLengths[data_sel] : in.ConsumeIntegral<int32_t>();
      p.null_sel = in.ConsumeIntegralInRange<int>(0, 31);
    }
    const int8_t key_number = p.key_number;
    uint8_t key_length = p.key_length;
    const int32_t data_length_in = p.data_length;
    const int null_sel = p.null_sel;

    // The key buffer: the path for an open, anything otherwise.
    std::string key_text;
    std::optional<std::size_t> path_case;  // set when the key buffer holds exactly that path
    if (op == WBTRV32_OP_OPEN) {
      const std::size_t pc = in.ConsumeIntegralInRange<std::size_t>(0, w.paths.size());
      std::string path = pc < w.paths.size() ? w.paths[pc].text : in.ConsumeRandomLengthString(80);
      switch (in.ConsumeIntegralInRange<int>(0, 2)) {
        case 0:  // NUL-terminated, offered with its NUL
          key_text = path + '\0';
          key_length = static_cast<uint8_t>(std::min<std::size_t>(key_text.size(), 255));
          if (pc < w.paths.size() && key_text.size() <= 255) path_case = pc;
          break;
        case 1:  // exactly keyLength bytes, no NUL
          key_text = path;
          key_length = static_cast<uint8_t>(std::min<std::size_t>(key_text.size(), 255));
          if (pc < w.paths.size() && key_text.size() <= 255) path_case = pc;
          break;
        default:  // the fuzzed key length cuts it or leaves bytes after it
          key_text = path + (in.ConsumeBool() ? std::string(1, '\0') : std::string());
          break;
      }
    }
    // The rest of the key buffer: one fuzzed byte repeated (the input is
    // better spent on calls than on filler).
    key_text.resize(key_length, static_cast<char>(in.ConsumeIntegral<uint8_t>()));
    unsigned char* key_buffer = w.key.Place(key_length);
    std::memcpy(key_buffer, key_text.data(), key_length);

    const std::size_t offered = data_length_in > 0 ? static_cast<std::size_t>(data_length_in) : 0;
    unsigned char* data_buffer = w.data.Place(offered);
    const std::size_t placed = std::min(offered, kDataCapacity);
    std::memset(data_buffer, 0xC3, placed);
    int32_t* data_length = reinterpret_cast<int32_t*>(w.length.Place(sizeof(int32_t)));
    *data_length = data_length_in;

    const bool null_data = null_sel == 28 || null_sel == 31;
    const bool null_length = null_sel == 29 || null_sel == 31;
    const bool null_key = null_sel == 30 || null_sel == 31;
    const bool any_null = null_block || null_data || null_length || null_key;

    const std::vector<unsigned char> block_before(block, block + WBTRV32_POSITION_BLOCK_SIZE);

    const int16_t status = BTRCALL(op, null_block ? nullptr : block, null_data ? nullptr : data_buffer,
                                   null_length ? nullptr : data_length, null_key ? nullptr : key_buffer,
                                   key_length, key_number);
    const std::string what = Describe(op, key_number, key_length, data_length_in, status);

    // Nothing below the buffers changed (a guard page protects above them).
    if (!w.data.IntactBelow() || !w.key.IntactBelow() || !w.block.IntactBelow() || !w.length.IntactBelow()) {
      fuzz::Finding("write before a buffer: " + what);
    }
    if (Documented(op).count(status) == 0) fuzz::Finding("undocumented status: " + what);

    // What the model expects, when it can tell.
    const bool open_here = genuine && slot.open && !null_block;
    std::optional<std::set<int>> expected;
    const auto& layout = w.files[kSample].layout;
    const bool record_fits = data_length_in >= static_cast<int32_t>(layout.record_length);
    const bool valid_key = key_number >= 0 && static_cast<std::size_t>(key_number) < layout.keys.size();
    const bool key_fits = valid_key && key_length >= layout.keys[key_number].length;
    const std::size_t records = slot.file == kUnknown ? 0 : w.files[slot.file].records.size();
    if (Documented(op).size() == 1) {
      expected = std::set<int>{WBTRV32_STATUS_UNKNOWN_OPERATION};
    } else if (!any_null) {
      if (op == WBTRV32_OP_OPEN) {
        if (open_here) expected = std::set<int>{WBTRV32_STATUS_ALREADY_OPEN};
        else if (path_case) expected = w.paths[*path_case].statuses;
      } else if (!open_here) {
        expected = std::set<int>{WBTRV32_STATUS_NOT_OPEN};
      } else if (op == WBTRV32_OP_CLOSE) {
        expected = std::set<int>{WBTRV32_STATUS_SUCCESS};
      } else if (slot.file != kUnknown) {
        if (op == WBTRV32_OP_READ_FIRST) {
          if (!valid_key) expected = std::set<int>{WBTRV32_STATUS_BAD_KEY_NUMBER};
          else if (records == 0) expected = std::set<int>{WBTRV32_STATUS_END_OF_FILE};
          else if (!record_fits) expected = std::set<int>{WBTRV32_STATUS_DATA_BUFFER_SHORT};
          else if (!key_fits) expected = std::set<int>{WBTRV32_STATUS_KEY_BUFFER_SHORT};
          else expected = std::set<int>{WBTRV32_STATUS_SUCCESS};
        } else if (!slot.positioned) {
          expected = valid_key ? std::set<int>{WBTRV32_STATUS_NO_CURRENT_RECORD}
                               : std::set<int>{WBTRV32_STATUS_BAD_KEY_NUMBER, WBTRV32_STATUS_NO_CURRENT_RECORD};
        } else if (key_number != slot.key) {
          expected = valid_key ? std::set<int>{WBTRV32_STATUS_KEY_CHANGED}
                               : std::set<int>{WBTRV32_STATUS_BAD_KEY_NUMBER, WBTRV32_STATUS_KEY_CHANGED};
        } else if (slot.at_end || slot.pos + 1 >= records) {
          expected = std::set<int>{WBTRV32_STATUS_END_OF_FILE};
        } else if (!record_fits) {
          expected = std::set<int>{WBTRV32_STATUS_DATA_BUFFER_SHORT};
        } else if (!key_fits) {
          expected = std::set<int>{WBTRV32_STATUS_KEY_BUFFER_SHORT};
        } else {
          expected = std::set<int>{WBTRV32_STATUS_SUCCESS};
        }
      }
    }
    if (expected && expected->count(status) == 0) fuzz::Finding("unexpected status: " + what);

    // The caller's memory after the call.
    const bool read = op == WBTRV32_OP_READ_FIRST || op == WBTRV32_OP_READ_NEXT;
    const bool read_ok = read && status == 0;
    if (!null_length && !read_ok && *data_length != data_length_in) {
      fuzz::Finding("data length changed: " + what + " now " + std::to_string(*data_length));
    }
    if (!read_ok) {
      for (std::size_t i = 0; i < placed; ++i) {
        if (data_buffer[i] != 0xC3) fuzz::Finding("data buffer written: " + what);
      }
      if (std::memcmp(key_buffer, key_text.data(), key_length) != 0) fuzz::Finding("key buffer written: " + what);
    }
    const bool block_may_change = status == 0 && (op == WBTRV32_OP_OPEN || op == WBTRV32_OP_CLOSE);
    if (!block_may_change && std::memcmp(block, block_before.data(), block_before.size()) != 0) {
      fuzz::Finding("position block changed: " + what);
    }
    if (op == WBTRV32_OP_OPEN && status == 0) {
      for (std::size_t i = 12; i < WBTRV32_POSITION_BLOCK_SIZE; ++i) {
        if (block[i] != 0) fuzz::Finding("open left bytes past the handle and check value: " + what);
      }
    }

    // A successful read hands back the record due and its key value, and
    // nothing past them.
    if (read_ok) {
      const int32_t got = *data_length;
      if (got < 0 || got > data_length_in) fuzz::Finding("record longer than offered: " + what);
      for (std::size_t i = static_cast<std::size_t>(got); i < placed; ++i) {
        if (data_buffer[i] != 0xC3) fuzz::Finding("data buffer written past the record: " + what);
      }
      if (open_here && slot.file != kUnknown) {
        const std::size_t pos = op == WBTRV32_OP_READ_FIRST ? 0 : slot.pos + 1;
        const auto& file = w.files[slot.file];
        const std::string& due = file.records[file.order[key_number][pos]];
        const std::string_view due_key = wbtrv32::KeyOf(file.layout, key_number, due);
        if (got != static_cast<int32_t>(due.size()) || std::memcmp(data_buffer, due.data(), due.size()) != 0) {
          fuzz::Finding("wrong record: " + what + " at position " + std::to_string(pos));
        }
        if (std::memcmp(key_buffer, due_key.data(), due_key.size()) != 0 ||
            std::memcmp(key_buffer + due_key.size(), key_text.data() + due_key.size(),
                        key_length - due_key.size()) != 0) {
          fuzz::Finding("wrong key buffer: " + what);
        }
      }
    }

    // Follow the library's state.
    if (null_block) continue;
    if (op == WBTRV32_OP_OPEN && status == 0) {
      if (genuine) {
        slot = Slot{slot.params};
        std::memcpy(slot.block, block, sizeof slot.block);
        slot.open = true;
        slot.file = path_case ? w.paths[*path_case].file : kUnknown;
      } else {
        extra_blocks.emplace_back(block, block + WBTRV32_POSITION_BLOCK_SIZE);
      }
    } else if (op == WBTRV32_OP_CLOSE && status == 0) {
      if (open_here) {
        slot = Slot{slot.params};
      } else {
        fuzz::Finding("close of a block that holds no open file succeeded: " + what);
      }
    } else if (open_here && read) {
      if (status == 0) {
        slot.pos = op == WBTRV32_OP_READ_FIRST ? 0 : slot.pos + 1;
        slot.positioned = true;
        slot.at_end = false;
        slot.key = key_number;
      } else if (status == 9) {
        slot.positioned = true;
        slot.at_end = true;
        slot.key = key_number;
      }
    }
  }

  // Leave no handle behind: every later input starts with the same table.
  for (Slot& slot : slots) {
    if (slot.open && Close(slot.block) != 0) fuzz::Finding("closing an open block failed");
  }
  for (auto& b : extra_blocks) {
    if (Close(b.data()) != 0) fuzz::Finding("closing a block opened through a forged one failed");
  }
  return 0;
}
