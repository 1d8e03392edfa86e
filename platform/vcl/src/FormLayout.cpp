/*
 * Rescales a form's layout by integer ratios, all rounded by one function, and returns changed
 * copies, so a caller can scale repeatedly from one kept base without piling up rounding errors.
 */
#include "vcl/FormLayout.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>

namespace vcl {

// Rounds halves away from zero by dividing magnitudes, so negative font heights mirror positive
// ones: -5 * 1 / 2 gives (5 + 1) / 2 = 3, then -3. The denominator must not be zero.
int MulDiv(int n, int numerator, int denominator) {
  const std::int64_t product = static_cast<std::int64_t>(n) * numerator;
  const std::int64_t half = std::llabs(denominator) / 2;
  const bool negative = (product < 0) != (denominator < 0);
  const std::int64_t magnitude = (std::llabs(product) + half) / std::llabs(denominator);
  return static_cast<int>(negative ? -magnitude : magnitude);
}

int ScreenFontHeight(const TFormLayout& layout, int screenPixelsPerInch) {
  return MulDiv(layout.Font.Height, screenPixelsPerInch, layout.PixelsPerInch);
}

// The form's own Bounds, Font and PixelsPerInch stay unscaled; LoadLayout replaces the last two
// afterwards.
TFormLayout ScaleLayout(const TFormLayout& layout, int measuredTextHeight) {
  TFormLayout scaled = layout;
  const int m = measuredTextHeight;
  const int d = layout.TextHeight;
  if (m == d) return scaled;
  for (TControlSpec& control : scaled.Controls) {
    TBounds& b = control.Bounds;
    b = {MulDiv(b.Left, m, d), MulDiv(b.Top, m, d), MulDiv(b.Width, m, d),
         MulDiv(b.Height, m, d)};
    if (control.Font) control.Font->Height = MulDiv(control.Font->Height, m, d);
  }
  scaled.TextHeight = m;
  return scaled;
}

TFormLayout ScaleBy(const TFormLayout& layout, int numerator, int denominator) {
  TFormLayout scaled = layout;
  auto scale = [&](int n) { return MulDiv(n, numerator, denominator); };
  // Sizes round apart from positions: at 3/2, Left 1 and Width 1 both become 2, so the right edge
  // lands on 4, not 3.
  auto scaleBounds = [&](TBounds& b) { b = {scale(b.Left), scale(b.Top), scale(b.Width), scale(b.Height)}; };
  scaleBounds(scaled.Bounds);
  scaled.Font.Height = scale(scaled.Font.Height);
  scaled.PixelsPerInch = scale(scaled.PixelsPerInch);
  scaled.TextHeight = scale(scaled.TextHeight);
  for (TControlSpec& control : scaled.Controls) {
    scaleBounds(control.Bounds);
    if (control.Font) control.Font->Height = scale(control.Font->Height);
  }
  return scaled;
}

TBounds ControlExtent(const TFormLayout& layout) {
  // Starting at zero gives a layout without controls an empty extent.
  int right = 0;
  int bottom = 0;
  for (const TControlSpec& control : layout.Controls) {
    right = std::max(right, control.Bounds.Right());
    bottom = std::max(bottom, control.Bounds.Bottom());
  }
  return {0, 0, right, bottom};
}

}  // namespace vcl
