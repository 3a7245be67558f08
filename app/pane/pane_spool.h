#pragma once

#include <QByteArray>
#include <QElapsedTimer>
#include <QString>
#include <QStringDecoder>
#include <QStringEncoder>
#include <QTimer>
#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

// The received-data pane's lines on disk, in a file already in the log file's format (system
// code page, byte-order mark where that is UTF-8, every line ended by CR LF), so that "B&eenden"
// only has to rename it. In memory are the start of every kBlock-th line (the lines of a block
// are found by scanning it for their CR LF; the last block and the one last scanned are kept),
// the lengths of the rare lines that hold a CR LF themselves, and the bytes not yet written: a
// hundred million lines take some 3 MB. Those are written kFlushIntervalMs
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
  // Deletes the file, whose lines were saved another way, but goes on reading it.
  void removeFile();

  bool failed() const { return failed_; }
  QString error() const { return error_; }

  static constexpr int kFlushIntervalMs = 200;
  static constexpr qsizetype kBlock = 256;

 private:
  // Where the lines of a block start, and where its last one ends.
  using Starts = std::vector<std::uint64_t>;
  const Starts& startsOf(qsizetype block) const;
  void scanBlock(qsizetype block, Starts& starts) const;
  // Reads length bytes at the stream's offset (the file, then the bytes not yet written).
  void readAt(std::uint64_t offset, char* to, qsizetype length) const;
  std::uint64_t end() const { return written_ + static_cast<std::uint64_t>(pending_.size()); }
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
  std::vector<std::uint64_t> blockStarts_;
  // The last block's line starts, kept as lines come.
  Starts lastBlock_;
  mutable qsizetype scannedBlock_ = -1;
  mutable Starts scanned_;
  // Lines whose text holds CR LF, by index, with their encoded length.
  std::vector<std::pair<qsizetype, std::uint64_t>> holdingLineEnds_;
  QTimer flushTimer_;
  // Started by the oldest line not yet written.
  QElapsedTimer pendingSince_;
  std::function<void()> onFailure_;
};
