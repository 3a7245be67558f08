/*
 * Measures free space and turns two successive readings into a forecast of how long it will last.
 * start() looks at once, then the timer repeats check(), which takes its reading from freeSpace_,
 * keeps it for the next look and passes at most one line to report_. The timer is a member, so its
 * ticks end with the object they call.
 */
#include "disk_watch.h"

#include <sys/statvfs.h>

#include <QFile>

namespace {

std::optional<std::uint64_t> freeBytesAt(const QString& dir) {
  struct statvfs fs {};
  if (::statvfs(QFile::encodeName(dir).constData(), &fs) != 0) return std::nullopt;
  // f_bavail leaves out the blocks reserved for root and counts in units of f_frsize.
  return static_cast<std::uint64_t>(fs.f_bavail) * fs.f_frsize;
}

QString megabytes(std::uint64_t bytes) { return QString::number(bytes / 1'000'000); }

}  // namespace

QString durationText(std::chrono::seconds duration) {
  const auto minutes = std::chrono::duration_cast<std::chrono::minutes>(duration).count();
  if (minutes < 1) return QStringLiteral("unter 1 min");
  if (minutes < 60) return QStringLiteral("%1 min").arg(minutes);
  return QStringLiteral("%1 h %2 min").arg(minutes / 60).arg(minutes % 60, 2, 10, QChar(u'0'));
}

DiskWatch::DiskWatch(const QString& dir, std::function<void(const QString&)> report)
    : DiskWatch(dir, std::move(report), [dir] { return freeBytesAt(dir); }) {}

DiskWatch::DiskWatch(QString dir, std::function<void(const QString&)> report, FreeSpace freeSpace)
    : dir_(std::move(dir)), report_(std::move(report)), freeSpace_(std::move(freeSpace)) {
  timer_.setInterval(kIntervalMs);
  QObject::connect(&timer_, &QTimer::timeout, [this] { check(Clock::now()); });
}

void DiskWatch::start() {
  check(Clock::now());
  timer_.start();
}

void DiskWatch::check(Clock::time_point now) {
  const std::optional<std::uint64_t> free = freeSpace_();
  if (!free) return;
  std::optional<double> bytesPerSecond;
  if (lastFree_ && now > lastLook_) {
    bytesPerSecond = (static_cast<double>(*lastFree_) - static_cast<double>(*free)) /
                     std::chrono::duration<double>(now - lastLook_).count();
  }
  // Kept even when no line follows, so the rate covers only the time since the last successful
  // look.
  lastFree_ = free;
  lastLook_ = now;
  // Picks the flag to test: at 150 MB the very low one, at 900 MB the low one.
  bool& warned = *free < kVeryLow ? warnedVeryLow_ : warnedLow_;
  if (*free >= kLow || warned) return;
  // The warning below kVeryLow stands for the one above it too.
  warned = warnedLow_ = true;
  QString line = QStringLiteral("Nur noch %1 MB frei in %2").arg(megabytes(*free), dir_);
  if (bytesPerSecond && *bytesPerSecond > 0) {
    // 1020 MB, then 900 MB 60 s later, is 2 MB/s: the line says 120.0 MB/min, and 450 s left
    // become "7 min".
    const auto left = std::chrono::seconds(
        static_cast<std::int64_t>(static_cast<double>(*free) / *bytesPerSecond));
    line += QStringLiteral(": bei der jetzigen Rate (%1 MB/min) reicht das noch etwa %2")
                .arg(QString::number(*bytesPerSecond * 60 / 1e6, 'f', 1), durationText(left));
  } else if (bytesPerSecond) {
    line += QStringLiteral(": der Platz nimmt derzeit nicht ab");
  } else {
    line += QStringLiteral(" (wie schnell er abnimmt, ist noch nicht gemessen)");
  }
  report_(line);
}
