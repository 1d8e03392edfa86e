// A window's stored layout and the arithmetic that fits it to a screen.
//
// Plain data and arithmetic, the same for every window system: TForm reads a
// TFormLayout, measures its font as on a screen of the pixels per inch that
// its window system lays windows out in, asks ScaleLayout where everything
// goes, and ScaleBy where it goes on the screen's own pixels.
#ifndef BTRVTEST_PLATFORM_VCL_FORMLAYOUT_H_
#define BTRVTEST_PLATFORM_VCL_FORMLAYOUT_H_

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace vcl {

// The character set that a layout asks of a font: the values are the ones
// that font descriptions have always stored for them.
enum class TFontCharset : std::uint8_t { ShiftJis = 128 };

// A font as the layout stores it. A negative Height is the character height
// in pixels without internal leading; the name is the layout's own.
struct TFontSpec {
  std::string_view Name;
  int Height;
  TFontCharset Charset;

  friend bool operator==(const TFontSpec& a, const TFontSpec& b) {
    return a.Name == b.Name && a.Height == b.Height && a.Charset == b.Charset;
  }
};

struct TBounds {
  int Left;
  int Top;
  int Width;
  int Height;

  int Right() const { return Left + Width; }
  int Bottom() const { return Top + Height; }
  friend bool operator==(const TBounds& a, const TBounds& b) {
    return a.Left == b.Left && a.Top == b.Top && a.Width == b.Width &&
           a.Height == b.Height;
  }
};

enum class TControlKind { Label, Button, Memo };

// One control, in the order the window creates it. Caption is a label's or
// button's text (a memo has none); TabOrder is absent for controls that
// take no focus; OnClick names the form's method bound to a button's click;
// Font is absent when the control takes its window's font.
struct TControlSpec {
  std::string_view Name;
  TControlKind Kind;
  TBounds Bounds;
  std::string_view Caption;
  std::optional<int> TabOrder;
  std::string_view OnClick;
  std::optional<TFontSpec> Font;
};

// A top-level window. Bounds place its outer rectangle, frame included;
// controls are placed from the top-left corner of its client area. All
// pixels are on a screen of PixelsPerInch, where the window's font measures
// TextHeight pixels for the text "0".
struct TFormLayout {
  std::string_view Name;
  TBounds Bounds;
  std::string_view Caption;
  TFontSpec Font;
  int PixelsPerInch;
  int TextHeight;
  std::vector<TControlSpec> Controls;
};

// n * numerator / denominator, rounded to the nearest integer, halves away
// from zero.
int MulDiv(int n, int numerator, int denominator);

// The window font's height on a screen of screenPixelsPerInch.
int ScreenFontHeight(const TFormLayout& layout, int screenPixelsPerInch);

// The layout fitted to a screen on which the window's font, already scaled by
// ScreenFontHeight, measures measuredTextHeight for "0". If that differs from
// layout.TextHeight, every control's bounds and own font are scaled by
// measured / TextHeight and the result's TextHeight is the measured one.
// The window's own bounds and font are returned as stored.
TFormLayout ScaleLayout(const TFormLayout& layout, int measuredTextHeight);

// The layout on a screen numerator / denominator times as dense: the
// window's and every control's bounds (place and size), the window's font
// and the controls' own fonts multiplied by it, each figure rounded on its
// own (MulDiv). PixelsPerInch and TextHeight are multiplied alike.
TFormLayout ScaleBy(const TFormLayout& layout, int numerator, int denominator);

// The extent that the controls cover from the client area's top-left corner:
// the window scrolls when its client area is smaller.
TBounds ControlExtent(const TFormLayout& layout);

}  // namespace vcl

#endif  // BTRVTEST_PLATFORM_VCL_FORMLAYOUT_H_
