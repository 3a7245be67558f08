#include "pane_lines.h"

#include <algorithm>
#include <cstring>

namespace {
constexpr std::size_t kBlockChars = std::size_t{1} << 19;
}

void PaneLines::append(QStringView line) {
  const auto length = static_cast<std::size_t>(line.size());
  if (blocks_.empty() || blocks_.back().capacity - blocks_.back().used < length) {
    Block block;
    block.capacity = std::max(kBlockChars, length);
    block.text = std::make_unique_for_overwrite<char16_t[]>(block.capacity);
    blocks_.push_back(std::move(block));
  }
  Block& block = blocks_.back();
  if (length > 0) {
    std::memcpy(block.text.get() + block.used, line.utf16(), length * sizeof(char16_t));
  }
  lines_.push_back({static_cast<std::uint32_t>(blocks_.size() - 1),
                    static_cast<std::uint32_t>(block.used), static_cast<std::uint32_t>(length)});
  block.used += length;
}

void PaneLines::clear() {
  lines_.clear();
  lines_.shrink_to_fit();
  blocks_.clear();
  blocks_.shrink_to_fit();
}

QStringView PaneLines::at(qsizetype index) const {
  const LineRef& ref = lines_[static_cast<std::size_t>(index)];
  return {blocks_[ref.block].text.get() + ref.offset, static_cast<qsizetype>(ref.length)};
}
