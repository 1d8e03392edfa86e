// btrvutil export's work: a data file's records read through any BTRCALL,
// with the operations a program uses to list them and nothing else.
#ifndef BTRVTEST_TOOLS_BTRVUTIL_CALLS_EXPORT_H_
#define BTRVTEST_TOOLS_BTRVUTIL_CALLS_EXPORT_H_

#include <cstdint>
#include <functional>
#include <string>

#include "formats/record_output.h"
#include "system/env.h"

namespace btrvutil {

// The data buffer offered to every read: the longest record our record
// manager holds (wbtrv32::kMaxRecordLength), which is also the most that a
// 16-bit record length can describe. A library with a longer record answers
// its "buffer too short" status, which stops the export and names it.
constexpr std::int32_t kExportDataBufferLength = 65535;

// The key buffer, as a program offers it: the path on open, key values on
// reads.
constexpr std::uint8_t kExportKeyBufferLength = 255;

struct ExportRequest {
  std::string file;         // handed to the library as written
  int key = 1;              // whose order to follow
  bool same_length = true;  // every record must be as long as the first (fixed)
};

// How an export ended.
enum class ExportEnd {
  kComplete,
  kFailed,       // *error says which operation, record and status
  kInterrupted,  // `interrupted` answered true
  kNameTooLong,  // request.file and its NUL do not fit the key buffer
};

// Opens request.file through `btrcall` (operation 0), reads every record in
// the order of request.key (12, then 6 until status 9), closes it (1) on every
// path after a successful open, and writes each record with `writer`.
// `progress` is called after each record; `interrupted` is polled before
// each call. On failure *error says which operation, which record and which
// status, or which record broke the length rule. *records is the number of
// records written.
ExportEnd ExportRecords(
    BtrcallFunction btrcall, const ExportRequest& request, RecordWriter* writer,
    const std::function<bool()>& interrupted,
    const std::function<void(std::uint64_t records, std::uint64_t bytes)>&
        progress,
    std::uint64_t* records, std::string* error);

}  // namespace btrvutil

#endif  // BTRVTEST_TOOLS_BTRVUTIL_CALLS_EXPORT_H_
