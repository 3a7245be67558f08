#include "UnitMain.h"

#include <QCheckBox>
#include <QDateTime>
#include <QFile>
#include <QGroupBox>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QListWidget>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QStatusBar>
#include <QTimer>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <stdexcept>

#include "application.h"
#include "error_lines.h"
#include "ini_file.h"
#include "log_file.h"
#include "memo.h"
#include "node_settings.h"
#include "pane_spool.h"
#include "platform.h"
#include "program_files.h"
#include "program_settings.h"
#include "read_time_panel.h"
#include "security_settings.h"
#include "spin_edit.h"
#include "text_format.h"
#include "tick_record.h"
#include "trace_file.h"
#include "window_style.h"

namespace {

constexpr int kMaxNestedReports = 3;

std::u16string utf16(const QString& s) { return s.toStdU16String(); }

// Names the control (its name in code) and puts it at its pixel geometry.
template <typename T>
T* place(T* widget, const char* name, int left, int top, int width, int height) {
  widget->setObjectName(QString::fromLatin1(name));
  widget->setGeometry(left, top, width, height);
  return widget;
}

}  // namespace

TFrmMain::TFrmMain(QString programDir, bool trace)
    : programDir_(std::move(programDir)), traceAsked_(trace), nodeIdText_(kNodeIdText1) {
  tickRecord = std::make_unique<TickRecord>(programDir_,
                                            [this](const QString& line) { Meldung(LBlog, line); });
  createControls();
  spoolPane();
  FormCreate();
}

TFrmMain::~TFrmMain() { Memo1->discardSpool(); }

void TFrmMain::spoolPane() {
  const QString spool = programFilePath(programDir_, kPaneSpoolFileName);
  // A second program in the same folder keeps its pane in memory.
  if (PaneSpool::heldByAnother(spool)) return;
  if (QFile::exists(spool) && !keepCrashedPane(spool)) return;
  Memo1->spoolTo(spool, [this](const QString& line) { Meldung(LBlog, line); });
}

bool TFrmMain::keepCrashedPane(const QString& spool) {
  const QString stem =
      kCrashedPanePrefix + QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss"));
  QString kept = programFilePath(programDir_, stem + kCrashedPaneSuffix);
  // A name already taken (a crash kept in the same second) gets a number; none is replaced.
  for (int n = 2; QFile::exists(kept); ++n) {
    kept = programFilePath(programDir_, stem + QStringLiteral("-%1").arg(n) + kCrashedPaneSuffix);
  }
  const int renamed =
      std::rename(QFile::encodeName(spool).constData(), QFile::encodeName(kept).constData());
  const int error = errno;
  if (renamed == 0) {
    Meldung(LBlog,
            QStringLiteral("Die empfangenen Zeilen eines abgebrochenen Laufs stehen in ") + kept);
    return true;
  }
  // The spool is left as it is, with the crashed run's lines, and this run's pane stays in memory.
  Meldung(LBlog, QStringLiteral("Die empfangenen Zeilen eines abgebrochenen Laufs in %1 "
                                "ließen sich nicht nach %2 umbenennen: %3 (die Zeilen "
                                "dieses Laufs bleiben im Speicher)")
                     .arg(spool, kept, QString::fromLocal8Bit(std::strerror(error))));
  return false;
}

