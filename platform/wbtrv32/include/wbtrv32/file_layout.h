// FileSpec: the shape of a data file, fixed when the file is created.
#ifndef WBTRV32_FILE_LAYOUT_H_
#define WBTRV32_FILE_LAYOUT_H_

#include <cstdint>
#include <string_view>
#include <vector>

#include "wbtrv32/status.h"

namespace wbtrv32 {

// A key: `length` bytes of the record starting at byte `offset` (0-based),
// ordered byte-wise ascending. Records with equal values of a key that allows
// duplicates come in the order they were loaded.
struct KeySpec {
  uint32_t offset = 0;
  uint32_t length = 0;
  bool duplicates = false;

  bool operator==(const KeySpec& other) const {
    return offset == other.offset && length == other.length && duplicates == other.duplicates;
  }
};

// Every record of a file has exactly `record_length` bytes. keys[0] is key 0,
// keys[1] key 1, and so on.
struct FileSpec {
  uint32_t record_length = 0;
  std::vector<KeySpec> keys;

  bool operator==(const FileSpec& other) const {
    return record_length == other.record_length && keys == other.keys;
  }
};

// Limits on a layout.
constexpr uint32_t kMaxRecordLength = 65535;
constexpr uint32_t kMaxKeyLength = 255;  // a key value must fit a key buffer
constexpr size_t kMaxKeys = 32;

// Returns OK if the layout can make a data file: 1 <= record_length <=
// kMaxRecordLength, 1 to kMaxKeys keys, each 1 to kMaxKeyLength bytes and
// lying wholly inside the record. Otherwise BadSpec naming the first fault.
Status ValidateSpec(const FileSpec& layout);

// The bytes of key `key_number` inside `record` (which must be a record of
// `layout`).
inline std::string_view KeyOf(const FileSpec& layout, size_t key_number, std::string_view record) {
  const KeySpec& key = layout.keys[key_number];
  return record.substr(key.offset, key.length);
}

}  // namespace wbtrv32

#endif  // WBTRV32_FILE_LAYOUT_H_
