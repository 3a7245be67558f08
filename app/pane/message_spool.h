#pragma once

#include <QString>
#include <QStringView>
#include <functional>
#include <memory>

class PaneSpool;

// The message list's entries on disk while the program runs, in a spool of the pane's kind
// (pane_spool.h: the log file's code page and line ends, written within a quarter second), so
// that a killed program leaves them behind. The list keeps its newest `keep` entries; the file
// holds at least those and at most twice as many: past that it is written anew with the newest
// `keep`. "B&eenden" writes the log file from the list, so the spool is only ever discarded.
class MessageSpool {
 public:
  MessageSpool(const QString& path, qsizetype keep);
  ~MessageSpool();
  MessageSpool(const MessageSpool&) = delete;
  MessageSpool& operator=(const MessageSpool&) = delete;

  // Creates the file; report gets the one line that says writing it failed, then or later.
  bool open(std::function<void(const QString&)> report);
  void append(QStringView entry);
  // Deletes the file; nothing is spooled after.
  void discard();

 private:
  void fail();

  std::unique_ptr<PaneSpool> spool_;
  const qsizetype keep_;
  bool reported_ = false;
  std::function<void(const QString&)> report_;
};
