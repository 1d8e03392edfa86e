/*
 * Checks conversion between UTF-8 and code page 932 against tables of text and exact bytes. Round
 * trips come first, then characters that have two codes, then ASCII bytes, and last the input each
 * direction must refuse, with the place and reason it reports. The tests share only the row types
 * and one table; each builds its own converter and uses it for all its rows, so a refused row must
 * not spoil the next.
 */
#include "encoding/cp932.h"

#include <gtest/gtest.h>

#include <iterator>
#include <string>

namespace btrvutil {
namespace {

// One text in both encodings. A row is a round trip in kPairs, but where a character has two
// codes, cp932 holds only the code to decode from.
struct Pair {
  const char* name;
  std::string utf8;
  std::string cp932;
};

// Characters that must convert both ways to exactly these bytes.
const Pair kPairs[] = {
    {"ascii", "AZaz09 !~", "AZaz09 !~"},
    {"backslash stays 5C", "\\", "\x5C"},
    {"kanji and hiragana", "漢字かな", "\x8A\xBF\x8E\x9A\x82\xA9\x82\xC8"},
    {"full-width katakana", "カナ", "\x83\x4A\x83\x69"},
    {"half-width katakana", "ｱｲｳﾞ", "\xB1\xB2\xB3\xDE"},
    {"ideographic space", "　", "\x81\x40"},
    {"NEC row 13: circled one", "①", "\x87\x40"},
    {"NEC row 13: parenthesised kabushiki", "㈱", "\x87\x8A"},
    {"NEC row 13: roman numeral one", "Ⅰ", "\x87\x54"},
    {"IBM extension: taka", "髙", "\xFB\xFC"},
    {"IBM extension: small roman one", "ⅰ", "\xFA\x40"},
    {"full-width tilde", "～", "\x81\x60"},
    {"full-width minus", "－", "\x81\x7C"},
    {"mixed", "A①ｱ髙", "A\x87\x40\xB1\xFB\xFC"},
    {"empty", "", ""},
};

TEST(Cp932Test, ConvertsBothWays) {
  Cp932 cp932;
  std::string error_text;
  ASSERT_TRUE(cp932.ok(&error_text)) << error_text;
  for (const Pair& p : kPairs) {
    std::string out;
    ConversionError error;
    ASSERT_TRUE(cp932.Encode(p.utf8, &out, &error)) << p.name << ": " << error.what;
    EXPECT_EQ(out, p.cp932) << p.name;
    // out still holds the encoded bytes here, so the comparison below also requires Decode to
    // replace its output, not append to it.
    ASSERT_TRUE(cp932.Decode(p.cp932, &out, &error)) << p.name << ": " << error.what;
    EXPECT_EQ(out, p.utf8) << p.name;
  }
}

TEST(Cp932Test, CharactersHeldTwiceEncodeToOneCode) {
  // Both codes decode; encoding picks the IBM extension and JIS X 0208's own
  // code, on Linux (ICU) and on Windows (the system's table) alike.
  const Pair cases[] = {
      {"NEC-selected IBM extension ED 40", "纊", "\xED\x40"},
      {"not sign EE F9", "￢", "\xEE\xF9"},
      {"NEC row 13 approximately equal 87 90", "≒", "\x87\x90"},
  };
  // Matched to cases by index, so both lists must keep the same order and length: row 0 decodes
  // from ED 40 but encodes to FA 5C.
  const std::string encoded[] = {"\xFA\x5C", "\x81\xCA", "\x81\xE0"};
  Cp932 cp932;
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    std::string out;
    ConversionError error;
    ASSERT_TRUE(cp932.Decode(cases[i].cp932, &out, &error)) << cases[i].name << ": " << error.what;
    EXPECT_EQ(out, cases[i].utf8) << cases[i].name;
    ASSERT_TRUE(cp932.Encode(cases[i].utf8, &out, &error)) << cases[i].name << ": " << error.what;
    EXPECT_EQ(out, encoded[i]) << cases[i].name;
  }
}

TEST(Cp932Test, AsciiIsTheSameByteBothWays) {
  // The readers and writers pass ASCII through without ICU; this holds them
  // to the converter's own table.
  Cp932 cp932;
  for (int c = 0; c < 0x80; ++c) {
    const std::string one(1, static_cast<char>(c));
    std::string utf8;
    ConversionError error;
    // The double-byte character after it keeps the input from being plain ASCII, and would come
    // out wrong if the byte before it were taken as a lead byte.
    ASSERT_TRUE(cp932.Decode(one + "\x82\xA0", &utf8, &error)) << c;
    EXPECT_EQ(utf8, one + "あ") << c;
  }
}

struct Refusal {
  const char* name;
  std::string input;
  // Counted in bytes of the input, to the start of the offending character: 3 for the emoji, as
  // the kana before it takes three bytes in UTF-8.
  std::size_t offset;
  // Only looked for within the message, so the wording around it may change.
  const char* what;
};

TEST(Cp932Test, EncodeRefusesWhatCodePage932CannotHold) {
  const Refusal cases[] = {
      {"wave dash (code page 932 has only the full-width tilde)", "ab〜", 2, "U+301C"},
      {"yen sign", "¥100", 0, "U+00A5"},
      {"emoji", "あ😀", 3, "U+1F600"},
      {"hangul", "한", 0, "U+D55C"},
      {"malformed UTF-8", "ab\xFF", 2, "not valid UTF-8"},
      {"truncated UTF-8", "\xE3\x81", 0, "not valid UTF-8"},
  };
  Cp932 cp932;
  for (const Refusal& c : cases) {
    std::string out;
    ConversionError error;
    EXPECT_FALSE(cp932.Encode(c.input, &out, &error)) << c.name;
    EXPECT_EQ(error.offset, c.offset) << c.name;
    EXPECT_NE(error.what.find(c.what), std::string::npos) << c.name << ": " << error.what;
  }
}

TEST(Cp932Test, DecodeRefusesBytesThatAreNotCodePage932Text) {
  // A bad pair is blamed on its lead byte, hence offset 0 before the tab. In 82 A0 A0 the first
  // two bytes form a valid character, so the second A0 stands alone at offset 2.
  const Refusal cases[] = {
      {"lead byte at the end", "ab\x82", 2, "82"},
      {"lead byte before a tab", "\x82\x09", 0, "82"},
      {"unassigned single byte", "a\xFD", 1, "FD"},
      {"unassigned single byte 80", "\x80", 0, "80"},
      {"unassigned single byte A0", "\x82\xA0\xA0", 2, "A0"},
  };
  Cp932 cp932;
  for (const Refusal& c : cases) {
    std::string out;
    ConversionError error;
    EXPECT_FALSE(cp932.Decode(c.input, &out, &error)) << c.name;
    EXPECT_EQ(error.offset, c.offset) << c.name;
    EXPECT_NE(error.what.find(c.what), std::string::npos) << c.name << ": " << error.what;
  }
}

}  // namespace
}  // namespace btrvutil
