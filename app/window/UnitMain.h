#pragma once

#include <QMainWindow>
#include <QString>
#include <QStringList>
#include <chrono>
#include <cstdint>
#include <exception>
#include <memory>

#include "driven_window.h"
#include "lag_clock.h"
#include "opcua/com.h"

class QCheckBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;
class QStatusBar;
class QTimer;
class DiskWatch;
class MessageSpool;
class ReadTimePanel;
class SubscriptionReport;
class SubscriptionWatch;
class TMemo;
class TickRecord;
class TSpinEdit;

// The program's one window. It owns all state: counters, texts, the step marker and the
// component's objects. Its handlers carry the program's logic. Its controls, fields and handlers
// keep the names that users' documents and notes about the program use (zaehler_timer2, Label1,
// Cbx_TimerReadClick), rather than this code's own style. Drivers use its DrivenWindow face.
class TFrmMain : public QMainWindow, public DrivenWindow {
 public:
  // Runs the creation sequence, which also shows the window unless it failed before that.
  // programDir is where the INI and log files live (GetProgramDir() for the real program).
  // trace: the connection trace even without Protokoll=1 (the run's --trace); subscribe: the
  // subscription even without Abonnement=1 (the run's --subscribe).
  explicit TFrmMain(QString programDir, bool trace = false, bool subscribe = false);
  ~TFrmMain() override;

  // Appends a timestamped entry to list and keeps it at most kMaxMessages long; never throws.
  void Meldung(QListWidget* list, const QString& text);

  static constexpr int kMaxMessages = 1000;

  // Controls.
  QLabel* LabHost;
  QLineEdit* InpHost;
  QLabel* LabPort;
  QLineEdit* InpPort;
  QLabel* Lab_Url;
  QLineEdit* Edt_Url;
  QLabel* Label3;
  QListWidget* LBlog;
  QLabel* Label1;
  TMemo* Memo1;
  QPushButton* Button1;
  QGroupBox* GroupBox1;
  QLabel* Label2;
  TSpinEdit* TimerRead_SpinEdit1;
  QCheckBox* Cbx_TimerRead;
  QCheckBox* Cbx_TimerWrite;
  QPushButton* Btn_Beenden;
  QStatusBar* StatusBar1;
  ReadTimePanel* ReadTimePanel1;
  QTimer* TimerRead;
  QTimer* TimerWrite;

  // Window state.
  std::uint32_t zaehler_timer = 0;
  std::uint32_t zaehler_timer2 = 0;
  QString c_marke;
  QString Server_Endpunkt;
  QString Url_String;
  QString Errortext;
  QString NodeId_ExpandedText1;
  QString NodeId_ExpandedText2;
  QString NodeId_ExpandedText3;
  QString NodeId_ExpandedText4;
  QString NodeId_ExpandedText1w;
  // Prepared by FormShow and kept while the window lives, though no tick reads them: the ticks
  // name URL and node directly. Preparing them is where a component that lacks the
  // read-arguments class is found out (FormShow, Step03), before any client object exists.
  std::shared_ptr<opcua::com::UAReadArguments> ReadArguments1;
  std::shared_ptr<opcua::com::UAReadArguments> ReadArguments2;
  std::shared_ptr<opcua::com::UAReadArguments> ReadArguments3;
  std::shared_ptr<opcua::com::UAReadArguments> ReadArguments4;
  std::unique_ptr<opcua::com::TEasyUAClient> OPC_Client1;
  std::unique_ptr<opcua::com::TEasyUAClient> OPC_Client2;
  std::shared_ptr<opcua::com::UAAttributeData> AttributeData1;
  opcua::com::Variant Value1;
  std::uint32_t zeitstempel_1 = 0;
  std::uint32_t zeitstempel_2 = 0;
  std::uint32_t delta_t = 0;
  // The same two calls timed in µs on the steady clock, for the read-time figures and the tick
  // record's DT_us; delta_t stays the pane's whole milliseconds of the tick count.
  std::uint64_t delta_us = 0;
  std::unique_ptr<TickRecord> tickRecord;
  // With Abonnement=1 (or --subscribe) the subscription beside the read timer and what it shows;
  // null otherwise.
  std::unique_ptr<SubscriptionReport> subscriptionReport;
  std::unique_ptr<SubscriptionWatch> subscriptionWatch;

  // Handlers.
  void FormCreate();
  void FormShow();
  void Cbx_TimerReadClick();
  void TimerReadTimer();
  void Cbx_TimerWriteClick();
  void TimerWriteTimer();
  void Button1Click();
  void Btn_BeendenClick();

