/*
 * Checks a file layout in a fixed order, record length, then number of keys, then each key's
 * length and place in the record, and answers BadSpec for the first rule broken.
 */
#include "wbtrv32/file_layout.h"

#include <string>

namespace wbtrv32 {

Status ValidateSpec(const FileSpec& layout) {
  if (layout.record_length < 1 || layout.record_length > kMaxRecordLength) {
    return Status::BadSpec("record length " + std::to_string(layout.record_length) +
                           " is outside 1.." + std::to_string(kMaxRecordLength));
  }
  if (layout.keys.empty()) return Status::BadSpec("a file needs at least one key");
  if (layout.keys.size() > kMaxKeys) {
    return Status::BadSpec("more than " + std::to_string(kMaxKeys) + " keys");
  }
  for (size_t i = 0; i < layout.keys.size(); ++i) {
    const KeySpec& key = layout.keys[i];
    const std::string name = "key " + std::to_string(i);
    if (key.length < 1 || key.length > kMaxKeyLength) {
      return Status::BadSpec(name + ": length " + std::to_string(key.length) + " is outside 1.." +
                             std::to_string(kMaxKeyLength));
    }
    // Summed in 64 bits so that a huge offset cannot wrap to a small end and pass. In a record of
    // 100 bytes, offset 96 with length 4 ends at byte 99 and is accepted; offset 97 is refused.
    if (uint64_t{key.offset} + key.length > layout.record_length) {
      return Status::BadSpec(name + ": bytes " + std::to_string(key.offset) + ".." +
                             std::to_string(uint64_t{key.offset} + key.length - 1) +
                             " lie outside the record of " + std::to_string(layout.record_length) +
                             " bytes");
    }
  }
  return Status::OK();
}

}  // namespace wbtrv32
