/*
 * Runs the main window of an OPC UA test client that reads and writes node values on two timers.
 * The constructor builds the controls and calls FormCreate(), which reads the settings and shows
 * the window; the first show event then runs FormShow(), which makes the clients. Each tick works
 * with its own client, writes to the pane, notes its outcome in the panel and the tick record, and
 * then takes the subscription's events. A failed call in a tick becomes a message list entry, and
 * the timer runs on. Leaving stops the timers and the subscription, saves both lists and releases
 * the clients.
 */
#include "UnitMain.h"

#include <QCheckBox>
#include <QDateTime>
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
#include <chrono>
#include <stdexcept>

#include "application.h"
#include "crashed_spool.h"
#include "disk_watch.h"
#include "error_lines.h"
#include "ini_file.h"
#include "ini_report.h"
#include "log_file.h"
#include "memo.h"
#include "message_spool.h"
#include "node_settings.h"
#include "platform.h"
#include "program_files.h"
#include "program_settings.h"
#include "read_time_panel.h"
#include "security_settings.h"
#include "spin_edit.h"
#include "subscription_report.h"
#include "subscription_settings.h"
#include "subscription_watch.h"
#include "text_format.h"
#include "tick_record.h"
#include "trace_file.h"
#include "trace_settings.h"
#include "window_style.h"

namespace {

// Limits how often appendMessage() reports its own failure through itself: the first call has
// depth 0, so at most three reports follow, at depths 1, 2 and 3.
constexpr int kMaxNestedReports = 3;

std::u16string utf16(const QString& s) { return s.toStdU16String(); }

}  // namespace

TFrmMain::TFrmMain(QString programDir, bool trace, bool subscribe)
    : programDir_(std::move(programDir)),
      traceAsked_(trace),
      subscribeAsked_(subscribe),
      nodeIdText_(kNodeIdText1) {
  // The lambda looks up LBlog when it is called, so the record can be made before the list exists,
  // provided that it reports nothing until createControls() has run.
  tickRecord = std::make_unique<TickRecord>(programDir_,
                                            [this](const QString& line) { Meldung(LBlog, line); });
  // The order matters: spoolPane() reports into LBlog and spools Memo1, so both must exist, and
  // FormCreate() already writes messages, which should reach the spool.
  createControls();
  spoolPane();
  FormCreate();
}

TFrmMain::~TFrmMain() {
  // Before the clients go: Unsubscribe needs the reading one.
  subscriptionWatch.reset();
  // After a saved exit saveMessageList() has already discarded the message spool, so its discard()
  // must bear a second call.
  Memo1->discardSpool();
  if (messageSpool_) messageSpool_->discard();
}

