#include "read_time_panel.h"

#include <QAction>
#include <QPainter>
#include <algorithm>
#include <cstdint>

#include "read_time_chart.h"

namespace {
// More than the panel's width in pixels, one column a tick.
constexpr std::size_t kRecentTicks = 2048;
}  // namespace

ReadTimePanel::ReadTimePanel(QWidget* parent)
    : QWidget(parent),
      recent_(kRecentTicks),
      resetAction_(new QAction(QStringLiteral("Statistik zurücksetzen"), this)) {
  setFocusPolicy(Qt::NoFocus);
  setContextMenuPolicy(Qt::ActionsContextMenu);
  addAction(resetAction_);
  connect(resetAction_, &QAction::triggered, this, &ReadTimePanel::reset);
  repaint_.setSingleShot(true);
  repaint_.setInterval(kRepaintIntervalMs);
  connect(&repaint_, &QTimer::timeout, this, qOverload<>(&QWidget::update));
}

void ReadTimePanel::addRead(std::uint64_t dtUs) {
  statistics_.addRead(dtUs);
  recent_.add({RecentTicks::Kind::Read,
               static_cast<std::uint32_t>(std::min<std::uint64_t>(dtUs / 1000, UINT32_MAX))});
  changed();
}

void ReadTimePanel::addFailedRead() {
  statistics_.addFailedRead();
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
  if (outcome.lagMs || outcome.stale) changed();
  return outcome;
}

void ReadTimePanel::reset() {
  statistics_.reset();
  writeLag_.reset();
  recent_.clear();
  update();
}

void ReadTimePanel::changed() {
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
  painter.setPen(palette().color(QPalette::WindowText));
  painter.drawText(QRect(0, 0, width(), line), Qt::AlignRight | Qt::AlignTop,
                   read_time_chart::retriedText(statistics_));
  const QString lag = read_time_chart::writeLagText(writeLag_);
  const int figureLines = lag.isEmpty() ? 1 : 2;
  read_time_chart::drawStripChart(
      painter, QRect(0, line + 4, width(), height() - (1 + figureLines) * line - 10), recent_);
  painter.setPen(palette().color(QPalette::WindowText));
  if (!lag.isEmpty()) {
    painter.drawText(QRect(0, height() - 2 * line, width(), line), Qt::AlignLeft | Qt::AlignBottom,
                     lag);
  }
  painter.drawText(QRect(0, height() - line, width(), line), Qt::AlignLeft | Qt::AlignBottom,
                   read_time_chart::figuresText(statistics_));
}
