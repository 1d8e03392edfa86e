// A progress line on stderr for long runs: shown only when stderr is a
// terminal and the run has lasted longer than a couple of seconds.
#ifndef BTRVTEST_TOOLS_BTRVUTIL_FORMATS_PROGRESS_H_
#define BTRVTEST_TOOLS_BTRVUTIL_FORMATS_PROGRESS_H_

#include <chrono>
#include <cstdint>
#include <string>

namespace btrvutil {

class Progress {
 public:
  // total_bytes: the input's size, 0 if unknown; on_terminal: whether
  // stderr can show the line (Env::StderrIsTerminal).
  Progress(std::string what, std::uint64_t total_bytes, bool on_terminal);
  ~Progress();
  Progress(const Progress&) = delete;
  Progress& operator=(const Progress&) = delete;

  // Cheap enough to call once per record.
  void Update(std::uint64_t records, std::uint64_t bytes) {
    if ((++calls_ & 0x3FFF) == 0) Show(records, bytes);
  }

  // Replaces the line with a note (e.g. "building indexes") if a line is
  // shown.
  void Note(const std::string& text);

  // Removes the line, if one is shown.
  void Clear();

 private:
  void Show(std::uint64_t records, std::uint64_t bytes);

  std::string what_;
  std::uint64_t total_bytes_;
  bool enabled_;
  bool shown_ = false;
  std::uint64_t calls_ = 0;
  std::chrono::steady_clock::time_point start_;
  std::chrono::steady_clock::time_point last_;
};

}  // namespace btrvutil

#endif  // BTRVTEST_TOOLS_BTRVUTIL_FORMATS_PROGRESS_H_