void TFrmMain::createControls() {
  setObjectName(QStringLiteral("FrmMain"));
  setWindowTitle(QStringLiteral("TervaloOPCTest"));
  applyWindowStyle(this);

  auto* client = new QWidget(this);
  setCentralWidget(client);

  // The texts of InpHost, InpPort and Edt_Url are the designer's placeholders, not defaults
  // (those are in program_settings.h): creation replaces them, and they stay only where it
  // fails before that.
  LabHost = place(new QLabel(QStringLiteral("Host:"), client), "LabHost", 11, 12, 25, 13);
  InpHost = place(new QLineEdit(QStringLiteral("192.168.0.1"), client), "InpHost", 10, 28, 158, 21);
  LabPort = place(new QLabel(QStringLiteral("Port:"), client), "LabPort", 174, 9, 22, 13);
  InpPort = place(new QLineEdit(QStringLiteral("5020"), client), "InpPort", 174, 28, 47, 21);
  Lab_Url = place(new QLabel(QStringLiteral("URL:"), client), "Lab_Url", 11, 55, 25, 13);
  Edt_Url = place(new QLineEdit(QStringLiteral("?"), client), "Edt_Url", 11, 72, 996, 21);
  Label3 = place(new QLabel(QStringLiteral("Meldungen:"), client), "Label3", 8, 101, 56, 13);
  LBlog = place(new QListWidget(client), "LBlog", 8, 120, 999, 127);
  Label1 = place(new QLabel(QStringLiteral("Empfangen :"), client), "Label1", 8, 253, 60, 13);
  Memo1 = place(new TMemo(client), "Memo1", 8, 272, 999, 273);
  Memo1->appendLine(u"Memo1");
  Button1 = place(new QPushButton(QStringLiteral("Leeren"), client), "Button1", 25, 551, 75, 25);
  GroupBox1 =
      place(new QGroupBox(QStringLiteral("TimerRead"), client), "GroupBox1", 8, 600, 211, 92);
  Label2 =
      place(new QLabel(QStringLiteral("Timer-Intervall:"), GroupBox1), "Label2", 23, 24, 69, 13);
  TimerRead_SpinEdit1 =
      place(new TSpinEdit(10, 2000, 10, client), "TimerRead_SpinEdit1", 106, 621, 62, 22);
  Cbx_TimerRead = place(new QCheckBox(QStringLiteral("TimerRead aktiv"), client), "Cbx_TimerRead",
                        32, 660, 97, 17);
  Cbx_TimerWrite = place(new QCheckBox(QStringLiteral("TimerWrite aktiv"), client),
                         "Cbx_TimerWrite", 232, 660, 97, 17);
  Btn_Beenden =
      place(new QPushButton(QStringLiteral("B&eenden"), client), "Btn_Beenden", 895, 667, 75, 25);
  // In the free area between the timer boxes and "B&eenden".
  ReadTimePanel1 = place(new ReadTimePanel(client), "ReadTimePanel1", 340, 551, 545, 141);

  for (QLineEdit* edit : {InpHost, InpPort, Edt_Url}) edit->setReadOnly(true);
  TimerRead_SpinEdit1->setValue(1000);
  applyMessageListStyle(LBlog);
  applyPaneStyle(Memo1);
  GroupBox1->setEnabled(false);
  // The spin field and the read check box lie over the frame but belong to the window, so they
  // stay usable while the frame is drawn disabled.
  TimerRead_SpinEdit1->raise();
  Cbx_TimerRead->raise();
  for (QWidget* w : std::initializer_list<QWidget*>{LabHost, LabPort, Lab_Url, Label3, Label1,
                                                    Label2, GroupBox1}) {
    w->setFocusPolicy(Qt::NoFocus);
  }
  QWidget* const focusOrder[] = {InpHost,       InpPort,        Memo1,
                                 Button1,       Btn_Beenden,    Edt_Url,
                                 Cbx_TimerRead, Cbx_TimerWrite, TimerRead_SpinEdit1,
                                 LBlog};
  for (std::size_t i = 0; i + 1 < std::size(focusOrder); ++i) {
    setTabOrder(focusOrder[i], focusOrder[i + 1]);
  }

  StatusBar1 = new QStatusBar(this);
  StatusBar1->setObjectName(QStringLiteral("StatusBar1"));
  StatusBar1->setFixedHeight(19);
  StatusBar1->setSizeGripEnabled(true);
  StatusBar1->setFocusPolicy(Qt::NoFocus);
  setStatusBar(StatusBar1);
  StatusBar1->showMessage(QStringLiteral("???"));

  TimerRead = new QTimer(this);
  TimerRead->setObjectName(QStringLiteral("TimerRead"));
  TimerWrite = new QTimer(this);
  TimerWrite->setObjectName(QStringLiteral("TimerWrite"));
  TimerWrite->setInterval(1000);

  connect(Cbx_TimerRead, &QCheckBox::clicked, this, &TFrmMain::Cbx_TimerReadClick);
  connect(Cbx_TimerWrite, &QCheckBox::clicked, this,
          [this] { runUnguarded([this] { Cbx_TimerWriteClick(); }); });
  connect(TimerRead, &QTimer::timeout, this, &TFrmMain::TimerReadTimer);
  connect(TimerWrite, &QTimer::timeout, this, &TFrmMain::TimerWriteTimer);
  connect(Button1, &QPushButton::clicked, this,
          [this] { runUnguarded([this] { Button1Click(); }); });
  connect(Btn_Beenden, &QPushButton::clicked, this, &TFrmMain::Btn_BeendenClick);

  // No minimum size of its own, as the form never had one: otherwise the main window's layout
  // would ask the platform for the status bar's grip as one, which the platform of a run
  // without a window cannot take and says so on standard error.
  layout()->setSizeConstraint(QLayout::SetNoConstraint);
  resize(1015, 732);
}

