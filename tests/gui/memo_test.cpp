// The received-data pane: appending, following the end, selecting and copying whole lines, and
// the lines it keeps in memory within their bound.
#include <QApplication>
#include <QClipboard>
#include <QFontMetricsF>
#include <QScrollBar>
#include <QTest>
#include <cmath>

#include "gui_main.h"
#include "line_widths.h"
#include "memo.h"
#include "memory_lines.h"

class MemoTest : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  void storesLogicalLinesAsGiven();
  void followsTheEndUnlessScrolledAway();
  void selectAndCopyWholeLines();
  void memoryKeepsTheNewestLinesWithinItsBound();
  void lineWidthsNeverFallShortOfTheDrawnLine();
  void theHorizontalBarReachesTheWidestLine();
};

void MemoTest::storesLogicalLinesAsGiven() {
  TMemo memo;
  QString longLine(5000, u'x');
  memo.appendLine(u"erste");
  memo.appendLine(QString());
  memo.appendLine(longLine);
  memo.appendLine(u"mit\nZeilenende");
  QCOMPARE(memo.lineCount(), 4);
  QCOMPARE(memo.line(0).toString(), QString("erste"));
  QCOMPARE(memo.line(1).toString(), QString());
  QCOMPARE(memo.line(2).toString(), longLine);
  QCOMPARE(memo.line(3).toString(), QString("mit\nZeilenende"));
  // Many lines across storage blocks stay intact.
  for (int i = 0; i < 200000; ++i) memo.appendLine(QString("Zeile %1").arg(i));
  QCOMPARE(memo.line(4 + 123456).toString(), QString("Zeile 123456"));
  QCOMPARE(memo.line(memo.lineCount() - 1).toString(), QString("Zeile 199999"));
  memo.clear();
  QCOMPARE(memo.lineCount(), 0);
  QCOMPARE(memo.text(), QString());
}

void MemoTest::followsTheEndUnlessScrolledAway() {
  TMemo memo;
  memo.resize(400, 200);
  memo.show();
  QVERIFY(QTest::qWaitForWindowExposed(&memo));
  QScrollBar* bar = memo.verticalScrollBar();
  for (int i = 0; i < 100; ++i) memo.appendLine(QString::number(i));
  QVERIFY(bar->maximum() > 0);
  QCOMPARE(bar->value(), bar->maximum());
  bar->setValue(10);
  memo.appendLine(u"neu");
  QCOMPARE(bar->value(), 10);
  bar->setValue(bar->maximum());
  memo.appendLine(u"neuer");
  QCOMPARE(bar->value(), bar->maximum());
}

void MemoTest::selectAndCopyWholeLines() {
  TMemo memo;
  memo.resize(400, 200);
  memo.show();
  QVERIFY(QTest::qWaitForWindowExposed(&memo));
  for (const char* line : {"a", "b", "c", "d"}) memo.appendLine(QString::fromLatin1(line));
  memo.setFocus();
  QTest::keyClick(&memo, Qt::Key_A, Qt::ControlModifier);
  QTest::keyClick(&memo, Qt::Key_C, Qt::ControlModifier);
  QCOMPARE(QApplication::clipboard()->text(), QString("a\nb\nc\nd\n"));
  // Click the second line, Shift+Down twice: lines two to four.
  const int lineHeight = memo.fontMetrics().height();
  QTest::mouseClick(memo.viewport(), Qt::LeftButton, {}, QPoint(10, 3 + lineHeight + 2));
  QTest::keyClick(&memo, Qt::Key_Down, Qt::ShiftModifier);
  QTest::keyClick(&memo, Qt::Key_Down, Qt::ShiftModifier);
  QCOMPARE(memo.selectionFirst(), 1);
  QCOMPARE(memo.selectionLast(), 3);
  memo.copy();
  QCOMPARE(QApplication::clipboard()->text(), QString("b\nc\nd\n"));
}

