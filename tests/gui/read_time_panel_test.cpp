// The read-time panel and the tick record on the real window: where the panel lies, its figures
// over a known sequence and over real reads of the node-opcua test server, its reset, how often
// it repaints, and the record's rows beside the pane's lines.
#include <QApplication>
#include <QCheckBox>
#include <QContextMenuEvent>
#include <QElapsedTimer>
#include <QHelpEvent>
#include <QListWidget>
#include <QMenu>
#include <QPushButton>
#include <QRegularExpression>
#include <QStatusBar>
#include <QTest>
#include <QTimer>
#include <QToolTip>
#include <algorithm>
#include <stdexcept>

#include "UnitMain.h"
#include "gui_main.h"
#include "memo.h"
#include "read_time_chart.h"
#include "read_time_panel.h"
#include "server_window.h"
#include "spin_edit.h"
#include "test_files.h"
#include "tick_record.h"

namespace {

void click(QWidget* w) { QTest::mouseClick(w, Qt::LeftButton, {}, w->rect().center()); }

// Counts the paint events a widget receives.
class PaintCounter : public QObject {
 public:
  explicit PaintCounter(QWidget* w) { w->installEventFilter(this); }
  int paints = 0;

 protected:
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::Paint) ++paints;
    return false;
  }
};

// What a successful read leaves in the window, with the duration dt in ms.
void readDone(TFrmMain& w, std::uint32_t dt) {
  auto data = std::make_shared<opcua::com::UAAttributeData>();
  w.AttributeData1 = data;
  w.delta_t = dt;
  w.delta_us = std::uint64_t{dt} * 1000;
  ++w.zaehler_timer;
  w.noteReadTick(nullptr);
}

template <class T>
T nearestRank(std::vector<T> v, unsigned percent) {
  std::sort(v.begin(), v.end());
  return v[std::max<std::size_t>(1, (percent * v.size() + 99) / 100) - 1];
}

}  // namespace

class ReadTimePanelTest : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  void liesInTheFreeAreaAndOverlapsNothing();
  void figuresOfAKnownSequenceAndReset();
  void everyFigureSaysWhatItCounts();
  void repaintsAreCoalesced();
  void realReadsAndTheirRecord();
  void aServerThatShowsWritesLate_data();
  void aServerThatShowsWritesLate();
};

void ReadTimePanelTest::liesInTheFreeAreaAndOverlapsNothing() {
  QTemporaryDir dir;
  writeLoopbackIni(dir.path(), 1);
  TFrmMain w(dir.path());
  QCOMPARE(w.size(), QSize(1015, 732));
  const QRect panel = w.ReadTimePanel1->geometry();
  QVERIFY(w.ReadTimePanel1->isVisible());
  QVERIFY(panel.left() > w.Cbx_TimerWrite->geometry().right());
  QVERIFY(panel.right() < w.Btn_Beenden->geometry().left());
  QVERIFY(panel.top() > w.Memo1->geometry().bottom());
  QVERIFY(w.ReadTimePanel1->mapTo(&w, panel.bottomLeft() - panel.topLeft()).y() <
          w.StatusBar1->geometry().top());
  for (QObject* child : w.ReadTimePanel1->parentWidget()->children()) {
    auto* other = qobject_cast<QWidget*>(child);
    if (other == nullptr || other == w.ReadTimePanel1) continue;
    QVERIFY2(!other->geometry().intersects(panel), qPrintable(other->objectName()));
  }
  // The longest figures line a long run can give still fits the panel's width at its font.
  ReadTimeStatistics big;
  for (int i = 0; i < 3; ++i) big.addRead(19'999'000);
  for (int i = 0; i < 99999; ++i) big.addFailedRead(), big.addFailedWrite();
  const QString line =
      read_time_chart::figuresText(big).replace("Lesungen: 3", "Lesungen: 9999999");
  QVERIFY2(w.ReadTimePanel1->fontMetrics().horizontalAdvance(line) <= panel.width(),
           qPrintable(line));
  // And the count of second attempts, top right, leaves room for the legend beside the title.
  const QFontMetrics metrics = w.ReadTimePanel1->fontMetrics();
  int legend = metrics.horizontalAdvance("Lesedauer:") + 12;
  for (const char* item : {"DT", "Lesefehler", "Schreibfehler"}) {
    legend += metrics.ascent() - 2 + 3 + metrics.horizontalAdvance(item) + 10;
  }
  QVERIFY(legend + metrics.horizontalAdvance("Wiederholt: 99999999") <= panel.width());
  QCOMPARE(w.ReadTimePanel1->font().pixelSize(), w.Memo1->font().pixelSize());
}