void TFrmMain::readConfiguration() {
  const IniFile ini(programFilePath(programDir_, kIniFileName));
  const QString section(kIniSection);
  InpHost->setText(ini.readString(section, QStringLiteral("Host"), kDefaultHost));
  InpPort->setText(ini.readString(section, QStringLiteral("Port"), kDefaultPort));
  Server_Endpunkt =
      ini.readString(section, QStringLiteral("Server_Endpunkt"), kDefaultServerEndpunkt);
  nodeIdText_ = readNodeIdText(ini);
  // For the client objects FormShow prepares: they take these when they first connect.
  opcua::com::sharedParameters().applicationName = kProgramName;
  opcua::com::sharedParameters().security = readSecurityOptions(ini, programDir_);
  // Set or cleared for every window, so that none inherits the trace of one before it. The
  // sink keeps the file as long as a client object that took it lives.
  opcua::com::sharedParameters().trace = opcua::transport::TraceSink();
  tracePath_.clear();
  if (traceAsked_ || traceRequested(ini)) {
    tracePath_ = programFilePath(programDir_, kTraceFileName);
    opcua::com::sharedParameters().trace = traceSinkOf(std::make_shared<TraceFile>(
        programDir_, [window = QPointer<TFrmMain>(this)](const QString& line) {
          if (window) window->Meldung(window->LBlog, line);
        }));
  }
}

void TFrmMain::setNodeIds() {
  NodeId_ExpandedText1 = nodeIdText_;
  NodeId_ExpandedText2 = kNodeIdText2;
  NodeId_ExpandedText3 = kNodeIdText3;
  NodeId_ExpandedText4 = kNodeIdText4;
  NodeId_ExpandedText1w = NodeId_ExpandedText1;
}

void TFrmMain::FormCreate() {
  zaehler_timer = 0;
  zaehler_timer2 = 0;
  try {
    readConfiguration();
  } catch (const std::exception& e) {
    StatusBar1->showMessage(error_lines::configurationRead(error_lines::messageOf(e)));
  }
  // Judged here, so that a mistyped node is named once with its key rather than only by every
  // tick; the ticks still use the text as given and fail with the component's message.
  if (const QString problem = nodeIdKeyProblem(nodeIdText_); !problem.isEmpty()) {
    Meldung(LBlog, problem);
  }
  c_marke = QStringLiteral("Step01");
  try {
    StatusBar1->showMessage(QStringLiteral("Test-Version"));
    Memo1->clear();
    TimerRead->setInterval(TimerRead_SpinEdit1->value());
    TimerRead_SpinEdit1->setReadOnly(false);
    Url_String = composeUrl(InpHost->text(), InpPort->text(), Server_Endpunkt);
    Edt_Url->setText(Url_String);
    c_marke = QStringLiteral("Step02");
    setNodeIds();
    if (const QScreen* screen = this->screen()) {
      const QRect area = screen->availableGeometry();
      move(area.center() - QPoint(width() / 2, height() / 2));
    }
    show();
  } catch (const std::exception& e) {
    showMessage(this, error_lines::formCreate(c_marke, error_lines::messageOf(e)));
  }
}

