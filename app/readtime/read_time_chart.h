#pragma once

#include <QColor>
#include <QImage>
#include <QRect>
#include <QString>

class QFont;
class QPainter;
class ReadTimeStatistics;
class RecentTicks;
class WriteLag;

// The drawing of the read times, shared by the panel in the window and the picture a run
// without a window leaves: the figures line, the strip chart of the recent ticks, the legend
// and the histogram of DT.
namespace read_time_chart {

inline const QColor kReadColour(0, 70, 160);
inline const QColor kFailedReadColour(200, 0, 0);
inline const QColor kFailedWriteColour(230, 140, 0);

// "Lesungen: 5990   Min: 0.21  Median: 0.42  P99: 5.10  Max: 17 ms   Lesefehler: 0
// Schreibfehler: 0", the durations as durationNumber gives them.
QString figuresText(const ReadTimeStatistics& statistics);
// "Nachlauf: Median 12  Max 40 ms   veraltet: 3", "Nachlauf: -   veraltet: 3" while no read
// has shown a write yet; empty before the first acknowledged write.
QString writeLagText(const WriteLag& lag);
// "Wiederholt: 3": the calls that went through only on their second attempt. Beside the figures
// line, which has no room left for it at the panel's width once a run is long.
QString retriedText(const ReadTimeStatistics& statistics);

// The smallest of 1, 2, 5, 10, 20, 50, ... ms at or above value: the top of a vertical scale.
std::uint32_t scaleTop(std::uint32_t value);

// The colour boxes naming what the strip chart's colours mean, from the left of area.
void drawLegend(QPainter& painter, const QRect& area);

// On a white sunken box filling area: the most recent ticks that fit, one pixel column each,
// newest at the right; the scale adapts to the longest DT shown and is labelled in ms at the
// left. Failed reads and failed writes are columns of their own colour over the full height.
void drawStripChart(QPainter& painter, const QRect& area, const RecentTicks& ticks);

// On a white sunken box filling area: how many reads took each DT from 0 to the longest, counts
// on a logarithmic scale so that the tail stays visible, labelled at whole powers of ten.
void drawHistogram(QPainter& painter, const QRect& area, const ReadTimeStatistics& statistics);

// The picture a run leaves: title, figures line, legend, strip chart and histogram.
QImage reportImage(const QString& title, const ReadTimeStatistics& statistics,
                   const RecentTicks& ticks, const QFont& font);

}  // namespace read_time_chart
