/*
 * Keeps the pane's lines as one byte stream: the file holds the first written_ bytes and pending_
 * the rest, so end() is the offset at which the next line starts. append() encodes into pending_
 * and notes offsets, while flush() and writeOut() move the bytes to disk and advance written_.
 * at() goes back through startsOf() and scanBlock() to a line's offsets and lets readAt() join
 * file and memory. open() must come before the first append(), since it puts the header into the
 * stream. After a failure nothing more is written, and pending_ keeps what the file did not take.
 */
#include "pane_spool.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <QFile>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string_view>

#include "log_line.h"

namespace {

constexpr qsizetype kWriteSize = 1 << 20;
// How much of a block is read at a time while scanning it for line ends.
constexpr std::size_t kScanSize = 64 * 1024;

QString systemError() { return QString::fromLocal8Bit(std::strerror(errno)); }

}  // namespace

PaneSpool::PaneSpool(QString path)
    : path_(std::move(path)),
      encoder_(kLogCodePage),
      decoder_(kLogCodePage),
      header_(logFileHeader()) {
  // Single shot: append() starts it again for the first line that waits after a flush.
  flushTimer_.setSingleShot(true);
  flushTimer_.setTimerType(Qt::PreciseTimer);
  flushTimer_.setInterval(kFlushIntervalMs);
  QObject::connect(&flushTimer_, &QTimer::timeout, [this] {
    if (!flush() && onFailure_) onFailure_();
  });
}

// Closing the descriptor also gives up the lock; the file itself stays.
PaneSpool::~PaneSpool() {
  if (fd_ >= 0) ::close(fd_);
}

// A shared lock is refused while another descriptor holds the exclusive one from open(), yet two
// callers asking at once do not block each other. A file that cannot be opened counts as not held.
bool PaneSpool::heldByAnother(const QString& path) {
  const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool held = ::flock(fd, LOCK_SH | LOCK_NB) != 0;
  ::close(fd);
  return held;
}