void TFrmMain::showEvent(QShowEvent* event) {
  QMainWindow::showEvent(event);
  if (shownOnce_) return;
  shownOnce_ = true;
  FormShow();
}

void TFrmMain::prepareReadArguments(std::shared_ptr<opcua::com::UAReadArguments>& target,
                                    const QString& nodeId) {
  target = opcua::com::CoUAReadArguments::Create();
  target->endpointDescriptor().setUrlString(utf16(Url_String));
  target->nodeDescriptor().nodeId().setExpandedText(utf16(nodeId));
}

void TFrmMain::FormShow() {
  try {
    c_marke = QStringLiteral("Step03");
    ReadArguments1 = opcua::com::CoUAReadArguments::Create();
    c_marke = QStringLiteral("Step03.1");
    ReadArguments1->endpointDescriptor().setUrlString(utf16(Url_String));
    c_marke = QStringLiteral("Step03.2");
    ReadArguments1->nodeDescriptor().nodeId().setExpandedText(utf16(NodeId_ExpandedText1));
    c_marke = QStringLiteral("Step04");
    prepareReadArguments(ReadArguments2, NodeId_ExpandedText2);
    c_marke = QStringLiteral("Step05");
    prepareReadArguments(ReadArguments3, NodeId_ExpandedText3);
    c_marke = QStringLiteral("Step06");
    prepareReadArguments(ReadArguments4, NodeId_ExpandedText4);
    c_marke = QStringLiteral("Step07");
    // Both 50 ms pauses are kept on purpose: they are part of the start's timing as the program
    // has always had it. Nothing waits for them.
    sleepMs(kShowPauseMs);
    appendPaneLine(QStringLiteral("Create für UA-Client-Objekte (Read & Write ...)"));
    c_marke = QStringLiteral("Step08");
    OPC_Client1 = std::make_unique<opcua::com::TEasyUAClient>();
    c_marke = QStringLiteral("Step09");
    OPC_Client2 = std::make_unique<opcua::com::TEasyUAClient>();
    c_marke = QStringLiteral("Step10");
    sleepMs(kShowPauseMs);
  } catch (const std::exception& e) {
    Errortext = error_lines::formShow(c_marke, error_lines::messageOf(e));
    Meldung(LBlog, Errortext);
    showMessage(this, Errortext);
  }
}

void TFrmMain::Cbx_TimerReadClick() {
  try {
    if (Cbx_TimerRead->isChecked()) tickRecord->start();
    if (Cbx_TimerRead->isChecked() && !TimerRead->isActive()) {
      TimerRead->setInterval(TimerRead_SpinEdit1->value());
    }
    if (Cbx_TimerRead->isChecked()) {
      TimerRead->start();
    } else {
      TimerRead->stop();
    }
  } catch (const std::exception& e) {
    showMessage(this, error_lines::readSwitch(error_lines::messageOf(e)));
  }
}

void TFrmMain::TimerReadTimer() {
  try {
    c_marke = QStringLiteral("Step11");
    ++zaehler_timer;
    c_marke = QStringLiteral("Step12");
    zeitstempel_1 = tickCount();
    if (!OPC_Client1) throw std::runtime_error("Kein Client-Objekt zum Lesen vorhanden");
    const std::u16string url = utf16(Url_String);
    const std::u16string node = utf16(NodeId_ExpandedText1);
    readStarted_ = WriteLag::Clock::now();
    AttributeData1 = OPC_Client1->Read(url, node);
    Value1 = OPC_Client1->ReadValue(url, node);
    readReturned_ = WriteLag::Clock::now();
    delta_us = static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::microseconds>(readReturned_ - readStarted_)
            .count());
    c_marke = QStringLiteral("Step13");
    zeitstempel_2 = tickCount();
    appendReadResult();
  } catch (const std::exception& e) {
    Meldung(LBlog, error_lines::timerRead(c_marke, error_lines::messageOf(e)));
    noteReadTick(&e);
    return;
  }
  noteReadTick(nullptr);
  showEndpointInUse(*OPC_Client1);
}

