/*
 * Turns stored font descriptions into Qt fonts, with substitutes for two Japanese font names, and
 * measures the text height by which layouts are scaled.
 */
#include "Graphics.h"

#include <QFontMetrics>

#include <algorithm>
#include <cstdlib>

namespace vcl {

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

QFont MakeFont(const TFontSpec& spec) {
  RegisterFontSubstitutes();
  QFont font(QString::fromUtf8(spec.Name.data(), static_cast<qsizetype>(spec.Name.size())));
  // The sign is dropped, so -12 gives 12 pixels; 0 becomes 1, as Qt rejects a pixel size of zero.
  font.setPixelSize(std::max(1, std::abs(spec.Height)));
  font.setBold(false);
  font.setItalic(false);
  return font;
}

int TextHeight(const QFont& font) {
  return QFontMetrics(font).boundingRect(QStringLiteral("0")).height();
}

}  // namespace vcl
