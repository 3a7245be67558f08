/*
 * Checks the CSV file that gets a row for each read, write and subscription event. Each test makes
 * its own fixture with a temporary folder, starts the record, adds rows at fixed moments, flushes
 * and compares the whole file byte by byte. Rows are held back until a flush or until a short time
 * has passed, so a test that reads the file without either sees only the header. Failures come
 * back as lines through the callback, and the fixture collects them.
 */
#include "tick_record.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include "opcua/com.h"

namespace {

// The header has eight columns, so each row must have seven semicolons, empty fields included. A
// shifted field shows up as a mismatch even if its text is right.
const QByteArray kHeader = QByteArray("\xEF\xBB\xBF") +
                           "Zeit;Art;Z\xC3\xA4hler;DT_ms;DT_us;Status;Nachlauf_ms;Wiederholt\r\n";

// A file that cannot be opened gives a text of its own, so that it is not mistaken for an empty
// one.
QByteArray readAll(const QString& path) {
  QFile f(path);
  if (!f.open(QIODevice::ReadOnly)) return "<missing>";
  return f.readAll();
}

// ASSERT_TRUE needs a function that returns void, and a failure leaves only this helper, not the
// test that called it.
void writeAll(const QString& path, const QByteArray& bytes) {
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.write(bytes);
}

// 2026-03-04 05:06:07.089 local time, and later moments.
TickRecord::Moment at(qint64 msLater = 0) {
  // The moment is built from local date and time, since the rows show local time; a fixed UTC
  // value would match in one time zone only.
  const QDateTime local(QDate(2026, 3, 4), QTime(5, 6, 7, 89));
  return TickRecord::Moment(std::chrono::milliseconds(local.toMSecsSinceEpoch() + msLater));
}

// The order of the members matters. The record is made last because it takes the path of the
// folder, and it is destroyed first, while the folder and the list its callback writes to still
// exist.
struct Fixture {
  QTemporaryDir dir;
  QStringList reports;
  TickRecord record{dir.path(), [this](const QString& line) { reports << line; }};
  QString file(const QString& name) const { return dir.filePath(name); }
};

}  // namespace

TEST(TickRecord, HeaderAndRowsAsWritten) {
  Fixture f;
  f.record.start();
  f.record.addRead(at(), 1, 12, QStringLiteral("Good"));
  // A read without a DT leaves the field empty, while a DT of 0, as in read 3, is written as 0.
  f.record.addRead(at(1000), 2, std::nullopt, QStringLiteral("BadTimeout"));
  f.record.addWrite(at(1001), 4294967295u, QStringLiteral("Good"));
  f.record.addRead(at(2000), 3, 0, QStringLiteral("UncertainLastUsableValue"));
  f.record.addRead(at(2001), 4, 2, QStringLiteral("Good"), 1234u, false);
  // With no lag measured, the stale flag puts "veraltet" in the lag column.
  f.record.addRead(at(2002), 5, 2, QStringLiteral("Good"), std::nullopt, true);
  // A read that showed one write and not yet a later one gives the ms it measured.
  f.record.addRead(at(2003), 6, 2, QStringLiteral("Good"), 0u, true);
  // Beside DT in whole ms as the pane shows it, the read's µs; the widest a row can take.
  f.record.addRead(at(2004), 7, 0, QStringLiteral("Good"), std::nullopt, false, {}, 420u);
  // UINT64_MAX takes 20 digits, so a row buffer that is too short would cut this line.
  f.record.addRead(at(2005), 4294967295u, 4294967295u, QStringLiteral("Good"), 4294967295u, false,
                   {}, UINT64_MAX);
  f.record.flush();
  EXPECT_EQ(readAll(f.file("TervaloOPCClient_Ticks.csv")),
            kHeader +
                "2026-03-04T05:06:07.089;read;1;12;;Good;;\r\n"
                "2026-03-04T05:06:08.089;read;2;;;BadTimeout;;\r\n"
                "2026-03-04T05:06:08.090;write;4294967295;;;Good;;\r\n"
                "2026-03-04T05:06:09.089;read;3;0;;UncertainLastUsableValue;;\r\n"
                "2026-03-04T05:06:09.090;read;4;2;;Good;1234;\r\n"
                "2026-03-04T05:06:09.091;read;5;2;;Good;veraltet;\r\n"
                "2026-03-04T05:06:09.092;read;6;2;;Good;0;\r\n"
                "2026-03-04T05:06:09.093;read;7;0;420;Good;;\r\n"
                "2026-03-04T05:06:09.094;read;4294967295;4294967295;18446744073709551615;Good;"
                "4294967295;\r\n");
  EXPECT_TRUE(f.reports.isEmpty());
}