// Sets up the message spool before the pane's, so that whatever is said about either start is
// itself spooled by appendMessage().
void TFrmMain::spoolPane() {
  const auto report = [this](const QString& line) { Meldung(LBlog, line); };
  const QString messages = programFilePath(programDir_, kMessageSpoolFileName);
  const SpoolStart messagesStart =
      takeOverSpool(messages, kCrashedPrefix, kCrashedMessagesSuffix,
                    {QStringLiteral("Die Meldungen"), QStringLiteral("die Meldungen")});
  if (messagesStart.usable) {
    messageSpool_ = std::make_unique<MessageSpool>(messages, kMaxMessages);
    // A spool that cannot be opened is dropped; a null messageSpool_ means that messages are kept
    // in the list alone, and each later use tests for it.
    if (!messageSpool_->open(report)) messageSpool_.reset();
  }
  if (!messagesStart.said.isEmpty()) Meldung(LBlog, messagesStart.said);
  const QString pane = programFilePath(programDir_, kPaneSpoolFileName);
  const SpoolStart paneStart =
      takeOverSpool(pane, kCrashedPrefix, kCrashedPaneSuffix,
                    {QStringLiteral("Die empfangenen Zeilen"), QStringLiteral("die Zeilen")});
  if (!paneStart.said.isEmpty()) Meldung(LBlog, paneStart.said);
  if (paneStart.usable) Memo1->spoolTo(pane, report);
  diskWatch_ = std::make_unique<DiskWatch>(programDir_, report);
  diskWatch_->start();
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
  LabHost = new QLabel(QStringLiteral("Host:"), client);
  InpHost = new QLineEdit(QStringLiteral("192.168.0.1"), client);
  LabPort = new QLabel(QStringLiteral("Port:"), client);
  InpPort = new QLineEdit(QStringLiteral("5020"), client);
  Lab_Url = new QLabel(QStringLiteral("URL:"), client);
  Edt_Url = new QLineEdit(QStringLiteral("?"), client);
  Label3 = new QLabel(QStringLiteral("Meldungen:"), client);
  LBlog = new QListWidget(client);
  Label1 = new QLabel(QStringLiteral("Empfangen :"), client);
  Memo1 = new TMemo(client);
  Button1 = new QPushButton(QStringLiteral("Leeren"), client);
  GroupBox1 = new QGroupBox(QStringLiteral("TimerRead"), client);
  Label2 = new QLabel(QStringLiteral("Timer-Intervall:"), GroupBox1);
  TimerRead_SpinEdit1 = new TSpinEdit(10, 2000, 10, client);
  Cbx_TimerRead = new QCheckBox(QStringLiteral("TimerRead aktiv"), client);
  Cbx_TimerWrite = new QCheckBox(QStringLiteral("TimerWrite aktiv"), client);
  Btn_Beenden = new QPushButton(QStringLiteral("B&eenden"), client);
  ReadTimePanel1 = new ReadTimePanel(client);

  // Each control's name in code and its pixel geometry in the client area (Label2's within
  // GroupBox1).
  const struct {
    QWidget* control;
    const char* name;
    QRect geometry;
  } placements[] = {
      {LabHost, "LabHost", {11, 12, 25, 13}},
      {InpHost, "InpHost", {10, 28, 158, 21}},
      {LabPort, "LabPort", {174, 9, 22, 13}},
      {InpPort, "InpPort", {174, 28, 47, 21}},
      {Lab_Url, "Lab_Url", {11, 55, 25, 13}},
      {Edt_Url, "Edt_Url", {11, 72, 996, 21}},
      {Label3, "Label3", {8, 101, 56, 13}},
      {LBlog, "LBlog", {8, 120, 999, 127}},
      {Label1, "Label1", {8, 253, 60, 13}},
      {Memo1, "Memo1", {8, 272, 999, 273}},
      {Button1, "Button1", {25, 551, 75, 25}},
      {GroupBox1, "GroupBox1", {8, 600, 211, 92}},
      {Label2, "Label2", {23, 24, 69, 13}},
      {TimerRead_SpinEdit1, "TimerRead_SpinEdit1", {106, 621, 62, 22}},
      {Cbx_TimerRead, "Cbx_TimerRead", {32, 660, 97, 17}},
      {Cbx_TimerWrite, "Cbx_TimerWrite", {232, 660, 97, 17}},
      {Btn_Beenden, "Btn_Beenden", {895, 667, 75, 25}},
      // In the free area between the timer boxes and "B&eenden".
      {ReadTimePanel1, "ReadTimePanel1", {340, 551, 545, 141}},
  };
  // Positions count from each control's parent: Label2 at (23, 24) in GroupBox1 at (8, 600)
  // appears at (31, 624) of the client area, left of the spin field at x 106, which is placed in
  // the client area directly.
  for (const auto& p : placements) {
    p.control->setObjectName(QString::fromLatin1(p.name));
    p.control->setGeometry(p.geometry);
  }
  // connectHandlers() must come after createStatusBarAndTimers(), as it connects the timers made
  // there.
  setUpControls();
  createStatusBarAndTimers();
  connectHandlers();
  // No minimum size of its own, as the form never had one: otherwise the main window's layout
  // would ask the platform for the status bar's grip as one, which the platform of a run
  // without a window cannot take and says so on standard error.
  layout()->setSizeConstraint(QLayout::SetNoConstraint);
  resize(1015, 732);
}

