#pragma once

#include <QStringView>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>

// Lines kept in memory, at most maxBytes of them (their text and records), the newest: past that
// the oldest go. Stored compactly, the text of all lines in large UTF-16 blocks and one small
// record a line, so that an append never moves what is already stored and the oldest go a block at
// a time.
class MemoryLines {
 public:
  explicit MemoryLines(std::size_t maxBytes = kMaxBytes) : maxBytes_(maxBytes) {}
  // How many of the oldest lines this append dropped.
  qsizetype append(QStringView line);
  void clear();
  qsizetype size() const { return static_cast<qsizetype>(lines_.size()); }
  bool empty() const { return lines_.empty(); }
  QStringView at(qsizetype index) const;

  static constexpr std::size_t kMaxBytes = std::size_t{64} << 20;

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
  std::size_t bytes() const;

  std::size_t maxBytes_;
  std::deque<Block> blocks_;
  // The number of the front block: blocks are numbered from the first one ever stored.
  std::uint32_t firstBlock_ = 0;
  std::size_t blockBytes_ = 0;
  std::deque<LineRef> lines_;
};
