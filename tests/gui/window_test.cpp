// The main window as created: controls, configuration, message list, error boxes.
#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <stdexcept>

#include "UnitMain.h"
#include "gui_main.h"
#include "memo.h"
#include "message_box_catcher.h"
#include "spin_edit.h"

namespace {

// The file is closed, and thereby flushed, when f goes out of scope. That has to happen before the
// caller builds its window, which reads the file while it is constructed.
void writeIni(const QTemporaryDir& dir, const QByteArray& content) {
  QFile f(dir.filePath("TervaloOPCClient.INI"));
  QVERIFY(f.open(QIODevice::WriteOnly));
  f.write(content);
}

// The URL made of the built-in host, port and endpoint, expected when there is no INI file or no
// [COMM] section in it.
const QString kDefaultUrl =
    "opc.tcp://192.168.100.20:4980/Tervalo_Vornex_OPC_Suite_Server_Configuration1";

}  // namespace

// The tests build their own TFrmMain on a fresh temporary directory, so no INI file or log entry
// passes from one to the next. The constructor already shows the window, which is why no test
// calls show(). No server is started here, so the timers stay off.
class WindowTest : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  void controls_data();
  void controls();
  void focusOrder();
  void startWithoutIni();
  void iniFile_data();
  void iniFile();
  void statusBarAndPaneAfterStart();
  void frameDisabledButItsFieldsUsable();
  void resizeKeepsControlsAndDocksStatusBar();
  void linesAreThirteenPixelsApart();
  void meldungKeepsAThousand();
  void meldungEmptyText();
  void unguardedFailureReachesApplicationBox();
  void closingByTitleBarWritesNoLogFiles();
};

// Positions are relative to the window's client area, except for a child of GroupBox1, which is
// given relative to the frame. Texts are as set in the control, so a button's text includes its
// ampersand.
void WindowTest::controls_data() {
  QTest::addColumn<QString>("name");
  QTest::addColumn<QRect>("geometry");
  QTest::addColumn<QString>("text");
  QTest::newRow("LabHost") << "LabHost" << QRect(11, 12, 25, 13) << "Host:";
  QTest::newRow("InpHost") << "InpHost" << QRect(10, 28, 158, 21) << "192.168.100.20";
  QTest::newRow("LabPort") << "LabPort" << QRect(174, 9, 22, 13) << "Port:";
  QTest::newRow("InpPort") << "InpPort" << QRect(174, 28, 47, 21) << "4980";
  QTest::newRow("Lab_Url") << "Lab_Url" << QRect(11, 55, 25, 13) << "URL:";
  QTest::newRow("Edt_Url") << "Edt_Url" << QRect(11, 72, 996, 21) << kDefaultUrl;
  QTest::newRow("Label3") << "Label3" << QRect(8, 101, 56, 13) << "Meldungen:";
  // The list has no single text to compare, so the empty string stands here even though the list
  // has an entry after a start without an INI file.
  QTest::newRow("LBlog") << "LBlog" << QRect(8, 120, 999, 127) << "";
  QTest::newRow("Label1") << "Label1" << QRect(8, 253, 60, 13) << "Empfangen :";
  QTest::newRow("Memo1") << "Memo1" << QRect(8, 272, 999, 273)
                         << "Create für UA-Client-Objekte (Read & Write ...)";
  QTest::newRow("Button1") << "Button1" << QRect(25, 551, 75, 25) << "Leeren";
  QTest::newRow("GroupBox1") << "GroupBox1" << QRect(8, 600, 211, 92) << "TimerRead";
  // Relative to GroupBox1: in the window the label lies at (8 + 23, 600 + 24) = (31, 624).
  QTest::newRow("Label2") << "Label2" << QRect(23, 24, 69, 13) << "Timer-Intervall:";
  // Lies inside the frame's area but is not its child, so this is a window position.
  QTest::newRow("TimerRead_SpinEdit1")
      << "TimerRead_SpinEdit1" << QRect(106, 621, 62, 22) << "1000";
  QTest::newRow("Cbx_TimerRead") << "Cbx_TimerRead" << QRect(32, 660, 97, 17) << "TimerRead aktiv";
  QTest::newRow("Cbx_TimerWrite") << "Cbx_TimerWrite" << QRect(232, 660, 97, 17)
                                  << "TimerWrite aktiv";
  QTest::newRow("Btn_Beenden") << "Btn_Beenden" << QRect(895, 667, 75, 25) << "B&eenden";
  QTest::newRow("StatusBar1") << "StatusBar1" << QRect(0, 713, 1015, 19) << "Test-Version";
}

