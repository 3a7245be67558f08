/*
 * Checks the trace log, a text file with columns of fixed width that is continued from run to run,
 * and the INI key that asks for it. The tests write entries at fixed moments and compare the file
 * byte by byte, often while the trace object still exists, so each line must have reached the file
 * when write returns. Two tests put a folder in the way of a file name to force a failure, which
 * may be reported once and must not stop the caller.
 */
#include "trace_file.h"

#include <gtest/gtest.h>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <chrono>

#include "ini_file.h"
#include "trace_settings.h"

namespace {

using opcua::transport::TraceEntry;
using std::chrono::microseconds;

const QByteArray kBom("\xEF\xBB\xBF");

QByteArray readAll(const QString& path) {
  QFile f(path);
  if (!f.open(QIODevice::ReadOnly)) return "<missing>";
  return f.readAll();
}

void writeAll(const QString& path, const QByteArray& bytes) {
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  // The size is compared too, because the rotation test depends on the exact length of the file it
  // prepares.
  ASSERT_EQ(f.write(bytes), bytes.size());
}

// 2026-03-04 05:06:07.089 local time, and later moments.
std::chrono::system_clock::time_point at(qint64 msLater = 0) {
  const QDateTime local(QDate(2026, 3, 4), QTime(5, 6, 7, 89));
  return std::chrono::system_clock::time_point(
      std::chrono::milliseconds(local.toMSecsSinceEpoch() + msLater));
}

struct Fixture {
  QTemporaryDir dir;
  QStringList reports;
  QString file(const QString& name) const { return dir.filePath(name); }
  // The callback keeps a pointer to the fixture, so the fixture has to be declared before the
  // trace that uses it.
  std::function<void(const QString&)> report() {
    return [this](const QString& line) { reports << line; };
  }
};

}  // namespace

TEST(TraceFile, LinesAsWrittenAndAppendedRunAfterRun) {
  Fixture f;
  {
    TraceFile trace(f.dir.path(), f.report());
    // 340 µs are shown as 0.3 ms, with one decimal; 12,345,678 µs in the next entry become
    // 12345.7.
    trace.write(at(), {1, "TCP connect", "127.0.0.1:4840", microseconds(340)});
    // The ü takes two bytes, but the column is padded by characters: 18 characters and two blanks
    // give the same 20 columns as the other steps.
    trace.write(at(12),
                {1, "Zertifikatsprüfung", "Serverzertifikat CN=Ä", microseconds(12'345'678)});
  }
  TraceFile nextRun(f.dir.path(), f.report());
  // The second object appends and writes no second byte order mark. A number of five digits is too
  // wide for its column and pushes the rest to the right instead of being cut, and a missing
  // duration shows as a dash.
  nextRun.write(at(1000), {12345, "Warnung", "anderer Host", std::nullopt});
  EXPECT_EQ(readAll(f.file("TervaloOPCClient_Trace.log")),
            kBom +
                "2026-03-04 05:06:07.089  #1    TCP connect            0.3 ms  127.0.0.1:4840\r\n"
                "2026-03-04 05:06:07.101  #1    Zertifikatsprüfung  12345.7 ms  "
                "Serverzertifikat CN=Ä\r\n"
                "2026-03-04 05:06:08.089  #12345 Warnung                     -  anderer Host\r\n");
  EXPECT_TRUE(f.reports.isEmpty());
}

