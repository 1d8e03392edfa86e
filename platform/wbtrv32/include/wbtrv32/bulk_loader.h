// BulkLoader: adds records to a data file all at once, or not at all.
#ifndef WBTRV32_BULK_LOADER_H_
#define WBTRV32_BULK_LOADER_H_

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "wbtrv32/file_layout.h"
#include "wbtrv32/staged_file.h"
#include "wbtrv32/status.h"

namespace wbtrv32 {

// Usage:
//   std::unique_ptr<BulkLoader> loader;
//   Status s = BulkLoader::Begin(path, &loader);
//   for (each record) { if (s.ok()) s = loader->Add(record); }
//   if (s.ok()) s = loader->Commit();
//
// The loader holds the target's writer's lock (LockForWriting) from Begin
// until it is destroyed, so a second load (or create) of the same file waits
// for it and then adds to what this one wrote. It builds a new file in a
// temporary file beside the target (a StagedFile named
// ".<target name>.load-XXXXXX": private while written, with the target's
// owner, group and permissions), holding the target's records followed by
// the added ones, and at Commit renames it over the target. Until Commit has
// renamed it the target is not touched: an error, an interrupt, a destroyed
// loader or a killed process leaves it exactly as it was (a killed process
// may leave the temporary file behind). Readers of the target see the old
// file or the new one, and are never kept waiting by the lock.
class BulkLoader {
 public:
  // Takes the writer's lock of the existing data file at `path` (POSIX
  // path), waiting for another writer that holds it (options.waiting is
  // called first; an interrupt ends the wait with Cancelled), opens it as
  // DataFile::Open does, makes the new file beside it and copies its
  // records there. The folder must be writable, and the new file able to
  // keep the target's owner (else NoPermission, before anything is
  // written). The copy looks at the interrupt every few thousand records
  // (Cancelled).
  static Status Begin(const std::string& path, std::unique_ptr<BulkLoader>* loader,
                      const WriteOptions& options = {});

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
  // and replaces the target with it (StagedFile::Commit). After a failure the
  // target is unchanged, unless replaced() says otherwise, and the loader can
  // only be destroyed.
  //
  // Each step (sorting a key, writing its copies) looks at the interrupt
  // (options.env->Interrupted()) every few thousand records, and once more
  // just before the target is replaced; once it has come, Commit stops with
  // Cancelled and the target is unchanged.
  Status Commit();

  // True once Commit has replaced the target: then a failure of Commit was
  // the flush of the folder after the rename, and the records are in the
  // file (which may not survive a crash of the system).
  bool replaced() const;

 private:
  struct Impl;
  explicit BulkLoader(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace wbtrv32

#endif  // WBTRV32_BULK_LOADER_H_