void TFrmMain::setUpControls() {
  Memo1->appendLine(u"Memo1");
  for (QLineEdit* edit : {InpHost, InpPort, Edt_Url}) edit->setReadOnly(true);
  // FormCreate() and the read check box take the read timer's interval in milliseconds from this
  // field, so this is the interval unless the user or startTicks() sets another.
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
  // setTabOrder() links two controls at a time, so the ten entries make nine links; a new control
  // joins the chain by its place in the array.
  for (std::size_t i = 0; i + 1 < std::size(focusOrder); ++i) {
    setTabOrder(focusOrder[i], focusOrder[i + 1]);
  }
}

void TFrmMain::createStatusBarAndTimers() {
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
  // Writes keep this fixed interval of one second, whatever the spin field says.
  TimerWrite->setInterval(1000);
}

void TFrmMain::connectHandlers() {
  // clicked comes from a user's click or from click(), not from setChecked(), so code that wants
  // these handlers to run has to call click(). The handlers that catch nothing themselves go
  // through runUnguarded().
  connect(Cbx_TimerRead, &QCheckBox::clicked, this, &TFrmMain::Cbx_TimerReadClick);
  connect(Cbx_TimerWrite, &QCheckBox::clicked, this,
          [this] { runUnguarded([this] { Cbx_TimerWriteClick(); }); });
  connect(TimerRead, &QTimer::timeout, this, &TFrmMain::TimerReadTimer);
  connect(TimerWrite, &QTimer::timeout, this, &TFrmMain::TimerWriteTimer);
  connect(Button1, &QPushButton::clicked, this,
          [this] { runUnguarded([this] { Button1Click(); }); });
  connect(Btn_Beenden, &QPushButton::clicked, this, &TFrmMain::Btn_BeendenClick);
}

// Assigns the settings step by step. If one step throws, those before it stay in force,
// FormCreate() catches the failure, and creation goes on with what is there.
void TFrmMain::readConfiguration() {
  const IniFile ini(programFilePath(programDir_, kIniFileName));
  iniProblems_ = checkIniFile(ini).problems;
  InpHost->setText(ini.readString(kIniSection, kHostKey, kDefaultHost));
  InpPort->setText(ini.readString(kIniSection, kPortKey, kDefaultPort));
  Server_Endpunkt = ini.readString(kIniSection, kServerEndpunktKey, kDefaultServerEndpunkt);
  nodeIdText_ = readNodeIdText(ini);
  const SubscriptionSettings subscription = readSubscriptionSettings(ini);
  subscriptionInterval_ = subscription.interval;
  // Either the ini file or the caller can ask for a subscription. If neither does,
  // subscriptionWatch and subscriptionReport stay null, which is why the other methods test them
  // first.
  if (subscription.on || subscribeAsked_) prepareSubscription();
  // For the client objects FormShow prepares: they take these when they first connect.
  opcua::com::sharedParameters().applicationName = kProgramName;
  opcua::com::sharedParameters().security = readSecurityOptions(ini, programDir_);
  // Set or cleared for every window, so that none inherits the trace of one before it. The
  // sink keeps the file as long as a client object that took it lives.
  opcua::com::sharedParameters().trace = opcua::transport::TraceSink();
  tracePath_.clear();
  if (traceAsked_ || traceRequested(ini)) {
    tracePath_ = programFilePath(programDir_, kTraceFileName);
    // The sink can outlive this window, as the shared parameters and the clients hold it. The
    // QPointer turns null when the window goes, and a late report is then dropped instead of
    // reaching a destroyed list.
    opcua::com::sharedParameters().trace = traceSinkOf(std::make_shared<TraceFile>(
        programDir_, [window = QPointer<TFrmMain>(this)](const QString& line) {
          if (window) window->Meldung(window->LBlog, line);
        }));
  }
}

