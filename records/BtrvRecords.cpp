/*
 * Runs the four record operations against one shared CallState. Open, close and read-first go
 * through RunKeyedCall, which refills the key area and data length from a constant TKeyedCall
 * before calling BTRCALL. Read-next skips that refill, so it depends on what the earlier calls
 * left there and in the position block. Results leave through the outlets, with the status read
 * back from CallState.
 */
#include "records/BtrvRecords.h"

#include <cstring>

#include "record_manager/BtrvUnit2.h"

namespace btrv {

TCallState CallState{};

namespace {

struct TKeyedCall {
  std::string_view keyText;
  std::uint16_t operation;
  std::int8_t keyNumber;
  std::string_view successMessage;
  std::string_view failureMessage;
};

constexpr TKeyedCall OpenCall{DataFilePath, OpOpen, 0, "FiLe Open Execute.",
                              "FiLe Open Not Execute."};
constexpr TKeyedCall CloseCall{DataFilePath, OpClose, 0, "FiLe Close Execute.",
                               "FiLe Close Not Execute."};
constexpr TKeyedCall GetFirstCall{FirstKeyText, OpGetFirst, 1,
                                  "Btrv GetFirst Sucess.",
                                  "Btrv GetFirst Not Sucess."};

// RunKeyedCall copies without a bounds check and relies on these: both texts are 20 characters, so
// 21 bytes with the NUL fit in 25.
static_assert(DataFilePath.size() + 1 <= KeyBufferSize);
static_assert(FirstKeyText.size() + 1 <= KeyBufferSize);

void CallRecordManager(std::uint16_t operation, std::int8_t keyNumber) {
  TCallState& s = CallState;
  s.LastStatus = BTRCALL(operation, s.PositionBlock, s.DataBuffer,
                         &s.DataLength, s.KeyBuffer, s.KeyLength, keyNumber);
}

void Report(const TBtrvOutlets& outlets, std::string_view message) {
  std::string text(message);
  text += std::to_string(CallState.LastStatus);
  outlets.ShowInformation(text);
}

void RunKeyedCall(const TKeyedCall& call, const TBtrvOutlets& outlets) {
  TCallState& s = CallState;
  s.WorkText.assign(call.keyText);
  // Set anew for each keyed call, since the record manager may have rewritten it.
  s.DataLength = static_cast<std::int32_t>(DataBufferSize);
  // The key text and one NUL; bytes past the NUL keep what they held.
  std::memcpy(s.KeyBuffer, s.WorkText.data(), s.WorkText.size());
  s.KeyBuffer[s.WorkText.size()] = '\0';
  s.KeyLength = static_cast<std::uint8_t>(s.WorkText.size());

  CallRecordManager(call.operation, call.keyNumber);
  Report(outlets, s.LastStatus == StatusSuccess ? call.successMessage
                                                : call.failureMessage);
}

std::string RecordLine() {
  TDataRecord record;
  std::memcpy(&record, CallState.DataBuffer, sizeof record);
  std::string line;
  line.reserve(RecordLineSize);
  // The lengths are explicit because the fields have no terminator; NUL bytes stay, and the line
  // has 24 + 28 = 52 bytes.
  line.append(record.TextA, sizeof record.TextA);
  line.append(record.TextB, sizeof record.TextB);
  return line;
}

// Runs after read-next however its reporting ended.
void ReportExecError(const TBtrvOutlets& outlets) {
  const std::int16_t status = CallState.LastStatus;
  // A status of 5 on read-next shows two boxes, "Btrv GetNEXT Not Sucess.5" and then "Btrv Exec
  // Error.5"; 0 and 9 add none here.
  if (status != StatusSuccess && status != StatusEndOfFile) {
    Report(outlets, "Btrv Exec Error.");
  }
}

}  // namespace

void BtrvOpen(const TBtrvOutlets& outlets) { RunKeyedCall(OpenCall, outlets); }

void BtrvClose(const TBtrvOutlets& outlets) { RunKeyedCall(CloseCall, outlets); }

void BtrvGetFirst(const TBtrvOutlets& outlets) {
  RunKeyedCall(GetFirstCall, outlets);
}

void BtrvGetNext(const TBtrvOutlets& outlets) {
  try {
    // Key 1 is the key GetFirstCall uses, so the walk goes on in the same order.
    CallRecordManager(OpGetNext, 1);
    switch (CallState.LastStatus) {
      case StatusSuccess:
        outlets.AddRecordLine(RecordLine());
        break;
      case StatusEndOfFile:
        Report(outlets, "Btrv Last Record.");
        break;
      default:
        Report(outlets, "Btrv GetNEXT Not Sucess.");
        break;
    }
  } catch (...) {
    // If this report throws too, its exception replaces the first one.
    ReportExecError(outlets);
    throw;
  }
  ReportExecError(outlets);
}

}  // namespace btrv
