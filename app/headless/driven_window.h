#pragma once

#include <QString>
#include <QStringList>
#include <QtGlobal>
#include <cstdint>

class ReadTimePanel;
class SubscriptionReport;

// What a driver sees of the program's window: the run without a window and the benchmarks work
// the window through this face as a user would, and read back only the figures they report.
class DrivenWindow {
 public:
  virtual ~DrivenWindow() = default;

  // Shows the window where its creation sequence failed before showing it.
  virtual void showIfHidden() = 0;
  // Puts intervalMs in the interval field and ticks "TimerRead aktiv", with write also
  // "TimerWrite aktiv".
  virtual void startTicks(int intervalMs, bool write) = 0;
  // Presses "B&eenden", then writes the tick record's waiting rows. True when both log files
  // were written; when not, the window stays open.
  virtual bool saveAndExit() = 0;

  // The read and the write counter.
  virtual std::uint32_t readTicks() const = 0;
  virtual std::uint32_t writeTicks() const = 0;
  // The read-time figures and the recent ticks, with the font they are drawn in.
  virtual const ReadTimePanel& readTimes() const = 0;
  virtual QString url() const = 0;
  virtual int messageCount() const = 0;
  // Pane lines dropped to keep memory bounded once the pane's file could not be written.
  virtual qint64 droppedPaneLines() const = 0;
  // The message list's entries as shown, oldest first.
  virtual QStringList messages() const = 0;
  virtual QString tickRecordPath() const = 0;
  // Whether the tick record was started and every row so far reached its file.
  virtual bool tickRecordWritten() const = 0;
  // The trace file when a trace was asked for (Protokoll=1 or --trace), else empty.
  virtual QString tracePath() const = 0;
  // The subscription's figures and what the server granted, when one was asked for (Abonnement=1
  // or --subscribe); else null.
  virtual const SubscriptionReport* subscription() const = 0;
};
