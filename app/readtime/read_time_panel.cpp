/*
 * Collects the outcome of each tick and shows it as text lines around a strip chart. The add
 * functions feed the statistics, the recent ticks or the write lag, then call changed(), which
 * gathers many ticks into one repaint. paintEvent() builds its texts anew from that state, and
 * toolTipAt() builds the same texts to find the figure under the mouse. The two must agree on the
 * layout: heading at the top, and from the bottom up the figures, the lag if there is one, and the
 * extra line.
 */
#include "read_time_panel.h"

#include <QAction>
#include <QHelpEvent>
#include <QPainter>
#include <QToolTip>
#include <algorithm>
#include <cstdint>
#include <span>

#include "read_time_chart.h"

namespace {
// More than the panel's width in pixels, one column a tick.
constexpr std::size_t kRecentTicks = 2048;

// The labels of the figures as the lines show them, with what each counts.
const PanelFigure kFigures[] = {
    {"Lesungen:",
     "Lesungen: die Lese-Ticks mit Ergebnis seit dem Start oder dem letzten "
     "Zurücksetzen; über sie gehen Min, Median, P99 und Max"},
    {"Min:", "Min: die kürzeste Lesedauer DT (Read und ReadValue eines Ticks zusammen)"},
    {"Median:", "Median: die Hälfte der Lesungen dauerte höchstens so lange"},
    {"P99:",
     "P99: 99 von 100 Lesungen dauerten höchstens so lange; die langsamsten 1 % "
     "liegen darüber"},
    {"Max:", "Max: die längste Lesedauer"},
    {"Lesefehler:",
     "Lesefehler: Lese-Ticks, die mit einem Fehler endeten (die Meldungen "
     "sagen, welcher)"},
    {"Schreibfehler:", "Schreibfehler: Schreib-Ticks, die mit einem Fehler endeten"},
};

// In the order writeLagText() shows them, because figureAt() stops at the first label right of the
// mouse.
const PanelFigure kLagFigures[] = {
    {"Nachlauf:",
     "Nachlauf: wie lange ein bestätigter Schreibvorgang brauchte, bis ein Lesen "
     "seinen Wert zeigte (Median und Max über alle gezeigten Schreibvorgänge)"},
    {"veraltet:",
     "veraltet: Lesungen, die nach einem bestätigten Schreibvorgang begannen und "
     "noch einen älteren Wert lieferten"},
};

const PanelFigure kRetried = {
    "Wiederholt:",
    "Wiederholt: Lese- und Schreibaufrufe, die erst beim zweiten Versuch "
    "auf einer neuen Verbindung durchgingen; kein Fehler, aber ein Hinweis "
    "auf den Server oder die Verbindung"};

}  // namespace

ReadTimePanel::ReadTimePanel(QWidget* parent)
    : QWidget(parent),
      recent_(kRecentTicks),
      resetAction_(new QAction(QStringLiteral("Statistik zurücksetzen"), this)) {
  setFocusPolicy(Qt::NoFocus);
  // Qt builds the context menu from the widget's actions, so adding the reset action is enough.
  setContextMenuPolicy(Qt::ActionsContextMenu);
  addAction(resetAction_);
  connect(resetAction_, &QAction::triggered, this, &ReadTimePanel::reset);
  // Single shot: an idle panel does not repaint, and the next change starts the wait again.
  repaint_.setSingleShot(true);
  repaint_.setInterval(kRepaintIntervalMs);
  connect(&repaint_, &QTimer::timeout, this, qOverload<>(&QWidget::update));
}

void ReadTimePanel::addRead(std::uint64_t dtUs) {
  statistics_.addRead(dtUs);
  // The chart works in whole milliseconds, so 999 µs becomes 0 and 1500 µs becomes 1, while the
  // statistics get the full value. The limit is applied before the cast, which would otherwise
  // wrap.
  recent_.add({RecentTicks::Kind::Read,
               static_cast<std::uint32_t>(std::min<std::uint64_t>(dtUs / 1000, UINT32_MAX))});
  changed();
}

void ReadTimePanel::addFailedRead() {
  statistics_.addFailedRead();
  // The 0 is not drawn; the kind alone gives the column its colour and full height.
  recent_.add({RecentTicks::Kind::FailedRead, 0});
  changed();
}

void ReadTimePanel::addFailedWrite() {
  statistics_.addFailedWrite();
  recent_.add({RecentTicks::Kind::FailedWrite, 0});
  changed();
}

void ReadTimePanel::addCalls(bool write, const opcua::client::CallCounts& seen) {
  statistics_.addCalls(write, seen);
  // The retries are the figure about calls that the panel paints, so other calls need no repaint.
  if (seen.retried != 0) changed();
}

void ReadTimePanel::addAcknowledgedWrite(const QString& valueText,
                                         WriteLag::Clock::time_point acknowledged) {
  writeLag_.addWrite(valueText, acknowledged);
  changed();
}

