#pragma once

#include <QObject>
#include <QTimer>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "opcua/com.h"

class QSocketNotifier;

// Keeps a subscription of a client object going without a timer of its own: the events are taken
// when the socket they arrive on turns readable (a QSocketNotifier, made anew whenever the
// client names another socket) and once when the client says they are due even without bytes
// (a single-shot timer at SubscriptionDueAt()). A driver that calls the client otherwise (the
// read and write ticks) calls take() after each call, for the answers the channel kept meanwhile.
// One watch serves the window and the run without one alike.
class SubscriptionWatch : public QObject {
 public:
  using Events = std::span<const opcua::client::SubscriptionEvent>;
  // What the watch hands on at each take: the events taken (the span lives only during the
  // call, as the next call of the client ends it), with what the client granted and counted.
  using Receiver =
      std::function<void(Events, const std::optional<opcua::client::SubscriptionGrant>&,
                         const opcua::client::SubscriptionCounts&)>;

  explicit SubscriptionWatch(Receiver receiver);
  ~SubscriptionWatch() override;

  // Subscribe on client, which must outlive the watch or its stop(); throws ComError as
  // Subscribe does, and then leaves the watch wanting it, for retry().
  void start(opcua::com::TEasyUAClient& client, std::u16string endpoint, std::u16string node,
             std::chrono::milliseconds interval);
  // Subscribe once more where start() or the last retry() failed; throws as start() does.
  void retry();
  // Unsubscribe; the watch then watches nothing. Never throws.
  void stop() noexcept;
  // Takes what has arrived and hands it on; nothing while the watch stands not.
  void take();

  // Whether start() was called and stop() not since.
  bool wanted() const { return client_ != nullptr; }
  // Whether a Subscribe went through since.
  bool standing() const { return standing_; }
  const opcua::com::TEasyUAClient* client() const { return client_; }

 private:
  void subscribe();
  // The notifier on the client's socket and the timer at its due time, as it names them now.
  void arm();
  void disarm();

  const Receiver receiver_;
  opcua::com::TEasyUAClient* client_ = nullptr;
  std::u16string endpoint_;
  std::u16string node_;
  std::chrono::milliseconds interval_{0};
  bool standing_ = false;
  int socket_ = -1;
  std::unique_ptr<QSocketNotifier> notifier_;
  QTimer due_;
};
