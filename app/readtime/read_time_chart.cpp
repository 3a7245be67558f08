/*
 * Turns read statistics and recent ticks into text lines and QPainter drawings, on a widget or
 * into an image. Both charts follow the same path: drawBox() gives the inside, a scale is chosen
 * from the largest value, labels take their width off the left, and barHeight() maps values to
 * pixels in what remains. The functions keep no state of their own, but they leave the painter's
 * pen changed, so a caller sets it again before drawing text. reportImage() puts all the pieces
 * together on one picture.
 */
#include "read_time_chart.h"

#include <QFontMetrics>
#include <QLocale>
#include <QPainter>
#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

#include "read_time_statistics.h"
#include "recent_ticks.h"
#include "write_lag.h"

namespace read_time_chart {
namespace {

const QColor kFrameDark(128, 128, 128);
const QColor kFrameLight(255, 255, 255);
const QColor kGrid(225, 225, 225);
constexpr int kTickLength = 3;

// A sunken white box; returns the inside.
QRect drawBox(QPainter& painter, const QRect& area) {
  painter.fillRect(area, Qt::white);
  painter.setPen(kFrameDark);
  painter.drawLine(area.topLeft(), area.topRight());
  painter.drawLine(area.topLeft(), area.bottomLeft());
  painter.setPen(kFrameLight);
  painter.drawLine(area.bottomLeft(), area.bottomRight());
  painter.drawLine(area.topRight(), area.bottomRight());
  // Moves each side in by the one pixel the frame takes.
  return area.adjusted(1, 1, -1, -1);
}

// The three labels (top, middle, zero) at the left of the plot and a light line across for
// each; returns the plot's rectangle right of the labels.
QRect drawScale(QPainter& painter, const QRect& inside, const std::array<QString, 3>& labels) {
  const QFontMetrics metrics = painter.fontMetrics();
  int labelWidth = 0;
  for (const QString& text : labels)
    labelWidth = std::max(labelWidth, metrics.horizontalAdvance(text));
  labelWidth += 2 * kTickLength;
  const int half = metrics.ascent() / 2;
  // Half a label's height stays free above and below, because the top and bottom labels are
  // centred on their lines.
  const QRect plot = inside.adjusted(labelWidth, half + 1, -2, -half - 1);
  for (int i = 0; i < 3; ++i) {
    // From the top down: with bottom 199 and height 100 the lines lie at 99, 149 and 199.
    const int y = plot.bottom() - (2 - i) * plot.height() / 2;
    painter.setPen(kGrid);
    painter.drawLine(plot.left(), y, plot.right(), y);
    painter.setPen(Qt::black);
    painter.drawText(QRect(inside.left(), y - half - 1, labelWidth - kTickLength, metrics.height()),
                     Qt::AlignRight | Qt::AlignTop, labels[static_cast<std::size_t>(i)]);
  }
  return plot;
}

// Anything above 0 gets at least one pixel, so rare or short values stay visible: value 1 of top
// 500 at height 200 rounds to 0 and becomes 1. The top must be above 0 and height at least 1, the
// lower bound of the clamp.
int barHeight(double value, double top, int height) {
  if (value <= 0) return 0;
  return std::clamp(static_cast<int>(std::lround(value / top * height)), 1, height);
}

}  // namespace

QString figuresText(const ReadTimeStatistics& s) {
  // Without reads there are no durations to show, so only the counts appear.
  if (s.reads() == 0) {
    return QStringLiteral("Lesungen: 0   Lesefehler: %1   Schreibfehler: %2")
        .arg(s.failedReads())
        .arg(s.failedWrites());
  }
  // Each arg() fills the lowest markers still left: the reads take %1, the four durations %2 to %5
  // in one call, the failures %6 and %7. The order of the calls must therefore follow the markers.
  return QStringLiteral(
             "Lesungen: %1   Min: %2  Median: %3  P99: %4  Max: %5 ms   "
             "Lesefehler: %6   Schreibfehler: %7")
      .arg(s.reads())
      .arg(durationNumber(s.minimum()), durationNumber(s.percentile(50)),
           durationNumber(s.percentile(99)), durationNumber(s.maximum()))
      .arg(s.failedReads())
      .arg(s.failedWrites());
}

QString retriedText(const ReadTimeStatistics& s) {
  return QStringLiteral("Wiederholt: %1").arg(s.retried());
}

// An empty result tells the panel to give this line no room. Once writes are acknowledged, a dash
// stands for the lags until there is one to take a median of.
QString writeLagText(const WriteLag& lag) {
  if (lag.acknowledgedWrites() == 0) return {};
  if (lag.lags().reads() == 0) {
    return QStringLiteral("Nachlauf: -   veraltet: %1").arg(lag.staleReads());
  }
  return QStringLiteral("Nachlauf: Median %1  Max %2 ms   veraltet: %3")
      .arg(durationNumber(lag.lags().percentile(50)), durationNumber(lag.lags().maximum()))
      .arg(lag.staleReads());
}

// Tries 1, 2 and 5 times each power of ten in rising order, so the first hit is the smallest: 6
// gives 10 and 17 gives 20. Value 0 gives 1, which keeps the scale from dividing by 0.
std::uint32_t scaleTop(std::uint32_t value) {
  std::uint64_t decade = 1;
  for (;;) {
    for (const std::uint64_t step : {1, 2, 5}) {
      if (step * decade >= value) return static_cast<std::uint32_t>(step * decade);
    }
    decade *= 10;
  }
}

void drawLegend(QPainter& painter, const QRect& area) {
  const QFontMetrics metrics = painter.fontMetrics();
  const int box = metrics.ascent() - 2;
  int x = area.left();
  const std::pair<QColor, QString> items[] = {
      {kReadColour, QStringLiteral("DT")},
      {kFailedReadColour, QStringLiteral("Lesefehler")},
      {kFailedWriteColour, QStringLiteral("Schreibfehler")}};
  for (const auto& [colour, text] : items) {
    // Centres the box on the height of the text line.
    const int top = area.top() + (metrics.height() - box) / 2;
    painter.fillRect(QRect(x, top, box, box), colour);
    x += box + 3;
    painter.setPen(Qt::black);
    painter.drawText(QRect(x, area.top(), area.right() - x, metrics.height()),
                     Qt::AlignLeft | Qt::AlignTop, text);
    x += metrics.horizontalAdvance(text) + 10;
  }
}

void drawStripChart(QPainter& painter, const QRect& area, const RecentTicks& ticks) {
  const QRect inside = drawBox(painter, area);
  // Starts at 1 so that a chart without reads, or with only reads under 1 ms, still has a scale.
  std::uint32_t longest = 1;
  // The scale's labels take a little width; the longest DT among the ticks that could show
  // decides it, which at worst leaves a few columns unused.
  const std::size_t mostShown = std::min<std::size_t>(ticks.size(), std::max(0, inside.width()));
  for (std::size_t i = ticks.size() - mostShown; i < ticks.size(); ++i) {
    if (ticks.at(i).kind == RecentTicks::Kind::Read) longest = std::max(longest, ticks.at(i).dtMs);
  }
  const std::uint32_t top = scaleTop(longest);
  const QString unit = QStringLiteral(" ms");
  // Half the top can be a fraction, 2.5 for a top of 5, hence the division by 2.0 and the system's
  // decimal sign.
  const QRect plot = drawScale(painter, inside,
                               {QString::number(top) + unit,
                                QLocale::system().toString(top / 2.0) + unit, QStringLiteral("0")});
  const int columns =
      static_cast<int>(std::min<std::size_t>(ticks.size(), std::max(0, plot.width())));
  // One batch of lines per colour: a repaint costs a few calls, not one per column.
  std::vector<QLine> reads, failedReads, failedWrites;
  // Column 0 is the oldest tick shown. With 300 ticks and 200 columns it takes tick 100, and
  // column 199 takes tick 299 at the right edge; fewer ticks than pixels leave the left side
  // empty.
  for (int c = 0; c < columns; ++c) {
    const RecentTicks::Tick& tick = ticks.at(ticks.size() - static_cast<std::size_t>(columns - c));
    const int x = plot.right() - (columns - 1 - c);
    switch (tick.kind) {
      case RecentTicks::Kind::Read:
        // A read whose dtMs is 0 has height 0 and leaves its column blank. Both ends of a line are
        // painted, hence the + 1 for exactly h pixels.
        if (const int h = barHeight(tick.dtMs, top, plot.height()); h > 0) {
          reads.emplace_back(x, plot.bottom(), x, plot.bottom() - h + 1);
        }
        break;
      case RecentTicks::Kind::FailedRead:
        // Full height whatever the scale, as a failed tick has no duration to show.
        failedReads.emplace_back(x, plot.bottom(), x, plot.top());
        break;
      case RecentTicks::Kind::FailedWrite:
        failedWrites.emplace_back(x, plot.bottom(), x, plot.top());
        break;
    }
  }
  const std::pair<const std::vector<QLine>*, QColor> batches[] = {
      {&reads, kReadColour},
      {&failedReads, kFailedReadColour},
      {&failedWrites, kFailedWriteColour}};
  for (const auto& [lines, colour] : batches) {
    painter.setPen(colour);
    painter.drawLines(lines->data(), static_cast<int>(lines->size()));
  }
}

void drawHistogram(QPainter& painter, const QRect& area, const ReadTimeStatistics& s) {
  const QRect inside = drawBox(painter, area);
  const QFontMetrics metrics = painter.fontMetrics();
  // Keeps a strip below the plot for the axis text.
  const QRect body = inside.adjusted(0, 0, 0, -metrics.height() - 2);
  // Bars of a whole number of µs each, at least 3 pixels apart, from 0 to the longest DT; a
  // bucket of the statistics falls into the bar of its lowest duration.
  const std::uint64_t longest = s.maximum();
  const auto maxBars = static_cast<std::uint64_t>(std::max(1, body.width() / 3));
  // The + 1 rounds up, so the width is never 0 and the bars never exceed maxBars. A longest DT of
  // 17000 µs on 300 possible bars gives 57 µs each and 299 bars.
  const std::uint64_t usPerBar = longest / maxBars + 1;
  const std::uint64_t bars = longest / usPerBar + 1;
  std::vector<std::uint64_t> counts(bars, 0);
  std::uint64_t largest = 1;
  s.forEachDuration([&](std::uint64_t dt, std::uint64_t count) {
    // The bound keeps the index inside counts, whatever duration is reported.
    std::uint64_t& bar = counts[std::min(bars - 1, dt / usPerBar)];
    bar += count;
    // Several durations can fall into one bar, so the comparison is with the bar's sum and not
    // with the single count.
    largest = std::max(largest, bar);
  });
  // Counts on a logarithmic scale up to a power of ten, labelled at each power of ten that has
  // room: whole steps, 1, 10, 100, ...
  std::uint64_t top = 1;
  while (top < largest) top *= 10;
  // One is added before the logarithm, here and in heightOf(), so that a count of 1 still has a
  // height and 0 has none. With a top of 1000 and a height of 300, a count of 9 reaches 100
  // pixels.
  const double logTop = std::log10(static_cast<double>(top) + 1.0);
  int labelWidth = 0;
  // Measures every power of ten, even those later left out for lack of room, because the plot's
  // height is not yet fixed here.
  for (std::uint64_t step = 1; step <= top; step *= 10) {
    labelWidth = std::max(labelWidth, metrics.horizontalAdvance(QString::number(step)));
  }
  labelWidth += 2 * kTickLength;
  const int half = metrics.ascent() / 2;
  const QRect plot = body.adjusted(labelWidth, half + 1, -2, -half - 1);
  const auto heightOf = [&](std::uint64_t count) {
    return barHeight(std::log10(static_cast<double>(count) + 1.0), logTop, plot.height());
  };
  // 0 and the top always, a power of ten between where it keeps a line's height from the label
  // below and from the top.
  const auto yOf = [&](std::uint64_t count) {
    // The topmost pixel row of a bar with this count, so that a grid line meets the bars' tops; 0
    // lies on the bottom row.
    return plot.bottom() - std::max(0, heightOf(count) - 1);
  };
  const int topY = yOf(top);
  // One line height under the plot, so that the 0 has room below it.
  int below = plot.bottom() + metrics.height();
  // 0 cannot be multiplied up, so the step after it is set to 1; then come 10, 100 and so on.
  for (std::uint64_t step = 0; step <= top; step = step == 0 ? 1 : step * 10) {
    const int y = yOf(step);
    if (below - y < metrics.height() || (step != top && y - topY < metrics.height())) continue;
    below = y;
    painter.setPen(kGrid);
    painter.drawLine(plot.left(), y, plot.right(), y);
    painter.setPen(Qt::black);
    painter.drawText(QRect(body.left(), y - half - 1, labelWidth - kTickLength, metrics.height()),
                     Qt::AlignRight | Qt::AlignTop, QString::number(step));
  }
  const double barWidth = static_cast<double>(plot.width()) / static_cast<double>(bars);
  for (std::uint64_t b = 0; b < bars; ++b) {
    if (counts[b] == 0) continue;
    const int h = heightOf(counts[b]);
    // Both edges are computed from the bar's index, so rounding does not add up across the plot.
    // One pixel is left as a gap, unless the bar would vanish.
    const int x0 = plot.left() + static_cast<int>(static_cast<double>(b) * barWidth);
    const int x1 = plot.left() + static_cast<int>(static_cast<double>(b + 1) * barWidth);
    painter.fillRect(QRect(x0, plot.bottom() - h + 1, std::max(1, x1 - x0 - 1), h), kReadColour);
  }
  painter.setPen(Qt::black);
  const QRect axis(plot.left(), body.bottom() + 1, plot.width(), metrics.height());
  painter.drawText(axis, Qt::AlignLeft | Qt::AlignTop, QStringLiteral("0"));
  painter.drawText(
      axis, Qt::AlignHCenter | Qt::AlignTop,
      QStringLiteral("DT, %1 je Balken; Anzahl logarithmisch").arg(durationText(usPerBar)));
  // The upper edge of the last bar, not the longest DT: 299 bars of 57 µs end at 17043 µs, where
  // the longest was 17000.
  painter.drawText(axis, Qt::AlignRight | Qt::AlignTop, durationText(bars * usPerBar));
}

QImage reportImage(const QString& title, const ReadTimeStatistics& s, const RecentTicks& ticks,
                   const QFont& font) {
  constexpr int kWidth = 1000;
  constexpr int kMargin = 10;
  const QFontMetrics metrics(font);
  const int line = metrics.height();
  QImage image(kWidth, 560, QImage::Format_RGB32);
  image.fill(QColor(240, 240, 240));
  QPainter painter(&image);
  painter.setFont(font);
  painter.setPen(Qt::black);
  int y = kMargin;
  const int width = kWidth - 2 * kMargin;
  painter.drawText(QRect(kMargin, y, width, line), Qt::AlignLeft | Qt::AlignTop, title);
  y += line + 4;
  painter.drawText(QRect(kMargin, y, width, line), Qt::AlignLeft | Qt::AlignTop, figuresText(s));
  // On the same row as the figures, but from the right edge.
  painter.drawText(QRect(kMargin, y, width, line), Qt::AlignRight | Qt::AlignTop, retriedText(s));
  y += line + 8;
  painter.drawText(QRect(kMargin, y, width, line), Qt::AlignLeft | Qt::AlignTop,
                   QStringLiteral("Letzte Ticks:"));
  drawLegend(painter, QRect(kMargin + 120, y, width - 120, line));
  y += line + 2;
  drawStripChart(painter, QRect(kMargin, y, width, 230), ticks);
  y += 230 + 10;
  // The strip chart leaves the pen in the colour of its last batch.
  painter.setPen(Qt::black);
  painter.drawText(QRect(kMargin, y, width, line), Qt::AlignLeft | Qt::AlignTop,
                   QStringLiteral("Verteilung von DT:"));
  y += line + 2;
  // The histogram takes whatever height the rows above have left, down to the margin.
  drawHistogram(painter, QRect(kMargin, y, width, image.height() - y - kMargin), s);
  return image;
}

}  // namespace read_time_chart
