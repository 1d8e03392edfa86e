// FileBuilder: writes a complete data file into a temporary file beside its
// target and puts it in place in one step. CreateDataFile and BulkLoader are
// built on it.
#ifndef WBTRV32_SRC_FILE_BUILDER_H_
#define WBTRV32_SRC_FILE_BUILDER_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "checksum.h"
#include "key_copies.h"
#include "sqlite_util.h"
#include "wbtrv32/file_layout.h"
#include "wbtrv32/status.h"

namespace wbtrv32::internal {

class FileBuilder {
 public:
  // How Finish puts the new file in place.
  enum class Placement { kNewOnly, kReplace };

  // Starts a new data file of `layout` (already validated) for `target`.
  // `existing` records are to be added first and are named "existing record
  // N" in messages; later ones "record N" counting from 1 after them.
  static Status Start(const std::string& target, const FileSpec& layout, uint64_t existing,
                      std::unique_ptr<FileBuilder>* builder);

  // Removes the temporary file unless Finish succeeded.
  ~FileBuilder();
  FileBuilder(const FileBuilder&) = delete;
  FileBuilder& operator=(const FileBuilder&) = delete;

  uint64_t records() const { return records_; }

  Status Add(std::string_view record);

  // Sorts every key, checks keys without duplicates, writes each key's
  // order and its copies (where the order is not a run of the load order)
  // and the file's description, makes the file durable and
  // moves it to the target: kNewOnly refuses an existing target with
  // FileExists, kReplace replaces it. `mode` is the new file's permission
  // bits, or -1 for those of a new file under the process's umask.
  // `cancelled` (optional) is asked between steps and just before the
  // target is touched; true ends the build with Cancelled.
  Status Finish(Placement placement, int mode, const std::function<bool()>& cancelled = {});

 private:
  FileBuilder(std::string target, std::string temp, const FileSpec& layout, uint64_t existing);
  // Sorts key `key_number` and writes its order and its copies.
  Status WriteKeyOrder(size_t key_number);
  Status WriteOrderChunks(size_t key_number, const std::vector<uint32_t>& seqs);
  Status WriteCopies(size_t key_number, std::vector<uint32_t> seqs);
  std::string Describe(uint64_t seq) const;

  std::string target_;
  std::string temp_;
  FileSpec layout_;
  uint64_t existing_;
  uint64_t records_ = 0;
  Checksums sums_{NewSalt()};  // the new file's checksums
  Db db_;
  Statement insert_;
  std::vector<std::string> keys_;  // per key, every record's key bytes in load order
  CopyBuffer copy_buffer_;  // a window of copies, kept for the next key
  bool finished_ = false;
};

}  // namespace wbtrv32::internal

#endif  // WBTRV32_SRC_FILE_BUILDER_H_
