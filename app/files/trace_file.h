#pragma once

#include <QFile>
#include <QString>
#include <chrono>
#include <functional>
#include <memory>

#include "opcua/com.h"

// TervaloOPCClient_Trace.log next to the program: the trace of every connection the component
// makes, one line per step, appended run after run. Once a line would take it past maxBytes,
// it becomes TervaloOPCClient_Trace.prev.log (replacing the one before) and a new file starts.
// UTF-8 with a byte-order mark, CR LF; each line reaches the file when it is written. A failure
// to write it is reported once; the trace then stops and the run goes on.
class TraceFile {
 public:
  static constexpr qint64 kMaxBytes = 10 * 1024 * 1024;

  // report receives the one error line of a failure.
  TraceFile(const QString& programDir, std::function<void(const QString&)> report,
            qint64 maxBytes = kMaxBytes);
  TraceFile(const TraceFile&) = delete;
  TraceFile& operator=(const TraceFile&) = delete;

  void write(std::chrono::system_clock::time_point when, const opcua::transport::TraceEntry& entry);

 private:
  bool openForAppend();
  void fail(const QString& what);

  QFile file_;
  const QString previousPath_;
  const std::function<void(const QString&)> report_;
  const qint64 maxBytes_;
  bool failed_ = false;
};

// The sink for the component's shared parameters: each entry written to file at the time it
// arrives. The sink holds the file, so it lasts as long as any client object that took it.
opcua::transport::TraceSink traceSinkOf(std::shared_ptr<TraceFile> file);

// One line as the file holds it, without CR LF: local time to the millisecond, the connection,
// the step, its duration ("-" for a note) and the text, e.g.
// "2026-12-17 09:14:05.123  #1    TCP connect            0.3 ms  127.0.0.1:4840".
QString traceLine(std::chrono::system_clock::time_point when,
                  const opcua::transport::TraceEntry& entry);
