// KeyCopies: where a key's records go in its copies (format 3), for the two
// that build or compare them: the loader, which fills the copies from the
// records it wrote, and the check, which compares them with the records.
#ifndef WBTRV32_SRC_KEY_COPIES_H_
#define WBTRV32_SRC_KEY_COPIES_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>
#include <vector>

#include "sqlite_util.h"
#include "wbtrv32/status.h"

namespace wbtrv32::internal {

// The most bytes of copies gathered at once, by a load or a check: the
// records of a window are found with one pass over wbtrv32_records, so a
// key whose copies hold more takes more passes, not more memory. A pass
// costs about a quarter of what loading the records cost, so the window is
// an eighth of the memory the process may use (the machine's, or its
// control group's limit where that is lower), from 128 MiB up to 4 GiB
// (256 MiB in a 32-bit process): one pass for 10,000,000 records of 120
// bytes on a machine of 16 GiB. WBTRV32_LOAD_MEMORY_KIB, when set to a number of KiB,
// takes its place.
uint64_t CopyWindowBytes();

// The memory a window of copies is gathered in, by a load or a check: grown
// when a window needs more and kept for the next, so a key's windows (and a
// load's keys) share one allocation. Left uninitialised: every byte of a
// window that is read was written first.
class CopyBuffer {
 public:
  // Makes room for `bytes` bytes. Internal when the system cannot give them,
  // so that running out of memory is a status and never an exception out
  // of the library.
  Status Reserve(uint64_t bytes);
  char* data() { return data_.get(); }

 private:
  std::unique_ptr<char[]> data_;
  uint64_t size_ = 0;
};

class KeyCopies {
 public:
  // Chunks [first, end) of the copies gathered together: offsets[c - first]
  // is where chunk c begins in the window's buffer of `bytes` bytes, or -1
  // for a chunk that needs no copy.
  struct Window {
    uint64_t first = 0;
    uint64_t end = 0;
    std::vector<int64_t> offsets;
    uint64_t bytes = 0;
  };

  // `order` is the key's order: the record numbers (1 to order.size()) by
  // position, each once.
  KeyCopies(std::vector<uint32_t> order, uint32_t record_length);

  uint64_t chunk_count() const { return chunk_count_; }
  uint64_t chunk_entries() const { return entries_; }
  // The records in chunk `chunk`: chunk_entries(), or fewer for the last.
  uint64_t Entries(uint64_t chunk) const;
  // Whether chunk `chunk` has a copy: the records it covers are not a run of
  // the load order.
  bool Needed(uint64_t chunk) const;

  // Every chunk, in chunk order, in windows of at most `budget` bytes of
  // copies each (or one chunk, if a chunk is larger). A window may hold no
  // copy at all (bytes 0).
  std::vector<Window> Windows(uint64_t budget) const;

  // A record that a copy in a window holds.
  struct Placed {
    uint64_t offset;    // where it goes in the window's buffer
    uint64_t position;  // its place in the key's order, from 1
    uint32_t seq;       // its number in load order
    std::string_view data;
  };

  // Reads wbtrv32_records once, in load order, and calls `visit` for every
  // record that a copy in `window` holds, until `visit` answers false.
  // Damaged for a record of the wrong length or number.
  Status ForEachRecord(sqlite3* db, const Window& window, const std::function<bool(const Placed&)>& visit) const;

 private:
  std::vector<uint32_t> order_;
  std::vector<uint32_t> position_of_;  // record number - 1 -> position - 1
  uint32_t record_length_;
  uint64_t entries_;
  uint64_t chunk_count_;
};

}  // namespace wbtrv32::internal

#endif  // WBTRV32_SRC_KEY_COPIES_H_
