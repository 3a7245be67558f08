#pragma once

#include <QByteArray>
#include <QElapsedTimer>
#include <QString>
#include <QStringDecoder>
#include <QStringEncoder>
#include <QTimer>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <vector>

// The received-data pane's lines on disk, in a file already in the log file's format (system
// code page, byte-order mark where that is UTF-8, every line ended by CR LF), so that "B&eenden"
// only has to rename it. In memory are only the lines' lengths (two bytes a line, with a start
// offset every kGroup lines) and the bytes not yet written. Those are written kFlushIntervalMs
// after the oldest of them came, by a precise timer, or at the next line once they are that old
// (so a busy event loop does not hold them back): a killed program loses at most about that much
// of the pane, less than a quarter second.
class PaneSpool {
 public:
  explicit PaneSpool(QString path);
  ~PaneSpool();
  PaneSpool(const PaneSpool&) = delete;
  PaneSpool& operator=(const PaneSpool&) = delete;

  // Whether a running program holds the spool at path.
  static bool heldByAnother(const QString& path);
  // Creates the file afresh and holds it; false when it cannot (error() says why).
  bool open();
  // False once a write failed: then every line appended so far can still be read.
  bool append(QStringView line);
  qsizetype size() const { return count_; }
  QString at(qsizetype index) const;
  // Empties the file to its header.
  bool clear();
  // Writes the waiting bytes; false when that failed.
  bool flush();
  // Called when a write that no call asked for (the one kFlushIntervalMs after a line) fails,
  // so that the failure is known at once and not only at the next line.
  void onFailure(std::function<void()> handler) { onFailure_ = std::move(handler); }
  // Writes the waiting bytes, syncs them and renames the file to target, which it replaces;
  // later lines go on into target. Throws std::runtime_error when a step fails.
  void commitAs(const QString& target);
  // Deletes the file unless it was committed, and lets go of it; nothing can be read after.
  void discard();

  bool failed() const { return failed_; }
  QString error() const { return error_; }

  static constexpr int kFlushIntervalMs = 200;
  static constexpr qsizetype kGroup = 64;

 private:
  std::uint64_t offsetOf(qsizetype index) const;
  std::uint64_t lengthOf(qsizetype index) const;
  bool writeOut();
  int openForWriting(int flags);
  void fail(const QString& what);

  QString path_;
  bool committed_ = false;
  int fd_ = -1;
  bool failed_ = false;
  QString error_;
  QStringEncoder encoder_;
  mutable QStringDecoder decoder_;
  QByteArray header_;
  QByteArray pending_;
  std::uint64_t written_ = 0;
  qsizetype count_ = 0;
  std::deque<std::uint16_t> lengths_;
  std::vector<std::uint64_t> groupStarts_;
  std::map<qsizetype, std::uint64_t> longLines_;
  QTimer flushTimer_;
  // Started by the oldest line not yet written.
  QElapsedTimer pendingSince_;
  std::function<void()> onFailure_;
};
