#pragma once

#include <QFontMetricsF>
#include <QStringView>
#include <array>

// How wide a line of the pane is drawn, for the horizontal scroll bar's range, without shaping
// the whole line each time one is appended: a line of plain characters (below U+0800, no
// combining marks, no controls) is the sum of its characters' advances, each taken from the font
// once; any other line is shaped whole. The sum is never narrower than the line drawn: kerning
// and ligatures only bring characters closer, by a pixel or so where they do.
class LineWidths {
 public:
  explicit LineWidths(const QFont& font);

  // The width in whole pixels, rounded up.
  int of(QStringView line);

 private:
  static constexpr char16_t kTabled = 0x0800;

  QFontMetricsF metrics_;
  // Advances of the characters below kTabled; a negative one is not taken yet.
  std::array<qreal, kTabled> advances_;
};
