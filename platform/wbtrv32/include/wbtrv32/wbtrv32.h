/* libwbtrv32 (wbtrv32.dll on Windows): a record manager over SQLite data
 * files.
 *
 * The library exports one symbol, BTRCALL: on Windows undecorated, with the
 * Windows API calling convention (__stdcall). This header declares it, names
 * every operation code it understands and every status number it can
 * return, and offers wbtrv32_status_text() to turn a status number into a
 * one-line meaning (an inline function: it is not exported by the library).
 *
 * The data files, the drive mapping and the environment variables are
 * described in platform/wbtrv32/README.md.
 */
#ifndef WBTRV32_WBTRV32_H_
#define WBTRV32_WBTRV32_H_

#include <stdint.h>

/* The calling convention of BTRCALL: __stdcall on Windows, the platform's
 * default elsewhere. The program's own declaration of BTRCALL
 * (record_manager/BtrvUnit2.h) defines BTRV_CALLCONV the same way; a test
 * that includes both fails to compile if they differ. */
#ifdef _WIN32
#define WBTRV32_CALLCONV __stdcall
#else
#define WBTRV32_CALLCONV
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Operation codes. */
#define WBTRV32_OP_OPEN 0
#define WBTRV32_OP_CLOSE 1
#define WBTRV32_OP_READ_NEXT 6
#define WBTRV32_OP_READ_FIRST 12

/* Size of the caller's position block, in bytes. */
#define WBTRV32_POSITION_BLOCK_SIZE 128

/* The status numbers, each once: ROW(number, NAME, Name, meaning). NAME
 * makes the constant WBTRV32_STATUS_NAME, meaning is what
 * wbtrv32_status_text() returns, and Name is the C++ core's name for it
 * (wbtrv32/status.h: Status::Code::kName and the factory Status::Name()).
 * WBTRV32_STATUS_TABLE(SUCCESS_ROW, FAILURE_ROW) expands SUCCESS_ROW for
 * status 0 and FAILURE_ROW for every other; pass one macro twice to treat
 * them all alike.
 *
 * 0 and 9 keep their usual meaning; the others are grouped: 1xx the call
 * itself, 2xx the file, 3xx only from the utility's operations (create,
 * load), 4xx the call recorder, 999 an internal failure.
 * platform/wbtrv32/README.md says when each is returned. */
/* clang-format off */
#define WBTRV32_STATUS_TABLE(SUCCESS_ROW, FAILURE_ROW) \
  SUCCESS_ROW(0, SUCCESS, Ok, "success") \
  FAILURE_ROW(9, END_OF_FILE, EndOfFile, "no further record in the order of the key") \
  FAILURE_ROW(101, UNKNOWN_OPERATION, UnknownOperation, "unknown operation code") \
  FAILURE_ROW(102, BAD_ARGUMENT, BadArgument, "a pointer that the operation needs is null") \
  FAILURE_ROW(103, NOT_OPEN, NotOpen, "the position block holds no open file") \
  FAILURE_ROW(104, ALREADY_OPEN, AlreadyOpen, "the position block already holds an open file") \
  FAILURE_ROW(105, BAD_KEY_NUMBER, BadKeyNumber, "the file defines no key with this number") \
  FAILURE_ROW(106, NO_CURRENT_RECORD, NoCurrentRecord, "read-next with no record read yet") \
  FAILURE_ROW(107, KEY_CHANGED, KeyChanged, "read-next on a key other than the one read last") \
  FAILURE_ROW(108, DATA_BUFFER_SHORT, DataBufferShort, "the record is longer than the data buffer offered") \
  FAILURE_ROW(109, KEY_BUFFER_SHORT, KeyBufferShort, "the key value is longer than the key buffer offered") \
  FAILURE_ROW(110, TOO_MANY_OPEN, TooManyOpen, "too many files open at once") \
  FAILURE_ROW(201, BAD_PATH, BadPath, "invalid path (empty, '..' component, or no drive root)") \
  FAILURE_ROW(202, NOT_FOUND, NotFound, "no such file") \
  FAILURE_ROW(203, NO_PERMISSION, NoPermission, "permission denied") \
  FAILURE_ROW(204, NOT_REGULAR_FILE, NotRegularFile, "not a regular file (directory, FIFO, device or socket)") \
  FAILURE_ROW(205, NOT_DATA_FILE, NotDataFile, "not a data file of this record manager") \
  FAILURE_ROW(206, BAD_VERSION, BadVersion, "data file format version not supported") \
  FAILURE_ROW(207, DAMAGED, Damaged, "data file damaged or truncated") \
  FAILURE_ROW(208, IO_ERROR, IoError, "input/output error") \
  FAILURE_ROW(209, BUSY, Busy, "data file locked by a writer, or left half-written by one") \
  FAILURE_ROW(301, FILE_EXISTS, FileExists, "the file exists already") \
  FAILURE_ROW(302, BAD_SPEC, BadSpec, "invalid record length or key definition") \
  FAILURE_ROW(303, BAD_RECORD, BadRecord, "a record has the wrong length") \
  FAILURE_ROW(304, DUPLICATE_KEY, DuplicateKey, "duplicate value for a key that allows none") \
  FAILURE_ROW(305, CANCELLED, Cancelled, "load cancelled; the file was not changed") \
  FAILURE_ROW(401, NO_TARGET, NoTarget, "the call recorder has no target library (WBTRV32_RECORD_TARGET unset, or the library cannot be loaded)") \
  FAILURE_ROW(999, INTERNAL, Internal, "internal error")
