#include <windows.h>

#include <cstdio>

#include "encoding/cp932.h"

// Code page 932 through the system's own tables (MultiByteToWideChar,
// WideCharToMultiByte), held to the rules that the ICU converter keeps on
// Linux: no best-fit guesses, the unassigned single bytes refused, and the
// offset and the character or bytes of the first refusal reported.
namespace btrvutil {

namespace {

constexpr UINT kCodePage = 932;

std::string HexBytes(const char* bytes, std::size_t length) {
  std::string text;
  char buf[4];
  for (std::size_t i = 0; i < length; ++i) {
    std::snprintf(buf, sizeof buf, "%s%02X", i ? " " : "",
                  static_cast<unsigned char>(bytes[i]));
    text += buf;
  }
  return text;
}

void AppendUtf8(char32_t c, std::string* out) {
  if (c < 0x80) {
    *out += static_cast<char>(c);
  } else if (c < 0x800) {
    *out += static_cast<char>(0xC0 | c >> 6);
    *out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    *out += static_cast<char>(0xE0 | c >> 12);
    *out += static_cast<char>(0x80 | (c >> 6 & 0x3F));
    *out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    *out += static_cast<char>(0xF0 | c >> 18);
    *out += static_cast<char>(0x80 | (c >> 12 & 0x3F));
    *out += static_cast<char>(0x80 | (c >> 6 & 0x3F));
    *out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

std::string DescribeCodePoint(char32_t c) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "U+%04X", static_cast<unsigned>(c));
  if (c < 0x20 || (c >= 0x7F && c < 0xA0)) return buf;
  std::string text = "\"";
  AppendUtf8(c, &text);
  return text + "\" (" + buf + ")";
}

// The code point of the UTF-8 sequence at utf8[*i], advancing *i past it;
// -1 (and *i unchanged) for a malformed, overlong or surrogate sequence.
long NextCodePoint(std::string_view utf8, std::size_t* i) {
  const auto byte = [&](std::size_t k) {
    return static_cast<unsigned char>(utf8[k]);
  };
  const unsigned char lead = byte(*i);
  std::size_t length;
  char32_t c;
  char32_t minimum;
  if (lead < 0x80) {
    ++*i;
    return lead;
  } else if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2, c = lead & 0x1F, minimum = 0x80;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3, c = lead & 0x0F, minimum = 0x800;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4, c = lead & 0x07, minimum = 0x10000;
  } else {
    return -1;
  }
  if (*i + length > utf8.size()) return -1;
  for (std::size_t k = 1; k < length; ++k) {
    if ((byte(*i + k) & 0xC0) != 0x80) return -1;
    c = c << 6 | (byte(*i + k) & 0x3F);
  }
  if (c < minimum || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return -1;
  *i += length;
  return static_cast<long>(c);
}

void AppendUtf16(char32_t c, std::wstring* out) {
  if (c < 0x10000) {
    *out += static_cast<wchar_t>(c);
  } else {
    *out += static_cast<wchar_t>(0xD800 + ((c - 0x10000) >> 10));
    *out += static_cast<wchar_t>(0xDC00 + ((c - 0x10000) & 0x3FF));
  }
}

bool IsLeadByte(unsigned char c) {
  return (c >= 0x81 && c <= 0x9F) || (c >= 0xE0 && c <= 0xFC);
}
bool IsTrailByte(unsigned char c) {
  return c >= 0x40 && c <= 0xFC && c != 0x7F;
}
// Single bytes that code page 932 leaves unassigned (the system's table
// gives some of them private-use characters).
bool IsUnassignedByte(unsigned char c) {
  return c == 0x80 || c == 0xA0 || c >= 0xFD;
}

// Appends the code page 932 bytes of `wide` to *out; false if a character
// has no byte sequence of its own, or would come out as an unassigned byte.
bool EncodeWide(std::wstring_view wide, std::string* out) {
  if (wide.empty()) return true;
  BOOL used_default = FALSE;
  const int length = WideCharToMultiByte(
      kCodePage, WC_NO_BEST_FIT_CHARS, wide.data(),
      static_cast<int>(wide.size()), nullptr, 0, nullptr, &used_default);
  if (length <= 0 || used_default) return false;
  const std::size_t before = out->size();
  out->resize(before + static_cast<std::size_t>(length));
  WideCharToMultiByte(kCodePage, WC_NO_BEST_FIT_CHARS, wide.data(),
                      static_cast<int>(wide.size()), out->data() + before,
                      length, nullptr, &used_default);
  for (std::size_t i = before; i < out->size(); ++i) {
    const auto c = static_cast<unsigned char>((*out)[i]);
    if (IsLeadByte(c)) {
      ++i;
    } else if (IsUnassignedByte(c)) {
      return false;
    }
  }
  return !used_default;
}

// Appends the UTF-16 text of code page 932 `bytes` to *out; false on bytes
// that are not code page 932 text.
bool DecodeBytes(std::string_view bytes, std::wstring* out) {
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    const auto c = static_cast<unsigned char>(bytes[i]);
    if (IsLeadByte(c)) {
      ++i;
    } else if (IsUnassignedByte(c)) {
      return false;
    }
  }
  if (bytes.empty()) return true;
  const int length =
      MultiByteToWideChar(kCodePage, MB_ERR_INVALID_CHARS, bytes.data(),
                          static_cast<int>(bytes.size()), nullptr, 0);
  if (length <= 0) return false;
  const std::size_t before = out->size();
  out->resize(before + static_cast<std::size_t>(length));
  return MultiByteToWideChar(kCodePage, MB_ERR_INVALID_CHARS, bytes.data(),
                             static_cast<int>(bytes.size()),
                             out->data() + before, length) == length;
}

}  // namespace