void ReadTimePanelTest::figuresOfAKnownSequenceAndReset() {
  QTemporaryDir dir;
  writeLoopbackIni(dir.path(), 1);
  TFrmMain w(dir.path());
  ReadTimePanel& panel = *w.ReadTimePanel1;
  QCOMPARE(read_time_chart::figuresText(panel.statistics()),
           QString("Lesungen: 0   Lesefehler: 0   Schreibfehler: 0"));
  QCOMPARE(read_time_chart::retriedText(panel.statistics()), QString("Wiederholt: 0"));
  // 1 to 100 ms in a shuffled order, one read of 7 s, one failed read, two failed writes.
  for (std::uint32_t i = 0; i < 100; ++i) readDone(w, (i * 37) % 100 + 1);
  readDone(w, 7000);
  const std::runtime_error failure("Lesen fehlgeschlagen");
  w.noteReadTick(&failure);
  w.noteWriteTick(&failure);
  w.noteWriteTick(&failure);
  const ReadTimeStatistics& s = panel.statistics();
  QCOMPARE(s.reads(), 101u);
  QCOMPARE((s.percentile(50) + 500) / 1000, 51u);
  QCOMPARE((s.percentile(99) + 500) / 1000, 100u);
  // Below 10 ms to the hundredth, whole ms from there.
  QCOMPARE(read_time_chart::figuresText(s),
           QString("Lesungen: 101   Min: 1.00  Median: 51  P99: 100  Max: 7000 ms   "
                   "Lesefehler: 1   Schreibfehler: 2"));
  QCOMPARE(panel.recentTicks().size(), 104u);
  QCOMPARE(panel.recentTicks().at(103).kind, RecentTicks::Kind::FailedWrite);

  // The "Nachlauf" line: none before a write, a dash while no clock stopped, then the figures.
  const WriteLag& lag = panel.writeLag();
  QCOMPARE(read_time_chart::writeLagText(lag), QString());
  const auto ms = [](int n) {
    return WriteLag::Clock::time_point{} + std::chrono::milliseconds(n);
  };
  panel.addAcknowledgedWrite("1", ms(10));
  QCOMPARE(read_time_chart::writeLagText(lag), QString("Nachlauf: -   veraltet: 0"));
  panel.addReadValue(ms(20), ms(22), "0");
  QCOMPARE(read_time_chart::writeLagText(lag), QString("Nachlauf: -   veraltet: 1"));
  // Stopped clocks 35, 1020, 1015 and 15 (a value skipped ahead), 30; four stale reads.
  panel.addReadValue(ms(30), ms(33), "0");
  panel.addReadValue(ms(40), ms(45), "1");
  panel.addAcknowledgedWrite("2", ms(1010));
  panel.addAcknowledgedWrite("3", ms(2010));
  panel.addReadValue(ms(2020), ms(2030), "2");
  panel.addAcknowledgedWrite("4", ms(3010));
  panel.addReadValue(ms(3020), ms(3025), "4");
  panel.addAcknowledgedWrite("5", ms(4010));
  panel.addReadValue(ms(4020), ms(4021), "99");
  panel.addReadValue(ms(4030), ms(4040), "5");
  QCOMPARE(read_time_chart::writeLagText(lag),
           QString("Nachlauf: Median 35  Max 1020 ms   veraltet: 4"));

  // "Leeren" clears the pane only.
  click(w.Button1);
  QCOMPARE(s.reads(), 101u);

  // The context menu's one entry resets the figures and the chart.
  bool offered = false;
  QTimer::singleShot(200, [&] {
    auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
    if (menu == nullptr) return;
    const QList<QAction*> actions = menu->actions();
    offered = actions.size() == 1 && actions[0]->text() == "Statistik zurücksetzen";
    if (offered) actions[0]->trigger();
    menu->close();
  });
  // What a right click delivers.
  QContextMenuEvent rightClick(QContextMenuEvent::Mouse, panel.rect().center(),
                               panel.mapToGlobal(panel.rect().center()));
  QApplication::sendEvent(&panel, &rightClick);
  QTRY_VERIFY(offered);
  QCOMPARE(s.reads(), 0u);
  QCOMPARE(s.failedReads(), 0u);
  QCOMPARE(s.failedWrites(), 0u);
  QCOMPARE(panel.recentTicks().size(), 0u);
  QCOMPARE(read_time_chart::writeLagText(lag), QString());
  readDone(w, 3);
  QCOMPARE(s.percentile(50), 3000u);
  QCOMPARE(s.minimum(), 3000u);
  QVERIFY(
      read_time_chart::figuresText(s).contains("Min: 3.00  Median: 3.00  P99: 3.00  Max: 3.00 ms"));
}

