// Fonts: turning a layout's font into a Qt font and measuring it.
#ifndef BTRVTEST_PLATFORM_VCL_QT_GRAPHICS_H_
#define BTRVTEST_PLATFORM_VCL_QT_GRAPHICS_H_

#include <QFont>

#include "vcl/FormLayout.h"

namespace vcl::qt {

// Maps the Japanese font names that layouts use to the fonts that stand in
// for them here ("ＭＳ Ｐゴシック" → IPAPGothic, "ＭＳ ゴシック" → IPAGothic).
// The layout keeps its own names; Qt resolves them through the substitutes.
// Safe to call more than once.
void RegisterFontSubstitutes();

// The Qt font for a layout font: the layout's family name (code page 932),
// and a negative height as that many pixels of character height (Qt's pixel
// size). A positive height is taken as a cell height, which is not used by
// our layouts and is treated alike. Registers the substitutes first.
QFont MakeFont(const TFontSpec& desc);

// The height in pixels of the text "0" in font: the full line height,
// internal leading included.
int TextHeight(const QFont& font);

}  // namespace vcl::qt

#endif  // BTRVTEST_PLATFORM_VCL_QT_GRAPHICS_H_
