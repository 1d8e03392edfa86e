/*
 * Keeps one status line on stderr, redrawn in place: a carriage return goes back to its start, and
 * the escape sequence at the end erases what a longer earlier text left behind. Drawing it sets
 * shown_, without which Note and Clear print nothing, so a short run or one away from a terminal
 * leaves stderr untouched.
 */
#include "formats/progress.h"

#include <cstdio>

namespace btrvutil {

namespace {
constexpr auto kQuietPeriod = std::chrono::seconds(2);
constexpr auto kInterval = std::chrono::milliseconds(250);
}  // namespace

Progress::Progress(std::string what, std::uint64_t total_bytes,
                   bool on_terminal)
    : what_(std::move(what)),
      total_bytes_(total_bytes),
      enabled_(on_terminal),
      start_(std::chrono::steady_clock::now()),
      last_(start_) {}

Progress::~Progress() { Clear(); }

void Progress::Show(std::uint64_t records, std::uint64_t bytes) {
  if (!enabled_) return;
  const auto now = std::chrono::steady_clock::now();
  // last_ starts equal to start_, so the first line waits for the quiet period and later ones for
  // the interval.
  if (now - start_ < kQuietPeriod || now - last_ < kInterval) return;
  last_ = now;
  if (total_bytes_ > 0) {
    std::fprintf(stderr, "\r%s: %llu records, %u%%\033[K", what_.c_str(),
                 static_cast<unsigned long long>(records),
                 static_cast<unsigned>(bytes * 100 / total_bytes_));
  } else {
    std::fprintf(stderr, "\r%s: %llu records\033[K", what_.c_str(),
                 static_cast<unsigned long long>(records));
  }
  std::fflush(stderr);
  shown_ = true;
}

void Progress::Note(const std::string& text) {
  if (!shown_) return;
  std::fprintf(stderr, "\r%s: %s\033[K", what_.c_str(), text.c_str());
  std::fflush(stderr);
}

void Progress::Clear() {
  if (!shown_) return;
  std::fprintf(stderr, "\r\033[K");
  std::fflush(stderr);
  shown_ = false;
}

}  // namespace btrvutil
