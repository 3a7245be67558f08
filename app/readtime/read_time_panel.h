#pragma once

#include <QTimer>
#include <QWidget>
#include <cstdint>

#include "panel_figures.h"
#include "read_time_statistics.h"
#include "recent_ticks.h"
#include "write_lag.h"

class QAction;

// The read times at a glance, in the window's free area beside the timer boxes: a strip chart of
// DT for the most recent ticks and one line of figures over all read ticks since start (top right
// the calls that went through only on their second attempt, "Wiederholt"), above it
// once a write was acknowledged how long writes take to show in the reads ("Nachlauf"). Ticks
// only mark it changed; it repaints at most a few times a second, so a tick costs the same as
// without it. Its context menu resets the figures ("Statistik zurücksetzen").
class ReadTimePanel : public QWidget {
  Q_OBJECT

 public:
  explicit ReadTimePanel(QWidget* parent = nullptr);

  // A read that took dtUs µs; the strip chart shows it in whole ms.
  void addRead(std::uint64_t dtUs);
  void addFailedRead();
  void addFailedWrite();
  // A tick's calls that went through only on a second attempt and the answers discarded in it.
  void addCalls(bool write, const opcua::client::CallCounts& seen);
  // An acknowledged write and a read's value, as the pane shows them, for the "Nachlauf".
  void addAcknowledgedWrite(const QString& valueText, WriteLag::Clock::time_point acknowledged);
  WriteLag::ReadOutcome addReadValue(WriteLag::Clock::time_point started,
                                     WriteLag::Clock::time_point returned,
                                     const QString& valueText);
  void reset();
  // A further line of figures above the panel's own (null: none), kept by its owner while shown;
  // lineChanged() after its figures changed marks the panel for its next repaint.
  void showLine(const PanelLine* line);
  void lineChanged() {
    changed();
    Q_EMIT lineMarked();
  }
  const PanelLine* shownLine() const { return extraLine_; }

  const ReadTimeStatistics& statistics() const { return statistics_; }
  const RecentTicks& recentTicks() const { return recent_; }
  const WriteLag& writeLag() const { return writeLag_; }
  QAction* resetAction() const { return resetAction_; }

  static constexpr int kRepaintIntervalMs = 250;

 Q_SIGNALS:
  // After "Statistik zurücksetzen", for the owner of a shown line to start its figures afresh.
  void figuresReset();
  // After lineChanged(): the shown line's new figures are the panel's, for its next repaint.
  void lineMarked();

 public:
  // What the figure at pos (in the panel's coordinates) counts; empty where there is none.
  QString toolTipAt(const QPoint& pos) const;

 protected:
  bool event(QEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  void changed();

  ReadTimeStatistics statistics_;
  RecentTicks recent_;
  WriteLag writeLag_;
  QTimer repaint_;
  QAction* resetAction_;
  const PanelLine* extraLine_ = nullptr;
};
