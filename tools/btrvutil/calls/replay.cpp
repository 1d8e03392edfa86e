#include "calls/replay.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <map>
#include <memory>
#include <string_view>
#include <utility>
#include <vector>

#include "calls/call_text.h"
#include "calls/status_text.h"

namespace btrvutil {
namespace {

bool Replayable(std::uint16_t operation) {
  return operation == WBTRV32_OP_OPEN || operation == WBTRV32_OP_CLOSE ||
         operation == WBTRV32_OP_READ_NEXT ||
         operation == WBTRV32_OP_READ_FIRST;
}

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

// A character of an ASCII letter in small letters; any other as it is.
char FoldAscii(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// The length in bytes of the character at text[at]: 2 for a lead byte with
// a byte after it, else 1.
std::size_t CharLength(const LeadBytes& lead_bytes, std::string_view text,
                       std::size_t at) {
  return lead_bytes[static_cast<unsigned char>(text[at])] &&
                 at + 1 < text.size()
             ? 2
             : 1;
}

// How many bytes of `path` the components of `from` cover, or npos when
// `path` does not start with them.
std::size_t MatchComponents(const LeadBytes& lead_bytes, std::string_view from,
                            std::string_view path) {
  // A separator that ends FROM ends its last component: "e:\d\" is "e:\d";
  // "\" stays the root. (The last byte may be a character's second.)
  std::size_t end = 0;
  for (std::size_t i = 0; i < from.size();
       i += CharLength(lead_bytes, from, i)) {
    if (!IsSeparator(from[i]) || CharLength(lead_bytes, from, i) == 2)
      end = i + CharLength(lead_bytes, from, i);
  }
  if (end > 0) from = from.substr(0, end);
  if (from.empty()) return std::string_view::npos;
  std::size_t i = 0, j = 0;
  while (i < from.size()) {
    if (j >= path.size()) return std::string_view::npos;
    const std::size_t length = CharLength(lead_bytes, from, i);
    if (CharLength(lead_bytes, path, j) != length)
      return std::string_view::npos;
    if (length == 2) {
      if (from.substr(i, 2) != path.substr(j, 2)) return std::string_view::npos;
    } else if (IsSeparator(from[i])
                   ? !IsSeparator(path[j])
                   : FoldAscii(from[i]) != FoldAscii(path[j])) {
      return std::string_view::npos;
    }
    i += length;
    j += length;
  }
  // FROM ends where a component of the path ends (or is the root).
  if (j < path.size() && !IsSeparator(path[j]) && end > 0)
    return std::string_view::npos;
  return j;
}

// The key buffer of an open with its path mapped: the path (up to the first
// NUL) rewritten by MapDrivePath, the bytes after the path kept, the whole
// cut to the buffer's length or, when `whole`, padded with zeros to it (a
// cut value stays as short as it is). False when the mapped path and its
// NUL do not fit.
bool MapPath(const DriveMap& drive_map, std::size_t length, bool whole,
             std::string* key) {
  const std::size_t end = std::min(key->find('\0'), key->size());
  const std::string_view path(key->data(), end);
  std::string mapped = MapDrivePath(drive_map, path);
  if (mapped == path) return true;
  if (mapped.size() + 1 > length) return false;
  std::string result = std::move(mapped) + key->substr(end);
  if (whole || result.size() > length) result.resize(length, '\0');
  *key = std::move(result);
  return true;
}

std::string Hex(std::string_view bytes, std::size_t from, std::size_t to,
                std::size_t mark) {
  static const char digits[] = "0123456789abcdef";
  std::string text;
  if (from > 0) text += "... ";
  for (std::size_t i = from; i < to && i < bytes.size(); ++i) {
    const auto b = static_cast<unsigned char>(bytes[i]);
    if (i > from) text += ' ';
    if (i == mark) text += '[';
    text += digits[b >> 4];
    text += digits[b & 0xF];
    if (i == mark) text += ']';
  }
  if (to < bytes.size()) text += " ...";
  if (mark >= bytes.size())
    text += text.empty() || text == "... " ? "(ends)" : " (ends)";
  return text;
}

// "data byte 21 of 96: recorded ... 41 [42] 43 ..., replayed ... 41 [58] 43
// ..." for the first byte where the two differ, or "" when one is the other.
// Compares in place: it runs for every call, and finds nothing in most.
std::string FirstDifference(std::string_view what, std::string_view recorded,
                            std::string_view replayed) {
  std::size_t i = 0;
  while (i < recorded.size() && i < replayed.size() &&
         recorded[i] == replayed[i])
    ++i;
  if (i == recorded.size() && i == replayed.size()) return "";
  if (i == recorded.size() || i == replayed.size())
    return "";  // only the length differs: reported as such
  const std::size_t from = i >= 8 ? i - 8 : 0;
  const std::size_t to = i + 9;
  return std::string(what) + " byte " + std::to_string(i) + " of " +
         std::to_string(recorded.size()) + ": recorded " +
         Hex(recorded, from, to, i) + ", replayed " +
         Hex(replayed, from, to, i);
}

// A buffer offered to the library: the recorded bytes, then room filled
// with a guard byte. A library that writes past what it was offered writes
// into the room, where replay finds it, and not past the buffer's memory.
class GuardedBuffer {
 public:
  explicit GuardedBuffer(std::size_t room) : room_(room) {}

  // A buffer of `length` bytes that starts with `bytes`, zeros after them.
  char* Offer(std::string_view bytes, std::size_t length) {
    if (buffer_.size() < length + room_)
      buffer_.resize(length + room_, kGuard);
    // The bytes from `length` on are the guard: the room's, and those a
    // longer buffer offered before held.
    if (length < clean_from_)
      std::memset(buffer_.data() + length, kGuard, clean_from_ - length);
    const std::size_t given = std::min(bytes.size(), length);
    std::memcpy(buffer_.data(), bytes.data(), given);
    std::memset(buffer_.data() + given, 0, length - given);
    length_ = length;
    clean_from_ = length;
    return buffer_.data();
  }

  std::string_view bytes(std::size_t count) const {
    return std::string_view(buffer_.data(), count);
  }

  // How far past the offered length the library wrote (0: not at all);
  // the guard is whole again afterwards.
  std::size_t WrittenPast() {
    static const std::array<char, kChunk> guard = [] {
      std::array<char, kChunk> bytes;
      bytes.fill(static_cast<char>(kGuard));
      return bytes;
    }();
    const char* room = buffer_.data() + length_;
    for (std::size_t end = room_; end > 0;) {
      const std::size_t start = end > kChunk ? end - kChunk : 0;
      if (std::memcmp(room + start, guard.data(), end - start) != 0) {
        while (room[end - 1] == static_cast<char>(kGuard)) --end;
        std::memset(buffer_.data() + length_, kGuard, end);
        return end;
      }
      end = start;
    }
    return 0;
  }

 private:
  static constexpr unsigned char kGuard = 0xA5;
  static constexpr std::size_t kChunk = 4096;
  std::vector<char> buffer_;
  std::size_t room_;
  std::size_t length_ = 0;
  std::size_t clean_from_ = 0;  // buffer_ holds the guard from here on
};

// Room past each buffer: the longest record a 16-bit length describes, and
// the longest key a key length describes.
constexpr std::size_t kDataRoom = 65536;
constexpr std::size_t kKeyRoom = 256;

}  // namespace

std::string MapDrivePath(const DriveMap& map, std::string_view path) {
  for (const DriveMapping& m : map.mappings) {
    const std::size_t matched = MatchComponents(map.lead_bytes, m.from, path);
    if (matched == std::string_view::npos) continue;
    std::string rest(path.substr(matched));
    if (m.to.find('/') != std::string::npos &&
        m.to.find('\\') == std::string::npos) {
      for (std::size_t i = 0; i < rest.size();
           i += CharLength(map.lead_bytes, rest, i)) {
        if (rest[i] == '\\') rest[i] = '/';
      }
    }
    return m.to + rest;
  }
  return std::string(path);
}

bool ParseDriveMapping(const std::string& text, DriveMapping* mapping,
                       std::string* error) {
  const std::size_t equals = text.find('=');
  if (equals == std::string::npos || equals == 0) {
    *error = "--drive-map: expected FROM=TO, got '" + text + "'";
    return false;
  }
  mapping->from = text.substr(0, equals);
  mapping->to = text.substr(equals + 1);
  return true;
}

bool Replay(BtrcallFunction btrcall, TraceReader* trace,
            const DriveMap& drive_map, std::FILE* out, ReplayResult* result,
            std::string* error) {
  // One block of our own per block the recording process used, kept for the
  // whole replay (a library may hold on to its address).
  std::map<std::pair<std::uint64_t, std::uint32_t>,
           std::unique_ptr<std::array<unsigned char, 128>>>
      blocks;
  TracedCall call;
  GuardedBuffer data(kDataRoom);
  GuardedBuffer key(kKeyRoom);
  std::string mapped_key_out;
  ValueText value_text;
  // After the differences of a value, both values as text, the characters
  // that differ marked.
  const auto print_as_text = [&](std::string_view recorded,
                                 std::string_view replayed) {
    std::string text = "    recorded ";
    value_text.AppendCompared(recorded, replayed, &text);
    text += "\n    replayed ";
    value_text.AppendCompared(replayed, recorded, &text);
    text += '\n';
    std::fwrite(text.data(), 1, text.size(), out);
  };
  while (trace->Next(&call, error)) {
    // The texts of a failure or a difference are built only for one: this
    // runs once per call of what may be millions.
    const auto where = [&] {
      return "line " + std::to_string(trace->line_number());
    };
    if (!Replayable(call.operation)) {
      *error = where() + ": operation " + std::to_string(call.operation) +
               " is not replayed (only 0, 1, 6 and 12: a library may write "
               "with others)";
      return false;
    }
    std::string_view key_expected = call.key_out;
    if (call.operation == WBTRV32_OP_OPEN && call.has_key &&
        !drive_map.mappings.empty()) {
      mapped_key_out = call.key_out;
      if (!MapPath(drive_map, call.key_length, !call.key_in_cut,
                   &call.key_in) ||
          !MapPath(drive_map, call.key_length, !call.key_out_cut,
                   &mapped_key_out)) {
        *error = where() +
                 ": the mapped path does not fit in the call's key buffer of " +
                 std::to_string(call.key_length) + " bytes";
        return false;
      }
      key_expected = mapped_key_out;
    }
    void* position = nullptr;
    if (call.position != 0) {
      auto& block = blocks[{call.process, call.position}];
      if (!block)
        block =
            std::make_unique<std::array<unsigned char, 128>>();  // zero-filled
      position = block->data();
    }
    // A length beyond the limit (a stale one, with a cut buffer) would let
    // the library write more than replay can offer.
    std::int32_t length = call.length_in;
    if (call.has_length && length > kMaxTraceBufferLength) {
      *error = where() + ": a data length of " + std::to_string(length) +
               " bytes is more than replay offers (" +
               std::to_string(kMaxTraceBufferLength) + ")";
      return false;
    }
    char* data_buffer = data.Offer(call.data_in, OfferedDataBytes(length));
    char* key_buffer = key.Offer(call.key_in, call.key_length);
    const std::int16_t status = btrcall(
        call.operation, position, call.has_data ? data_buffer : nullptr,
        call.has_length ? &length : nullptr,
        call.has_key ? key_buffer : nullptr, call.key_length, call.key_number);
    ++result->calls;
    const std::size_t data_past = data.WrittenPast();
    const std::size_t key_past = key.WrittenPast();

    auto report = [&](const std::string& text) {
      ++result->differences;
      std::fprintf(out, "call %llu (%s, op %u): %s\n",
                   static_cast<unsigned long long>(result->calls),
                   where().c_str(), static_cast<unsigned>(call.operation),
                   text.c_str());
    };
    if (status != call.status) {
      // "status: recorded 9 (...), replayed 0 (success)"
      report("status: recorded " + NumberAndMeaning(call.status) +
             ", replayed " + NumberAndMeaning(status));
    }
    if (call.has_length && length != call.length_out) {
      report("data length: recorded " + std::to_string(call.length_out) +
             ", replayed " + std::to_string(length));
    }
    // A cut value is compared as far as it was recorded.
    if (call.has_data) {
      std::size_t returned = ReturnedDataBytes(call.length_in, length);
      if (call.data_out_cut)
        returned = std::min(returned, call.data_out.size());
      const std::string_view replayed = data.bytes(returned);
      const std::string text = FirstDifference("data", call.data_out, replayed);
      if (!text.empty()) report(text);
      if (replayed != call.data_out) print_as_text(call.data_out, replayed);
    }
    if (call.has_key) {
      const std::size_t compared =
          call.key_out_cut ? key_expected.size() : call.key_length;
      const std::string_view replayed = key.bytes(compared);
      const std::string text = FirstDifference("key", key_expected, replayed);
      if (!text.empty()) report(text);
      if (replayed != key_expected) print_as_text(key_expected, replayed);
    }
    for (const auto& [past, what] : {std::pair(data_past, "data buffer"),
                                     std::pair(key_past, "key buffer")}) {
      if (past > 0) {
        report("wrote " + std::to_string(past) + (past == 1 ? " byte" : " bytes") +
               " past the " + what);
      }
    }
  }
  return error->empty();
}

}  // namespace btrvutil