void WindowTest::controls() {
  QFETCH(QString, name);
  QFETCH(QRect, geometry);
  QFETCH(QString, text);
  QTemporaryDir dir;
  TFrmMain w(dir.path());
  QVERIFY(QTest::qWaitForWindowExposed(&w));
  auto* widget = w.findChild<QWidget*>(name);
  QVERIFY2(widget != nullptr, qPrintable(name));
  // mapTo takes the widget's own origin through all its parents up to the window, so a control
  // nested in the central widget still compares with window coordinates.
  const QRect inClient(widget->parentWidget() == w.GroupBox1
                           ? widget->geometry()
                           : QRect(widget->mapTo(&w, QPoint(0, 0)), widget->size()));
  QCOMPARE(inClient, geometry);
  // A control of none of these classes, such as LBlog, leaves the text empty, and that matches its
  // row.
  QString actual;
  if (auto* l = qobject_cast<QLabel*>(widget)) actual = l->text();
  if (auto* e = qobject_cast<QLineEdit*>(widget)) actual = e->text();
  if (auto* b = qobject_cast<QAbstractButton*>(widget)) actual = b->text();
  if (auto* g = qobject_cast<QGroupBox*>(widget)) actual = g->title();
  if (auto* m = qobject_cast<TMemo*>(widget)) actual = m->text();
  if (auto* s = qobject_cast<TSpinEdit*>(widget)) actual = s->text();
  if (auto* s = qobject_cast<QStatusBar*>(widget)) actual = s->currentMessage();
  QCOMPARE(actual, text);
  // Every text fits its control: nothing is cut off.
  if (auto* l = qobject_cast<QLabel*>(widget)) {
    // One pixel of excess is let through: a label 25 wide may ask for 26.
    QVERIFY2(l->sizeHint().width() <= l->width() + 1,
             qPrintable(QString("%1 needs %2").arg(name).arg(l->sizeHint().width())));
  }
  if (qobject_cast<QCheckBox*>(widget)) {
    QVERIFY2(widget->sizeHint().width() <= widget->width(),
             qPrintable(QString("%1 needs %2").arg(name).arg(widget->sizeHint().width())));
  }
  if (auto* b = qobject_cast<QPushButton*>(widget)) {
    // The ampersand marks the shortcut letter and is not drawn, so "B&eenden" is measured as
    // "Beenden". With 12 pixels kept for the border, a button 75 wide has room for 63 pixels of
    // text.
    const int textWidth = b->fontMetrics().horizontalAdvance(QString(text).remove('&'));
    QVERIFY2(textWidth + 12 <= b->width(),
             qPrintable(QString("%1 needs %2").arg(name).arg(textWidth)));
  }
  // Thirteen pixels is the line height of the list and the pane, so a taller font would not fit
  // their lines.
  QVERIFY(widget->fontMetrics().height() <= 13);
}

// Walks through the window with the Tab key and compares the widget reached with the expected
// list. The window has to be active first, since an inactive one gives no widget the keyboard
// focus.
void WindowTest::focusOrder() {
  QTemporaryDir dir;
  TFrmMain w(dir.path());
  w.activateWindow();
  QVERIFY(QTest::qWaitForWindowActive(&w));
  // InpHost stands at both ends, so the tenth Tab also checks that the order closes into a ring.
  // Memo1 and the read-only fields take part, so Tab in Memo1 must move on instead of entering a
  // tab character.
  const QList<QWidget*> order = {w.InpHost,       w.InpPort,        w.Memo1,
                                 w.Button1,       w.Btn_Beenden,    w.Edt_Url,
                                 w.Cbx_TimerRead, w.Cbx_TimerWrite, w.TimerRead_SpinEdit1,
                                 w.LBlog,         w.InpHost};
  w.InpHost->setFocus();
  QTRY_COMPARE(QApplication::focusWidget(), w.InpHost);
  for (int i = 1; i < order.size(); ++i) {
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    // Names are compared instead of pointers, so a failure tells which control had the focus.
    QCOMPARE(QApplication::focusWidget()->objectName(), order[i]->objectName());
  }
  // These must not take the focus by click or by Tab.
  for (QWidget* w2 :
       std::initializer_list<QWidget*>{w.LabHost, w.GroupBox1, w.Label2, w.StatusBar1}) {
    QCOMPARE(w2->focusPolicy(), Qt::NoFocus);
  }
}

