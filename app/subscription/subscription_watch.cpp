/*
 * Drives a subscription from the Qt event loop: subscribe, take the events, hand them on, then arm
 * the notifier and the timer for the next take. Both wake-ups and outside callers end in take(),
 * which arms anew each time, so a changed socket or due time is picked up there.
 */
#include "subscription_watch.h"

#include <QSocketNotifier>
#include <algorithm>

SubscriptionWatch::SubscriptionWatch(Receiver receiver) : receiver_(std::move(receiver)) {
  due_.setSingleShot(true);
  due_.setTimerType(Qt::PreciseTimer);
  connect(&due_, &QTimer::timeout, this, &SubscriptionWatch::take);
}

SubscriptionWatch::~SubscriptionWatch() { stop(); }

void SubscriptionWatch::start(opcua::com::TEasyUAClient& client, std::u16string endpoint,
                              std::u16string node, std::chrono::milliseconds interval) {
  // Ends an earlier subscription on its own client before client_ is replaced.
  stop();
  client_ = &client;
  endpoint_ = std::move(endpoint);
  node_ = std::move(node);
  interval_ = interval;
  subscribe();
}

void SubscriptionWatch::retry() {
  if (client_ != nullptr && !standing_) subscribe();
}

void SubscriptionWatch::subscribe() {
  // If this throws, standing_ stays false while client_ is kept, which is the state retry() looks
  // for.
  client_->Subscribe(endpoint_, node_, interval_);
  standing_ = true;
  take();
}

void SubscriptionWatch::stop() noexcept {
  disarm();
  if (client_ != nullptr && standing_) client_->Unsubscribe();
  client_ = nullptr;
  standing_ = false;
}

void SubscriptionWatch::take() {
  if (client_ == nullptr || !standing_) return;
  const Events events = client_->TakeSubscriptionEvents();
  receiver_(events, client_->SubscriptionGranted(), client_->SubscriptionTotals());
  arm();
}

void SubscriptionWatch::arm() {
  // The receiver may have stopped the watch during take(); the socket is then -1 and the timer
  // stays off.
  const int socket = client_ != nullptr && standing_ ? client_->SubscriptionSocket() : -1;
  if (socket != socket_) {
    notifier_.reset();
    socket_ = socket;
    if (socket_ >= 0) {
      notifier_ = std::make_unique<QSocketNotifier>(socket_, QSocketNotifier::Read);
      connect(notifier_.get(), &QSocketNotifier::activated, this, &SubscriptionWatch::take);
    }
  }
  const auto due = client_ != nullptr && standing_ ? client_->SubscriptionDueAt()
                                                   : opcua::transport::Clock::time_point::max();
  if (due == opcua::transport::Clock::time_point::max()) {
    due_.stop();
    return;
  }
  const auto left =
      std::chrono::ceil<std::chrono::milliseconds>(due - opcua::transport::Clock::now());
  // Rounded up so as not to wake early: 0.4 ms left waits 1 ms, and a time already past waits 0.
  due_.start(
      static_cast<int>(std::clamp<std::chrono::milliseconds::rep>(left.count(), 0, INT32_MAX)));
}

void SubscriptionWatch::disarm() {
  notifier_.reset();
  socket_ = -1;
  due_.stop();
}
