// The call recorder: a BTRCALL library that passes every call on, unchanged,
// to the library named by WBTRV32_RECORD_TARGET and appends a record of the
// call to the trace named by WBTRV32_RECORD_TO (TRACE-FORMAT.md).
//
// It carries the record manager's file name, so a program that imports
// BTRCALL from that file finds the recorder first when its folder comes
// first on the loader's path (Linux) or beside the program (Windows).
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

#include "calls/call_trace.h"
#include "system/env.h"
#include "wbtrv32/wbtrv32.h"

// Exported by the list that the build gives the linker (a version script, a
// .def file), which names BTRCALL alone.
extern "C" int16_t WBTRV32_CALLCONV BTRCALL(
    uint16_t operation, void* positionBlock, void* dataBuffer,
    int32_t* dataLength, void* keyBuffer, uint8_t keyLength, int8_t keyNumber);

namespace btrvutil {
namespace {

// Text that goes into a comment line: control characters become '?'.
std::string OneLine(const std::string& text) {
  std::string line = text;
  for (char& c : line) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '?';
  }
  return line;
}

class Recorder {
 public:
  // Set up once, on the first call, from the environment.
  explicit Recorder(Env* env) : process_(env->ProcessId()) {
    header_ = std::string(kTraceFormatLine) + "\n# process " +
              std::to_string(process_);
    const std::string target = env->GetVariable("WBTRV32_RECORD_TARGET");
    if (target.empty()) {
      header_ +=
          ": no target: WBTRV32_RECORD_TARGET is not set; every call answers "
          "status " +
          std::to_string(WBTRV32_STATUS_NO_TARGET) + "\n";
    } else {
      std::string error;
      env->LoadBtrcallLibrary(target, &library_, &error);
      if (library_ && library_->btrcall() == &::BTRCALL) {
        library_.reset();
        error = target + ": this is the recorder itself";
      }
      if (library_) {
        header_ += ": target " + OneLine(target) + "\n";
      } else {
        header_ += ": no target: " + OneLine(error) +
                   "; every call answers status " +
                   std::to_string(WBTRV32_STATUS_NO_TARGET) + "\n";
      }
    }
    const std::string to = env->GetVariable("WBTRV32_RECORD_TO");
    if (!to.empty()) {
      std::string error;
      // The program goes on unrecorded; this one line says why.
      if (!env->OpenForAppending(to, &trace_, &error)) {
        std::fprintf(
            stderr, "wbtrv32 recorder: %s\n",
            OneLine(to + ": cannot open for appending: " + error).c_str());
      }
    }
  }

  int16_t Call(uint16_t operation, void* position_block, void* data_buffer,
               int32_t* data_length, void* key_buffer, uint8_t key_length,
               int8_t key_number) {
    if (!trace_)
      return Forward(operation, position_block, data_buffer, data_length,
                     key_buffer, key_length, key_number);

    TracedCall call;
    call.process = process_;
    call.operation = operation;
    call.key_number = key_number;
    call.key_length = key_length;
    call.has_length = data_length != nullptr;
    call.length_in = call.has_length ? *data_length : 0;
    call.has_data = data_buffer != nullptr;
    const std::size_t offered = call.has_length && call.length_in > 0
                                    ? static_cast<std::size_t>(call.length_in)
                                    : 0;
    if (call.has_data)
      call.data_in.assign(static_cast<const char*>(data_buffer), offered);
    call.has_key = key_buffer != nullptr;
    if (call.has_key)
      call.key_in.assign(static_cast<const char*>(key_buffer), key_length);

    call.status = Forward(operation, position_block, data_buffer, data_length,
                          key_buffer, key_length, key_number);

    call.length_out = call.has_length ? *data_length : 0;
    if (call.has_data) {
      call.data_out.assign(static_cast<const char*>(data_buffer),
                           ReturnedDataBytes(call.length_in, call.length_out));
    }
    if (call.has_key)
      call.key_out.assign(static_cast<const char*>(key_buffer), key_length);

    try {
      std::lock_guard<std::mutex> lock(mutex_);
      call.position = Identity(position_block);
      std::string record;
      if (!header_written_) record = header_;
      AppendCallLine(call, &record);
      record.push_back('\n');
      std::size_t written = 0;
      std::string error;
      if (trace_->Append(record, &written, &error)) header_written_ = true;
    } catch (...) {
      // The call was made: its status stands even if its record is lost.
    }
    return call.status;
  }

 private:
  int16_t Forward(uint16_t operation, void* position_block, void* data_buffer,
                  int32_t* data_length, void* key_buffer, uint8_t key_length,
                  int8_t key_number) {
    if (!library_) return WBTRV32_STATUS_NO_TARGET;
    return library_->btrcall()(operation, position_block, data_buffer,
                               data_length, key_buffer, key_length, key_number);
  }

  // The n-th distinct position block address this process has used; 0 for
  // null.
  uint32_t Identity(const void* position_block) {
    if (position_block == nullptr) return 0;
    const auto inserted = positions_.emplace(
        position_block, static_cast<uint32_t>(positions_.size() + 1));
    return inserted.first->second;
  }

  const std::uint64_t process_;
  std::string header_;
  std::unique_ptr<BtrcallLibrary> library_;
  std::unique_ptr<AppendFile> trace_;
  std::mutex mutex_;
  bool header_written_ = false;
  std::unordered_map<const void*, uint32_t> positions_;
};

Recorder& TheRecorder() {
  // Made on first use (thread-safe) and never destroyed: a call made while
  // the program exits still finds it.
  static Recorder* recorder = new Recorder(Env::Default());
  return *recorder;
}

}  // namespace
}  // namespace btrvutil

extern "C" int16_t WBTRV32_CALLCONV BTRCALL(
    uint16_t operation, void* positionBlock, void* dataBuffer,
    int32_t* dataLength, void* keyBuffer, uint8_t keyLength, int8_t keyNumber) {
  try {
    return btrvutil::TheRecorder().Call(operation, positionBlock, dataBuffer,
                                        dataLength, keyBuffer, keyLength,
                                        keyNumber);
  } catch (...) {
    return WBTRV32_STATUS_INTERNAL;
  }
}
