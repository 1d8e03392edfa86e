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
 * default elsewhere. */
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

/* Status numbers. 0 and 9 keep their usual meaning; the others are grouped:
 * 1xx the call itself, 2xx the file, 3xx only from the utility's operations
 * (create, load), 4xx only from the call recorder (btrvutil's recorder
 * library, in front of another BTRCALL library), 999 an internal failure. */
#define WBTRV32_STATUS_SUCCESS 0
#define WBTRV32_STATUS_END_OF_FILE 9
#define WBTRV32_STATUS_UNKNOWN_OPERATION 101
#define WBTRV32_STATUS_BAD_ARGUMENT 102
#define WBTRV32_STATUS_NOT_OPEN 103
#define WBTRV32_STATUS_ALREADY_OPEN 104
#define WBTRV32_STATUS_BAD_KEY_NUMBER 105
#define WBTRV32_STATUS_NO_CURRENT_RECORD 106
#define WBTRV32_STATUS_KEY_CHANGED 107
#define WBTRV32_STATUS_DATA_BUFFER_SHORT 108
#define WBTRV32_STATUS_KEY_BUFFER_SHORT 109
#define WBTRV32_STATUS_TOO_MANY_OPEN 110
#define WBTRV32_STATUS_BAD_PATH 201
#define WBTRV32_STATUS_NOT_FOUND 202
#define WBTRV32_STATUS_NO_PERMISSION 203
#define WBTRV32_STATUS_NOT_REGULAR_FILE 204
#define WBTRV32_STATUS_NOT_DATA_FILE 205
#define WBTRV32_STATUS_BAD_VERSION 206
#define WBTRV32_STATUS_DAMAGED 207
#define WBTRV32_STATUS_IO_ERROR 208
#define WBTRV32_STATUS_BUSY 209
#define WBTRV32_STATUS_FILE_EXISTS 301
#define WBTRV32_STATUS_BAD_SPEC 302
#define WBTRV32_STATUS_BAD_RECORD 303
#define WBTRV32_STATUS_DUPLICATE_KEY 304
#define WBTRV32_STATUS_CANCELLED 305
#define WBTRV32_STATUS_NO_TARGET 401
#define WBTRV32_STATUS_INTERNAL 999

/* Returns a one-line meaning for a status number, or "unknown status" for a
 * number that this library never returns. The text is static. */
static inline const char* wbtrv32_status_text(int status) {
  switch (status) {
    case WBTRV32_STATUS_SUCCESS: return "success";
    case WBTRV32_STATUS_END_OF_FILE: return "no further record in the order of the key";
    case WBTRV32_STATUS_UNKNOWN_OPERATION: return "unknown operation code";
    case WBTRV32_STATUS_BAD_ARGUMENT: return "a pointer that the operation needs is null";
    case WBTRV32_STATUS_NOT_OPEN: return "the position block holds no open file";
    case WBTRV32_STATUS_ALREADY_OPEN: return "the position block already holds an open file";
    case WBTRV32_STATUS_BAD_KEY_NUMBER: return "the file defines no key with this number";
    case WBTRV32_STATUS_NO_CURRENT_RECORD: return "read-next with no record read yet";
    case WBTRV32_STATUS_KEY_CHANGED: return "read-next on a key other than the one read last";
    case WBTRV32_STATUS_DATA_BUFFER_SHORT: return "the record is longer than the data buffer offered";
    case WBTRV32_STATUS_KEY_BUFFER_SHORT: return "the key value is longer than the key buffer offered";
    case WBTRV32_STATUS_TOO_MANY_OPEN: return "too many files open at once";
    case WBTRV32_STATUS_BAD_PATH: return "invalid path (empty, '..' component, or no drive root)";
    case WBTRV32_STATUS_NOT_FOUND: return "no such file";
    case WBTRV32_STATUS_NO_PERMISSION: return "permission denied";
    case WBTRV32_STATUS_NOT_REGULAR_FILE: return "not a regular file (directory, FIFO, device or socket)";
    case WBTRV32_STATUS_NOT_DATA_FILE: return "not a data file of this record manager";
    case WBTRV32_STATUS_BAD_VERSION: return "data file format version not supported";
    case WBTRV32_STATUS_DAMAGED: return "data file damaged or truncated";
    case WBTRV32_STATUS_IO_ERROR: return "input/output error";
    case WBTRV32_STATUS_BUSY: return "data file locked by a writer, or left half-written by one";
    case WBTRV32_STATUS_FILE_EXISTS: return "the file exists already";
    case WBTRV32_STATUS_BAD_SPEC: return "invalid record length or key definition";
    case WBTRV32_STATUS_BAD_RECORD: return "a record has the wrong length";
    case WBTRV32_STATUS_DUPLICATE_KEY: return "duplicate value for a key that allows none";
    case WBTRV32_STATUS_CANCELLED: return "load cancelled; the file was not changed";
    case WBTRV32_STATUS_NO_TARGET: return "the call recorder has no target library (WBTRV32_RECORD_TARGET unset, or the library cannot be loaded)";
    case WBTRV32_STATUS_INTERNAL: return "internal error";
    default: return "unknown status";
  }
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
