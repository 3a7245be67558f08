#pragma once

#include <QApplication>
#include <functional>

// The application object: names the program and shows every failure that leaves an event
// handler unguarded in the application-wide error box, after which the program goes on.
class TervaloApplication : public QApplication {
 public:
  TervaloApplication(int& argc, char** argv);
  bool notify(QObject* receiver, QEvent* event) override;
};

// The application-wide error box: the message with a full stop where it has none, titled with the
// application title.
void showApplicationError(const QString& message);

// Shows a failure that leaves handler in the application-wide error box. Handlers without a guard
// of their own are connected through this, so that their failures reach the box without
// unwinding through the toolkit's event dispatch.
void runUnguarded(const std::function<void()>& handler);
