/*
 * Copies a file's records to a RecordWriter by calling a BTRCALL function: open, get first, get
 * next until the end-of-file status, close. All the calls share one position block, one data
 * buffer and one key buffer, and `length` carries the offered size in and the record's size out.
 * Once the open has succeeded, failures leave the loop by `break` with `end` set, so that the
 * close is reached.
 */
#include "calls/export.h"

#include <algorithm>
#include <vector>

#include "calls/status_text.h"

namespace btrvutil {
namespace {

const char* OperationName(int operation) {
  switch (operation) {
    case WBTRV32_OP_OPEN: return "open";
    case WBTRV32_OP_CLOSE: return "close";
    case WBTRV32_OP_READ_NEXT: return "get next";
    case WBTRV32_OP_READ_FIRST: return "get first";
    default: return "?";
  }
}

// Record 0 stands for a call that concerns no record, such as open or close. Otherwise the text
// reads like "operation 6 (get next), record 3".
std::string Where(int operation, std::uint64_t record) {
  std::string text = "operation " + std::to_string(operation) + " (" +
                     OperationName(operation) + ")";
  if (record > 0) text += ", record " + std::to_string(record);
  return text;
}

}  // namespace

ExportEnd ExportRecords(
    BtrcallFunction btrcall, const ExportRequest& request, RecordWriter* writer,
    const std::function<bool()>& interrupted,
    const std::function<void(std::uint64_t, std::uint64_t)>& progress,
    std::uint64_t* records, std::string* error) {
  *records = 0;
  // `>=` keeps a byte for the NUL: a name of 254 bytes fits, one of 255 does not. The buffer is
  // filled with zeros, so the copy below needs no NUL of its own.
  if (request.file.size() >= kExportKeyBufferLength) {
    *error = "FILE is " + std::to_string(request.file.size()) +
             " bytes long; the key buffer holds " +
             std::to_string(kExportKeyBufferLength - 1) + " and a NUL";
    return ExportEnd::kNameTooLong;
  }
  std::vector<unsigned char> position(WBTRV32_POSITION_BLOCK_SIZE, 0);
  std::vector<unsigned char> data(kExportDataBufferLength, 0);
  std::vector<unsigned char> key(kExportKeyBufferLength, 0);
  std::copy(request.file.begin(), request.file.end(), key.begin());
  const auto key_number = static_cast<std::int8_t>(request.key);

  std::int32_t length = 0;
  int status = btrcall(WBTRV32_OP_OPEN, position.data(), data.data(), &length,
                       key.data(), kExportKeyBufferLength, 0);
  // Nothing is open yet, so this path returns without a close.
  if (status != WBTRV32_STATUS_SUCCESS) {
    *error = request.file + ": " + Where(WBTRV32_OP_OPEN, 0) + ": " +
             DescribeNumber(status);
    return ExportEnd::kFailed;
  }

  ExportEnd end = ExportEnd::kComplete;
  std::uint64_t bytes = 0;
  // -1 means no record yet; 0 would not do, since the checks below let a length of 0 pass.
  std::int32_t first_length = -1;
  for (int operation = WBTRV32_OP_READ_FIRST;;
       operation = WBTRV32_OP_READ_NEXT) {
    if (interrupted()) {
      *error = "interrupted";
      end = ExportEnd::kInterrupted;
      break;
    }
    // The record being tried, for messages. *records follows only after the write has succeeded.
    const std::uint64_t record = *records + 1;
    // Must be set again on each pass: after a 40-byte record the next read would otherwise offer
    // only 40 bytes.
    length = kExportDataBufferLength;
    status = btrcall(static_cast<std::uint16_t>(operation), position.data(),
                     data.data(), &length, key.data(), kExportKeyBufferLength,
                     key_number);
    // The normal end, so it is tested before the failures. On the first read it means a file
    // without records, which is a complete export of 0.
    if (status == WBTRV32_STATUS_END_OF_FILE) break;
    if (status != WBTRV32_STATUS_SUCCESS) {
      *error = request.file + ": " + Where(operation, record) + ": " +
               DescribeNumber(status);
      end = ExportEnd::kFailed;
      break;
    }
    // Checked before the length becomes a view's size, where a negative one would turn into a huge
    // number.
    if (length < 0 || length > kExportDataBufferLength) {
      *error = request.file + ": " + Where(operation, record) +
               ": the library answered a data length of " +
               std::to_string(length) + " for a buffer of " +
               std::to_string(kExportDataBufferLength) + " bytes";
      end = ExportEnd::kFailed;
      break;
    }
    if (first_length < 0) first_length = length;
    // With lengths 80, 80 and 64 the export fails at record 3, after two records have been
    // written.
    if (request.same_length && length != first_length) {
      *error = request.file + ": record " + std::to_string(record) + " is " +
               std::to_string(length) + " bytes long and record 1 " +
               std::to_string(first_length) +
               "; --format fixed needs one length (--format hex takes any)";
      end = ExportEnd::kFailed;
      break;
    }
    if (!writer->Write(std::string_view(
                           reinterpret_cast<const char*>(data.data()), length),
                       error)) {
      end = ExportEnd::kFailed;
      break;
    }
    *records = record;
    bytes += static_cast<std::uint64_t>(length);
    progress(*records, bytes);
  }

  length = 0;
  status = btrcall(WBTRV32_OP_CLOSE, position.data(), data.data(), &length,
                   key.data(), kExportKeyBufferLength, 0);
  // A failed close counts only if all went well before; otherwise the earlier message and outcome
  // stand.
  if (end == ExportEnd::kComplete && status != WBTRV32_STATUS_SUCCESS) {
    *error = request.file + ": " + Where(WBTRV32_OP_CLOSE, 0) + ": " +
             DescribeNumber(status);
    end = ExportEnd::kFailed;
  }
  return end;
}

}  // namespace btrvutil
