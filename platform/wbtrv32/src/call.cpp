#include "call.h"

#include <cstring>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#include "wbtrv32/data_file.h"
#include "wbtrv32/drive_path.h"
#include "wbtrv32/wbtrv32.h"

#include "platform.h"

namespace wbtrv32::internal {
namespace {

constexpr size_t kMaxHandles = 256;

// What the caller's position block holds: bytes 0-3 the handle number
// (1-based slot), bytes 4-11 the check value of that opening. Both are
// copied in and out with memcpy: the block need not be aligned.
struct BlockId {
  uint32_t handle;
  uint64_t check;
};

struct OpenFile {
  uint64_t check = 0;
  std::unique_ptr<DataFile> file;
  // The position: the last record read on `key_number` is at `position` in
  // its order; at_end once a read returned end of file, until the next
  // read-first.
  bool positioned = false;
  bool at_end = false;
  int key_number = 0;
  uint64_t position = 0;
};

class HandleTable {
 public:
  HandleTable() : random_(std::random_device()()) {}

  OpenFile* Find(const void* block) {
    BlockId id;
    std::memcpy(&id.handle, block, sizeof id.handle);
    std::memcpy(&id.check, static_cast<const char*>(block) + 4, sizeof id.check);
    if (id.handle == 0 || id.handle > slots_.size()) return nullptr;
    OpenFile* open = slots_[id.handle - 1].get();
    if (open == nullptr || open->check != id.check) return nullptr;
    return open;
  }

  Status Add(std::unique_ptr<DataFile> file, void* block) {
    size_t slot = 0;
    while (slot < slots_.size() && slots_[slot] != nullptr) ++slot;
    if (slot == kMaxHandles) return Status::TooManyOpen();
    if (slot == slots_.size()) slots_.emplace_back();
    auto open = std::make_unique<OpenFile>();
    do {
      open->check = random_();
    } while (open->check == 0);
    open->file = std::move(file);
    BlockId id{static_cast<uint32_t>(slot + 1), open->check};
    std::memset(block, 0, WBTRV32_POSITION_BLOCK_SIZE);
    std::memcpy(block, &id.handle, sizeof id.handle);
    std::memcpy(static_cast<char*>(block) + 4, &id.check, sizeof id.check);
    slots_[slot] = std::move(open);
    return Status::OK();
  }

  void Remove(void* block) {
    uint32_t handle;
    std::memcpy(&handle, block, sizeof handle);
    slots_[handle - 1].reset();
    std::memset(block, 0, WBTRV32_POSITION_BLOCK_SIZE);
  }

 private:
  std::vector<std::unique_ptr<OpenFile>> slots_;
  std::mt19937_64 random_;
};

// Held for a whole call, opens included: the table, each file's SQLite
// connection and its position change together.
std::mutex table_mutex;

// A fork waits until no thread is inside a call, so that the child gets
// the table, the files and their connections as a call left them whole, and
// its lock free (a call of the child would otherwise wait for ever for a
// thread that the child does not have). Set up when the library is loaded,
// before any call.
void LockForFork() { table_mutex.lock(); }
void UnlockAfterFork() { table_mutex.unlock(); }
struct ForkSafety {
  ForkSafety() { OnFork(&LockForFork, &UnlockAfterFork, &UnlockAfterFork); }
} fork_safety;

HandleTable& Table() {
  static HandleTable table;
  return table;
}

Status Open(const CallArgs& args) {
  if (args.key_buffer == nullptr) return Status::BadArgument("open: no key buffer for the path");
  if (Table().Find(args.position_block) != nullptr) return Status::AlreadyOpen();
  const char* text = static_cast<const char*>(args.key_buffer);
  const void* nul = std::memchr(text, '\0', args.key_length);
  const size_t length = nul != nullptr ? static_cast<size_t>(static_cast<const char*>(nul) - text) : args.key_length;
  std::string path;
  Status s = ResolvePath(std::string_view(text, length), &path);
  if (!s.ok()) return s;
  std::unique_ptr<DataFile> file;
  s = DataFile::Open(path, &file);
  if (!s.ok()) return s;
  return Table().Add(std::move(file), args.position_block);
}

Status Close(const CallArgs& args) {
  if (Table().Find(args.position_block) == nullptr) return Status::NotOpen();
  Table().Remove(args.position_block);
  return Status::OK();
}

Status Read(const CallArgs& args) {
  OpenFile* open = Table().Find(args.position_block);
  if (open == nullptr) return Status::NotOpen();
  if (args.data_length == nullptr || args.data_buffer == nullptr || args.key_buffer == nullptr) {
    return Status::BadArgument("read: null data buffer, data length or key buffer");
  }
  const bool first = args.operation == WBTRV32_OP_READ_FIRST;
  const int key = args.key_number;
  RecordView record;
  Status s;
  if (first) {
    s = open->file->ReadAt(key, 1, &record);
  } else if (!open->positioned) {
    s = Status::NoCurrentRecord();
  } else if (key != open->key_number) {
    // Checked before end of file: a wrong key is the caller's fault either way.
    s = key < 0 || static_cast<size_t>(key) >= open->file->layout().keys.size()
            ? Status::BadKeyNumber("key " + std::to_string(key))
            : Status::KeyChanged();
  } else if (open->at_end) {
    s = Status::EndOfFile();
  } else {
    s = open->file->ReadAt(key, open->position + 1, &record);
  }
  if (s.IsEndOfFile()) {
    open->positioned = true;
    open->at_end = true;
    open->key_number = key;
  }
  if (!s.ok()) return s;
  // The record lies in the file's read buffer until the next read: copied
  // out only once it is known to fit.
  if (*args.data_length < 0 || record.data.size() > static_cast<size_t>(*args.data_length)) {
    return Status::DataBufferShort();
  }
  if (record.key.size() > args.key_length) return Status::KeyBufferShort();
  std::memcpy(args.data_buffer, record.data.data(), record.data.size());
  std::memcpy(args.key_buffer, record.key.data(), record.key.size());
  *args.data_length = static_cast<int32_t>(record.data.size());
  open->position = record.position;
  open->positioned = true;
  open->at_end = false;
  open->key_number = key;
  return Status::OK();
}

Status Dispatch(const CallArgs& args) {
  switch (args.operation) {
    case WBTRV32_OP_OPEN:
    case WBTRV32_OP_CLOSE:
    case WBTRV32_OP_READ_FIRST:
    case WBTRV32_OP_READ_NEXT:
      break;
    default:
      return Status::UnknownOperation("operation " + std::to_string(args.operation));
  }
  if (args.position_block == nullptr) return Status::BadArgument("no position block");
  switch (args.operation) {
    case WBTRV32_OP_OPEN: return Open(args);
    case WBTRV32_OP_CLOSE: return Close(args);
    default: return Read(args);
  }
}

}  // namespace

Status RunCall(const CallArgs& args) {
  std::lock_guard<std::mutex> lock(table_mutex);
  return Dispatch(args);
}

}  // namespace wbtrv32::internal