// A tooltip over each figure of the three lines names it and says what it counts; between the
// lines, none.
void ReadTimePanelTest::everyFigureSaysWhatItCounts() {
  QTemporaryDir dir;
  writeLoopbackIni(dir.path(), 1);
  TFrmMain w(dir.path());
  ReadTimePanel& panel = *w.ReadTimePanel1;
  QVERIFY(QTest::qWaitForWindowExposed(&w));
  readDone(w, 3);
  const std::runtime_error failure("Lesen fehlgeschlagen");
  w.noteReadTick(&failure);
  const auto ms = [](int n) {
    return WriteLag::Clock::time_point{} + std::chrono::milliseconds(n);
  };
  panel.addAcknowledgedWrite("1", ms(10));
  panel.addReadValue(ms(20), ms(30), "1");
  const QFontMetrics metrics = panel.fontMetrics();
  const int line = metrics.height();
  struct Line {
    QString text;
    int y;
    QStringList labels;
  };
  const Line lines[] = {
      {read_time_chart::figuresText(panel.statistics()),
       panel.height() - line / 2,
       {"Lesungen:", "Min:", "Median:", "P99:", "Max:", "Lesefehler:", "Schreibfehler:"}},
      {read_time_chart::writeLagText(panel.writeLag()),
       panel.height() - line - line / 2,
       {"Nachlauf:", "veraltet:"}}};
  QStringList seen;
  for (const Line& l : lines) {
    for (const QString& label : l.labels) {
      const auto at = l.text.indexOf(label);
      QVERIFY2(at >= 0, qPrintable(l.text + " lacks " + label));
      // Over the label and over its figure, just before the next label.
      const int x = metrics.horizontalAdvance(l.text.left(at)) + 1;
      const QString tip = panel.toolTipAt({x, l.y});
      QVERIFY2(tip.startsWith(label + " ") && tip.size() > label.size() + 20,
               qPrintable(label + " -> " + tip));
      QVERIFY(!seen.contains(tip));
      seen << tip;
      const int end = metrics.horizontalAdvance(l.text.left(at + label.size() + 1)) + 1;
      QCOMPARE(panel.toolTipAt({end, l.y}), tip);
    }
  }
  const QString retried = panel.toolTipAt({panel.width() - 3, line / 2});
  QVERIFY2(retried.startsWith("Wiederholt: "), qPrintable(retried));
  QCOMPARE(panel.toolTipAt({panel.width() / 2, panel.height() / 2}), QString());
  QCOMPARE(panel.toolTipAt({panel.width() - 3, panel.height() - line / 2}), QString());
  // What a hovering mouse delivers shows it.
  const QString median = lines[0].text.left(lines[0].text.indexOf("Median:"));
  const QPoint at(metrics.horizontalAdvance(median) + 2, lines[0].y);
  QHelpEvent hover(QEvent::ToolTip, at, panel.mapToGlobal(at));
  QApplication::sendEvent(&panel, &hover);
  QTRY_VERIFY(QToolTip::isVisible());
  QVERIFY2(QToolTip::text().startsWith("Median: "), qPrintable(QToolTip::text()));
}

