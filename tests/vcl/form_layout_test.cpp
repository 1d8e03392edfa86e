// The layout arithmetic that both window-system backends share: rounding,
// the window font on screens of other densities, and scaling the controls to
// what the font measures.
#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "vcl/FormLayout.h"

namespace vcl {

// Lets a failed comparison print the four figures. It stands in vcl itself, outside the unnamed
// namespace, because gtest finds it by argument-dependent lookup on TBounds.
std::ostream& operator<<(std::ostream& out, const TBounds& b) {
  return out << "{" << b.Left << ", " << b.Top << ", " << b.Width << ", " << b.Height << "}";
}

namespace {

// Figures stored for 120 pixels per inch and a text height of 15. The label has no font of its own
// and the list has one, so the tests cover both cases. Tests compare scaled copies with this one
// shared object.
const TFormLayout& SampleLayout() {
  static const TFormLayout layout{
      "Sample", {10, 20, 400, 300}, "Sample", {"font", -15, vcl::TFontCharset::ShiftJis}, 120, 15,
      {
          {"Label", TControlKind::Label, {40, 32, 70, 15}, "L", {}, {}, {}},
          {"List", TControlKind::Memo, {296, 16, 441, 273}, {}, 0, {},
           TFontSpec{"list font", -15, vcl::TFontCharset::ShiftJis}},
      }};
  return layout;
}

TEST(MulDivTest, RoundsHalvesAwayFromZero) {
  struct Case {
    const char* name;
    int n, numerator, denominator, expected;
  };
  // 5 * 3 / 2 is 7.5 and gives 8; the same with one negative sign gives -8. In the overflow case
  // the product is 6000000000, too large for a 32-bit int although the quotient fits, so the
  // multiplication needs a wider type.
  const Case cases[] = {
      {"font at 96 dpi", -15, 96, 120, -12},
      {"font at 144 dpi", -15, 144, 120, -18},
      {"rounds down", 296, 13, 15, 257},  // 256.53
      {"rounds up", 441, 13, 15, 382},    // 382.2 → 382
      {"half away from zero", 5, 3, 2, 8},
      {"negative half away from zero", -5, 3, 2, -8},
      {"negative denominator", 5, 3, -2, -8},
      {"identity", 737, 15, 15, 737},
      {"no overflow on the way", 2000000000, 3, 4, 1500000000},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(MulDiv(c.n, c.numerator, c.denominator), c.expected) << c.name;
  }
}

TEST(ScreenFontHeightTest, FollowsThePixelsPerInch) {
  // The stored height times dpi / 120: at 192 that is -15 * 192 / 120 = -24. The sign is kept.
  const std::pair<int, int> cases[] = {{120, -15}, {96, -12}, {144, -18}, {192, -24}};
  for (const auto& [dpi, height] : cases) {
    EXPECT_EQ(ScreenFontHeight(SampleLayout(), dpi), height) << dpi << " dpi";
  }
}

TEST(ScaleLayoutTest, ScalesControlsAndTheirFontsByTheMeasuredHeight) {
  struct Case {
    const char* name;
    int measured;
    TBounds label, list;
    int listFontHeight;
  };
  // Each figure is multiplied by measured / 15 and rounded on its own, edges not being scaled as
  // such. At 13 the list's top 16 becomes 14 and its height 273 becomes 237, so its bottom is 251,
  // while scaling the stored bottom 289 would give 250.
  const Case cases[] = {
      {"font measures as stored", 15, {40, 32, 70, 15}, {296, 16, 441, 273}, -15},
      {"smaller font", 12, {32, 26, 56, 12}, {237, 13, 353, 218}, -12},
      {"13 pixels", 13, {35, 28, 61, 13}, {257, 14, 382, 237}, -13},
      {"larger font", 18, {48, 38, 84, 18}, {355, 19, 529, 328}, -18},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const TFormLayout scaled = ScaleLayout(SampleLayout(), c.measured);
    EXPECT_EQ(scaled.Controls[0].Bounds, c.label);
    EXPECT_EQ(scaled.Controls[1].Bounds, c.list);
    // An ASSERT, since the next line reads through the optional.
    ASSERT_TRUE(scaled.Controls[1].Font.has_value());
    EXPECT_EQ(scaled.Controls[1].Font->Height, c.listFontHeight);
    EXPECT_FALSE(scaled.Controls[0].Font.has_value());  // still the window's font
    // The window itself keeps its stored place, size and font.
    EXPECT_EQ(scaled.Bounds, SampleLayout().Bounds);
    EXPECT_TRUE(scaled.Font == SampleLayout().Font);
    EXPECT_EQ(scaled.TextHeight, c.measured);
    // The extent starts at 0, 0 and reaches the furthest right and bottom edges. Both belong to
    // the list here: 296 + 441 = 737 and 16 + 273 = 289 at the stored size.
    EXPECT_EQ(ControlExtent(scaled), (TBounds{0, 0, c.list.Right(), c.list.Bottom()}));
  }
}

// A layout fitted for 96 pixels per inch, on a screen of 144 or 192: every
// figure, the window's place and size included, times the DPI / 96.
TEST(ScaleByTest, MultipliesEveryFigure) {
  // ScaleLayout leaves the window's bounds and font alone, so the window font is still -15 here
  // while the list's is already -12.
  const TFormLayout fitted = ScaleLayout(SampleLayout(), 12);  // "0" measured 12 at 96 dpi
  struct Case {
    int dpi;
    TBounds window, label, list;
    int windowFont, listFont;
  };
  // Scaling starts from the rounded figures of the fitted layout, so 120 dpi does not bring back
  // every stored one: the label's top 32 was fitted to 26, and 26 * 120 / 96 = 32.5 gives 33. Font
  // heights round away from zero too: -15 * 144 / 96 = -22.5 gives -23.
  const Case cases[] = {
      {96, {10, 20, 400, 300}, {32, 26, 56, 12}, {237, 13, 353, 218}, -15, -12},
      {144, {15, 30, 600, 450}, {48, 39, 84, 18}, {356, 20, 530, 327}, -23, -18},
      {192, {20, 40, 800, 600}, {64, 52, 112, 24}, {474, 26, 706, 436}, -30, -24},
      {120, {13, 25, 500, 375}, {40, 33, 70, 15}, {296, 16, 441, 273}, -19, -15},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.dpi) + " dpi");
    const TFormLayout scaled = ScaleBy(fitted, c.dpi, 96);
    EXPECT_EQ(scaled.Bounds, c.window);
    EXPECT_EQ(scaled.Controls[0].Bounds, c.label);
    EXPECT_EQ(scaled.Controls[1].Bounds, c.list);
    EXPECT_EQ(scaled.Font.Height, c.windowFont);
    ASSERT_TRUE(scaled.Controls[1].Font.has_value());
    EXPECT_EQ(scaled.Controls[1].Font->Height, c.listFont);
    EXPECT_FALSE(scaled.Controls[0].Font.has_value());  // still the window's font
  }
}

}  // namespace
}  // namespace vcl