// With an empty directory the built-in values apply throughout, and the start must not create an
// INI file either.
void WindowTest::startWithoutIni() {
  QTemporaryDir dir;
  TFrmMain w(dir.path());
  QCOMPARE(w.InpHost->text(), QString("192.168.100.20"));
  QCOMPARE(w.InpPort->text(), QString("4980"));
  QCOMPARE(w.Server_Endpunkt, QString("Tervalo_Vornex_OPC_Suite_Server_Configuration1"));
  QCOMPARE(w.Url_String, kDefaultUrl);
  QCOMPARE(w.Edt_Url->text(), kDefaultUrl);
  QCOMPARE(w.NodeId_ExpandedText1,
           QString("nsu=Local Items;s=Local Items.QMR_Test1.QMR_Testwert1_I4"));
  QCOMPARE(w.NodeId_ExpandedText4,
           QString("nsu=Local Items;s=Local Items.QMR_Test1.QMR_Testwert4_R4"));
  // Without a NodeId= key, the node written is the first of the nodes read.
  QCOMPARE(w.NodeId_ExpandedText1w, w.NodeId_ExpandedText1);
  QCOMPARE(w.zaehler_timer, 0u);
  QCOMPARE(w.zaehler_timer2, 0u);
  // The timers have their interval from the start but do not run until their boxes are ticked.
  QVERIFY(!w.TimerRead->isActive());
  QVERIFY(!w.TimerWrite->isActive());
  QCOMPARE(w.TimerRead->interval(), 1000);
  QCOMPARE(w.TimerWrite->interval(), 1000);
  QVERIFY(!QFile::exists(dir.filePath("TervaloOPCClient.INI")));
}

// The rows fix how the INI file is read: which spellings are accepted, what is trimmed or cut, and
// when a built-in value steps in. The URL is expected to follow from the three values in all rows.
void WindowTest::iniFile_data() {
  QTest::addColumn<QByteArray>("ini");
  QTest::addColumn<QString>("host");
  QTest::addColumn<QString>("port");
  QTest::addColumn<QString>("url");
  const QString ep = "Tervalo_Vornex_OPC_Suite_Server_Configuration1";
  QTest::newRow("all keys") << QByteArray("[COMM]\nHost=127.0.0.1\nPort=4841\nServer_Endpunkt=X\n")
                            << "127.0.0.1"
                            << "4841"
                            << "opc.tcp://127.0.0.1:4841/X";
  QTest::newRow("letter case of names")
      << QByteArray("[comm]\nhOsT=127.0.0.2\nPORT=1\nserver_endpunkt=Y\n") << "127.0.0.2"
      << "1"
      << "opc.tcp://127.0.0.2:1/Y";
  // Blanks around a value go, those inside it stay: " A B  " becomes "A B".
  QTest::newRow("blanks around values")
      << QByteArray("[COMM]\nHost =  127.0.0.1  \nPort= 4980 \nServer_Endpunkt= A B  \n")
      << "127.0.0.1"
      << "4980"
      << "opc.tcp://127.0.0.1:4980/A B";
  // A key that is present but empty counts as given: the port is empty and the URL has nothing
  // after the colon. The built-in 4980 is for a missing key, as in the next row.
  QTest::newRow("empty port") << QByteArray("[COMM]\nHost=127.0.0.1\nPort=\n") << "127.0.0.1"
                              << ""
                              << "opc.tcp://127.0.0.1:/" + ep;
  // A value is cut to 2047 characters, and the URL is built from the cut host.
  QTest::newRow("3000-character host")
      << QByteArray("[COMM]\nHost=" + QByteArray(3000, 'h') + "\n") << QString(2047, 'h') << "4980"
      << "opc.tcp://" + QString(2047, 'h') + ":4980/" + ep;
  // Host= in another section does not count, so the built-in address stays.
  QTest::newRow("missing section") << QByteArray("[OTHER]\nHost=127.0.0.1\n") << "192.168.100.20"
                                   << "4980" << kDefaultUrl;
  // The first of two equal keys wins.
  QTest::newRow("key given twice")
      << QByteArray("[COMM]\nHost=127.0.0.1\nHost=127.0.0.9\nPort=1\nPort=2\n") << "127.0.0.1"
      << "1"
      << "opc.tcp://127.0.0.1:1/" + ep;
}

void WindowTest::iniFile() {
  QFETCH(QByteArray, ini);
  QFETCH(QString, host);
  QFETCH(QString, port);
  QFETCH(QString, url);
  QTemporaryDir dir;
  // The file must exist before the next line, because the constructor reads it.
  writeIni(dir, ini);
  TFrmMain w(dir.path());
  QCOMPARE(w.InpHost->text(), host);
  QCOMPARE(w.InpPort->text(), port);
  QCOMPARE(w.Url_String, url);
  QCOMPARE(w.Edt_Url->text(), url);
}

