// From a Publish answer's bytes arriving to the panel's figures updated, in the offscreen window
// against the node-opcua test server on 127.0.0.1: the INI switches the subscription on
// (Abonnement=1, 50 ms), "TimerRead aktiv" is ticked (at 2000 ms, so that reads seldom fall
// between), and a writer on a thread and connection of its own changes the node every 10 ms.
// The benchmark waits on the reading client's SubscriptionSocket() itself; once it is readable
// it lets the window process its events. An event filter starts a clock at the delivery of the
// socket notifier's activation: the window takes the answer (its bytes are read then), counts
// its data changes into the panel's figures and marks the panel (ReadTimePanel::lineMarked),
// then writes the pane line and the tick record row, all within it. The time from the
// activation's start to the panel's mark, for the answers after which the figures'
// notification count has risen, is the figure judged; the whole activation and the whole
// processing of events that follows readability (repaints among it) are printed beside it.
// An answer that brought no data change (a keep-alive) is not counted.
//   subscription_panel_benchmark [CHANGES]
// Exit code 3 when the target is missed, 1 on a failure.
#include <poll.h>

#include <QCheckBox>
#include <QEvent>
#include <QObject>
#include <QTemporaryDir>
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "UnitMain.h"
#include "application.h"
#include "figures.h"
#include "node_writer.h"
#include "platform.h"
#include "read_time_panel.h"
#include "spin_edit.h"
#include "subscription_report.h"
#include "test_server.h"
#include "window_fixture.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr const char* kNode = "nsu=Local Items;s=Local Items.QMR_Test1.QMR_Testwert1_I4";
constexpr std::chrono::milliseconds kWritePause(10);
constexpr int kReadIntervalMs = 2000;
constexpr auto kRunLimit = std::chrono::minutes(5);
constexpr double kTargetUs = 200;

double microsBetween(Clock::time_point from, Clock::time_point to) {
  return std::chrono::duration<double, std::micro>(to - from).count();
}

// Times the delivery of every socket notifier's activation, the handlers it runs included, and
// within it the moment the panel was marked.
class ActivationTimer : public QObject {
 public:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() != QEvent::SockAct || inside_) return false;
    inside_ = true;
    start_ = Clock::now();
    watched->event(event);
    spentUs_ += microsBetween(start_, Clock::now());
    inside_ = false;
    return true;
  }
  void marked() {
    if (inside_) markedUs_ = microsBetween(start_, Clock::now());
  }
  // The time spent since the last call.
  double takeSpentUs() { return std::exchange(spentUs_, 0.0); }
  // From the start of the activation to the panel's mark in it, since the last call; negative
  // when the panel was not marked in one.
  double takeMarkedUs() { return std::exchange(markedUs_, -1.0); }

 private:
  bool inside_ = false;
  Clock::time_point start_;
  double spentUs_ = 0;
  double markedUs_ = -1;
};

// Waits up to timeout for the socket to turn readable; true when it did.
bool readable(int fd, std::chrono::milliseconds timeout) {
  pollfd watched{fd, POLLIN, 0};
  const int ready = ::poll(&watched, 1, static_cast<int>(timeout.count()));
  if (ready < 0 && errno != EINTR) throw std::runtime_error("poll on the subscription's socket");
  return ready > 0;
}

}  // namespace

int main(int argc, char** argv) {
  bench::offscreenUnlessNamed();
  const long changes = argc > 1 ? std::clamp(std::atol(argv[1]), 1L, 100'000L) : 300;
  TervaloApplication app(argc, argv);
  try {
    testsupport::TestServerOptions options;
    options.localItemsOnly = true;
    testsupport::TestServer server(options);
    server.start();
    const QTemporaryDir dir;
    if (!dir.isValid()) throw std::runtime_error("no temporary directory");
    bench::writeServerIni(dir.path(), server.port(), "Abonnement=1\r\nAbonnement_Intervall=50\r\n");
    TFrmMain window(dir.path());
    window.TimerRead_SpinEdit1->setValue(kReadIntervalMs);
    window.Cbx_TimerRead->click();
    const SubscriptionReport* report = window.subscription();
    if (!report) throw std::runtime_error("the window made no subscription of Abonnement=1");
    const bench::subscription::NodeWriter writer(server.url(), kNode, kWritePause);
    ActivationTimer activations;
    app.installEventFilter(&activations);
    QObject::connect(window.ReadTimePanel1, &ReadTimePanel::lineMarked, &activations,
                     [&activations] { activations.marked(); });

    std::vector<double> micros;
    std::vector<double> activationMicros;
    std::vector<double> wholeMicros;
    const Clock::time_point limit = Clock::now() + kRunLimit;
    while (static_cast<long>(micros.size()) < changes) {
      if (Clock::now() > limit) throw std::runtime_error("too few data changes within 5 minutes");
      const int fd = window.OPC_Client1 ? window.OPC_Client1->SubscriptionSocket() : -1;
      if (fd < 0 || !readable(fd, std::chrono::milliseconds(100))) {
        processPendingEvents();
        continue;
      }
      const std::uint64_t before = report->figures().notifications();
      activations.takeSpentUs();
      activations.takeMarkedUs();
      const double wholeUs = bench::microsOf(processPendingEvents);
      const double activationUs = activations.takeSpentUs();
      const double markedUs = activations.takeMarkedUs();
      if (report->figures().notifications() > before && markedUs >= 0) {
        micros.push_back(markedUs);
        activationMicros.push_back(activationUs);
        wholeMicros.push_back(wholeUs);
      }
    }
    app.removeEventFilter(&activations);
    window.Cbx_TimerRead->click();
    processPendingEvents();

    const bench::Summary s = bench::summarize(micros);
    bench::printFigure("subscription_panel_changes", static_cast<double>(micros.size()), "changes");
    bench::printFigure("subscription_panel_notifications_counted",
                       static_cast<double>(report->figures().notifications()), "changes");
    bench::printFigure("subscription_answer_to_panel_p90_us", s.p90, "us");
    bench::printFigure("subscription_answer_to_panel_max_us", s.max, "us");
    bench::printFigure("subscription_answer_activation_p50_us", bench::median(activationMicros),
                       "us");
    bench::printFigure("subscription_readable_to_events_done_p50_us", bench::median(wholeMicros),
                       "us");
    return bench::printAtMost("subscription_answer_to_panel_p50_us", s.median, kTargetUs, "us") ? 0
                                                                                                : 3;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "subscription_panel_benchmark failed: %s\n", e.what());
    return 1;
  }
}