/* clang-format on */

/* WBTRV32_STATUS_SUCCESS, WBTRV32_STATUS_END_OF_FILE, ...: integer constants
 * (enumerators, so not for #if). */
#define WBTRV32_STATUS_CONSTANT_(number, NAME, Name, meaning) WBTRV32_STATUS_##NAME = number,
enum { WBTRV32_STATUS_TABLE(WBTRV32_STATUS_CONSTANT_, WBTRV32_STATUS_CONSTANT_) };
#undef WBTRV32_STATUS_CONSTANT_

/* Returns a one-line meaning for a status number, or "unknown status" for a
 * number that this library never returns. The text is static. */
static inline const char* wbtrv32_status_text(int status) {
#define WBTRV32_STATUS_TEXT_(number, NAME, Name, meaning) \
  case number: return meaning;
  switch (status) {
    WBTRV32_STATUS_TABLE(WBTRV32_STATUS_TEXT_, WBTRV32_STATUS_TEXT_)
    default: return "unknown status";
  }
#undef WBTRV32_STATUS_TEXT_
}

/* Runs one operation and returns its status.
 *
 *   operation      WBTRV32_OP_*; any other code returns UNKNOWN_OPERATION.
 *   positionBlock  128 bytes of the caller's memory, all zero before the first
 *                  open. The library keeps in it a handle number and a check
 *                  value and validates both on every call.
 *   dataBuffer     in/out: the record area, *dataLength bytes long.
 *   dataLength     in: bytes offered in dataBuffer; out: after a successful
 *                  read, the record length. Left as it was by every failure
 *                  and by open and close.
 *   keyBuffer      in/out: keyLength bytes. For open, the path: its text up to
 *                  the first NUL or keyLength bytes, whichever ends first.
 *                  After a successful read it holds the record's key value in
 *                  its first bytes; bytes past the key value are left as they
 *                  were.
 *   keyLength      bytes offered in keyBuffer.
 *   keyNumber      the key whose order a read follows (0, 1, ...).
 *
 * The library never reads or writes past *dataLength bytes of dataBuffer or
 * keyLength bytes of keyBuffer. A read whose record or key value does not fit
 * fails with DATA_BUFFER_SHORT or KEY_BUFFER_SHORT: it writes nothing into
 * either buffer and leaves the position where it was. A key buffer shorter
 * than the key is therefore an error for reads.
 *
 * Open (0): opens the file read-only. NOT_FOUND, NO_PERMISSION, BAD_PATH,
 *   NOT_REGULAR_FILE, NOT_DATA_FILE, BAD_VERSION, DAMAGED, IO_ERROR, BUSY,
 *   ALREADY_OPEN (that file stays open and usable), TOO_MANY_OPEN.
 * Close (1): NOT_OPEN.
 * Read first (12): the first record in the order of keyNumber; END_OF_FILE on
 *   an empty file. NOT_OPEN, BAD_KEY_NUMBER, DATA_BUFFER_SHORT,
 *   KEY_BUFFER_SHORT, IO_ERROR, DAMAGED, BUSY.
 * Read next (6): the record after the one read last, on the same key;
 *   equal key values come in the order they were loaded. END_OF_FILE past the
 *   last record, and again on every read-next after that. NO_CURRENT_RECORD
 *   before any successful read, KEY_CHANGED if keyNumber differs from the
 *   last read's, and the read-first statuses.
 * Every call may return BAD_ARGUMENT (a null pointer it needs) or INTERNAL.
 */
int16_t WBTRV32_CALLCONV BTRCALL(uint16_t operation, void* positionBlock,
                                 void* dataBuffer, int32_t* dataLength,
                                 void* keyBuffer, uint8_t keyLength,
                                 int8_t keyNumber);

#ifdef __cplusplus
}
#endif

#endif /* WBTRV32_WBTRV32_H_ */
