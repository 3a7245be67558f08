#pragma once

#include <QApplication>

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
