// DataFile: one data file opened for reading, and the functions that make
// and check data files.
#ifndef WBTRV32_DATA_FILE_H_
#define WBTRV32_DATA_FILE_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "wbtrv32/file_layout.h"
#include "wbtrv32/staged_file.h"
#include "wbtrv32/status.h"

namespace wbtrv32 {

// One record as read, and where it stands in its key's order.
struct Record {
  std::string data;      // the record, layout().record_length bytes
  std::string key;       // the value of the key the record was read by
  uint64_t seq = 0;      // load order: 1 for the first record in the file
  uint64_t position = 0; // place in the key's order: 1 for the first
};

// A record as it lies in a DataFile's read buffer: the views stay valid
// until the next read on the same DataFile.
struct RecordView {
  std::string_view data;  // the record, layout().record_length bytes
  std::string_view key;   // the value of the key the record was read by
  uint64_t seq = 0;       // load order: 1 for the first record in the file
  uint64_t position = 0;  // place in the key's order: 1 for the first
};

// A DataFile holds one SQLite connection: use it from one thread at a time.
// It keeps a shared lock on the file from its first read until it is
// destroyed; other readers share the file meanwhile.
//
// Reads go through one buffer: the batch of the key's order that holds the
// record read (at most 256 records or 32 KiB, or one longer record), read
// with one SQLite statement from the key's copy of the records or, where
// the order runs along the load order, from the records themselves. Reading on in a key's order therefore costs a
// copy out of memory for most records, and the buffer, not the file's size,
// bounds what a DataFile holds.
class DataFile {
 public:
  // Opens the data file at `path` (a POSIX path: resolve drive paths first
  // with ResolvePath) read-only, with SQLite's defensive settings, and checks
  // that its schema is exactly ours. Reads a few pages, never the records, and
  // never changes the file or creates anything beside it. On success stores
  // the file in *file; on failure leaves *file empty and returns NotFound,
  // NoPermission, NotRegularFile, NotDataFile, BadVersion, Damaged, IoError
  // or Busy.
  static Status Open(const std::string& path, std::unique_ptr<DataFile>* file);

  ~DataFile();
  DataFile(const DataFile&) = delete;
  DataFile& operator=(const DataFile&) = delete;

  const std::string& path() const;
  const FileSpec& layout() const;

  // The file's format version: 1, 3 for files that hold each key's records
  // in its order, 7 for files that also hold checksums (loads write 7).
  uint32_t format_version() const;

  // Whether the file holds checksums (format 7): then every record, order
  // chunk and copy chunk is checked against its own before a read hands any
  // of it out, and so is the file's description at open. A file of an
  // older format is read as it stands: damage to its records or copies
  // goes unnoticed.
  bool has_checksums() const;

  // Reads the record at `position` (1 for the first) in the order of key
  // `key_number` into *view, without copying it. EndOfFile past the last
  // record, BadKeyNumber if the file defines no such key, NoCurrentRecord for
  // position 0, Damaged when the key's order, its copy or the records do not
  // hold a sound entry for it, or (in a file with checksums) the batch that
  // holds it fails a checksum: a damaged file never looks shorter than it
  // is, and never hands out another record. *view is unchanged on every
  // failure.
  Status ReadAt(int key_number, uint64_t position, RecordView* view);

  // Calls `visit` for every record in the order of key `key_number`, in one
  // pass. Stops at the first non-OK status `visit` returns and returns it.
  Status Scan(int key_number, const std::function<Status(const Record&)>& visit);

  // Calls `visit` for every record in load order (Record::key empty,
  // Record::position equal to Record::seq), each checked as ReadAt checks
  // it. Stops as Scan does.
  Status ScanLoadOrder(const std::function<Status(const Record&)>& visit);

  // The number of records (as read and checked at open).
  uint64_t record_count() const;

 private:
  struct Impl;
  explicit DataFile(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

enum class IfExists { kFail, kOverwrite };

// Creates an empty data file of `layout` at `path` (a POSIX path), holding
// the file's writer's lock meanwhile (LockForWriting: a load or create of it
// under way is waited for). With IfExists::kFail an existing path (file or
// anything else) is refused with FileExists and left alone; with kOverwrite
// an existing file is replaced in one step (rename), so readers see the old
// file or the new one, and the new file keeps its owner, group and
// permissions (NoPermission, before anything is written, where the owner
// cannot be kept). Returns BadSpec for a layout that ValidateSpec refuses.
// *placed (if not null) is true once the new file is at `path`: a failure
// after that was the flush of the folder (StagedFile::Commit).
Status CreateDataFile(const std::string& path, const FileSpec& layout, IfExists if_exists,
                      const WriteOptions& options = {}, bool* placed = nullptr);

// Checks the data file at `path` thoroughly: opens it as DataFile::Open
// does, runs SQLite's integrity_check over the whole file, and checks our
// invariants (every record has the record length and its number in load
// order, each key's order lists every record once in key order, keys without
// duplicates have none, no order or copy belongs to a key the file does not
// define, and in a file of format 3 or 7 each key's copies hold every record
// of its order, byte for byte, exactly where the order calls for a copy) and,
// in a file with checksums, every record, order chunk and copy chunk
// against its checksum. Returns OK for a sound file, with or without
// checksums; *checksums (if not null) says whether it has them once the
// file is open. Otherwise returns the open failure, or Damaged with the
// first problem as message and appends one line per problem found (at most
// 100) to *problems if it is not null.
Status CheckDataFile(const std::string& path, std::vector<std::string>* problems, bool* checksums = nullptr);

}  // namespace wbtrv32

#endif  // WBTRV32_DATA_FILE_H_
