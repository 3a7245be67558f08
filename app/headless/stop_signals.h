#pragma once

#include <QObject>
#include <QSocketNotifier>
#include <functional>

// SIGINT and SIGTERM, turned into a call on the event loop's thread while this object lives:
// the handler only writes a byte to a pipe, the event loop reads it and calls onStop with the
// signal's name. A signal that arrives while a tick blocks is handled when the tick returns.
class StopSignals : public QObject {
 public:
  explicit StopSignals(std::function<void(const char* name)> onStop);
  ~StopSignals() override;

 private:
  std::function<void(const char*)> onStop_;
  QSocketNotifier* notifier_ = nullptr;
};
