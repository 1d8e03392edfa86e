// What every Env shares, and what the system Envs share (env_shared.h).
#include "wbtrv32/env.h"

#include "env_shared.h"

namespace wbtrv32 {

ReadableFile::~ReadableFile() = default;
WritableFile::~WritableFile() = default;
AppendFile::~AppendFile() = default;
FileLock::~FileLock() = default;
InterruptScope::~InterruptScope() = default;
Env::~Env() = default;

}  // namespace wbtrv32

namespace wbtrv32::internal {

std::string TemporaryName(const std::string& folder, const std::string& name, const std::string& role,
                          uint64_t random) {
  static const char kLetters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  constexpr uint64_t kCount = sizeof kLetters - 1;
  std::string candidate = folder + "." + name + "." + role + "-";
  for (int i = 0; i < 6; ++i, random /= kCount) candidate += kLetters[random % kCount];
  return candidate;
}

Leftovers& Leftovers::Get() {
  // Never destroyed: the watcher may use it while the process exits.
  static Leftovers* leftovers = new Leftovers();
  return *leftovers;
}

void Leftovers::Add(const std::string& path) {
  std::lock_guard<std::mutex> lock(mutex_);
  paths_.insert(path);
}

void Leftovers::Remove(const std::string& path, int* error) {
  std::lock_guard<std::mutex> lock(mutex_);
  const int err = UnlinkError(path);
  if (error != nullptr) *error = err;
  paths_.erase(path);
}

Status Leftovers::Move(const std::string& from, const std::function<Status()>& move) {
  std::lock_guard<std::mutex> lock(mutex_);
  Status s = move();
  if (!s.ok()) return s;
  paths_.erase(from);
  placed_ = true;
  return s;
}

int Leftovers::BeginScope(const std::string& farewell) {
  std::lock_guard<std::mutex> lock(mutex_);
  farewell_ = farewell;
  placed_ = false;
  return ++scopes_;
}

int Leftovers::EndScope() {
  std::lock_guard<std::mutex> lock(mutex_);
  return --scopes_;
}

void Leftovers::EndInterrupted() {
  std::unique_lock<std::mutex> lock(mutex_);
  if (scopes_ == 0 || placed_) return;
  for (const std::string& path : paths_) UnlinkError(path);
  // The lock stays held: nothing may move a file in place from now on.
  Exit(farewell_);
}

}  // namespace wbtrv32::internal
