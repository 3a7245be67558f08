#pragma once

#include <QString>
#include <QStringView>
#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <vector>

#include "pane_spool.h"

// The lines of the received-data pane. Once spoolTo() succeeded they are kept on disk
// (pane_spool.h) and only the lines last read are in memory; otherwise, and from a failed write
// of the spool on, where the lines not yet written stay in memory, as before: stored compactly,
// the text of all lines in large UTF-16 blocks and one small record a line, so that an append
// never moves what is already stored.
class PaneLines {
 public:
  PaneLines();
  ~PaneLines();

  // Keeps the lines, those so far included, in a spool file at path from now on; report gets
  // the one line that says writing it failed.
  bool spoolTo(const QString& path, std::function<void(const QString&)> report);
  void append(QStringView line);
  void clear();
  // The lines as a log file at target: the spool renamed after a sync, or written anew.
  void saveAs(const QString& target);
  // Deletes a spool that was not saved.
  void discardSpool();

  qsizetype size() const;
  bool empty() const { return size() == 0; }
  // Valid until kViewsKept further calls.
  QStringView at(qsizetype index) const;

  static constexpr std::size_t kViewsKept = 256;

 private:
  struct LineRef {
    std::uint32_t block;
    std::uint32_t offset;
    std::uint32_t length;
  };
  struct Block {
    std::unique_ptr<char16_t[]> text;
    std::size_t capacity = 0;
    std::size_t used = 0;
  };
  void reportSpoolFailure();
  void leaveSpool();
  void appendInMemory(QStringView line);

  std::unique_ptr<PaneSpool> spool_;
  std::function<void(const QString&)> report_;
  bool reported_ = false;
  mutable std::array<QString, kViewsKept> viewed_;
  mutable std::size_t nextView_ = 0;
  std::vector<Block> blocks_;
  std::deque<LineRef> lines_;
};