// A tick whose call went through only on its second attempt names why the first one failed.
TEST(TickRecord, ARetriedTickNamesTheCauseInTheLastColumn) {
  Fixture f;
  f.record.start();
  f.record.addRead(at(), 1, 40, QStringLiteral("Good"), 12u, false,
                   "Antwort verworfen (Sequenznummer)");
  f.record.addWrite(at(1), 2, QStringLiteral("Good"), "BadConnectionClosed");
  // An empty cause looks like none: the last column stays empty.
  f.record.addRead(at(2), 3, std::nullopt, QStringLiteral("BadSecurityChecksFailed"), std::nullopt,
                   false, "");
  f.record.flush();
  EXPECT_EQ(readAll(f.file("TervaloOPCClient_Ticks.csv")),
            kHeader +
                "2026-03-04T05:06:07.089;read;1;40;;Good;12;Antwort verworfen (Sequenznummer)\r\n"
                "2026-03-04T05:06:07.090;write;2;;;Good;;BadConnectionClosed\r\n"
                "2026-03-04T05:06:07.091;read;3;;;BadSecurityChecksFailed;;\r\n");
}

// Each event of a subscription is a row of its kind, its message's sequence number as the counter;
// a data change that showed a write gives its "Nachlauf".
TEST(TickRecord, SubscriptionEventsAreRowsOfTheirKind) {
  Fixture f;
  f.record.start();
  f.record.addSubscriptionEvent(at(), "datachange", 1, QStringLiteral("Good"), 17u);
  f.record.addRead(at(1), 1, 3, QStringLiteral("Good"));
  // An event without a status leaves that field empty too; the row keeps its seven semicolons.
  f.record.addSubscriptionEvent(at(2), "keepalive", 2, {}, std::nullopt);
  f.record.addSubscriptionEvent(at(3), "datachange", 2, QStringLiteral("UncertainLastUsableValue"),
                                std::nullopt);
  f.record.addSubscriptionEvent(at(4), "transferrefused", 4294967295u,
                                QStringLiteral("BadServiceUnsupported"), std::nullopt);
  f.record.flush();
  EXPECT_EQ(readAll(f.file("TervaloOPCClient_Ticks.csv")),
            kHeader +
                "2026-03-04T05:06:07.089;datachange;1;;;Good;17;\r\n"
                "2026-03-04T05:06:07.090;read;1;3;;Good;;\r\n"
                "2026-03-04T05:06:07.091;keepalive;2;;;;;\r\n"
                "2026-03-04T05:06:07.092;datachange;2;;;UncertainLastUsableValue;;\r\n"
                "2026-03-04T05:06:07.093;transferrefused;4294967295;;;BadServiceUnsupported;;\r\n");
}

TEST(TickRecord, NothingBeforeStartAndStartOnlyOnce) {
  Fixture f;
  // This row comes before the start and is dropped, not kept for later: the file further down
  // begins with read 2.
  f.record.addRead(at(), 1, 1, QStringLiteral("Good"));
  f.record.flush();
  EXPECT_FALSE(QFile::exists(f.file("TervaloOPCClient_Ticks.csv")));
  f.record.start();
  f.record.addRead(at(), 2, 1, QStringLiteral("Good"));
  f.record.start();  // the box ticked once more: same file, no second header
  f.record.addWrite(at(), 1, QStringLiteral("Good"));
  f.record.flush();
  EXPECT_EQ(readAll(f.file("TervaloOPCClient_Ticks.csv")),
            kHeader +
                "2026-03-04T05:06:07.089;read;2;1;;Good;;\r\n"
                "2026-03-04T05:06:07.089;write;1;;;Good;;\r\n");
}

