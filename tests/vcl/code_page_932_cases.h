// Code page 932 bytes and the text that both backends show for them: one
// table, run by the Qt suite (vcl_test) and by the Win32 suite under Wine
// (vcl_win32_test), so that the two builds show the same characters, and
// so the same columns, for the same record.
#ifndef BTRVTEST_TESTS_VCL_CODE_PAGE_932_CASES_H_
#define BTRVTEST_TESTS_VCL_CODE_PAGE_932_CASES_H_

#include <string_view>

namespace vcl_cases {

using namespace std::string_view_literals;

struct CodePage932Case {
  const char* name;
  std::string_view bytes;
  std::u16string_view text;
};

inline constexpr CodePage932Case kCodePage932Cases[] = {
    {"ASCII", "Btrv 0"sv, u"Btrv 0"sv},
    {"yen sign byte is a backslash", "\x5c"sv, u"\\"sv},
    {"hiragana", "\x82\xa0\x82\xa2"sv, u"あい"sv},
    {"half-width katakana", "\xb1\xdd"sv, u"ｱﾝ"sv},
    {"NEC special row", "\x87\x40"sv, u"①"sv},
    {"NEC-selected IBM extension", "\xed\x40"sv, u"纊"sv},
    {"IBM extension", "\xfa\x40"sv, u"ⅰ"sv},
    {"a lead byte takes the next byte as its trail byte", "\x81\x81\x40"sv, u"＝@"sv},
    {"unassigned pair: one replacement for both bytes", "\x85\x40" "a"sv, u"\uFFFD" "a"sv},
    {"bytes that begin no character", "\x80" "a\xa0\xfd\xfe\xff"sv, u"\uFFFD" "a\uFFFD\uFFFD\uFFFD\uFFFD"sv},
    {"lead byte before a space keeps the space", "\x82\x20\x41"sv, u"\uFFFD A"sv},
    {"lead byte before DEL keeps DEL", "\x81\x7f" "b"sv, u"\uFFFD\x7f" "b"sv},
    {"lead byte before CR LF keeps both", "a\x82\r\n"sv, u"a\uFFFD\r\n"sv},
    {"lead byte before NUL keeps the NUL", "\x82\0b"sv, u"\uFFFD\0b"sv},
    {"lead byte at the end", "a\x82"sv, u"a\uFFFD"sv},
    {"NUL", "a\0b"sv, u"a\0b"sv},
    {"control characters are themselves", "\x1a\x1c\x7f\t"sv, u"\x1a\x1c\x7f\t"sv},
};

// Records whose bytes could run into the line break after them, or eat a
// byte of their own, as a 52-byte list line and as shorter ones. Each
// holds no NUL, CR or LF byte: its line in the list is its whole text.
inline constexpr std::string_view kRecordsThatEndOddly[] = {
    // A 52-byte line whose last byte is a lead byte.
    "\x8c\xe3\x93\xa1\x8d\xbb\x94\xe8\x93\x58" "                    "
    "\xba\xde\xc4\xb3\xba\xb0\xcb\xb0\xc3\xdd" "           \x82"sv,
    "\x82\x20\x41"sv,  // a lead byte before a space
    "\x82"sv,          // a lead byte alone
    "abc\x81"sv,
    "\x80\xfd"sv,
    "\x82\xa0\x82"sv,
};

}  // namespace vcl_cases

#endif  // BTRVTEST_TESTS_VCL_CODE_PAGE_932_CASES_H_