void TFrmMain::prepareSubscription() {
  // The report is made before the watch, whose receiver uses it. The panel is given a pointer to
  // the report's line, so a report made anew would need another showLine().
  subscriptionReport = std::make_unique<SubscriptionReport>(
      *tickRecord,
      SubscriptionReport::Outlets{[this](const QString& line) { appendPaneLine(line); },
                                  [this](const QString& line) { Meldung(LBlog, line); },
                                  [this] { ReadTimePanel1->lineChanged(); }});
  // The receiver also runs when no event has arrived, for instance after a quiet tick, so the
  // report still gets the current grant and counts.
  subscriptionWatch = std::make_unique<SubscriptionWatch>(
      [this](SubscriptionWatch::Events events,
             const std::optional<opcua::client::SubscriptionGrant>& grant,
             const opcua::client::SubscriptionCounts& totals) {
        subscriptionReport->take(events, grant, totals);
      });
  ReadTimePanel1->showLine(&subscriptionReport->line());
  connect(ReadTimePanel1, &ReadTimePanel::figuresReset, this,
          [this] { subscriptionReport->figures().reset(); });
}

void TFrmMain::switchSubscription(bool on) {
  if (!subscriptionWatch) return;
  if (!on) {
    subscriptionWatch->stop();
    return;
  }
  // A watch that is already wanted is left alone, even if its Subscribe failed; trying again is
  // the job of takeSubscriptionEvents().
  if (subscriptionWatch->wanted()) return;
  try {
    // Without a client the watch is never started and stays unwanted, so the ticks do not retry;
    // only another click on the read check box does.
    if (!OPC_Client1) throw std::runtime_error("Kein Client-Objekt zum Lesen vorhanden");
    // Must come before start(), which takes the first events and passes them to the report before
    // it returns.
    subscriptionReport->subscribing();
    subscriptionWatch->start(*OPC_Client1, utf16(Url_String), utf16(NodeId_ExpandedText1),
                             subscriptionInterval_);
  } catch (const std::exception& e) {
    subscriptionReport->subscribeFailed(error_lines::messageOf(e));
  }
}

// Only a successful read tick passes retry as true, so a Subscribe that failed is repeated once
// the server has answered a read, and not after failed reads or on write ticks. The final take()
// does nothing while no subscription stands.
void TFrmMain::takeSubscriptionEvents(bool retry) {
  if (!subscriptionWatch) return;
  if (retry && subscriptionWatch->wanted() && !subscriptionWatch->standing()) {
    try {
      subscriptionReport->subscribing();
      subscriptionWatch->retry();
    } catch (const std::exception& e) {
      subscriptionReport->subscribeFailed(error_lines::messageOf(e));
    }
  }
  subscriptionWatch->take();
}

void TFrmMain::setNodeIds() {
  NodeId_ExpandedText1 = nodeIdText_;
  NodeId_ExpandedText2 = kNodeIdText2;
  NodeId_ExpandedText3 = kNodeIdText3;
  NodeId_ExpandedText4 = kNodeIdText4;
  // The write timer writes the node that the read timer reads, so a written counter comes back in
  // later reads and the panel can work out its lag. NodeId_ExpandedText1 must be set first.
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
  // Said once at start, each with its key, rather than only by every tick; the ticks still use
  // the values as given.
  for (const QString& problem : iniProblems_) Meldung(LBlog, problem);
  // c_marke names the step last begun and goes into the error line: a failure in setNodeIds() is
  // reported as "FormCreate(Step02) - Fehler #: …". A new step needs its marker set before its
  // first call.
  c_marke = QStringLiteral("Step01");
  try {
    StatusBar1->showMessage(QStringLiteral("Test-Version"));
    Memo1->clear();
    TimerRead->setInterval(TimerRead_SpinEdit1->value());
    TimerRead_SpinEdit1->setReadOnly(false);
    // The read-only fields serve as the source here, so readConfiguration() has to fill them
    // first. The ticks use the resulting Url_String for their calls.
    Url_String = composeUrl(InpHost->text(), InpPort->text(), Server_Endpunkt);
    Edt_Url->setText(Url_String);
    c_marke = QStringLiteral("Step02");
    setNodeIds();
    if (const QScreen* screen = this->screen()) {
      const QRect area = screen->availableGeometry();
      // Puts the window's middle on the middle of the free screen area: for 1920×1040 at (0, 0)
      // the centre is (959, 519), and the 1015×732 window moves to (452, 153).
      move(area.center() - QPoint(width() / 2, height() / 2));
    }
    // The first show event runs FormShow(), which uses the URL and the node ids, so both have to
    // be set before this call.
    show();
  } catch (const std::exception& e) {
    showMessage(this, error_lines::formCreate(c_marke, error_lines::messageOf(e)));
  }
}

