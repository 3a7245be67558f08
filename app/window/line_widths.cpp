/*
 * Measures a line by adding up cached advances, and falls back to shaping it whole at the first
 * character that does not qualify.
 */
#include "line_widths.h"

#include <cmath>

namespace {

// A character whose advance alone says how far it moves the pen.
bool standsAlone(QChar c) {
  switch (c.category()) {
    case QChar::Mark_NonSpacing:
    case QChar::Mark_SpacingCombining:
    case QChar::Mark_Enclosing:
    case QChar::Other_Control:
    case QChar::Other_Format:
      return false;
    default:
      return true;
  }
}

}  // namespace

LineWidths::LineWidths(const QFont& font) : metrics_(font) { advances_.fill(-1); }

int LineWidths::of(QStringView line) {
  qreal width = 0;
  for (const QChar c : line) {
    const char16_t unit = c.unicode();
    // Both halves of a surrogate pair lie above kTabled, so they end here too.
    if (unit >= kTabled || !standsAlone(c)) {
      return static_cast<int>(std::ceil(metrics_.horizontalAdvance(line.toString())));
    }
    qreal& advance = advances_[unit];
    if (advance < 0) advance = metrics_.horizontalAdvance(c);
    width += advance;
  }
  // Rounded once: three advances of 6.4 give 20, not 21.
  return static_cast<int>(std::ceil(width));
}
