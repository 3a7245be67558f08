#pragma once

#include <QString>
#include <QStringView>
#include <array>
#include <functional>
#include <memory>

#include "memory_lines.h"
#include "pane_spool.h"

// The lines of the received-data pane. Once spoolTo() succeeded they are kept on disk
// (pane_spool.h) and only the lines last read are in memory. Lines that no spool takes (there is
// none, or writing it failed: then what it holds stays readable) are kept in memory, at most
// MemoryLines::kMaxBytes of them, the newest: a full disk never becomes a growing process. The
// lines that had to go are counted.
class PaneLines {
 public:
  PaneLines();
  ~PaneLines();

  // Keeps the lines, those so far included, in a spool file at path from now on; report gets
  // the one line that says writing it failed.
  bool spoolTo(const QString& path, std::function<void(const QString&)> report);
  // Lines an append dropped: count of them from index at on; the lines after move down.
  struct Dropped {
    qsizetype at = 0;
    qsizetype count = 0;
  };
  Dropped append(QStringView line);
  void clear();
  // The lines as a log file at target: the spool renamed after a sync, or written anew.
  void saveAs(const QString& target);
  // Deletes a spool that was not saved.
  void discardSpool();

  qsizetype size() const;
  bool empty() const { return size() == 0; }
  // Valid until kViewsKept further calls.
  QStringView at(qsizetype index) const;
  // Lines dropped since the start.
  qsizetype droppedLines() const { return dropped_; }

  static constexpr std::size_t kViewsKept = 256;

 private:
  void reportSpoolFailure();
  bool spooling() const { return spool_ && !spool_->failed(); }
  qsizetype spooled() const { return spool_ ? spool_->size() : 0; }

  std::unique_ptr<PaneSpool> spool_;
  std::function<void(const QString&)> report_;
  bool reported_ = false;
  mutable std::array<QString, kViewsKept> viewed_;
  mutable std::size_t nextView_ = 0;
  MemoryLines memory_;
  qsizetype dropped_ = 0;
};
