/*
 * Builds the interface and monospaced fonts from a preferred family followed by a fallback chain.
 * The same chains are registered with Qt for the whole process, so both routes to a font share one
 * list.
 */
#include "gui/theme.h"

#include <QStringList>

namespace campaign_desk::gui {
namespace {

const QString kUiFamily = QStringLiteral("微软雅黑");
const QString kMonoFamily = QStringLiteral("Consolas");

QStringList ui_fallbacks() {
  return {QStringLiteral("Microsoft YaHei"), QStringLiteral("Noto Sans CJK SC"), QStringLiteral("Noto Color Emoji")};
}

QStringList mono_fallbacks() {
  // One font for Latin and CJK keeps columns aligned (CJK twice as wide).
  return {QStringLiteral("Noto Sans Mono CJK SC"), QStringLiteral("DejaVu Sans Mono"),
          QStringLiteral("Noto Color Emoji")};
}

QFont font_of(const QString& family, const QStringList& fallbacks, int point_size, bool bold) {
  QFont font(family, point_size, bold ? QFont::Bold : QFont::Normal);
  // Replaces the family list set by the constructor, so the preferred family is repeated at the
  // front, where Qt looks first.
  font.setFamilies(QStringList{family} + fallbacks);
  return font;
}

}  // namespace

QFont ui_font(int point_size, bool bold) { return font_of(kUiFamily, ui_fallbacks(), point_size, bold); }

QFont mono_font(int point_size) {
  QFont font = font_of(kMonoFamily, mono_fallbacks(), point_size, false);
  // Asks Qt for a fixed-width face if none of the listed families is installed.
  font.setStyleHint(QFont::Monospace);
  return font;
}

void install_font_fallbacks() {
  QFont::insertSubstitutions(kUiFamily, ui_fallbacks());
  QFont::insertSubstitutions(kMonoFamily, mono_fallbacks());
}

}  // namespace campaign_desk::gui
