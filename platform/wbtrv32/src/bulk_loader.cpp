/*
 * Adds records to an existing data file by building a complete new one and putting it in the old
 * one's place. Begin takes the write lock, opens the target and feeds its records to the builder;
 * Add then appends to the same builder, and Commit finishes it. These steps share one Impl, whose
 * failed flag closes the loader to further Add and Commit calls.
 */
#include "wbtrv32/bulk_loader.h"

#include <utility>

#include "file_builder.h"
#include "wbtrv32/data_file.h"

namespace wbtrv32 {

struct BulkLoader::Impl {
  FileSpec layout;
  uint64_t existing = 0;
  std::unique_ptr<FileLock> lock;  // released after the builder is gone
  std::unique_ptr<internal::FileBuilder> builder;
  bool failed = false;
};

BulkLoader::BulkLoader(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
BulkLoader::~BulkLoader() = default;

const FileSpec& BulkLoader::layout() const { return impl_->layout; }
uint64_t BulkLoader::existing_records() const { return impl_->existing; }
// The builder counts the copied records too: 1000 existing and 1250 in the builder give 250 added.
uint64_t BulkLoader::added_records() const { return impl_->builder->records() - impl_->existing; }
bool BulkLoader::replaced() const { return impl_->builder->placed(); }

Status BulkLoader::Begin(const std::string& path, std::unique_ptr<BulkLoader>* loader, const WriteOptions& options) {
  // A Begin that fails leaves *loader empty.
  loader->reset();
  auto impl = std::make_unique<Impl>();
  // No other writer from reading the target's records until the rename.
  Status s = LockForWriting(options.env, path, options.waiting, &impl->lock);
  if (!s.ok()) return s;
  std::unique_ptr<DataFile> target;
  s = DataFile::Open(path, &target);
  if (!s.ok()) return s;
  impl->layout = target->layout();
  impl->existing = target->record_count();
  s = internal::FileBuilder::Start(options.env, path, impl->layout, impl->existing, &impl->builder);
  if (!s.ok()) return s;
  // The target's records come first, in their load order.
  internal::FileBuilder* builder = impl->builder.get();
  if (impl->existing > 0) {
    uint64_t copied = 0;
    s = target->ScanLoadOrder([&](const Record& record) {
      // Cancellation is asked about at records 4096, 8192 and so on, so a long copy can stop
      // before its end.
      if (++copied % 4096 == 0) {
        Status cancelled = builder->CheckCancelled();
        if (!cancelled.ok()) return cancelled;
      }
      return builder->Add(record.data);
    });
    if (s.ok() && copied != impl->existing) s = Status::Damaged(path + ": record count does not match");
    if (!s.ok()) return s;
  }
  loader->reset(new BulkLoader(std::move(impl)));
  return Status::OK();
}

Status BulkLoader::Add(std::string_view record) {
  if (impl_->failed) return Status::Internal("the load failed earlier");
  Status s = impl_->builder->Add(record);
  // A wrong length leaves the load usable; anything else ends it.
  if (!s.ok() && s.code() != Status::Code::kBadRecord) impl_->failed = true;
  return s;
}

Status BulkLoader::Commit() {
  if (impl_->failed) return Status::Internal("the load failed earlier");
  // Set before Finish, so that a second Commit or a later Add is refused whatever Finish returns.
  impl_->failed = true;
  return impl_->builder->Finish(StagedFile::Placement::kReplace);
}

}  // namespace wbtrv32