WriteLag::ReadOutcome ReadTimePanel::addReadValue(WriteLag::Clock::time_point started,
                                                  WriteLag::Clock::time_point returned,
                                                  const QString& valueText) {
  const WriteLag::ReadOutcome outcome = writeLag_.addRead(started, returned, valueText);
  // A read that neither showed a write for the first time nor came back stale changes nothing in
  // the lag line.
  if (outcome.lagMs || outcome.stale) changed();
  return outcome;
}

// Repaints without waiting for the timer, and emits the signal last, so that a receiver already
// finds the figures cleared.
void ReadTimePanel::reset() {
  statistics_.reset();
  writeLag_.reset();
  recent_.clear();
  update();
  Q_EMIT figuresReset();
}

// Tests the lines from the bottom up, so each needs only its upper edge. At height 200 and line
// height 15, the figures begin at 185, the lag at 170 and the extra line at 155, or at 170 when
// there is no lag.
QString ReadTimePanel::toolTipAt(const QPoint& pos) const {
  const QFontMetrics metrics = fontMetrics();
  const int line = metrics.height();
  if (pos.y() < line) {
    const QString retried = read_time_chart::retriedText(statistics_);
    // The retry text is right-aligned, so its left edge is the width less its own length.
    return pos.x() >= width() - metrics.horizontalAdvance(retried)
               ? QString::fromUtf8(kRetried.meaning)
               : QString();
  }
  if (pos.y() >= height() - line) {
    return figureAt(read_time_chart::figuresText(statistics_), pos.x(), metrics, kFigures);
  }
  const QString lag = read_time_chart::writeLagText(writeLag_);
  int above = 2;
  if (!lag.isEmpty()) {
    if (pos.y() >= height() - 2 * line) return figureAt(lag, pos.x(), metrics, kLagFigures);
    above = 3;
  }
  if (extraLine_ != nullptr && pos.y() >= height() - above * line) {
    return extraLine_->meaningAt(metrics, width(), pos.x());
  }
  return {};
}

bool ReadTimePanel::event(QEvent* event) {
  if (event->type() != QEvent::ToolTip) return QWidget::event(event);
  const auto* help = static_cast<QHelpEvent*>(event);
  const QString text = toolTipAt(help->pos());
  // Hides a tip still showing from a figure the mouse has left; the event counts as handled in
  // both cases.
  if (text.isEmpty()) {
    QToolTip::hideText();
    event->ignore();
  } else {
    QToolTip::showText(help->globalPos(), text, this);
  }
  return true;
}

// Keeps only the pointer: the line must outlive its use here, and nullptr takes it away.
void ReadTimePanel::showLine(const PanelLine* line) {
  extraLine_ = line;
  update();
}

void ReadTimePanel::changed() {
  // A running timer is left alone; starting it again at each tick would keep putting the repaint
  // off while ticks come quickly.
  if (!repaint_.isActive()) repaint_.start();
}

void ReadTimePanel::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setFont(font());
  const int line = fontMetrics().height();
  painter.setPen(palette().color(QPalette::WindowText));
  painter.drawText(QRect(0, 0, width(), line), Qt::AlignLeft | Qt::AlignTop,
                   QStringLiteral("Lesedauer:"));
  read_time_chart::drawLegend(
      painter,
      QRect(fontMetrics().horizontalAdvance(QStringLiteral("Lesedauer:")) + 12, 0, width(), line));
  // The legend leaves the pen black, which need not be the palette's text colour.
  painter.setPen(palette().color(QPalette::WindowText));
  painter.drawText(QRect(0, 0, width(), line), Qt::AlignRight | Qt::AlignTop,
                   read_time_chart::retriedText(statistics_));
  const QString lag = read_time_chart::writeLagText(writeLag_);
  const int figureLines = 1 + (lag.isEmpty() ? 0 : 1) + (extraLine_ != nullptr ? 1 : 0);
  // One heading line, the figure lines and 10 pixels of spacing come off the height. At height
  // 200, line height 15 and three figure lines the chart spans 130 pixels from 19, clear of the
  // text at 155.
  read_time_chart::drawStripChart(
      painter, QRect(0, line + 4, width(), height() - (1 + figureLines) * line - 10), recent_);
  painter.setPen(palette().color(QPalette::WindowText));
  if (!lag.isEmpty()) {
    painter.drawText(QRect(0, height() - 2 * line, width(), line), Qt::AlignLeft | Qt::AlignBottom,
                     lag);
  }
  if (extraLine_ != nullptr) {
    // The topmost of the figure lines, so it moves up by one when the lag line appears.
    painter.drawText(QRect(0, height() - figureLines * line, width(), line),
                     Qt::AlignLeft | Qt::AlignBottom, extraLine_->text(fontMetrics(), width()));
  }
  painter.drawText(QRect(0, height() - line, width(), line), Qt::AlignLeft | Qt::AlignBottom,
                   read_time_chart::figuresText(statistics_));
}
