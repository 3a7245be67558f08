#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>
#include <QTimer>
#include <chrono>
#include <cstdint>
#include <exception>
#include <functional>
#include <optional>
#include <string_view>

// The record of every read and write tick, TervaloOPCClient_Ticks.csv next to the program, for a
// spreadsheet and for a run that ends without "Beenden": one row per tick (local time to the
// millisecond, "read" or "write", the counter, DT in ms for reads as the pane shows it and the
// read's duration in µs, the status name, and for a
// read the "Nachlauf": the ms since the acknowledgement of the write it was the first to show,
// or "veraltet" when it still showed an older value; for a tick whose call went through only on
// its second attempt, the cause of the first one's failure), and with a subscription one row per
// event it met, ';' separated under a header row,
// UTF-8 with a byte-order mark, CR LF. Rows wait in a buffer for at most kFlushIntervalMs, so a
// killed program loses less than a second of them. A failure to write it is reported once; the
// record then stops and the run goes on.
class TickRecord {
 public:
  // report receives the one error line of a failure.
  TickRecord(const QString& programDir, std::function<void(const QString&)> report);
  ~TickRecord();
  TickRecord(const TickRecord&) = delete;
  TickRecord& operator=(const TickRecord&) = delete;

  // The first call in a run renames the previous run's file to TervaloOPCClient_Ticks.prev.csv
  // and starts the file afresh with its header; later calls do nothing.
  void start();
  using Moment = std::chrono::system_clock::time_point;
  // Rows before start() are not recorded. when is shown in local time.
  // lagMs and stale: what the read showed of the writes (write_lag.h). retriedBecause: why the
  // first attempt of a call of the tick failed, when it went through on its second; empty
  // otherwise.
  // dtUs: the same read's duration in µs, for the DT_us column.
  void addRead(Moment when, std::uint32_t counter, std::optional<std::uint32_t> dtMs,
               QStringView status, std::optional<std::uint32_t> lagMs = std::nullopt,
               bool stale = false, std::string_view retriedBecause = {},
               std::optional<std::uint64_t> dtUs = std::nullopt);
  void addWrite(Moment when, std::uint32_t counter, QStringView status,
                std::string_view retriedBecause = {});
  // An event of the subscription: kind as the row's Art ("datachange", "keepalive", …),
  // its message's sequence number as the counter, for a data change the "Nachlauf" of the
  // writes it was the first to show.
  void addSubscriptionEvent(Moment when, const char* kind, std::uint32_t sequenceNumber,
                            QStringView status, std::optional<std::uint32_t> lagMs);
  // Writes the buffered rows now.
  void flush();

  QString path() const { return file_.fileName(); }
  // Started, and no write failed.
  bool written() const { return state_ == State::Recording; }

  static constexpr int kFlushIntervalMs = 250;

 private:
  enum class State { NotStarted, Recording, Failed };

  void addRow(Moment when, const char* kind, std::uint32_t counter,
              std::optional<std::uint32_t> dtMs, std::optional<std::uint64_t> dtUs,
              QStringView status, std::optional<std::uint32_t> lagMs, bool stale,
              std::string_view retriedBecause);
  void fail(const QString& what);

  QFile file_;
  const QString previousPath_;
  const std::function<void(const QString&)> report_;
  State state_ = State::NotStarted;
  QByteArray buffer_;
  QTimer flushTimer_;
};

// The status column of a failed tick: the OPC UA status name the component's failure carries,
// the code in hex for a failure of the object model itself, "Fehler" for any other failure.
QString statusNameOf(const std::exception& failure);
