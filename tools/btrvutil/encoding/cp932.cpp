#include "encoding/cp932.h"

#include <algorithm>

// What both converters share: ASCII maps to the same byte both ways and is
// copied as it is; runs of other characters go to the platform's converter
// (cp932_icu.cpp, cp932_win32.cpp).
namespace btrvutil {

namespace {

bool IsAscii(std::string_view s) {
  for (unsigned char c : s) {
    if (c >= 0x80) return false;
  }
  return true;
}

}  // namespace

bool Cp932::Encode(std::string_view utf8, std::string* out,
                   ConversionError* error) {
  if (IsAscii(utf8)) {
    out->assign(utf8);
    return true;
  }
  out->clear();
  // ASCII is copied as it is; runs of other characters go to the converter.
  std::size_t i = 0;
  while (i < utf8.size()) {
    std::size_t end = i;
    const bool ascii = static_cast<unsigned char>(utf8[i]) < 0x80;
    while (end < utf8.size() &&
           (static_cast<unsigned char>(utf8[end]) < 0x80) == ascii) {
      ++end;
    }
    if (ascii) {
      out->append(utf8.data() + i, end - i);
    } else if (!EncodeRun(utf8.substr(i, end - i), out, error)) {
      error->offset += i;
      return false;
    }
    i = end;
  }
  return true;
}

bool Cp932::Decode(std::string_view bytes, std::string* out,
                   ConversionError* error) {
  if (IsAscii(bytes)) {
    out->assign(bytes);
    return true;
  }
  out->clear();
  // Bytes below 0x80 outside a double-byte character are ASCII and copied as
  // they are; runs of other characters go to the converter.
  std::size_t i = 0;
  while (i < bytes.size()) {
    std::size_t end = i;
    while (end < bytes.size() &&
           static_cast<unsigned char>(bytes[end]) < 0x80) {
      ++end;
    }
    if (end > i) {
      out->append(bytes.data() + i, end - i);
      i = end;
      continue;
    }
    while (end < bytes.size() &&
           static_cast<unsigned char>(bytes[end]) >= 0x80) {
      const auto c = static_cast<unsigned char>(bytes[end]);
      const bool lead = (c >= 0x81 && c <= 0x9F) || (c >= 0xE0 && c <= 0xFC);
      end += lead ? 2 : 1;
    }
    end = std::min(end, bytes.size());
    if (!DecodeRun(bytes.substr(i, end - i), out, error)) {
      error->offset += i;
      return false;
    }
    i = end;
  }
  return true;
}

bool Cp932::IsValid(std::string_view bytes, ConversionError* error) {
  std::string ignored;
  return Decode(bytes, &ignored, error);
}

bool Cp932::ok(std::string* error) const {
  if (converter_ != nullptr) return true;
  *error = open_error_;
  return false;
}

}  // namespace btrvutil