  // Steps 14 and 15 of the read tick: the six result lines from AttributeData1 and Value1, then
  // the counter and duration line. Public so the benchmarks time the very code the tick runs.
  void appendReadResult();
  // After a read or write tick (failure is null when it succeeded): its DT or its failure to
  // the read-time panel, its row to the tick record.
  void noteReadTick(const std::exception* failure);
  void noteWriteTick(const std::exception* failure);
  // After a tick that connected: the URL field's tooltip names the endpoint the client uses
  // ("mode, policy, login"), and below it each warning of the connection; set only when that
  // changed, so a tick costs a comparison.
  void showEndpointInUse(const opcua::com::TEasyUAClient& client);

  // The face for a driver.
  void showIfHidden() override;
  void startTicks(int intervalMs, bool write) override;
  bool saveAndExit() override;
  std::uint32_t readTicks() const override { return zaehler_timer; }
  std::uint32_t writeTicks() const override { return zaehler_timer2; }
  const ReadTimePanel& readTimes() const override { return *ReadTimePanel1; }
  QString url() const override { return Url_String; }
  int messageCount() const override;
  qint64 droppedPaneLines() const override;
  QStringList messages() const override;
  QString tickRecordPath() const override;
  bool tickRecordWritten() const override;
  QString tracePath() const override { return tracePath_; }
  const SubscriptionReport* subscription() const override { return subscriptionReport.get(); }

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  // The controls at their places, then their settings, the status bar and timers, and the
  // handlers connected.
  void createControls();
  void setUpControls();
  void createStatusBarAndTimers();
  void connectHandlers();
  // Keeps the message list and the pane in their spool files (crashed_spool.h), each unless
  // another running program owns it or a crashed run's spool there cannot be kept, and watches
  // the free space they have (disk_watch.h).
  void spoolPane();
  void readConfiguration();
  // The subscription's parts, where it is asked for.
  void prepareSubscription();
  // Subscribe when "TimerRead aktiv" is ticked, Unsubscribe when it is unticked; after each
  // tick (also a failed one) take what arrived, and after a read that went through try once
  // more a Subscribe that failed.
  void switchSubscription(bool on);
  void takeSubscriptionEvents(bool retry);
  void setNodeIds();
  // The step markers of preparing one read-arguments object: before creating it, before giving
  // it the URL, before giving it the node. The first object has a marker for each, the others one
  // for all three, as the program has always reported them.
  struct PreparationSteps {
    const char* create;
    const char* url;
    const char* node;
  };
  void prepareReadArguments(std::shared_ptr<opcua::com::UAReadArguments>& target,
                            const QString& nodeId, const PreparationSteps& steps);
  void appendPaneLine(const QString& line);
  void savePane() const;
  void saveMessageList() const;
  // The exit sequence of "B&eenden"; true when both log files were written.
  bool exitSavingLogs();
  void appendMessage(QListWidget* list, const QString& text, int depth);
  // What the client's calls met since its last tick besides their results, to the read-time
  // panel; the cause of a second attempt among them for the tick record, else empty.
  enum class Tick { Read, Write };
  std::string_view noteCalls(const opcua::com::TEasyUAClient* client, Tick tick,
                             opcua::client::CallCounts& seen);

  const QString programDir_;
  const bool traceAsked_;
  const bool subscribeAsked_;
  // Abonnement_Intervall= (or its default).
  std::chrono::milliseconds subscriptionInterval_{0};
  // The node of the read and the write: key NodeId= or the fixed node.
  QString nodeIdText_;
  // What the INI file's check found, for the message list.
  QStringList iniProblems_;
  // For the "Nachlauf": when the last read started and returned and the value it showed, when
  // the last write was acknowledged and the value it wrote, as the pane shows them.
  LagClock::time_point readStarted_;
  LagClock::time_point readReturned_;
  QString value1Text_;
  LagClock::time_point writeAcknowledged_;
  QString writtenText_;
  // The counts of each client's calls as of its last tick.
  opcua::client::CallCounts readCallsSeen_;
  opcua::client::CallCounts writeCallsSeen_;
  bool shownOnce_ = false;
  std::unique_ptr<MessageSpool> messageSpool_;
  std::unique_ptr<DiskWatch> diskWatch_;
  // Where the trace goes when one was asked for; empty otherwise.
  QString tracePath_;
};