struct Cp932::Converter {
  std::wstring wide;  // scratch, kept to avoid an allocation per value
};

Cp932::Cp932() {
  CPINFO info;
  if (!IsValidCodePage(kCodePage) || !GetCPInfo(kCodePage, &info)) {
    open_error_ = "code page 932 is not installed on this system";
    return;
  }
  converter_ = std::make_unique<Converter>();
}

Cp932::~Cp932() = default;

bool Cp932::EncodeRun(std::string_view utf8, std::string* out,
                      ConversionError* error) {
  std::wstring& wide = converter_->wide;
  wide.clear();
  for (std::size_t i = 0; i < utf8.size();) {
    const std::size_t start = i;
    const long c = NextCodePoint(utf8, &i);
    if (c < 0) {
      error->offset = start;
      error->what =
          "not valid UTF-8 (byte " + HexBytes(utf8.data() + start, 1) + ")";
      return false;
    }
    AppendUtf16(static_cast<char32_t>(c), &wide);
  }
  const std::size_t before = out->size();
  if (EncodeWide(wide, out)) return true;
  // Find the character that cannot be held, one at a time.
  out->resize(before);
  for (std::size_t i = 0; i < utf8.size();) {
    const std::size_t start = i;
    const auto c = static_cast<char32_t>(NextCodePoint(utf8, &i));
    std::wstring one;
    AppendUtf16(c, &one);
    if (!EncodeWide(one, out)) {
      error->offset = start;
      error->what =
          DescribeCodePoint(c) + " has no code page 932 byte sequence";
      return false;
    }
  }
  error->offset = 0;
  error->what = "cannot convert to code page 932";
  return false;
}

bool Cp932::DecodeRun(std::string_view bytes, std::string* out,
                      ConversionError* error) {
  std::wstring& wide = converter_->wide;
  wide.clear();
  if (!DecodeBytes(bytes, &wide)) {
    // Find the offending character, one at a time; a lead byte whose next
    // byte cannot follow it is reported alone.
    for (std::size_t i = 0; i < bytes.size();) {
      const auto c = static_cast<unsigned char>(bytes[i]);
      std::size_t length = IsLeadByte(c) ? 2 : 1;
      if (length == 2 &&
          (i + 1 >= bytes.size() ||
           !IsTrailByte(static_cast<unsigned char>(bytes[i + 1])))) {
        length = 1;
      }
      const bool lone_lead = length == 1 && IsLeadByte(c);
      std::wstring ignored;
      if (lone_lead || !DecodeBytes(bytes.substr(i, length), &ignored)) {
        error->offset = i;
        error->what = (length == 1 ? "byte " : "bytes ") +
                      HexBytes(bytes.data() + i, length) +
                      " not code page 932 text";
        return false;
      }
      i += length;
    }
    error->offset = 0;
    error->what = "not code page 932 text";
    return false;
  }
  if (wide.empty()) return true;
  const int length = WideCharToMultiByte(CP_UTF8, 0, wide.data(),
                                         static_cast<int>(wide.size()), nullptr,
                                         0, nullptr, nullptr);
  const std::size_t before = out->size();
  out->resize(before + static_cast<std::size_t>(length > 0 ? length : 0));
  if (length <= 0 ||
      WideCharToMultiByte(CP_UTF8, 0, wide.data(),
                          static_cast<int>(wide.size()), out->data() + before,
                          length, nullptr, nullptr) != length) {
    error->offset = 0;
    error->what = "cannot write as UTF-8";
    return false;
  }
  return true;
}

}  // namespace btrvutil