void TFrmMain::showEvent(QShowEvent* event) {
  QMainWindow::showEvent(event);
  if (shownOnce_) return;
  // Set before FormShow() runs, so that a show event arriving during its message box does not
  // start it again. A second run would also replace the client to which a running subscription
  // watch points.
  shownOnce_ = true;
  FormShow();
}

// Makes one argument object in three marked steps. Only the first object has a marker of its own
// for each step; for the others the marker tells which object failed, not at which call.
void TFrmMain::prepareReadArguments(std::shared_ptr<opcua::com::UAReadArguments>& target,
                                    const QString& nodeId, const PreparationSteps& steps) {
  c_marke = QLatin1StringView(steps.create);
  target = opcua::com::CoUAReadArguments::Create();
  c_marke = QLatin1StringView(steps.url);
  target->endpointDescriptor().setUrlString(utf16(Url_String));
  c_marke = QLatin1StringView(steps.node);
  target->nodeDescriptor().nodeId().setExpandedText(utf16(nodeId));
}

void TFrmMain::FormShow() {
  try {
    prepareReadArguments(ReadArguments1, NodeId_ExpandedText1, {"Step03", "Step03.1", "Step03.2"});
    prepareReadArguments(ReadArguments2, NodeId_ExpandedText2, {"Step04", "Step04", "Step04"});
    prepareReadArguments(ReadArguments3, NodeId_ExpandedText3, {"Step05", "Step05", "Step05"});
    prepareReadArguments(ReadArguments4, NodeId_ExpandedText4, {"Step06", "Step06", "Step06"});
    c_marke = QStringLiteral("Step07");
    // Both 50 ms pauses are kept on purpose: they are part of the start's timing as the program
    // has always had it. Nothing waits for them.
    sleepMs(kShowPauseMs);
    appendPaneLine(QStringLiteral("Create für UA-Client-Objekte (Read & Write ...)"));
    c_marke = QStringLiteral("Step08");
    // If a step throws, the clients after it stay null and the window remains usable. After a
    // failure at Step09, for example, reads work, while each write tick reports that its client is
    // missing.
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
    // Both check boxes start the same record, so start() has to bear being called again while the
    // record runs.
    if (Cbx_TimerRead->isChecked()) tickRecord->start();
    // The interval is taken over only while the timer stands still, so a new value in the spin
    // field takes effect once the box is switched off and on again.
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
  // Stands outside the try block and so runs even after a failure above; switchSubscription()
  // reports its own errors.
  switchSubscription(Cbx_TimerRead->isChecked());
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
    // These two times enclose just the two client calls. delta_us is therefore the time of both
    // reads together, while the tickCount() pair also covers the text conversions around them.
    readStarted_ = LagClock::now();
    // Two separate reads of the same node: if its value changes between them, "Value1" and
    // "Value1B" in the pane differ.
    AttributeData1 = OPC_Client1->Read(url, node);
    Value1 = OPC_Client1->ReadValue(url, node);
    readReturned_ = LagClock::now();
    delta_us = static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::microseconds>(readReturned_ - readStarted_)
            .count());
    c_marke = QStringLiteral("Step13");
    zeitstempel_2 = tickCount();
    appendReadResult();
  } catch (const std::exception& e) {
    // A marker of Step12 points to the client calls, Step14 or Step15 to the output. A value that
    // valueText() cannot show also ends here, and the tick then counts as a failed read although
    // the server answered.
    Meldung(LBlog, error_lines::timerRead(c_marke, error_lines::messageOf(e)));
    noteReadTick(&e);
    takeSubscriptionEvents(false);
    return;
  }
  // Needs delta_t and value1Text_ of this tick, so it has to follow appendReadResult().
  noteReadTick(nullptr);
  showEndpointInUse(*OPC_Client1);
  takeSubscriptionEvents(true);
}