bool PaneSpool::open() {
  const QByteArray name = QFile::encodeName(path_);
  const int created = ::open(name.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (created >= 0) ::close(created);
  // Reading and the lock share this descriptor, which stays open; each write opens its own.
  fd_ = created < 0 ? -1 : ::open(name.constData(), O_RDONLY | O_CLOEXEC);
  // The lock says that a running program owns the file; it ends with the process.
  if (fd_ < 0 || ::flock(fd_, LOCK_EX | LOCK_NB) != 0) {
    fail(QStringLiteral("Anlegen von %1 fehlgeschlagen: %2").arg(path_, systemError()));
    return false;
  }
  pending_ = header_;
  return flush();
}

// Without O_CREAT a missing file is an error here, rather than a new file that fd_ would not read.
int PaneSpool::openForWriting(int flags) {
  // Open only while writing, so that the folder's file system can be made read-only meanwhile.
  const int fd = ::open(QFile::encodeName(path_).constData(), O_WRONLY | O_CLOEXEC | flags);
  if (fd < 0) fail(QStringLiteral("Schreiben von %1 fehlgeschlagen: %2").arg(path_, systemError()));
  return fd;
}

bool PaneSpool::append(QStringView line) {
  const qsizetype used = pending_.size();
  const std::uint64_t start = end();
  // The length leaves out the closing CR LF, so the search below finds only a CR LF inside the
  // text.
  const qsizetype length = appendLogLine(encoder_, pending_, line);
  if (std::string_view(pending_.constData() + used, static_cast<std::size_t>(length))
          .find("\r\n") != std::string_view::npos) {
    holdingLineEnds_.emplace_back(count_, static_cast<std::uint64_t>(length));
  }
  if (count_ % kBlock == 0) {
    blockStarts_.push_back(start);
    lastBlock_.assign(1, start);
  }
  lastBlock_.push_back(end());
  ++count_;
  // Checked only after the line is recorded, so that it can be read from pending_ even though no
  // write will follow.
  if (failed_) return false;
  if (pending_.size() >= kWriteSize) return flush();
  // An idle timer means this is the first line to wait, so the age is measured from here.
  if (!flushTimer_.isActive()) {
    flushTimer_.start();
    pendingSince_.start();
  } else if (pendingSince_.hasExpired(kFlushIntervalMs)) {
    return flush();
  }
  return true;
}

void PaneSpool::readAt(std::uint64_t offset, char* to, qsizetype length) const {
  qsizetype got = 0;
  // A short read goes round again; only the part below written_ is asked of the file.
  while (got < length && offset + static_cast<std::uint64_t>(got) < written_) {
    const auto want = static_cast<std::size_t>(
        std::min<std::uint64_t>(static_cast<std::uint64_t>(length - got), written_ - offset));
    const ssize_t n = ::pread(fd_, to + got, want, static_cast<off_t>(offset) + got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += n;
  }
  // Past the file, or where it could not be read: the bytes not yet written, or nothing.
  if (got < length && offset + static_cast<std::uint64_t>(got) >= written_) {
    const auto from = static_cast<qsizetype>(offset + static_cast<std::uint64_t>(got) - written_);
    const qsizetype n = std::min(length - got, pending_.size() - from);
    std::memcpy(to + got, pending_.constData() + from, static_cast<std::size_t>(n));
    got += n;
  }
  // Zeros stand in for what could not be read, so the caller never decodes uninitialised bytes.
  if (got < length) std::memset(to + got, 0, static_cast<std::size_t>(length - got));
}

void PaneSpool::scanBlock(qsizetype block, Starts& starts) const {
  const qsizetype first = block * kBlock;
  const qsizetype lines = std::min(kBlock, count_ - first);
  std::uint64_t at = blockStarts_[static_cast<std::size_t>(block)];
  starts.assign(1, at);
  // Entries are appended with rising line index, so they are sorted; the pair with length 0 finds
  // the first one at or after the block's first line.
  auto holding = std::lower_bound(holdingLineEnds_.begin(), holdingLineEnds_.end(),
                                  std::pair<qsizetype, std::uint64_t>(first, 0));
  // A window on the stream, read a chunk at a time.
  std::vector<char> chunk(kScanSize);
  std::uint64_t chunkStart = 0;
  std::size_t chunkLength = 0;
  const auto read = [&](std::uint64_t from) {
    chunkStart = from;
    chunkLength = static_cast<std::size_t>(std::min<std::uint64_t>(kScanSize, end() - from));
    readAt(from, chunk.data(), static_cast<qsizetype>(chunkLength));
  };
  for (qsizetype line = first; line < first + lines; ++line) {
    if (holding != holdingLineEnds_.end() && holding->first == line) {
      // A search would stop at the CR LF inside this text, so the recorded length leads past it,
      // plus 2 for the closing pair.
      at += holding->second + 2;
      ++holding;
      starts.push_back(at);
      continue;
    }
    // The first CR LF from here ends the line; a CR at a chunk's end is looked at again.
    for (;;) {
      if (at < chunkStart || at + 2 > chunkStart + chunkLength) read(at);
      const std::string_view seen(chunk.data() + (at - chunkStart),
                                  chunkLength - static_cast<std::size_t>(at - chunkStart));
      const std::size_t found = seen.find("\r\n");
      if (found != std::string_view::npos) {
        at += found + 2;
        break;
      }
      // No line end up to the stream's end: the stream is cut short (it never is).
      if (chunkStart + chunkLength >= end()) {
        at = end();
        break;
      }
      // Steps back one byte, in case the chunk ends between CR and LF. After a full chunk from 0
      // the search goes on at 65535, which forces a new read there.
      at = chunkStart + chunkLength - 1;
    }
    starts.push_back(at);
  }
}

const PaneSpool::Starts& PaneSpool::startsOf(qsizetype block) const {
  // The cached scan cannot go stale as lines come, because only blocks that are already full are
  // scanned.
  if (block == (count_ - 1) / kBlock) return lastBlock_;
  if (block != scannedBlock_) {
    scanBlock(block, scanned_);
    scannedBlock_ = block;
  }
  return scanned_;
}

// Index must lie in 0 to size() - 1. Index 600 is entry 88 of block 2; starts of 3 and 10 there
// give 5 bytes of text.
QString PaneSpool::at(qsizetype index) const {
  const Starts& starts = startsOf(index / kBlock);
  const auto k = static_cast<std::size_t>(index % kBlock);
  const std::uint64_t offset = starts[k];
  const auto length = static_cast<qsizetype>(starts[k + 1] - offset - 2);
  QByteArray bytes(length, Qt::Uninitialized);
  readAt(offset, bytes.data(), length);
  // Drops any state an incomplete character left behind, so it cannot leak into this line.
  decoder_.resetState();
  return decoder_.decode(bytes);
}

bool PaneSpool::clear() {
  flushTimer_.stop();
  count_ = 0;
  blockStarts_.clear();
  blockStarts_.shrink_to_fit();
  lastBlock_.clear();
  // Block numbers start again at 0, so an old scan would otherwise pass for a new block.
  scannedBlock_ = -1;
  holdingLineEnds_.clear();
  holdingLineEnds_.shrink_to_fit();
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
  // A write may take only part: with written_ at 3000 and 200 of 500 bytes done, the next goes to
  // 3200.
  while (done < pending_.size()) {
    const ssize_t n =
        ::pwrite(fd, pending_.constData() + done, static_cast<std::size_t>(pending_.size() - done),
                 static_cast<off_t>(written_) + done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // Before the close, which could change errno.
      fail(QStringLiteral("Schreiben von %1 fehlgeschlagen: %2").arg(path_, systemError()));
      ::close(fd);
      return false;
    }
    done += n;
  }
  // Some file systems report a failed write only on close.
  if (::close(fd) != 0) {
    fail(QStringLiteral("Schreiben von %1 fehlgeschlagen: %2").arg(path_, systemError()));
    return false;
  }
  // Moved only after complete success; until then readAt() takes all these bytes from pending_,
  // whatever part reached the file.
  written_ += static_cast<std::uint64_t>(pending_.size());
  pending_.clear();
  return true;
}

void PaneSpool::commitAs(const QString& target) {
  if (!flush()) throw std::runtime_error(error_.toStdString());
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
  // Later writes open the file by name, while fd_ follows it through the rename by itself.
  path_ = target;
  committed_ = true;
}

void PaneSpool::discard() {
  // The name is removed while the lock is still held; fd_ at -1 then makes a second call and the
  // destructor do nothing.
  if (fd_ >= 0 && !committed_) QFile::remove(path_);
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

void PaneSpool::removeFile() {
  if (!committed_) QFile::remove(path_);
  // The open descriptor keeps the deleted file readable. The mark stops discard() from removing
  // whatever has taken the name since.
  committed_ = true;
}

// Nothing resets failed_, not even clear(), so the first failure ends writing for good.
void PaneSpool::fail(const QString& what) {
  failed_ = true;
  error_ = what;
  flushTimer_.stop();
}