void TFrmMain::appendReadResult() {
  c_marke = QStringLiteral("Step14");
  const QLocale locale = QLocale::system();
  appendPaneLine(QStringLiteral("Read OPC-Item1: ") + NodeId_ExpandedText1);
  value1Text_ = valueText(AttributeData1->value, locale);
  appendPaneLine(QStringLiteral("Value1 : ") + value1Text_);
  appendPaneLine(QStringLiteral("ServerTimestamp1: ") +
                 timestampText(oleDateToDateTime(AttributeData1->serverTimestamp)));
  appendPaneLine(QStringLiteral("SourceTimestamp1: ") +
                 timestampText(oleDateToDateTime(AttributeData1->sourceTimestamp)));
  appendPaneLine(QStringLiteral("StatusCode1: ") +
                 QString::fromStdU16String(AttributeData1->statusCode.toString()));
  appendPaneLine(QStringLiteral("Value1B: ") + valueText(Value1, locale));
  c_marke = QStringLiteral("Step15");
  delta_t = zeitstempel_2 - zeitstempel_1;
  appendPaneLine(QStringLiteral("Timer-Zähler: ") + QString::number(zaehler_timer) +
                 QStringLiteral("   DT: ") + QString::number(delta_t));
}

void TFrmMain::Cbx_TimerWriteClick() {
  if (Cbx_TimerWrite->isChecked()) {
    tickRecord->start();
    TimerWrite->start();
  } else {
    TimerWrite->stop();
  }
}

void TFrmMain::TimerWriteTimer() {
  try {
    ++zaehler_timer2;
    appendPaneLine(QStringLiteral("WriteValue: ") + QString::number(zaehler_timer2) +
                   QStringLiteral("  #Item: ") + NodeId_ExpandedText1w);
    if (!OPC_Client2) throw std::runtime_error("Kein Client-Objekt zum Schreiben vorhanden");
    // As the node's data type; for the fixed Int32 node the VT_I4 of the counter's bits.
    const opcua::com::Variant written =
        OPC_Client2->WriteCounter(utf16(Url_String), utf16(NodeId_ExpandedText1w), zaehler_timer2);
    writeAcknowledged_ = WriteLag::Clock::now();
    writtenText_ = valueText(written, QLocale::system());
  } catch (const std::exception& e) {
    Meldung(LBlog, error_lines::timerWrite(error_lines::messageOf(e)));
    noteWriteTick(&e);
    return;
  }
  noteWriteTick(nullptr);
  showEndpointInUse(*OPC_Client2);
}

void TFrmMain::showEndpointInUse(const opcua::com::TEasyUAClient& client) {
  const std::u16string url = utf16(Url_String);
  QString text = QString::fromStdU16String(client.EndpointInUse(url));
  for (const std::u16string& warning : client.Warnings(url)) {
    text += u'\n' + QString::fromStdU16String(warning);
  }
  if (!text.isEmpty() && text != Edt_Url->toolTip()) Edt_Url->setToolTip(text);
}

std::string_view TFrmMain::noteCalls(const opcua::com::TEasyUAClient* client, bool write,
                                     opcua::client::CallCounts& seen) {
  if (client == nullptr) return {};
  const opcua::client::CallTally& tally = client->Tally();
  opcua::client::CallCounts since;
  since.retried = tally.counts.retried - seen.retried;
  for (std::size_t kind = 0; kind < since.refused.size(); ++kind) {
    since.refused[kind] = tally.counts.refused[kind] - seen.refused[kind];
  }
  seen = tally.counts;
  ReadTimePanel1->addCalls(write, since);
  return since.retried != 0 ? std::string_view(tally.lastRetryCause) : std::string_view();
}

