// The window on a German desktop (de_DE.UTF-8, Europe/Berlin): Qt's own texts in German, the
// dates in the user's own format in the message list, the pane and both log files, component
// timestamps that no daylight-saving change moves, and the text of a held-off endpoint.
#include <QCheckBox>
#include <QContextMenuEvent>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPushButton>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QTimeZone>

#include "UnitMain.h"
#include "gui_main.h"
#include "memo.h"
#include "message_box_catcher.h"
#include "server_window.h"
#include "silent_server.h"
#include "spin_edit.h"
#include "test_files.h"

namespace {

// The texts of the context menu that a right click on edit opens.
QStringList contextMenuTexts(QLineEdit* edit) {
  QContextMenuEvent event(QContextMenuEvent::Mouse, QPoint(5, 5), edit->mapToGlobal(QPoint(5, 5)));
  QApplication::sendEvent(edit, &event);
  auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
  if (menu == nullptr) return {QStringLiteral("<no menu>")};
  QStringList texts;
  for (const QAction* action : menu->actions()) {
    if (!action->isSeparator()) texts << action->text();
  }
  menu->close();
  return texts;
}

// An OLE automation date for the given local fields, as the component delivers timestamps.
double oleDate(QDate date, QTime time) {
  return double(date.toJulianDay() - QDate(1899, 12, 30).toJulianDay()) +
         time.msecsSinceStartOfDay() / 86'400'000.0;
}

}  // namespace

class GermanDesktopTest : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  void qtTextsAreGerman();
  void datesInTheUsersFormatEverywhere();
  void componentTimestampsAcrossDaylightSavingChanges_data();
  void componentTimestampsAcrossDaylightSavingChanges();
  void heldOffTickSaysNoNewAttemptUntilWhen();
};

void GermanDesktopTest::qtTextsAreGerman() {
  QTemporaryDir dir;
  TFrmMain w(dir.path());
  QVERIFY(QTest::qWaitForWindowExposed(&w));
  // The edit fields are read-only: their menu copies and selects.
  for (QLineEdit* edit : {w.InpHost, w.InpPort, w.Edt_Url}) {
    QCOMPARE(contextMenuTexts(edit), QStringList({"&Kopieren\tStrg+C", "Alles auswählen\tStrg+A"}));
  }
  // An editable field of the same kind offers the rest as well, in German too, and names the
  // keys the German way.
  QLineEdit editable(&w);
  editable.setText("x");
  editable.show();
  QStringList names;
  for (const QString& text : contextMenuTexts(&editable)) {
    names << text.section('\t', 0, 0);
    const QString keys = text.section('\t', 1);
    QVERIFY2(keys.isEmpty() || keys.startsWith("Strg+"), qPrintable(text));
  }
  QCOMPARE(names, QStringList({"&Rückgängig", "Wieder&herstellen", "&Ausschneiden", "&Kopieren",
                               "Einf&ügen", "Löschen", "Alles auswählen"}));
}

void GermanDesktopTest::datesInTheUsersFormatEverywhere() {
  QTemporaryDir dir;
  TFrmMain w(dir.path());
  QVERIFY(QTest::qWaitForWindowExposed(&w));
  w.Memo1->clear();
  const double ole = oleDate(QDate(2026, 12, 16), QTime(9, 14, 5));
  w.AttributeData1 = std::make_shared<opcua::com::UAAttributeData>();
  w.AttributeData1->value = opcua::com::Variant::fromDate(ole);
  w.AttributeData1->serverTimestamp = ole;
  w.AttributeData1->sourceTimestamp = oleDate(QDate(2026, 12, 16), QTime(0, 0));
  w.Value1 = opcua::com::Variant(7);
  w.appendReadResult();
  const QStringList expected = {"Value1 : 16.12.2026 09:14:05",
                                "ServerTimestamp1: 16.12.2026 09:14:05",
                                "SourceTimestamp1: 16.12.2026"};
  QCOMPARE(w.Memo1->text().split('\n').mid(1, 3), expected);
  w.Meldung(w.LBlog, "Probe");
  // The user's settings give a four-digit year; Qt's own German pattern would give two.
  const QString today = QDate::currentDate().toString("dd.MM.yyyy");
  QVERIFY2(w.LBlog->item(0)->text().startsWith(today + ' '), qPrintable(w.LBlog->item(0)->text()));

  QTest::mouseClick(w.Btn_Beenden, Qt::LeftButton);
  const QString pane = QString::fromUtf8(readFile(dir.filePath("TervaloOPCClient.log")));
  for (const QString& line : expected) QVERIFY2(pane.contains(line + "\r\n"), qPrintable(pane));
  const QByteArray errors = readFile(dir.filePath("TervaloOPCClient_Error.log"));
  QVERIFY2(
      errors.startsWith("\xEF\xBB\xBF" + today.toUtf8() + ' ') && errors.endsWith(" - Probe\r\n"),
      errors.constData());
}