TEST(TickRecord, PreviousRunsFileBecomesPrev) {
  Fixture f;
  // Both names are taken beforehand. The older file must give way to the last run's, and the new
  // file must hold the header alone.
  writeAll(f.file("TervaloOPCClient_Ticks.csv"), "last run\r\n");
  writeAll(f.file("TervaloOPCClient_Ticks.prev.csv"), "run before\r\n");
  f.record.start();
  f.record.flush();
  EXPECT_EQ(readAll(f.file("TervaloOPCClient_Ticks.prev.csv")), "last run\r\n");
  EXPECT_EQ(readAll(f.file("TervaloOPCClient_Ticks.csv")), kHeader);
}

TEST(TickRecord, RowsReachTheFileWithinASecondWithoutAFlush) {
  int argc = 1;
  char name[] = "tick_record_test";
  char* argv[] = {name, nullptr};
  // The delayed write needs an event loop, and that needs an application object. It keeps a
  // reference to argc, so argc and argv have to outlive it.
  QCoreApplication app(argc, argv);
  Fixture f;
  f.record.start();
  f.record.addRead(at(), 1, 3, QStringLiteral("Good"));
  // The header is written by the start itself, but the row is still held back at this point.
  EXPECT_EQ(readAll(f.file("TervaloOPCClient_Ticks.csv")), kHeader);
  QElapsedTimer waited;
  waited.start();
  // The limit of 5000 ms only ends the loop if the row never comes. The promised second is checked
  // after it.
  while (readAll(f.file("TervaloOPCClient_Ticks.csv")) == kHeader && waited.elapsed() < 5000) {
    QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
  }
  EXPECT_LT(waited.elapsed(), 1000);
  EXPECT_EQ(readAll(f.file("TervaloOPCClient_Ticks.csv")),
            kHeader + "2026-03-04T05:06:07.089;read;1;3;;Good;;\r\n");
}

TEST(TickRecord, AFailureIsReportedOnceAndKeepsThePreviousFile) {
  Fixture f;
  // The folder is not empty, so it can be neither removed nor overwritten by the rename.
  writeAll(f.file("TervaloOPCClient_Ticks.csv"), "last run\r\n");
  // The previous run's name is taken by a folder that cannot be replaced.
  ASSERT_TRUE(QDir(f.dir.path()).mkpath("TervaloOPCClient_Ticks.prev.csv/inside"));
  f.record.start();
  for (std::uint32_t i = 1; i <= 3; ++i) f.record.addRead(at(), i, 1, QStringLiteral("Good"));
  f.record.flush();
  // The start and three rows give one report in all. The size is asserted first because the next
  // line reads element 0.
  ASSERT_EQ(f.reports.size(), 1);
  EXPECT_TRUE(f.reports[0].startsWith("TickRecord - Fehler #: Umbenennen von "))
      << f.reports[0].toStdString();
  EXPECT_EQ(readAll(f.file("TervaloOPCClient_Ticks.csv")), "last run\r\n");
}

TEST(TickRecord, StatusNameOfAFailure) {
  using opcua::com::ComError;
  // The name comes from the code and not from the message. A code without an OPC UA name is shown
  // in hex, and an exception of another type gives the fixed word "Fehler".
  EXPECT_EQ(statusNameOf(ComError(0x80340000, "Lesen fehlgeschlagen")), "BadNodeIdUnknown");
  EXPECT_EQ(statusNameOf(ComError(0x800A0000, "Zeit abgelaufen")), "BadTimeout");
  EXPECT_EQ(statusNameOf(ComError(opcua::com::REGDB_E_CLASSNOTREG, "Klasse")), "0x80040154");
  EXPECT_EQ(statusNameOf(std::runtime_error("Kein Client-Objekt")), "Fehler");
}
