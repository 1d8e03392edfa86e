/*
 * Plans where a key's record copies lie in memory and finds the records that fill them. The
 * constructor inverts the key's order, so that a record read in load order learns its position by
 * one lookup. Windows groups chunks under a byte budget, and ForEachRecord then makes one pass
 * over the record table for a window. That window must come from the same object's Windows, since
 * its offsets depend on this order and record length.
 */
#include "key_copies.h"

#include <algorithm>
#include <cstdint>
#include <new>
#include <string>
#include <utility>

#include "platform.h"
#include "schema.h"

namespace wbtrv32::internal {

uint64_t CopyWindowBytes() {
  const std::string kib = GetEnvironment("WBTRV32_LOAD_MEMORY_KIB");
  // At most nine digits, so stoull cannot throw and the product fits easily; 0 or other text falls
  // through to the default.
  if (!kib.empty() && kib.find_first_not_of("0123456789") == std::string::npos && kib.size() <= 9) {
    const uint64_t bytes = std::stoull(kib) * 1024;
    if (bytes > 0) return bytes;
  }
  const uint64_t lowest = uint64_t{128} << 20;
  const uint64_t highest = sizeof(void*) >= 8 ? uint64_t{4} << 30 : uint64_t{256} << 20;
  // An unknown memory size (0) becomes 128 MiB here; 16 GiB gives 2 GiB in a 64-bit process.
  return std::clamp(UsableMemory() / 8, lowest, highest);
}

Status CopyBuffer::Reserve(uint64_t bytes) {
  if (bytes <= size_) return Status::OK();
  data_.reset();  // the old buffer goes before the larger one is asked for
  // If the allocation below fails, a later call must not find the old size and skip allocating.
  size_ = 0;
  if (bytes <= SIZE_MAX) data_.reset(new (std::nothrow) char[static_cast<size_t>(bytes)]);
  if (!data_) return Status::Internal("no memory for " + std::to_string(bytes) + " bytes of copies");
  size_ = bytes;
  PreferLargePages(data_.get(), static_cast<size_t>(bytes));
  return Status::OK();
}

KeyCopies::KeyCopies(std::vector<uint32_t> order, uint32_t record_length)
    : order_(std::move(order)),
      position_of_(order_.size()),
      record_length_(record_length),
      entries_(CopyEntries(record_length)),
      chunk_count_((order_.size() + entries_ - 1) / entries_) {
  for (size_t position = 0; position < order_.size(); ++position) position_of_[order_[position] - 1] = position;
}

uint64_t KeyCopies::Entries(uint64_t chunk) const { return std::min(entries_, order_.size() - chunk * entries_); }

bool KeyCopies::Needed(uint64_t chunk) const { return !IsRun(order_.data() + chunk * entries_, Entries(chunk)); }

std::vector<KeyCopies::Window> KeyCopies::Windows(uint64_t budget) const {
  std::vector<Window> windows;
  Window window;
  for (uint64_t chunk = 0; chunk < chunk_count_; ++chunk) {
    const uint64_t bytes = Needed(chunk) ? Entries(chunk) * record_length_ : 0;
    // A window closes only when it already holds a copy, so a chunk larger than the budget is
    // still placed. With copies of 40 bytes and a budget of 100, two share a window and the third
    // starts the next.
    if (bytes > 0 && window.bytes > 0 && window.bytes + bytes > budget) {
      window.end = chunk;
      windows.push_back(std::move(window));
      window = Window();
      window.first = chunk;
    }
    window.offsets.push_back(bytes > 0 ? static_cast<int64_t>(window.bytes) : -1);
    window.bytes += bytes;
  }
  window.end = chunk_count_;
  if (window.end > window.first) windows.push_back(std::move(window));
  return windows;
}

Status KeyCopies::ForEachRecord(sqlite3* db, const Window& window,
                                const std::function<bool(const Placed&)>& visit) const {
  Statement stmt;
  Status s = Prepare(db, "SELECT seq, data FROM wbtrv32_records ORDER BY seq", &stmt);
  if (!s.ok()) return s;
  int rc;
  while ((rc = sqlite3_step(stmt.get())) == SQLITE_ROW) {
    const int64_t seq = sqlite3_column_int64(stmt.get(), 0);
    // Checked before seq is used as an index into position_of_ below.
    if (seq < 1 || static_cast<uint64_t>(seq) > order_.size() ||
        sqlite3_column_bytes(stmt.get(), 1) != static_cast<int>(record_length_)) {
      return Status::Damaged("record " + std::to_string(seq) + " has the wrong number or length");
    }
    const uint64_t position = position_of_[static_cast<size_t>(seq - 1)];
    const uint64_t chunk = position / entries_;
    if (chunk < window.first || chunk >= window.end) continue;
    const int64_t offset = window.offsets[chunk - window.first];
    if (offset < 0) continue;
    // With 10 entries per chunk and records of 100 bytes, position 23 falls in chunk 2, 300 bytes
    // past that chunk's offset. The data view lasts only until the next step of the statement.
    const Placed placed{static_cast<uint64_t>(offset) + position % entries_ * record_length_, position + 1,
                        static_cast<uint32_t>(seq),
                        std::string_view(static_cast<const char*>(sqlite3_column_blob(stmt.get(), 1)), record_length_)};
    // A stop also returns OK, so the caller must remember why it stopped.
    if (!visit(placed)) return Status::OK();
  }
  if (rc != SQLITE_DONE) return FromSqlite(db, rc, "reading the records");
  return Status::OK();
}

}  // namespace wbtrv32::internal
