/*
 * Holds the pane's lines in one of two places: in the spool while spool_ is set, otherwise in
 * memory; size(), at() and append() choose by that pointer alone. spoolTo() copies the lines over
 * before it sets spool_, so they are read from memory until then. When an append or a save finds
 * the spool failed, the failure is reported and leaveSpool() brings the lines back to memory,
 * where appending goes on.
 */
#include "pane_lines.h"

#include <algorithm>
#include <cstring>

#include "log_file.h"

namespace {
constexpr std::size_t kBlockChars = std::size_t{1} << 19;
}

PaneLines::PaneLines() = default;
PaneLines::~PaneLines() = default;

bool PaneLines::spoolTo(const QString& path, std::function<void(const QString&)> report) {
  report_ = std::move(report);
  auto spool = std::make_unique<PaneSpool>(path);
  if (!spool->open()) {
    // The failed spool goes into spool_ only because reportSpoolFailure() reads the error text
    // from there.
    spool_ = std::move(spool);
    reportSpoolFailure();
    spool_->discard();
    spool_.reset();
    return false;
  }
  for (qsizetype i = 0; i < size(); ++i) spool->append(at(i));
  // Reported at once; the lines move to memory at the next line, outside the spool's timer.
  spool->onFailure([this] { reportSpoolFailure(); });
  lines_.clear();
  lines_.shrink_to_fit();
  blocks_.clear();
  blocks_.shrink_to_fit();
  spool_ = std::move(spool);
  return true;
}

void PaneLines::reportSpoolFailure() {
  if (!reported_ && report_) {
    // Set before the call, so a report that leads back here ends at once. It is never reset: one
    // message is all an object gives.
    reported_ = true;
    report_(QStringLiteral("Memo1 - Fehler #: ") + spool_->error() +
            QStringLiteral(" (die Zeilen bleiben im Speicher)"));
  }
}

void PaneLines::leaveSpool() {
  // The lines written so far are read back, those not written are still in the spool's buffer:
  // none is lost. The file goes, to free the disk it filled.
  std::unique_ptr<PaneSpool> spool = std::move(spool_);
  for (qsizetype i = 0; i < spool->size(); ++i) appendInMemory(spool->at(i));
  spool->discard();
}

void PaneLines::append(QStringView line) {
  if (!spool_) return appendInMemory(line);
  if (spool_->append(line)) return;
  // The line is not appended again here; leaveSpool() takes over all that the spool holds.
  reportSpoolFailure();
  leaveSpool();
}

void PaneLines::appendInMemory(QStringView line) {
  const auto length = static_cast<std::size_t>(line.size());
  // With 10 units free, a line of 11 starts a new block and the 10 stay unused; a line longer than
  // kBlockChars gets a block of just its length.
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
  if (spool_ && !spool_->clear()) {
    reportSpoolFailure();
    // No leaveSpool() here, since the lines are to go anyway.
    spool_->discard();
    spool_.reset();
  }
  lines_.clear();
  lines_.shrink_to_fit();
  blocks_.clear();
  blocks_.shrink_to_fit();
}

void PaneLines::saveAs(const QString& target) {
  if (spool_) {
    try {
      return spool_->commitAs(target);
    } catch (const std::exception&) {
      // A spool that can no longer be written leaves its lines to memory, for the next try.
      if (spool_->failed()) {
        reportSpoolFailure();
        leaveSpool();
      }
      throw;
    }
  }
  LogFileWriter writer(target);
  for (qsizetype i = 0; i < size(); ++i) writer.writeLine(at(i));
  writer.commit();
}

void PaneLines::discardSpool() {
  if (spool_) spool_->discard();
}

qsizetype PaneLines::size() const {
  return spool_ ? spool_->size() : static_cast<qsizetype>(lines_.size());
}

QStringView PaneLines::at(qsizetype index) const {
  if (spool_) {
    // A ring of strings: the 257th call overwrites the one that the first call returned a view of.
    QString& kept = viewed_[nextView_++ % kViewsKept];
    kept = spool_->at(index);
    return kept;
  }
  const LineRef& ref = lines_[static_cast<std::size_t>(index)];
  return {blocks_[ref.block].text.get() + ref.offset, static_cast<qsizetype>(ref.length)};
}
