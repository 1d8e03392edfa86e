/*
 * Converts runs of text between UTF-8 and code page 932 through ICU, with UTF-16 as the step
 * between. Encode and Decode copy ASCII themselves and pass the other runs here; the results are
 * appended to *out, and an error's offset counts from the start of the run, to which the caller
 * adds the run's own position. One ICU converter and one UTF-16 buffer serve all calls on an
 * object. Both run functions use converter_ without a test, so ok() must have returned true before
 * text other than ASCII is converted.
 */
#include <unicode/ucnv.h>
#include <unicode/ustring.h>
#include <unicode/utf16.h>
#include <unicode/utf8.h>

#include <cstdio>

#include "encoding/cp932.h"

namespace btrvutil {

namespace {

std::string HexBytes(const char* bytes, int length) {
  std::string text;
  // Exactly enough for a space, two hex digits and the closing NUL.
  char buf[4];
  for (int i = 0; i < length; ++i) {
    std::snprintf(buf, sizeof buf, "%s%02X", i ? " " : "",
                  static_cast<unsigned char>(bytes[i]));
    text += buf;
  }
  return text;
}

std::string DescribeCodePoint(UChar32 c) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "U+%04X", static_cast<unsigned>(c));
  // Control characters are named by number alone, since printed raw they could upset the one-line
  // message: U+0085 gives just "U+0085".
  if (c < 0x20 || (c >= 0x7F && c < 0xA0)) return buf;
  std::string text = "\"";
  char utf8[4];
  int32_t n = 0;
  UBool bad = false;
  U8_APPEND(utf8, n, 4, c, bad);
  if (!bad) text.append(utf8, static_cast<std::size_t>(n));
  text += "\" (";
  text += buf;
  text += ")";
  return text;
}

}  // namespace

// Owns the ICU handle: destroying the Converter closes it.
struct Cp932::Converter {
  ~Converter() { ucnv_close(icu); }
  UConverter* icu = nullptr;
  std::u16string utf16;  // scratch, kept to avoid an allocation per value
};

Cp932::Cp932() {
  UErrorCode status = U_ZERO_ERROR;
  UConverter* icu = ucnv_open("windows-31j", &status);
  if (U_FAILURE(status)) {
    open_error_ = std::string("no code page 932 converter in ICU: ") +
                  u_errorName(status);
    // converter_ stays null, which is how ok() knows that the open failed.
    return;
  }
  converter_ = std::make_unique<Converter>();
  converter_->icu = icu;
  // By default ICU replaces what it cannot convert and carries on. With the STOP callbacks it
  // returns an error instead, on which the refusals in EncodeRun and DecodeRun depend.
  ucnv_setFromUCallBack(icu, UCNV_FROM_U_CALLBACK_STOP, nullptr, nullptr,
                        nullptr, &status);
  ucnv_setToUCallBack(icu, UCNV_TO_U_CALLBACK_STOP, nullptr, nullptr, nullptr,
                      &status);
  // No best-fit guesses: a character either has its own byte sequence or the
  // value is refused.
  ucnv_setFallback(icu, false);
}

// Defined here because unique_ptr can delete a Converter only where the type is complete.
Cp932::~Cp932() = default;

