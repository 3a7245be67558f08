/*
 * Installs a trace sink in the shared client parameters when the environment variable is set and
 * not empty; the trace file's message callback prints to stderr.
 */
#include "trace_when_asked.h"

#include <cstdio>
#include <cstdlib>
#include <memory>

#include "opcua/com.h"
#include "trace_file.h"

void traceWhenAsked() {
  const char* dir = std::getenv("TERVALO_BENCH_TRACE_DIR");
  if (dir == nullptr || *dir == '\0') return;
  auto file = std::make_shared<TraceFile>(QString::fromLocal8Bit(dir), [](const QString& line) {
    std::fprintf(stderr, "%s\n", line.toLocal8Bit().constData());
  });
  opcua::com::sharedParameters().trace = traceSinkOf(std::move(file));
}
