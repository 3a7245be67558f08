/*
 * Keeps lines in a file and reads them back by index. append encodes a line into pending_, and
 * writeOut moves pending_ to the file at offset written_; at takes a line from whichever of the
 * two holds it. fd_ stays open for reading and for the lock, while each write opens its own
 * descriptor. Call open before append; after the first failed write nothing more is written and
 * new lines stay in memory.
 */
#include "pane_spool.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <QFile>
#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "log_line.h"

namespace {

constexpr qsizetype kWriteSize = 1 << 20;
constexpr std::uint16_t kLongLine = 0xFFFF;

QString systemError() { return QString::fromLocal8Bit(std::strerror(errno)); }

}  // namespace

PaneSpool::PaneSpool(QString path)
    : path_(std::move(path)),
      encoder_(kLogCodePage),
      decoder_(kLogCodePage),
      header_(logFileHeader()) {
  flushTimer_.setSingleShot(true);
  flushTimer_.setTimerType(Qt::PreciseTimer);
  flushTimer_.setInterval(kFlushIntervalMs);
  QObject::connect(&flushTimer_, &QTimer::timeout, [this] {
    if (!flush() && onFailure_) onFailure_();
  });
}

PaneSpool::~PaneSpool() {
  if (fd_ >= 0) ::close(fd_);
}

bool PaneSpool::heldByAnother(const QString& path) {
  const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  // A shared request fails against open's exclusive lock, yet two programs asking at once do not
  // block each other.
  const bool held = ::flock(fd, LOCK_SH | LOCK_NB) != 0;
  ::close(fd);
  return held;
}