void WindowTest::statusBarAndPaneAfterStart() {
  QTemporaryDir dir;
  // Stands before the window, so that boxes from the constructor are caught too; the last check
  // relies on it.
  MessageBoxCatcher boxes;
  TFrmMain w(dir.path());
  QVERIFY(w.isVisible());
  QCOMPARE(w.StatusBar1->currentMessage(), QString("Test-Version"));
  QCOMPARE(w.c_marke, QString("Step10"));
  QCOMPARE(w.Memo1->text(), QString("Create für UA-Client-Objekte (Read & Write ...)"));
  QVERIFY(w.OPC_Client1 != nullptr);
  QVERIFY(w.OPC_Client2 != nullptr);
  QVERIFY(w.ReadArguments1 && w.ReadArguments2 && w.ReadArguments3 && w.ReadArguments4);
  // The read arguments are filled during the start, so they must already carry the same URL and
  // node as the window's own fields.
  QCOMPARE(QString::fromStdU16String(w.ReadArguments4->endpointDescriptor().urlString()),
           w.Url_String);
  QCOMPARE(QString::fromStdU16String(w.ReadArguments3->nodeDescriptor().nodeId().expandedText()),
           w.NodeId_ExpandedText3);
  // The one entry says that there is no INI file and what is used instead.
  QCOMPARE(w.LBlog->count(), 1);
  // section with index 1 returns everything after the first " - ", which leaves out the timestamp.
  QCOMPARE(w.LBlog->item(0)->text().section(" - ", 1),
           "INI-Datei " + dir.filePath("TervaloOPCClient.INI") +
               " fehlt; es gelten die eingebauten Werte Host=192.168.100.20, Port=4980, "
               "Server_Endpunkt=Tervalo_Vornex_OPC_Suite_Server_Configuration1");
  QVERIFY(w.Errortext.isEmpty());
  QVERIFY(boxes.texts.isEmpty());
}

// Qt disables the children of a disabled widget, as seen with Label2. The spin field and the boxes
// can be enabled only because they are not children of the frame but lie above it.
void WindowTest::frameDisabledButItsFieldsUsable() {
  QTemporaryDir dir;
  TFrmMain w(dir.path());
  QVERIFY(!w.GroupBox1->isEnabled());
  QVERIFY(!w.Label2->isEnabled());
  QVERIFY(w.TimerRead_SpinEdit1->isEnabled());
  QVERIFY(w.Cbx_TimerRead->isEnabled());
  QVERIFY(w.Cbx_TimerWrite->isEnabled());
  QVERIFY(!w.Cbx_TimerRead->isChecked());
  QVERIFY(!w.Cbx_TimerWrite->isChecked());
  // The field and the box lie over the frame and take the clicks there.
  const QPoint boxCentre = w.Cbx_TimerRead->geometry().center();
  // If the frame were stacked above the box, childAt would return the frame and clicks would not
  // reach the box.
  QCOMPARE(w.centralWidget()->childAt(boxCentre), static_cast<QWidget*>(w.Cbx_TimerRead));
  QVERIFY(w.InpHost->isReadOnly() && w.InpPort->isReadOnly() && w.Edt_Url->isReadOnly());
}

// The controls have fixed places and do not grow with the window; the status bar alone follows its
// lower edge and width: 900 - 19 = 881.
void WindowTest::resizeKeepsControlsAndDocksStatusBar() {
  QTemporaryDir dir;
  TFrmMain w(dir.path());
  QVERIFY(QTest::qWaitForWindowExposed(&w));
  const QRect memo = w.Memo1->geometry();
  const QRect exit = w.Btn_Beenden->geometry();
  w.resize(1300, 900);
  // The new layout may come with a later event, so the check waits; the two comparisons after it
  // then see the finished state.
  QTRY_COMPARE(w.StatusBar1->geometry(), QRect(0, 881, 1300, 19));
  QCOMPARE(w.Memo1->geometry(), memo);
  QCOMPARE(w.Btn_Beenden->geometry(), exit);
  QVERIFY(w.StatusBar1->isSizeGripEnabled());
}