void TFrmMain::appendReadResult() {
  c_marke = QStringLiteral("Step14");
  const QLocale locale = QLocale::system();
  appendPaneLine(QStringLiteral("Read OPC-Item1: ") + NodeId_ExpandedText1);
  // Kept for noteReadTick(), which gives it to the panel to be matched with writtenText_. Both
  // come from valueText() with the system locale; if only one were formatted differently, equal
  // values would no longer have equal texts.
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
    // Written before the call, so zaehler_timer2 and this line count the attempts, failed ones
    // included.
    appendPaneLine(QStringLiteral("WriteValue: ") + QString::number(zaehler_timer2) +
                   QStringLiteral("  #Item: ") + NodeId_ExpandedText1w);
    if (!OPC_Client2) throw std::runtime_error("Kein Client-Objekt zum Schreiben vorhanden");
    // As the node's data type; for the fixed Int32 node the VT_I4 of the counter's bits.
    const opcua::com::Variant written =
        OPC_Client2->WriteCounter(utf16(Url_String), utf16(NodeId_ExpandedText1w), zaehler_timer2);
    // Taken directly after the call returns, so that formatting the value does not add to the time
    // of acknowledgement.
    writeAcknowledged_ = LagClock::now();
    writtenText_ = valueText(written, QLocale::system());
  } catch (const std::exception& e) {
    Meldung(LBlog, error_lines::timerWrite(error_lines::messageOf(e)));
    noteWriteTick(&e);
    takeSubscriptionEvents(false);
    return;
  }
  noteWriteTick(nullptr);
  // The write has to be known before the events are taken, since they may already hold the data
  // change it caused.
  if (subscriptionReport) subscriptionReport->addWrite(writtenText_, writeAcknowledged_);
  showEndpointInUse(*OPC_Client2);
  takeSubscriptionEvents(false);
}

void TFrmMain::showEndpointInUse(const opcua::com::TEasyUAClient& client) {
  const std::u16string url = utf16(Url_String);
  QString text = QString::fromStdU16String(client.EndpointInUse(url));
  for (const std::u16string& warning : client.Warnings(url)) {
    text += u'\n' + QString::fromStdU16String(warning);
  }
  // An empty text leaves the last tooltip in place, and an unchanged one is not set again at every
  // tick. Both clients share this tooltip, so it shows what the latest successful tick reported.
  if (!text.isEmpty() && text != Edt_Url->toolTip()) Edt_Url->setToolTip(text);
}

// The client counts from its start, so the calls of one tick are the difference to seen, which is
// then moved up: with 3 retries now and 2 seen, this tick had one. The returned cause points into
// the client's tally and is meant for use within the tick; it is empty where nothing was retried.
std::string_view TFrmMain::noteCalls(const opcua::com::TEasyUAClient* client, Tick tick,
                                     opcua::client::CallCounts& seen) {
  if (client == nullptr) return {};
  const opcua::client::CallTally& tally = client->Tally();
  const opcua::client::CallCounts since = tally.counts - seen;
  seen = tally.counts;
  ReadTimePanel1->addCalls(tick == Tick::Write, since);
  return since.retried != 0 ? std::string_view(tally.lastRetryCause) : std::string_view();
}

void TFrmMain::noteReadTick(const std::exception* failure) {
  const auto now = std::chrono::system_clock::now();
  // Done before the failure test, so that the calls of a failed tick count for that tick and not
  // for the next.
  const std::string_view retried = noteCalls(OPC_Client1.get(), Tick::Read, readCallsSeen_);
  if (failure != nullptr) {
    ReadTimePanel1->addFailedRead();
    tickRecord->addRead(now, zaehler_timer, std::nullopt, statusNameOf(*failure), std::nullopt,
                        false, retried);
    return;
  }
  ReadTimePanel1->addRead(delta_us);
  // The panel compares the value with the writes it knows; the lag and the stale mark it returns
  // go into the record below.
  const WriteLag::ReadOutcome shown =
      ReadTimePanel1->addReadValue(readStarted_, readReturned_, value1Text_);
  tickRecord->addRead(now, zaehler_timer, delta_t, AttributeData1->statusCode.toString(),
                      shown.lagMs, shown.stale, retried, delta_us);
}