void TFrmMain::noteReadTick(const std::exception* failure) {
  const auto now = std::chrono::system_clock::now();
  const std::string_view retried = noteCalls(OPC_Client1.get(), false, readCallsSeen_);
  if (failure != nullptr) {
    ReadTimePanel1->addFailedRead();
    tickRecord->addRead(now, zaehler_timer, std::nullopt, statusNameOf(*failure), std::nullopt,
                        false, retried);
    return;
  }
  ReadTimePanel1->addRead(delta_us);
  const WriteLag::ReadOutcome shown =
      ReadTimePanel1->addReadValue(readStarted_, readReturned_, value1Text_);
  tickRecord->addRead(now, zaehler_timer, delta_t, AttributeData1->statusCode.toString(),
                      shown.lagMs, shown.stale, retried, delta_us);
}

void TFrmMain::noteWriteTick(const std::exception* failure) {
  const auto now = std::chrono::system_clock::now();
  const std::string_view retried = noteCalls(OPC_Client2.get(), true, writeCallsSeen_);
  if (failure != nullptr) {
    ReadTimePanel1->addFailedWrite();
  } else {
    ReadTimePanel1->addAcknowledgedWrite(writtenText_, writeAcknowledged_);
  }
  tickRecord->addWrite(now, zaehler_timer2,
                       failure != nullptr ? statusNameOf(*failure) : QStringLiteral("Good"),
                       retried);
}

void TFrmMain::Button1Click() {
  Memo1->clear();
  processPendingEvents();
}

void TFrmMain::savePane() const { Memo1->saveAs(programFilePath(programDir_, kLogFileName)); }

void TFrmMain::saveMessageList() const {
  LogFileWriter writer(programFilePath(programDir_, kErrorLogFileName));
  for (const QString& entry : messages()) writer.writeLine(entry);
  writer.commit();
}

void TFrmMain::Btn_BeendenClick() { exitSavingLogs(); }

bool TFrmMain::exitSavingLogs() {
  bool saved = false;
  try {
    TimerRead->stop();
    TimerWrite->stop();
    savePane();
    processPendingEvents();
    saveMessageList();
    saved = true;
    processPendingEvents();
    // Each member is cleared before its client is released, so that nothing running while the
    // client disconnects can reach an object being destroyed.
    auto client1 = std::move(OPC_Client1);
    client1.reset();
    auto client2 = std::move(OPC_Client2);
    client2.reset();
    processPendingEvents();
    close();
  } catch (...) {
    // A failed exit ends silently: the window stays and works on.
  }
  return saved;
}

void TFrmMain::showIfHidden() {
  if (!isVisible()) show();
}

void TFrmMain::startTicks(int intervalMs, bool write) {
  TimerRead_SpinEdit1->setValue(intervalMs);
  Cbx_TimerRead->click();
  if (write) Cbx_TimerWrite->click();
}

bool TFrmMain::saveAndExit() {
  const bool saved = exitSavingLogs();
  tickRecord->flush();
  return saved;
}

int TFrmMain::messageCount() const { return LBlog->count(); }

QStringList TFrmMain::messages() const {
  QStringList entries;
  for (int i = 0; i < LBlog->count(); ++i) entries << LBlog->item(i)->text();
  return entries;
}

QString TFrmMain::tickRecordPath() const { return tickRecord->path(); }

bool TFrmMain::tickRecordWritten() const { return tickRecord->written(); }

void TFrmMain::appendPaneLine(const QString& line) { Memo1->appendLine(line); }

void TFrmMain::Meldung(QListWidget* list, const QString& text) { appendMessage(list, text, 0); }

void TFrmMain::appendMessage(QListWidget* list, const QString& text, int depth) {
  try {
    list->addItem(timestampText(QDateTime::currentDateTime()) + QStringLiteral(" - ") + text);
  } catch (...) {
    // The entry is lost without a trace; the list must still be kept short below.
  }
  try {
    list->setCurrentRow(list->count() - 1);
    if (list->count() > kMaxMessages) delete list->takeItem(0);
    list->scrollToBottom();
  } catch (const std::exception& e) {
    if (depth < kMaxNestedReports) {
      appendMessage(LBlog, error_lines::meldung(error_lines::messageOf(e)), depth + 1);
    }
  }
}
