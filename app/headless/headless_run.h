#pragma once

#include <QElapsedTimer>
#include <QString>
#include <QTimer>
#include <functional>
#include <memory>

#include "command_line.h"
#include "driven_window.h"

// The job of the window without one being seen: the window itself, created as at start (same
// INI, same steps, same pane and message list), on a platform that needs no display. Through
// the window's driver face it ticks the boxes as a user would, shows progress on standard error,
// presses "B&eenden" when the time is up or SIGINT or SIGTERM arrives, then leaves the DT picture
// next to the program and a summary on standard output.
class HeadlessRun {
 public:
  // Creates the program's window in programDir, as the program does at start.
  using OpenWindow = std::function<std::unique_ptr<DrivenWindow>(const QString& programDir)>;

  // The application object must exist, made after selectHeadlessPlatform().
  HeadlessRun(const CommandLine& options, const QString& programDir, OpenWindow openWindow);
  ~HeadlessRun();

  // Runs the event loop until the end; returns the exit code: 0 when no tick failed, 1 when
  // one did (or the subscription lost a change or went silent), 3 when the log files or the
  // picture could not be written.
  int exec();

 private:
  class Deadline;

  void start();
  void progress();
  // Presses "B&eenden"; signal names the signal that ended the run, empty when its time was up.
  void finish(const QString& signal);
  qint64 runMs() const { return qint64{options_.seconds} * 1000; }
  bool timeIsUp() const;
  bool savePicture() const;
  void printSummary(bool logsWritten, bool pictureWritten, int exitCode) const;
  QString progressLine() const;

  const CommandLine options_;
  const QString programDir_;
  const OpenWindow openWindow_;
  std::unique_ptr<DrivenWindow> window_;
  QElapsedTimer elapsed_;
  QTimer progressTimer_;
  QTimer endTimer_;
  QString endSignal_;
  qint64 ranMs_ = 0;
  bool finished_ = false;
  bool logsWritten_ = false;
  bool terminal_ = false;
  int lastReportedSecond_ = 0;
};

// Before the application object is made: a platform that needs no display, whatever the
// environment names.
void selectHeadlessPlatform();
