// The record operations behind the main window's four buttons, and the call
// state that they share between record-manager calls.
//
// Each operation makes exactly one BTRCALL on the one fixed data file, keeps
// the returned status in LastStatus and reports through the two outlets that
// the caller hands in. None of them tracks whether the file is open or where
// reading stands: the record manager keeps that in the position block.
#ifndef BTRVTEST_RECORDS_BTRVRECORDS_H_
#define BTRVTEST_RECORDS_BTRVRECORDS_H_

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace btrv {

// The data file, as the record manager resolves it: 20 characters.
inline constexpr std::string_view DataFilePath = "e:\\v4dat1\\ahshnf.btr";
// Key text for read-first: 20 spaces.
inline constexpr std::string_view FirstKeyText = "                    ";
inline constexpr std::size_t DataBufferSize = 280;
inline constexpr std::size_t PositionBlockSize = 128;
inline constexpr std::size_t KeyBufferSize = 25;

// Record-manager operation codes and key numbers the program uses.
inline constexpr std::uint16_t OpOpen = 0;
inline constexpr std::uint16_t OpClose = 1;
inline constexpr std::uint16_t OpGetNext = 6;
inline constexpr std::uint16_t OpGetFirst = 12;
inline constexpr std::int16_t StatusSuccess = 0;
inline constexpr std::int16_t StatusEndOfFile = 9;

// The state that lives between record-manager calls. One instance serves the
// whole run (CallState); it starts all zero with WorkText empty and is never
// reset as a whole. The members keep this order.
struct TCallState {
  unsigned char DataBuffer[DataBufferSize];        // filled by the record manager
  std::int16_t LastStatus;                         // status of the last call
  unsigned char PositionBlock[PositionBlockSize];  // the record manager's own
  std::int32_t DataLength;
  char KeyBuffer[KeyBufferSize];
  std::uint8_t KeyLength;
  std::string WorkText;  // key text of the last open, close or read-first
};

extern TCallState CallState;

// Bytes 0-71 of DataBuffer. TextA and TextB are fixed-width Shift-JIS runs
// with no terminator; Lead is not used.
struct TDataRecord {
  char Lead[20];
  char TextA[24];
  char TextB[28];
};
static_assert(sizeof(TDataRecord) == 72, "TDataRecord covers bytes 0-71");
static_assert(offsetof(TDataRecord, TextA) == 20, "TextA starts at byte 20");
static_assert(offsetof(TDataRecord, TextB) == 44, "TextB starts at byte 44");
static_assert(sizeof(TDataRecord) <= DataBufferSize, "TDataRecord fits the buffer");

// A list line: TextA followed directly by TextB.
inline constexpr std::size_t RecordLineSize =
    sizeof(TDataRecord::TextA) + sizeof(TDataRecord::TextB);

// Where the operations report. Both carry bytes, not C strings: a record
// line is always RecordLineSize bytes, NUL bytes included.
//   ShowInformation: a modal information box; returns once it is closed.
//   AddRecordLine:   appends a new last line to the record list.
// Either may throw; the operations let the exception pass on.
struct TBtrvOutlets {
  std::function<void(std::string_view)> ShowInformation;
  std::function<void(std::string_view)> AddRecordLine;
};

// Open, close and read-first each show exactly one box: the operation's
// success or failure message followed by the status in decimal.
void BtrvOpen(const TBtrvOutlets& outlets);
void BtrvClose(const TBtrvOutlets& outlets);
void BtrvGetFirst(const TBtrvOutlets& outlets);

// Read-next passes the call state on as the earlier calls left it. Status 0
// appends the record's line and shows no box; 9 reports the end of the list;
// any other status reports a failure and then "Btrv Exec Error.". The last
// report is also made when an outlet or the record manager throws, before the
// exception passes on to the caller.
void BtrvGetNext(const TBtrvOutlets& outlets);

}  // namespace btrv

#endif  // BTRVTEST_RECORDS_BTRVRECORDS_H_
