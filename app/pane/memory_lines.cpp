/*
 * Stores lines back to back in blocks and finds each through its record. append() fills the newest
 * block, then drops whole blocks from the front while the total is over the limit. Blocks count
 * with their full capacity, used or not.
 */
#include "memory_lines.h"

#include <algorithm>
#include <cstring>

namespace {
constexpr std::size_t kBlockChars = std::size_t{1} << 19;
}

std::size_t MemoryLines::bytes() const { return blockBytes_ + lines_.size() * sizeof(LineRef); }

qsizetype MemoryLines::append(QStringView line) {
  const auto length = static_cast<std::size_t>(line.size());
  // A line is never split, so at() can return one view; a longer one gets a block of its own size.
  if (blocks_.empty() || blocks_.back().capacity - blocks_.back().used < length) {
    Block block;
    block.capacity = std::max(kBlockChars, length);
    block.text = std::make_unique_for_overwrite<char16_t[]>(block.capacity);
    blockBytes_ += block.capacity * sizeof(char16_t);
    blocks_.push_back(std::move(block));
  }
  Block& block = blocks_.back();
  if (length > 0) {
    std::memcpy(block.text.get() + block.used, line.utf16(), length * sizeof(char16_t));
  }
  lines_.push_back({static_cast<std::uint32_t>(firstBlock_ + blocks_.size() - 1),
                    static_cast<std::uint32_t>(block.used), static_cast<std::uint32_t>(length)});
  block.used += length;
  // The newest block stays, however long its one line.
  qsizetype dropped = 0;
  while (bytes() > maxBytes_ && blocks_.size() > 1) {
    // Needs no check for empty: the line just added lies in the last block, which is not the front
    // one here.
    while (lines_.front().block == firstBlock_) {
      lines_.pop_front();
      ++dropped;
    }
    blockBytes_ -= blocks_.front().capacity * sizeof(char16_t);
    blocks_.pop_front();
    ++firstBlock_;
  }
  return dropped;
}

void MemoryLines::clear() {
  lines_.clear();
  lines_.shrink_to_fit();
  blocks_.clear();
  blocks_.shrink_to_fit();
  firstBlock_ = 0;
  blockBytes_ = 0;
}

QStringView MemoryLines::at(qsizetype index) const {
  const LineRef& ref = lines_[static_cast<std::size_t>(index)];
  // Records hold running block numbers, so dropping a block changes only firstBlock_.
  return {blocks_[ref.block - firstBlock_].text.get() + ref.offset,
          static_cast<qsizetype>(ref.length)};
}