void ReadTimePanelTest::repaintsAreCoalesced() {
  QTemporaryDir dir;
  writeLoopbackIni(dir.path(), 1);
  TFrmMain w(dir.path());
  QVERIFY(QTest::qWaitForWindowExposed(&w));
  QTest::qWait(100);
  PaintCounter counter(w.ReadTimePanel1);
  QElapsedTimer clock;
  clock.start();
  int ticks = 0;
  while (clock.elapsed() < 2000) {
    readDone(w, static_cast<std::uint32_t>(ticks++ % 20));
    QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
  }
  QTest::qWait(2 * ReadTimePanel::kRepaintIntervalMs);
  const qint64 seconds = (clock.elapsed() + 999) / 1000;
  QVERIFY2(counter.paints >= 1, "the panel never repainted");
  QVERIFY2(counter.paints <= seconds * (1000 / ReadTimePanel::kRepaintIntervalMs) + 1,
           qPrintable(QString("%1 paints for %2 ticks").arg(counter.paints).arg(ticks)));
  QVERIFY(ticks > 100);
}

void ReadTimePanelTest::realReadsAndTheirRecord() {
  testsupport::TestServer server(testsupport::TestServerOptions{.localItemsOnly = true});
  server.start();
  ServerWindow sw(server.port());
  TFrmMain& w = *sw.window;
  const QString csv = sw.filePath("TervaloOPCClient_Ticks.csv");
  QVERIFY(!QFile::exists(csv));
  w.TimerRead_SpinEdit1->setValue(30);
  click(w.Cbx_TimerWrite);
  QVERIFY(QFile::exists(csv));
  click(w.Cbx_TimerRead);
  QTRY_VERIFY_WITH_TIMEOUT(w.zaehler_timer >= 20 && w.zaehler_timer2 >= 2, 20000);
  w.TimerRead->stop();
  w.TimerWrite->stop();
  QCOMPARE(w.LBlog->count(), 0);

  // The record's rows are those of the pane's lines, DT in whole ms as the pane shows it.
  QStringList expectedRows;
  const QRegularExpression counterLine(R"(^Timer-Zähler: (\d+)   DT: (\d+)$)");
  for (const QString& line : paneLines(w)) {
    if (const auto m = counterLine.match(line); m.hasMatch()) {
      expectedRows << "read;" + m.captured(1) + ";" + m.captured(2) + ";Good";
    } else if (line.startsWith("WriteValue: ")) {
      expectedRows << "write;" + line.mid(12).section(' ', 0, 0) + ";;Good;";
    }
  }

  // One row per tick, in the order of the pane's lines, under the header.
  w.tickRecord->flush();
  const QList<QByteArray> lines = readFile(csv).split('\n');
  QCOMPARE(
      lines.first(),
      QByteArray("\xEF\xBB\xBFZeit;Art;Z\xC3\xA4hler;DT_ms;DT_us;Status;Nachlauf_ms;Wiederholt\r"));
  QCOMPARE(lines.last(), QByteArray());
  QStringList rows;
  std::vector<std::uint64_t> dtUs;
  std::vector<std::uint32_t> lagRows;
  int staleRows = 0;
  const QRegularExpression time(R"(^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}$)");
  for (qsizetype i = 1; i + 1 < lines.size(); ++i) {
    QVERIFY2(lines[i].endsWith('\r'), lines[i].constData());
    const QString row = QString::fromUtf8(lines[i].chopped(1));
    QVERIFY2(time.match(row.section(';', 0, 0)).hasMatch(), qPrintable(row));
    rows << row.section(';', 1, 3) + ";" + row.section(';', 5, 5) +
                (row.section(';', 1, 1) == "write" ? ";" + row.section(';', 6, 6) : "");
    // A read's µs beside its ms: the same two calls, timed on another clock.
    if (row.section(';', 1, 1) == "read") {
      bool number = false;
      dtUs.push_back(row.section(';', 4, 4).toULongLong(&number));
      QVERIFY2(number, qPrintable(row));
    }
    // No call of a clean run needed a second attempt.
    QCOMPARE(row.count(';'), 7);
    QCOMPARE(row.section(';', 7, 7), QString());
    // A read's "Nachlauf": the ms to the first read of a write, or that it was stale.
    if (const QString lag = row.section(';', 6, 6); row.section(';', 1, 1) == "read") {
      if (lag == "veraltet")
        ++staleRows;
      else if (!lag.isEmpty())
        lagRows.push_back(lag.toUInt());
    }
  }
  QCOMPARE(rows, expectedRows);
  // The panel's figures are those of the record's µs: minimum and maximum exactly, the
  // percentiles within the statistics' resolution (under 1 %).
  const ReadTimeStatistics& s = w.ReadTimePanel1->statistics();
  QCOMPARE(s.reads(), static_cast<std::uint64_t>(dtUs.size()));
  QCOMPARE(s.minimum(), *std::min_element(dtUs.begin(), dtUs.end()));
  QCOMPARE(s.maximum(), *std::max_element(dtUs.begin(), dtUs.end()));
  for (const unsigned p : {50u, 99u}) {
    const std::uint64_t exact = nearestRank(dtUs, p);
    const std::uint64_t got = s.percentile(p);
    QVERIFY2((got > exact ? got - exact : exact - got) <= exact / 128 + 1,
             qPrintable(QString("percentile %1: %2 for %3").arg(p).arg(got).arg(exact)));
  }
  const WriteLag& lag = w.ReadTimePanel1->writeLag();
  QCOMPARE(lag.acknowledgedWrites(), std::uint64_t{w.zaehler_timer2});
  QVERIFY(!lagRows.empty());
  QCOMPARE(lag.lags().reads(), static_cast<std::uint64_t>(lagRows.size()));
  QCOMPARE(lag.lags().maximum() / 1000, *std::max_element(lagRows.begin(), lagRows.end()));
  QVERIFY(static_cast<std::uint64_t>(staleRows) <= lag.staleReads());
  QVERIFY(read_time_chart::writeLagText(lag).startsWith("Nachlauf: Median "));

  // Failed reads: counted, marked, recorded with the failure's status and no DT.
  server.stop();
  const int before = w.LBlog->count();
  w.TimerRead->start();
  QTRY_VERIFY_WITH_TIMEOUT(w.LBlog->count() >= before + 2, 20000);
  w.TimerRead->stop();
  QCOMPARE(s.failedReads(), static_cast<std::uint64_t>(w.LBlog->count()));
  QCOMPARE(w.ReadTimePanel1->recentTicks().at(w.ReadTimePanel1->recentTicks().size() - 1).kind,
           RecentTicks::Kind::FailedRead);
  w.tickRecord->flush();
  const QList<QByteArray> after = readFile(csv).trimmed().split('\n');
  const QString last = QString::fromUtf8(after.last()).trimmed();
  QVERIFY2(last.section(';', 1, 1) == "read" && last.section(';', 3, 4) == ";" &&
               last.section(';', 5).startsWith("Bad"),
           qPrintable(last));
}

