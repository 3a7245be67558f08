#include "pane_lines.h"

#include "log_file.h"

PaneLines::PaneLines() = default;
PaneLines::~PaneLines() = default;

bool PaneLines::spoolTo(const QString& path, std::function<void(const QString&)> report) {
  report_ = std::move(report);
  auto spool = std::make_unique<PaneSpool>(path);
  if (!spool->open()) {
    spool_ = std::move(spool);
    reportSpoolFailure();
    spool_->discard();
    spool_.reset();
    return false;
  }
  for (qsizetype i = 0; i < size(); ++i) spool->append(at(i));
  // Reported at once; the next line goes to memory.
  spool->onFailure([this] { reportSpoolFailure(); });
  memory_.clear();
  spool_ = std::move(spool);
  return true;
}

void PaneLines::reportSpoolFailure() {
  if (!reported_ && report_) {
    reported_ = true;
    report_(QStringLiteral("Memo1 - Fehler #: ") + spool_->error() +
            QStringLiteral(" (die neuesten Zeilen bleiben im Speicher, höchstens %1 MB)")
                .arg(MemoryLines::kMaxBytes >> 20));
  }
}

PaneLines::Dropped PaneLines::append(QStringView line) {
  if (spooling() && memory_.empty()) {
    // A line whose write failed is still in the spool's buffer: it is not lost.
    if (!spool_->append(line)) reportSpoolFailure();
    return {};
  }
  const Dropped dropped{spooled(), memory_.append(line)};
  dropped_ += dropped.count;
  return dropped;
}

void PaneLines::clear() {
  if (spool_ && !spool_->clear()) {
    reportSpoolFailure();
    spool_->discard();
    spool_.reset();
  }
  memory_.clear();
}

void PaneLines::saveAs(const QString& target) {
  try {
    if (spooling() && memory_.empty()) return spool_->commitAs(target);
    LogFileWriter writer(target);
    for (qsizetype i = 0; i < size(); ++i) writer.writeLine(at(i));
    writer.commit();
  } catch (const std::exception&) {
    // A spool that can no longer be written leaves the next lines to memory.
    if (spool_ && spool_->failed()) reportSpoolFailure();
    throw;
  }
  // The lines are in the log file now: the spool goes from the disk, though it is still read.
  if (spool_) spool_->removeFile();
}

void PaneLines::discardSpool() {
  if (spool_) spool_->discard();
}

qsizetype PaneLines::size() const { return spooled() + memory_.size(); }

QStringView PaneLines::at(qsizetype index) const {
  if (index >= spooled()) return memory_.at(index - spooled());
  QString& kept = viewed_[nextView_++ % kViewsKept];
  kept = spool_->at(index);
  return kept;
}
