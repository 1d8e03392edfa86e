/*
 * Builds Qt fonts from layout fonts and measures them; MakeFont registers the substitutes itself,
 * so callers need no set-up call.
 */
#include "Graphics.h"

#include <QFontMetrics>

#include <algorithm>
#include <cstdlib>

#include "VclQt.h"

namespace vcl::qt {

void RegisterFontSubstitutes() {
  static const bool registered = [] {
    QFont::insertSubstitution(QStringLiteral("ＭＳ Ｐゴシック"),
                              QStringLiteral("IPAPGothic"));
    QFont::insertSubstitution(QStringLiteral("ＭＳ ゴシック"),
                              QStringLiteral("IPAGothic"));
    return true;
  }();
  (void)registered;
}

QFont MakeFont(const TFontSpec& desc) {
  RegisterFontSubstitutes();
  QFont font(DecodeCodePage932(desc.Name));
  // Qt needs a pixel size above zero: -12 gives 12, and 0 gives 1.
  font.setPixelSize(std::max(1, std::abs(desc.Height)));
  font.setBold(false);
  font.setItalic(false);
  return font;
}

int TextHeight(const QFont& font) {
  return QFontMetrics(font).boundingRect(QStringLiteral("0")).height();
}

}  // namespace vcl::qt