void ReadTimePanelTest::aServerThatShowsWritesLate_data() {
  QTest::addColumn<int>("lateMs");
  QTest::newRow("shows writes at once") << 0;
  QTest::newRow("shows writes 400 ms late") << 400;
}

// Against a server that shows writes at once no read after an acknowledged write is stale and a
// write shows within about a read tick; one that shows them late leaves reads stale and a
// "Nachlauf" of at least its delay, less the time the acknowledgement took to arrive, and not
// much more than its delay plus a read tick. Either way the panel's line holds the figures of
// the tick record's column.
void ReadTimePanelTest::aServerThatShowsWritesLate() {
  QFETCH(int, lateMs);
  constexpr int kReadMs = 30;
  // Room for the two calls of a read and a busy machine; the median gets less of it.
  constexpr int kMedianSlackMs = 200;
  constexpr int kMaximumSlackMs = 1000;
  testsupport::TestServerOptions options{.localItemsOnly = true};
  if (lateMs > 0) options.extraArgs = {"--late-writes", std::to_string(lateMs)};
  testsupport::TestServer server(options);
  server.start();
  ServerWindow sw(server.port());
  TFrmMain& w = *sw.window;
  w.TimerRead_SpinEdit1->setValue(kReadMs);
  click(w.Cbx_TimerWrite);
  click(w.Cbx_TimerRead);
  const WriteLag& lag = w.ReadTimePanel1->writeLag();
  QTRY_VERIFY_WITH_TIMEOUT(lag.lags().reads() >= 3, 30000);
  w.TimerRead->stop();
  w.TimerWrite->stop();
  QCOMPARE(w.LBlog->count(), 0);
  const QString text = read_time_chart::writeLagText(lag);
  if (lateMs == 0) {
    QCOMPARE(lag.staleReads(), std::uint64_t{0});
  } else {
    QVERIFY(lag.staleReads() >= 3);
    QVERIFY2(lag.lags().minimum() / 1000 >= static_cast<std::uint64_t>(lateMs) - 100,
             qPrintable(text));
  }
  QVERIFY2(lag.lags().percentile(50) / 1000 <=
               static_cast<std::uint64_t>(lateMs + kReadMs + kMedianSlackMs),
           qPrintable(text));
  QVERIFY2(
      lag.lags().maximum() / 1000 <= static_cast<std::uint64_t>(lateMs + kReadMs + kMaximumSlackMs),
      qPrintable(text));

  // One write a second and reads every 30 ms: each stopped clock is one read's row.
  w.tickRecord->flush();
  std::vector<std::uint32_t> lagRows;
  std::uint64_t staleRows = 0;
  for (const QByteArray& line : readFile(sw.filePath("TervaloOPCClient_Ticks.csv")).split('\n')) {
    const QString row = QString::fromUtf8(line).trimmed();
    if (row.section(';', 1, 1) != "read") continue;
    const QString rowLag = row.section(';', 6, 6);
    if (rowLag == "veraltet")
      ++staleRows;
    else if (!rowLag.isEmpty())
      lagRows.push_back(rowLag.toUInt());
  }
  QCOMPARE(lagRows.size(), static_cast<std::size_t>(lag.lags().reads()));
  QVERIFY(staleRows <= lag.staleReads());
  // The record's whole ms are the statistics' µs cut to the ms; the median within the
  // statistics' resolution.
  QCOMPARE(lag.lags().maximum() / 1000, *std::max_element(lagRows.begin(), lagRows.end()));
  const double median = static_cast<double>(lag.lags().percentile(50)) / 1000;
  QVERIFY2(std::abs(median - nearestRank(lagRows, 50)) <= 1 + median / 128, qPrintable(text));
  QVERIFY2(text.startsWith("Nachlauf: Median ") &&
               text.endsWith(QString(" ms   veraltet: %1").arg(lag.staleReads())),
           qPrintable(text));
}

TERVALO_GUI_TEST_MAIN(ReadTimePanelTest)
#include "read_time_panel_test.moc"
