// Conversion between UTF-8 and code page 932 (Windows-31J: JIS X 0208 with
// the NEC row 13 and the IBM extensions): through ICU on Linux
// (cp932_icu.cpp), through the system's own tables on Windows
// (cp932_win32.cpp), under the same rules.
#ifndef BTRVTEST_TOOLS_BTRVUTIL_ENCODING_CP932_H_
#define BTRVTEST_TOOLS_BTRVUTIL_ENCODING_CP932_H_

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

namespace btrvutil {

// What stopped a conversion: the byte offset in the input where the
// offending character starts, and a one-phrase description of it
// ("\"〜\" (U+301C) has no code page 932 byte").
struct ConversionError {
  std::size_t offset = 0;
  std::string what;
};

// ASCII (0x00-0x7F) maps to the same byte both ways, as on Windows (ICU's
// table would swap the controls 1A, 1C and 7F). Neither way guesses: a
// character without its own byte sequence, and the single bytes 80, A0 and
// FD-FF, which code page 932 leaves unassigned, are refused.
//
// One converter, reused for every value; not safe to share between threads.
class Cp932 {
 public:
  Cp932();
  ~Cp932();
  Cp932(const Cp932&) = delete;
  Cp932& operator=(const Cp932&) = delete;

  // False if the system has no code page 932 table; *error then says why.
  bool ok(std::string* error) const;

  // Replaces *out with the code page 932 bytes of utf8. Returns false and
  // fills *error on malformed UTF-8 or a character that code page 932 cannot
  // hold (no substitution, no best-fit guess).
  bool Encode(std::string_view utf8, std::string* out, ConversionError* error);

  // Replaces *out with the UTF-8 text of the code page 932 bytes. Returns
  // false and fills *error on a byte sequence that is not code page 932 text.
  bool Decode(std::string_view bytes, std::string* out, ConversionError* error);

  // True if bytes is well-formed code page 932 text.
  bool IsValid(std::string_view bytes, ConversionError* error);

 private:
  // Append the conversion of a run holding no ASCII to *out.
  bool EncodeRun(std::string_view utf8, std::string* out,
                 ConversionError* error);
  bool DecodeRun(std::string_view bytes, std::string* out,
                 ConversionError* error);

  struct Converter;  // the platform's converter and its scratch space
  std::unique_ptr<Converter> converter_;
  std::string open_error_;
};

}  // namespace btrvutil

#endif  // BTRVTEST_TOOLS_BTRVUTIL_ENCODING_CP932_H_