void TFrmMain::noteWriteTick(const std::exception* failure) {
  const auto now = std::chrono::system_clock::now();
  const std::string_view retried = noteCalls(OPC_Client2.get(), Tick::Write, writeCallsSeen_);
  if (failure != nullptr) {
    ReadTimePanel1->addFailedWrite();
  } else {
    // Only a write that returned without an exception is entered, so a failed one cannot become
    // the start of a lag.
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
  // Reached only after commit() has returned; if writing the file throws, the spool still holds
  // the messages.
  if (messageSpool_) messageSpool_->discard();
}

void TFrmMain::Btn_BeendenClick() { exitSavingLogs(); }

// Returns true once both files are written, even if releasing the clients or closing fails
// afterwards; a failure before that gives false.
bool TFrmMain::exitSavingLogs() {
  bool saved = false;
  try {
    TimerRead->stop();
    TimerWrite->stop();
    // DeleteSubscriptions while the session stands; its last lines still reach the pane's file.
    if (subscriptionWatch) subscriptionWatch->stop();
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
  // Set before the click, as the click's handler copies it into the timer. click() toggles the box
  // and runs its handler as a user's click would, so both boxes must be off when this is called; a
  // second call would switch them off.
  TimerRead_SpinEdit1->setValue(intervalMs);
  Cbx_TimerRead->click();
  if (write) Cbx_TimerWrite->click();
}

bool TFrmMain::saveAndExit() {
  const bool saved = exitSavingLogs();
  // Flushes the record whether or not the logs could be saved.
  tickRecord->flush();
  return saved;
}

// Counts the entries still in the list, so it does not go past kMaxMessages however many were
// reported.
int TFrmMain::messageCount() const { return LBlog->count(); }

qint64 TFrmMain::droppedPaneLines() const { return Memo1->droppedLines(); }

QStringList TFrmMain::messages() const {
  QStringList entries;
  for (int i = 0; i < LBlog->count(); ++i) entries << LBlog->item(i)->text();
  return entries;
}

QString TFrmMain::tickRecordPath() const { return tickRecord->path(); }

bool TFrmMain::tickRecordWritten() const { return tickRecord->written(); }

void TFrmMain::appendPaneLine(const QString& line) { Memo1->appendLine(line); }

void TFrmMain::Meldung(QListWidget* list, const QString& text) { appendMessage(list, text, 0); }

// Adds the entry and then trims the list in two separate try blocks, so that a failed entry does
// not prevent the trimming. A failure in the second block is reported through this method again,
// one level deeper, and always in LBlog, whichever list was meant.
void TFrmMain::appendMessage(QListWidget* list, const QString& text, int depth) {
  try {
    const QString entry =
        timestampText(QDateTime::currentDateTime()) + QStringLiteral(" - ") + text;
    // Whole in its tooltip, as the list may be too narrow for it.
    auto* item = new QListWidgetItem(entry);
    item->setToolTip(entry);
    list->addItem(item);
    // Only entries of LBlog are spooled, as that is the list saveMessageList() writes out.
    if (messageSpool_ && list == LBlog) messageSpool_->append(entry);
  } catch (...) {
    // The entry is lost without a trace; the list must still be kept short below.
  }
  try {
    list->setCurrentRow(list->count() - 1);
    // One entry comes in and at most one goes out, the oldest, so the list stays at kMaxMessages.
    // takeItem() hands the item over to the caller, hence the delete.
    if (list->count() > kMaxMessages) delete list->takeItem(0);
    list->scrollToBottom();
  } catch (const std::exception& e) {
    if (depth < kMaxNestedReports) {
      appendMessage(LBlog, error_lines::meldung(error_lines::messageOf(e)), depth + 1);
    }
  }
}