TEST(TraceFile, AtTenMegabytesTheFileBecomesPrevAndANewOneStarts) {
  Fixture f;
  writeAll(f.file("TervaloOPCClient_Trace.prev.log"), "the one before\r\n");
  // Leaves exactly 100 bytes up to the limit, the byte order mark included.
  const QByteArray full = kBom + QByteArray(TraceFile::kMaxBytes - 100 - kBom.size(), 'x');
  writeAll(f.file("TervaloOPCClient_Trace.log"), full);
  TraceFile trace(f.dir.path(), f.report());
  // Time 23, blanks 2, connection 5 and 1, step 19 and 1, duration 9, blanks 2, text 20,
  // CR LF 2: still below the limit; the next line would pass it.
  constexpr qsizetype kFirstLine = 84;
  // The temporary byte array lives until the end of this statement, so its pointer is valid for
  // the whole call.
  trace.write(at(), {1, "HEL/ACK", QByteArray(20, 'a').constData(), microseconds(0)});
  EXPECT_EQ(QFile(f.file("TervaloOPCClient_Trace.log")).size(), full.size() + kFirstLine);
  trace.write(at(), {2, "HEL/ACK", "nach der Grenze", microseconds(0)});
  // The size shows that the full file replaced the older one of that name.
  EXPECT_EQ(readAll(f.file("TervaloOPCClient_Trace.prev.log")).size(), full.size() + kFirstLine);
  EXPECT_EQ(
      readAll(f.file("TervaloOPCClient_Trace.log")),
      kBom + "2026-03-04 05:06:07.089  #2    HEL/ACK                0.0 ms  nach der Grenze\r\n");
  EXPECT_TRUE(f.reports.isEmpty());
}

TEST(TraceFile, AFailureIsReportedOnceAndTheRunGoesOn) {
  Fixture f;
  // The trace's name is taken by a folder.
  ASSERT_TRUE(QDir(f.dir.path()).mkpath("TervaloOPCClient_Trace.log/inside"));
  TraceFile trace(f.dir.path(), f.report());
  // Each write meets the same obstacle, but only the first may report it.
  for (std::uint32_t i = 1; i <= 3; ++i) trace.write(at(), {i, "HEL/ACK", "x", std::nullopt});
  ASSERT_EQ(f.reports.size(), 1);
  EXPECT_TRUE(f.reports[0].startsWith("TraceFile - Fehler #: Öffnen von " +
                                      f.file("TervaloOPCClient_Trace.log") + " fehlgeschlagen: "))
      << f.reports[0].toStdString();
}

TEST(TraceFile, AFailedRotationIsReportedOnce) {
  Fixture f;
  ASSERT_TRUE(QDir(f.dir.path()).mkpath("TervaloOPCClient_Trace.prev.log/inside"));
  // The third argument lowers the limit to 200 bytes. A line here has 124, so with the byte order
  // mark the first makes 127 and the second would make 251. From then on a rotation is due, and it
  // fails because the folder in the way is not empty.
  TraceFile trace(f.dir.path(), f.report(), 200);
  for (std::uint32_t i = 1; i <= 5; ++i) {
    trace.write(at(), {i, "HEL/ACK", QByteArray(60, 'a').constData(), std::nullopt});
  }
  ASSERT_EQ(f.reports.size(), 1);
  EXPECT_EQ(f.reports[0], "TraceFile - Fehler #: Umbenennen von " +
                              f.file("TervaloOPCClient_Trace.log") + " in " +
                              f.file("TervaloOPCClient_Trace.prev.log") + " fehlgeschlagen");
  // The lines before the limit stay.
  EXPECT_TRUE(readAll(f.file("TervaloOPCClient_Trace.log")).startsWith(kBom + "2026-03-04"));
}

TEST(TraceFile, OnlyProtokollOneAsksForTheTrace) {
  // Blanks, quotes and the case of section and key do not matter. An empty value, another word, a
  // missing key and a key in another section all leave the trace off.
  const struct {
    QByteArray ini;
    bool on;
  } cases[] = {
      {"[COMM]\r\nProtokoll=1\r\n", true},    {"[comm]\r\n  protokoll = \"1\"  \r\n", true},
      {"[COMM]\r\nProtokoll=0\r\n", false},   {"[COMM]\r\nProtokoll=ja\r\n", false},
      {"[COMM]\r\nProtokoll=\r\n", false},    {"[COMM]\r\nHost=127.0.0.1\r\n", false},
      {"[ANDERS]\r\nProtokoll=1\r\n", false},
  };
  for (const auto& c : cases) {
    QTemporaryDir dir;
    writeAll(dir.filePath("x.INI"), c.ini);
    EXPECT_EQ(traceRequested(IniFile(dir.filePath("x.INI"))), c.on) << c.ini.toStdString();
  }
}
