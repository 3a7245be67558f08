/*
 * Collects rows in memory and writes them to the file in batches. start opens the file and sends
 * the header, the add calls format their rows through addRow, and flush writes what has gathered
 * when the timer fires, a caller asks or the object dies. state_ gates all of this: rows are taken
 * and written only while Recording. fail ends the recording for good, and later calls then do
 * nothing.
 */
#include "tick_record.h"

#include <cstdio>

#include "byte_order_mark.h"
#include "local_time_text.h"
#include "opcua/com.h"
#include "previous_file.h"
#include "program_files.h"

namespace {

// The hex escapes spell "ä" in UTF-8 whatever the source encoding; the h after them is no hex
// digit, so the escape ends there.
const QByteArray kHeader =
    kUtf8ByteOrderMark + "Zeit;Art;Z\xC3\xA4hler;DT_ms;DT_us;Status;Nachlauf_ms;Wiederholt\r\n";

}  // namespace

TickRecord::TickRecord(const QString& programDir, std::function<void(const QString&)> report)
    : file_(programFilePath(programDir, kTickRecordFileName)),
      previousPath_(programFilePath(programDir, kPreviousTickRecordFileName)),
      report_(std::move(report)) {
  flushTimer_.setSingleShot(true);
  flushTimer_.setInterval(kFlushIntervalMs);
  QObject::connect(&flushTimer_, &QTimer::timeout, [this] { flush(); });
}

TickRecord::~TickRecord() { flush(); }

void TickRecord::start() {
  if (state_ != State::NotStarted) return;
  // Set before the steps that can fail, since fail must have the last word on the state and flush
  // writes the header only while Recording.
  state_ = State::Recording;
  // Must come before the open below, whose Truncate would wipe the previous run's rows.
  if (const QString failure = keepAsPrevious(file_.fileName(), previousPath_); !failure.isEmpty()) {
    return fail(failure);
  }
  // Unbuffered: the rows' own buffer decides when they reach the file.
  if (!file_.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Unbuffered)) {
    return fail(QStringLiteral("Anlegen von %1 fehlgeschlagen: %2")
                    .arg(file_.fileName(), file_.errorString()));
  }
  buffer_ = kHeader;
  flush();
}

void TickRecord::addRead(Moment when, std::uint32_t counter, std::optional<std::uint32_t> dtMs,
                         QStringView status, std::optional<std::uint32_t> lagMs, bool stale,
                         std::string_view retriedBecause, std::optional<std::uint64_t> dtUs) {
  addRow(when, "read", counter, dtMs, dtUs, status, lagMs, stale, retriedBecause);
}

void TickRecord::addWrite(Moment when, std::uint32_t counter, QStringView status,
                          std::string_view retriedBecause) {
  addRow(when, "write", counter, std::nullopt, std::nullopt, status, std::nullopt, false,
         retriedBecause);
}

void TickRecord::addSubscriptionEvent(Moment when, const char* kind, std::uint32_t sequenceNumber,
                                      QStringView status, std::optional<std::uint32_t> lagMs) {
  addRow(when, kind, sequenceNumber, std::nullopt, std::nullopt, status, lagMs, false, {});
}

// Every row gets all eight columns, absent values staying empty. A read with counter 7, 12 ms,
// 11870 µs, status Good and lag 30 ends in ";read;7;12;11870;Good;30;", a write in
// ";write;7;;;Good;;".
void TickRecord::addRow(Moment when, const char* kind, std::uint32_t counter,
                        std::optional<std::uint32_t> dtMs, std::optional<std::uint64_t> dtUs,
                        QStringView status, std::optional<std::uint32_t> lagMs, bool stale,
                        std::string_view retriedBecause) {
  if (state_ != State::Recording) return;
  char row[96];
  int n = writeLocalTimeText(row, sizeof row, when, 'T');
  n += std::snprintf(row + n, sizeof row - static_cast<std::size_t>(n), ";%s;%u;", kind, counter);
  if (dtMs) n += std::snprintf(row + n, sizeof row - static_cast<std::size_t>(n), "%u", *dtMs);
  row[n++] = ';';
  if (dtUs) {
    n += std::snprintf(row + n, sizeof row - static_cast<std::size_t>(n), "%llu",
                       static_cast<unsigned long long>(*dtUs));
  }
  buffer_.append(row, n).append(';').append(status.toUtf8()).append(';');
  // A lag wins over stale: the two share one column, and the word appears only when there is no
  // number.
  if (lagMs) {
    buffer_.append(QByteArray::number(*lagMs));
  } else if (stale) {
    buffer_.append("veraltet");
  }
  // The cause names no ';' (a kind of refusal or a status name), so the column stays one.
  buffer_.append(';').append(retriedBecause.data(), static_cast<qsizetype>(retriedBecause.size()));
  buffer_.append("\r\n");
  // Started only when idle, never restarted by a row, as steady rows would otherwise keep
  // postponing the write. Rows arriving 0 and 200 ms after the start both go out at 250 ms.
  if (!flushTimer_.isActive()) flushTimer_.start();
}

void TickRecord::flush() {
  flushTimer_.stop();
  if (state_ != State::Recording || buffer_.isEmpty()) return;
  // Whole rows in one write, so the file never ends in half a row while the program lives.
  if (file_.write(buffer_) != buffer_.size()) {
    return fail(QStringLiteral("Schreiben von %1 fehlgeschlagen: %2")
                    .arg(file_.fileName(), file_.errorString()));
  }
  buffer_.clear();
}

void TickRecord::fail(const QString& what) {
  state_ = State::Failed;
  buffer_.clear();
  file_.close();
  // Reported last, so a callback that reaches back into this object finds the record already
  // stopped.
  if (report_) report_(QStringLiteral("TickRecord - Fehler #: ") + what);
}

QString statusNameOf(const std::exception& failure) {
  const auto* com = dynamic_cast<const opcua::com::ComError*>(&failure);
  if (com == nullptr) return QStringLiteral("Fehler");
  // The object model's own codes (COM HRESULTs) carry low bits that OPC UA statuses of a
  // failed call do not; those are not OPC UA statuses and are given in hex.
  if ((com->code() & 0xFFFFu) != 0) {
    // toUpper also raises the x of the prefix, so the prefix is lowered again afterwards.
    return QStringLiteral("0x%1")
        .arg(com->code(), 8, 16, QLatin1Char('0'))
        .toUpper()
        .replace(QStringLiteral("0X"), QStringLiteral("0x"));
  }
  return QString::fromStdU16String(opcua::com::UAStatusCode(com->code()).toString());
}