bool Cp932::EncodeRun(std::string_view utf8, std::string* out,
                      ConversionError* error) {
  std::u16string& utf16 = converter_->utf16;
  UConverter* icu = converter_->icu;
  // UTF-8 to UTF-16 by hand, so that a malformed sequence is found with its
  // offset.
  utf16.resize(utf8.size());
  const auto* src = reinterpret_cast<const uint8_t*>(utf8.data());
  const auto length = static_cast<int32_t>(utf8.size());
  int32_t i = 0;
  std::size_t units = 0;
  while (i < length) {
    const int32_t start = i;
    UChar32 c;
    U8_NEXT(src, i, length, c);
    if (c < 0) {
      // U8_NEXT may have moved i past several bytes, so the offset comes from start.
      error->offset = static_cast<std::size_t>(start);
      error->what =
          "not valid UTF-8 (byte " + HexBytes(utf8.data() + start, 1) + ")";
      return false;
    }
    // The buffer of utf8.size() units cannot overflow: a three-byte sequence gives one unit, a
    // four-byte one gives two.
    if (U_IS_BMP(c)) {
      utf16[units++] = static_cast<char16_t>(c);
    } else {
      utf16[units++] = static_cast<char16_t>(U16_LEAD(c));
      utf16[units++] = static_cast<char16_t>(U16_TRAIL(c));
    }
  }

  const std::size_t before = out->size();
  // Two bytes per unit is the most that code page 932 needs; the excess is cut off at the end.
  // target is taken after this resize, which may move the string's storage.
  out->resize(before + units * 2);
  char* target = out->data() + before;
  const UChar* source = utf16.data();
  UErrorCode status = U_ZERO_ERROR;
  // A run that stopped on an error can leave state in the converter, which must not reach this
  // one.
  ucnv_resetFromUnicode(icu);
  ucnv_fromUnicode(icu, &target, out->data() + out->size(), &source,
                   utf16.data() + units, nullptr, true, &status);
  if (U_FAILURE(status)) {
    UChar bad[4];
    int8_t bad_length = 4;
    UErrorCode ignored = U_ZERO_ERROR;
    ucnv_getInvalidUChars(icu, bad, &bad_length, &ignored);
    if (U_FAILURE(ignored)) bad_length = 0;
    // source stands past the refused character, so its units are subtracted. For U+3042 followed
    // by U+1F600, source is at unit 3 and bad_length is 2, giving unit 1; the loop below then
    // steps over one character and stops at byte 3.
    const std::size_t bad_unit =
        static_cast<std::size_t>(source - utf16.data()) -
        static_cast<std::size_t>(bad_length);
    // Back from UTF-16 units to the UTF-8 offset of the character.
    std::size_t seen = 0;
    i = 0;
    while (i < length && seen < bad_unit) {
      UChar32 c;
      U8_NEXT(src, i, length, c);
      seen += U16_LENGTH(c);
    }
    error->offset = static_cast<std::size_t>(i);
    UChar32 c = 0;
    if (bad_length > 0) {
      int32_t k = 0;
      U16_NEXT(bad, k, bad_length, c);
    }
    error->what = DescribeCodePoint(c) + " has no code page 932 byte sequence";
    return false;
  }
  out->resize(static_cast<std::size_t>(target - out->data()));
  return true;
}

bool Cp932::DecodeRun(std::string_view bytes, std::string* out,
                      ConversionError* error) {
  std::u16string& utf16 = converter_->utf16;
  UConverter* icu = converter_->icu;
  // Enough room, as each character takes one or two bytes and gives one unit.
  utf16.resize(bytes.size());
  UChar* target = utf16.data();
  const char* source = bytes.data();
  UErrorCode status = U_ZERO_ERROR;
  ucnv_resetToUnicode(icu);
  // The true marks the end of the input, so a lead byte without its second byte is reported as an
  // error, not held back for a next call.
  ucnv_toUnicode(icu, &target, utf16.data() + utf16.size(), &source,
                 bytes.data() + bytes.size(), nullptr, true, &status);
  if (U_FAILURE(status)) {
    char bad[8];
    int8_t bad_length = 8;
    UErrorCode ignored = U_ZERO_ERROR;
    ucnv_getInvalidChars(icu, bad, &bad_length, &ignored);
    if (U_FAILURE(ignored)) bad_length = 0;
    // For a lone lead byte 81, source is at 1 and bad_length is 1, so the offset is 0.
    error->offset = static_cast<std::size_t>(source - bytes.data()) -
                    static_cast<std::size_t>(bad_length);
    error->what = (bad_length == 1 ? "byte " : "bytes ") +
                  HexBytes(bad, bad_length) + " not code page 932 text";
    return false;
  }
  const auto units = static_cast<int32_t>(target - utf16.data());
  const std::size_t before = out->size();
  // A unit becomes at most three UTF-8 bytes, and a surrogate pair four for its two units.
  out->resize(before + static_cast<std::size_t>(units) * 3);
  int32_t written = 0;
  // Two kanji fill their 6 bytes exactly and leave no room for a NUL. ICU then sets a warning,
  // which U_FAILURE does not count as an error.
  u_strToUTF8(out->data() + before, units * 3, &written, utf16.data(), units,
              &status);
  if (U_FAILURE(status)) {
    error->offset = 0;
    error->what = std::string("cannot write as UTF-8: ") + u_errorName(status);
    return false;
  }
  out->resize(before + static_cast<std::size_t>(written));
  return true;
}

}  // namespace btrvutil