void MemoTest::memoryKeepsTheNewestLinesWithinItsBound() {
  // Lines the pane keeps in memory when no spool takes them: four blocks' worth at most here.
  constexpr std::size_t kBound = std::size_t{4} << 20;
  MemoryLines lines(kBound);
  qsizetype dropped = 0;
  constexpr qsizetype kLines = 400'000;
  for (qsizetype i = 0; i < kLines; ++i) {
    const qsizetype before = lines.size();
    const qsizetype gone = lines.append(QString("Zeile %1").arg(i));
    QCOMPARE(lines.size(), before + 1 - gone);
    dropped += gone;
  }
  QVERIFY(dropped > 0);
  QCOMPARE(lines.size() + dropped, kLines);
  // The newest stay, in order, and they fit the bound: ten UTF-16 characters and a record each.
  QVERIFY(static_cast<std::size_t>(lines.size()) * (10 * 2 + 12) <= kBound);
  for (qsizetype i = 0; i < lines.size(); i += 1009) {
    QCOMPARE(lines.at(i).toString(), QString("Zeile %1").arg(dropped + i));
  }
  QCOMPARE(lines.at(lines.size() - 1).toString(), QString("Zeile %1").arg(kLines - 1));
  // One line larger than the bound is kept all the same, as the only one.
  const QString huge(static_cast<qsizetype>(kBound), u'x');
  lines.append(huge);
  QCOMPARE(lines.size(), 1);
  QCOMPARE(lines.at(0).size(), huge.size());
  lines.clear();
  QVERIFY(lines.empty());
}

void MemoTest::lineWidthsNeverFallShortOfTheDrawnLine() {
  QFont font = QApplication::font();
  font.setPixelSize(13);
  LineWidths widths(font);
  const QFontMetricsF metrics(font);
  // Lines as the pane shows them, kerning pairs and ligatures, the characters the sum leaves to
  // shaping (combining marks, controls, beyond U+0800), and one of each after a tabled one.
  const QString lines[] = {
      QString(),
      QStringLiteral("Abo Nr. 17 - Value1 : 42   SourceTimestamp1: 18.12.2026 06:30:01   "
                     "StatusCode1: Good"),
      QStringLiteral("Value1 : -1,25E+38   ServerTimestamp1: 18.12.2026 06:30:01"),
      QStringLiteral("AVAVAVAV Tiffany fflush WAVE Yo To"),
      QStringLiteral("Grüße, Ñandú, Ελληνικά, Кириллица"),
      QStringLiteral("e\u0301 combined, a\u0308 too"),
      QStringLiteral("tab\there, zero\u200Bwidth"),
      QStringLiteral("漢字 and ✓ and 😀"),
  };
  for (const QString& line : lines) {
    const qreal drawn = metrics.horizontalAdvance(line);
    const int estimated = widths.of(line);
    QVERIFY2(estimated >= std::ceil(drawn) - 1e-9, qPrintable(line));
    // Kerning takes back a pixel or so per pair; the pane's own lines come within three.
    QVERIFY2(estimated <= drawn * 1.06 + 2, qPrintable(line));
  }
  // The table learns each character once and answers the same again.
  QCOMPARE(widths.of(lines[1]), widths.of(lines[1]));
}

void MemoTest::theHorizontalBarReachesTheWidestLine() {
  TMemo memo;
  memo.resize(300, 200);
  memo.show();
  QVERIFY(QTest::qWaitForWindowExposed(&memo));
  const QString wide = QStringLiteral("Wert ").repeated(40);
  memo.appendLine(u"kurz");
  QCOMPARE(memo.horizontalScrollBar()->maximum(), 0);
  memo.appendLine(wide);
  memo.appendLine(u"kurz");
  const int drawn = int(std::ceil(QFontMetricsF(memo.font()).horizontalAdvance(wide)));
  const QScrollBar* bar = memo.horizontalScrollBar();
  QVERIFY2(bar->maximum() + bar->pageStep() >= drawn, qPrintable(QString::number(bar->maximum())));
  // A larger font widens what the bar must reach.
  QFont larger = memo.font();
  larger.setPixelSize(larger.pixelSize() > 0 ? larger.pixelSize() * 2 : 26);
  memo.setFont(larger);
  const int drawnLarger = int(std::ceil(QFontMetricsF(larger).horizontalAdvance(wide)));
  QVERIFY(drawnLarger > drawn);
  QVERIFY2(bar->maximum() + bar->pageStep() >= drawnLarger,
           qPrintable(QString::number(bar->maximum())));
}

TERVALO_GUI_TEST_MAIN(MemoTest)
#include "memo_test.moc"