void GermanDesktopTest::componentTimestampsAcrossDaylightSavingChanges_data() {
  QTest::addColumn<QDate>("date");
  QTest::addColumn<QTime>("time");
  QTest::addColumn<QString>("shown");
  const QDate spring(2024, 3, 31);
  const QDate autumn(2024, 10, 27);
  // In Europe/Berlin the clocks jump from 02:00 to 03:00 on 31 March 2024, and go back from
  // 03:00 to 02:00 on 27 October 2024.
  QTest::newRow("before the gap") << spring << QTime(1, 59, 59) << "31.03.2024 01:59:59";
  QTest::newRow("inside the gap") << spring << QTime(2, 30) << "31.03.2024 02:30:00";
  QTest::newRow("start of the gap") << spring << QTime(2, 0) << "31.03.2024 02:00:00";
  QTest::newRow("after the gap") << spring << QTime(3, 0) << "31.03.2024 03:00:00";
  QTest::newRow("midnight of the gap day") << spring << QTime(0, 0) << "31.03.2024";
  QTest::newRow("doubled hour") << autumn << QTime(2, 30) << "27.10.2024 02:30:00";
  QTest::newRow("end of the doubled hour") << autumn << QTime(2, 59, 59) << "27.10.2024 02:59:59";
  QTest::newRow("after the doubled hour") << autumn << QTime(3, 0) << "27.10.2024 03:00:00";
}

void GermanDesktopTest::componentTimestampsAcrossDaylightSavingChanges() {
  QFETCH(QDate, date);
  QFETCH(QTime, time);
  QFETCH(QString, shown);
  // The cases only mean something where the clocks change.
  QCOMPARE(QTimeZone::systemTimeZoneId(), QByteArray("Europe/Berlin"));
  QTemporaryDir dir;
  TFrmMain w(dir.path());
  w.Memo1->clear();
  const double ole = oleDate(date, time);
  w.AttributeData1 = std::make_shared<opcua::com::UAAttributeData>();
  w.AttributeData1->value = opcua::com::Variant::fromDate(ole);
  w.AttributeData1->serverTimestamp = ole;
  w.AttributeData1->sourceTimestamp = ole;
  w.Value1 = opcua::com::Variant::fromDate(ole);
  w.appendReadResult();
  const QStringList lines = w.Memo1->text().split('\n');
  QCOMPARE(lines.mid(1, 3), QStringList({"Value1 : " + shown, "ServerTimestamp1: " + shown,
                                         "SourceTimestamp1: " + shown}));
  QCOMPARE(lines[5], "Value1B: " + shown);
}

void GermanDesktopTest::heldOffTickSaysNoNewAttemptUntilWhen() {
  MessageBoxCatcher boxes;
  testsupport::SilentServer silent;
  ServerWindow sw(silent.port());
  TFrmMain& w = *sw.window;
  w.TimerRead_SpinEdit1->setValue(100);
  QTest::mouseClick(w.Cbx_TimerRead, Qt::LeftButton, {}, w.Cbx_TimerRead->rect().center());
  QTRY_VERIFY_WITH_TIMEOUT(w.LBlog->count() >= 4, 20000);
  w.TimerRead->stop();
  // The first tick waited for its timeout; the ones after it were held off and say so, with the
  // wall-clock time until which no new attempt is made, about the hold-off after the failure.
  const QString first = w.LBlog->item(0)->text();
  const QString failure = first.section(" - ", 1);
  QVERIFY2(failure.contains("Zeitüberschreitung") && !failure.contains("Versuch"),
           qPrintable(first));
  const QDateTime failedAt =
      QDateTime::fromString(first.section(" - ", 0, 0), "dd.MM.yyyy HH:mm:ss");
  QVERIFY2(failedAt.isValid(), qPrintable(first));
  const QRegularExpression held('^' + QRegularExpression::escape(failure) +
                                R"( \(kein neuer Versuch bis (\d\d:\d\d:\d\d)\)$)");
  for (int i = 1; i < w.LBlog->count(); ++i) {
    const auto m = held.match(w.LBlog->item(i)->text().section(" - ", 1));
    QVERIFY2(m.hasMatch(), qPrintable(w.LBlog->item(i)->text()));
    const int after = failedAt.time().secsTo(QTime::fromString(m.captured(1), "HH:mm:ss"));
    QVERIFY2(after >= 4 && after <= 7, qPrintable(QString::number(after)));
  }
  QCOMPARE(silent.acceptedCount(), 1);
  QCOMPARE(boxes.texts, QStringList());
}

TERVALO_GUI_TEST_MAIN(GermanDesktopTest)
#include "german_desktop_test.moc"