void WindowTest::linesAreThirteenPixelsApart() {
  QTemporaryDir dir;
  TFrmMain w(dir.path());
  QVERIFY(QTest::qWaitForWindowExposed(&w));
  w.Meldung(w.LBlog, "eins");
  QCOMPARE(w.LBlog->visualItemRect(w.LBlog->item(0)).height(), 13);
  QCOMPARE(w.Memo1->lineHeight(), 13);
  // The glyphs fit the line (checked for every control above), and the pane shows 20 lines.
  QVERIFY(w.Memo1->fontMetrics().height() <= w.Memo1->lineHeight());
  // Twenty lines of 13 pixels take 260 of the 273 pixels of Memo1's height.
  QCOMPARE(w.Memo1->visibleLines(), 20);
}

// The start without an INI file has already left one entry, so 1001 messages make 1002. The two
// oldest, that entry and "Nachricht 1", are dropped, and "Nachricht 2" comes first.
void WindowTest::meldungKeepsAThousand() {
  QTemporaryDir dir;
  TFrmMain w(dir.path());
  for (int i = 1; i <= 1001; ++i) w.Meldung(w.LBlog, QString("Nachricht %1").arg(i));
  QCOMPARE(w.LBlog->count(), 1000);
  QVERIFY(w.LBlog->item(0)->text().endsWith(" - Nachricht 2"));
  QVERIFY(w.LBlog->item(999)->text().endsWith(" - Nachricht 1001"));
  // The newest entry is current and selected, at index 999 of the full list.
  QCOMPARE(w.LBlog->currentRow(), 999);
  QVERIFY(w.LBlog->item(999)->isSelected());
  // The entry starts with the timestamp text: today's date in the user's short format, which the
  // German locale's settings give with a four-digit year.
  const QString today = QDate::currentDate().toString("dd.MM.yyyy");
  QVERIFY2(w.LBlog->item(999)->text().startsWith(today), qPrintable(w.LBlog->item(999)->text()));
}

// An empty message still makes an entry, consisting of the timestamp and the separator.
void WindowTest::meldungEmptyText() {
  QTemporaryDir dir;
  TFrmMain w(dir.path());
  const int before = w.LBlog->count();
  w.Meldung(w.LBlog, QString());
  QCOMPARE(w.LBlog->count(), before + 1);
  // The count from before the call is the index of the new entry.
  const QString entry = w.LBlog->item(before)->text();
  QVERIFY2(entry.endsWith(" - "), qPrintable(entry));
  // chopped(3) takes off " - ", and the rest must parse as a whole. A date with time passes, and
  // so does a date alone.
  QVERIFY(QDateTime::fromString(entry.chopped(3), "dd.MM.yyyy HH:mm:ss").isValid() ||
          QDate::fromString(entry.chopped(3), "dd.MM.yyyy").isValid());
}

// An exception thrown in a click handler must end in a message box and leave the program running.
// The first handler throws inside runUnguarded, the second straight out of the slot, so both ways
// are covered.
void WindowTest::unguardedFailureReachesApplicationBox() {
  QTemporaryDir dir;
  TFrmMain w(dir.path());
  QVERIFY(QTest::qWaitForWindowExposed(&w));
  MessageBoxCatcher boxes;
  // Connected the way the window connects its handlers that have no guard of their own.
  QObject::connect(w.Button1, &QPushButton::clicked,
                   [] { runUnguarded([] { throw std::runtime_error("Speicher voll"); }); });
  QTest::mouseClick(w.Button1, Qt::LeftButton);
  // The box adds the full stop that the exception's text lacks: "Speicher voll" is shown as
  // "Speicher voll."
  QTRY_COMPARE(boxes.texts.size(), 1);
  QCOMPARE(boxes.texts.first(), QString("Speicher voll."));
  QCOMPARE(boxes.titles.first(), QString("TervaloOPCClient"));
  // A message that already ends in a full stop keeps just that one; the program goes on.
  QObject::disconnect(w.Button1, &QPushButton::clicked, nullptr, nullptr);
  QObject::connect(w.Button1, &QPushButton::clicked, [] { throw std::runtime_error("Ende."); });
  QTest::mouseClick(w.Button1, Qt::LeftButton);
  QTRY_COMPARE(boxes.texts.size(), 2);
  QCOMPARE(boxes.texts.last(), QString("Ende."));
  QVERIFY(w.isVisible());
}

// Closes the window directly instead of through Btn_Beenden, and expects the directory to be as
// empty as before.
void WindowTest::closingByTitleBarWritesNoLogFiles() {
  QTemporaryDir dir;
  {
    TFrmMain w(dir.path());
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    w.close();
  }
  QCOMPARE(QDir(dir.path()).entryList(QDir::Files), QStringList());
}

TERVALO_GUI_TEST_MAIN(WindowTest)
#include "window_test.moc"
