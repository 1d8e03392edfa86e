// BulkLoader: adds records to a data file all at once, or not at all.
#ifndef WBTRV32_BULK_LOADER_H_
#define WBTRV32_BULK_LOADER_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "wbtrv32/file_layout.h"
#include "wbtrv32/status.h"

namespace wbtrv32 {

// Usage:
//   std::unique_ptr<BulkLoader> loader;
//   Status s = BulkLoader::Begin(path, &loader);
//   for (each record) { if (s.ok()) s = loader->Add(record); }
//   if (s.ok()) s = loader->Commit();
//
// The loader builds a new file in a temporary file beside the target (named
// ".<target name>.load-XXXXXX"), holding the target's records followed by the
// added ones, and at Commit renames it over the target. Until Commit succeeds
// the target is not touched: an error, a destroyed loader or a killed process
// leaves it exactly as it was (a killed process may leave the temporary file
// behind). Readers of the target see the old file or the new one.
class BulkLoader {
 public:
  // Opens the existing data file at `path` (POSIX path) as DataFile::Open
  // does and starts a load into it. The directory must be writable.
  static Status Begin(const std::string& path, std::unique_ptr<BulkLoader>* loader);

  // Discards the load unless Commit succeeded.
  ~BulkLoader();
  BulkLoader(const BulkLoader&) = delete;
  BulkLoader& operator=(const BulkLoader&) = delete;

  const FileSpec& layout() const;

  // Records the target held when the load began.
  uint64_t existing_records() const;

  // Records added so far by this load.
  uint64_t added_records() const;

  // Adds one record, which must be exactly layout().record_length bytes long
  // (else BadRecord naming its number in this load, 1-based). Records with
  // equal key values keep the order in which they are added.
  Status Add(std::string_view record);

  // Builds the indexes, checks that keys without duplicates have none
  // (DuplicateKey naming the two records, numbered from 1 in this load, or
  // "existing record" for one that was there before), makes the file durable
  // and replaces the target with it. After a failure the target is unchanged
  // and the loader can only be destroyed.
  //
  // `cancelled`, when given, is asked between the steps of the build and
  // once more just before the target is replaced; when it answers true,
  // Commit stops with Cancelled and the target is unchanged. It may be asked
  // from a long step, so keep it cheap (e.g. read a flag set by a signal).
  Status Commit(const std::function<bool()>& cancelled = {});

 private:
  struct Impl;
  explicit BulkLoader(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace wbtrv32

#endif  // WBTRV32_BULK_LOADER_H_
