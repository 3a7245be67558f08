#pragma once

#include <QString>
#include <QStringView>
#include <cstdint>
#include <deque>
#include <memory>
#include <vector>

// The lines of the received-data pane, stored compactly: the text of all lines in large UTF-16
// blocks and one small record a line, so that a pane of millions of lines costs little more than
// its characters and an append never moves what is already stored.
class PaneLines {
 public:
  void append(QStringView line);
  void clear();

  qsizetype size() const { return static_cast<qsizetype>(lines_.size()); }
  bool empty() const { return lines_.empty(); }
  QStringView at(qsizetype index) const;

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

  std::vector<Block> blocks_;
  std::deque<LineRef> lines_;
};
