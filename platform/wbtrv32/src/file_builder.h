// FileBuilder: writes a complete data file into a temporary file beside its
// target (a StagedFile) and puts it in place in one step. CreateDataFile and
// BulkLoader are built on it.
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
#include "wbtrv32/env.h"
#include "wbtrv32/file_layout.h"
#include "wbtrv32/staged_file.h"
#include "wbtrv32/status.h"

namespace wbtrv32::internal {

class FileBuilder {
 public:
  // Starts a new data file of `layout` (already validated) for `target`,
  // in a file made through `env` (Env::CreateBeside: private while written,
  // with the owner and permissions of the file it replaces). `existing`
  // records are to be added first and are named "existing record N" in
  // messages; later ones "record N" counting from 1 after them.
  static Status Start(Env* env, const std::string& target, const FileSpec& layout, uint64_t existing,
                      std::unique_ptr<FileBuilder>* builder);

  // Removes the temporary file unless Finish succeeded.
  ~FileBuilder();
  FileBuilder(const FileBuilder&) = delete;
  FileBuilder& operator=(const FileBuilder&) = delete;

  uint64_t records() const { return records_; }

  Status Add(std::string_view record);

  // Sorts every key, checks keys without duplicates, writes each key's
  // order and its copies (where the order is not a run of the load order)
  // and the file's description, and commits the file (StagedFile::Commit
  // with `placement`). Every step looks at the interrupt (Env::Interrupted)
  // at least once per few thousand records, and once more just before the
  // target is touched; an interrupt ends the build with Cancelled.
  Status Finish(StagedFile::Placement placement);

  // The interrupt, as Finish looks at it: Cancelled once it has come.
  Status CheckCancelled() const;

  // True once Finish has put the file in place (also when the flush of
  // the folder after it failed).
  bool placed() const { return staged_ && staged_->placed(); }

 private:
  FileBuilder(Env* env, std::string target, const FileSpec& layout, uint64_t existing);
  // Sorts key `key_number` and writes its order and its copies.
  Status WriteKeyOrder(size_t key_number);
  Status WriteOrderChunks(size_t key_number, const std::vector<uint32_t>& seqs);
  Status WriteCopies(size_t key_number, std::vector<uint32_t> seqs);
  std::string Describe(uint64_t seq) const;

  Env* env_;
  std::string target_;
  std::unique_ptr<StagedFile> staged_;  // destroyed after the database that writes it
  std::string temp_;
  FileSpec layout_;
  uint64_t existing_;
  uint64_t records_ = 0;
  Checksums sums_{NewSalt()};  // the new file's checksums
  Db db_;
  Statement insert_;
  std::vector<std::string> keys_;  // per key, every record's key bytes in load order
  CopyBuffer copy_buffer_;  // a window of copies, kept for the next key
};

}  // namespace wbtrv32::internal

#endif  // WBTRV32_SRC_FILE_BUILDER_H_