bool PaneSpool::open() {
  const QByteArray name = QFile::encodeName(path_);
  const int created = ::open(name.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (created >= 0) ::close(created);
  fd_ = created < 0 ? -1 : ::open(name.constData(), O_RDONLY | O_CLOEXEC);
  // The lock says that a running program owns the file; it ends with the process.
  if (fd_ < 0 || ::flock(fd_, LOCK_EX | LOCK_NB) != 0) {
    fail(QStringLiteral("Anlegen von %1 fehlgeschlagen: %2").arg(path_, systemError()));
    return false;
  }
  pending_ = header_;
  return flush();
}

int PaneSpool::openForWriting(int flags) {
  // Open only while writing, so that the folder's file system can be made read-only meanwhile.
  const int fd = ::open(QFile::encodeName(path_).constData(), O_WRONLY | O_CLOEXEC | flags);
  if (fd < 0) fail(QStringLiteral("Schreiben von %1 fehlgeschlagen: %2").arg(path_, systemError()));
  return fd;
}

bool PaneSpool::append(QStringView line) {
  const qsizetype used = pending_.size();
  const auto length = static_cast<std::uint64_t>(appendLogLine(encoder_, pending_, line));
  // The offset is the one the line will have in the file: used was taken before the line was
  // added, so it counts the header or waiting lines in front.
  if (count_ % kGroup == 0) groupStarts_.push_back(written_ + static_cast<std::uint64_t>(used));
  // kLongLine in lengths_ only means that longLines_ has the length, so a line of exactly 65535
  // bytes must go there too.
  if (length >= kLongLine) {
    lengths_.push_back(kLongLine);
    longLines_.emplace(count_, length);
  } else {
    lengths_.push_back(static_cast<std::uint16_t>(length));
  }
  ++count_;
  if (failed_) return false;
  if (pending_.size() >= kWriteSize) return flush();
  if (!flushTimer_.isActive()) {
    flushTimer_.start();
    pendingSince_.start();
  } else if (pendingSince_.hasExpired(kFlushIntervalMs)) {
    return flush();
  }
  return true;
}

std::uint64_t PaneSpool::lengthOf(qsizetype index) const {
  const std::uint16_t length = lengths_[static_cast<std::size_t>(index)];
  return length == kLongLine ? longLines_.at(index) : length;
}

std::uint64_t PaneSpool::offsetOf(qsizetype index) const {
  const qsizetype group = index / kGroup;
  std::uint64_t offset = groupStarts_[static_cast<std::size_t>(group)];
  for (qsizetype i = group * kGroup; i < index; ++i) offset += lengthOf(i) + 2;
  return offset;
}

QString PaneSpool::at(qsizetype index) const {
  const std::uint64_t offset = offsetOf(index);
  const auto length = static_cast<qsizetype>(lengthOf(index));
  QByteArray bytes;
  // A line is never split between file and memory, because writeOut takes all of pending_ off or
  // none of it.
  if (offset >= written_) {
    bytes = QByteArray::fromRawData(pending_.constData() + (offset - written_), length);
  } else {
    bytes.resize(length);
    qsizetype got = 0;
    while (got < length) {
      // pread may return less than asked, hence the loop; at an error or the end of the file the
      // line is cut to what was read.
      const ssize_t n = ::pread(fd_, bytes.data() + got, static_cast<std::size_t>(length - got),
                                static_cast<off_t>(offset) + got);
      if (n <= 0) break;
      got += n;
    }
    bytes.truncate(got);
  }
  // Lines are read in any order, so decoder state left by the last one must not reach this one.
  decoder_.resetState();
  return decoder_.decode(bytes);
}

bool PaneSpool::clear() {
  flushTimer_.stop();
  // Memory is reset before failed_ is looked at, so the pane empties even when the file can no
  // longer be written.
  count_ = 0;
  lengths_.clear();
  lengths_.shrink_to_fit();
  groupStarts_.clear();
  groupStarts_.shrink_to_fit();
  longLines_.clear();
  pending_ = header_;
  written_ = 0;
  if (failed_) return false;
  const int fd = openForWriting(O_TRUNC);
  if (fd < 0) return false;
  ::close(fd);
  return flush();
}

bool PaneSpool::flush() {
  flushTimer_.stop();
  if (failed_) return false;
  return writeOut();
}

bool PaneSpool::writeOut() {
  if (pending_.isEmpty()) return true;
  const int fd = openForWriting(0);
  if (fd < 0) return false;
  qsizetype done = 0;
  while (done < pending_.size()) {
    const ssize_t n =
        ::pwrite(fd, pending_.constData() + done, static_cast<std::size_t>(pending_.size() - done),
                 static_cast<off_t>(written_) + done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // pending_ and written_ stay as they were, so the lines remain readable from memory even if
      // part of them reached the file. fail comes before close, which could change errno.
      fail(QStringLiteral("Schreiben von %1 fehlgeschlagen: %2").arg(path_, systemError()));
      ::close(fd);
      return false;
    }
    done += n;
  }
  if (::close(fd) != 0) {
    fail(QStringLiteral("Schreiben von %1 fehlgeschlagen: %2").arg(path_, systemError()));
    return false;
  }
  written_ += static_cast<std::uint64_t>(pending_.size());
  pending_.clear();
  return true;
}

void PaneSpool::commitAs(const QString& target) {
  if (!flush()) throw std::runtime_error(error_.toStdString());
  // Syncing acts on the file, so fd_ also covers bytes written through other descriptors.
  if (::fdatasync(fd_) != 0) {
    throw std::runtime_error(QStringLiteral("Sichern von %1 fehlgeschlagen: %2")
                                 .arg(path_, systemError())
                                 .toStdString());
  }
  if (target == path_) return;
  if (::rename(QFile::encodeName(path_).constData(), QFile::encodeName(target).constData()) != 0) {
    throw std::runtime_error(QStringLiteral("Umbenennen von %1 in %2 fehlgeschlagen: %3")
                                 .arg(path_, target, systemError())
                                 .toStdString());
  }
  // fd_ follows the renamed file, so reading goes on; path_ must change because each write opens
  // the file by name.
  path_ = target;
  committed_ = true;
}

void PaneSpool::discard() {
  if (fd_ >= 0 && !committed_) QFile::remove(path_);
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

void PaneSpool::fail(const QString& what) {
  failed_ = true;
  error_ = what;
  flushTimer_.stop();
}
