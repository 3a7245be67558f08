/*
 * Wraps event delivery and other handlers in one try block, reportingFailures, which turns an
 * exception into the error box and a false result. notify passes Qt's events through it and
 * runUnguarded a plain function, so both paths end in showApplicationError.
 */
#include "application.h"

#include <QMessageBox>
#include <exception>

#include "error_lines.h"
#include "platform.h"
#include "window_style.h"

TervaloApplication::TervaloApplication(int& argc, char** argv) : QApplication(argc, argv) {
  setApplicationName(kApplicationTitle);
  setStyle(newApplicationStyle());
}

namespace {

template <class F>
bool reportingFailures(F&& f) {
  try {
    f();
    return true;
  } catch (const std::exception& e) {
    showApplicationError(error_lines::messageOf(e));
  } catch (...) {
    showApplicationError(QStringLiteral("Unbekannter Fehler"));
  }
  return false;
}

}  // namespace

bool TervaloApplication::notify(QObject* receiver, QEvent* event) {
  // Stays true when the handler throws, so Qt takes the failed event as handled.
  bool handled = true;
  reportingFailures([&] { handled = QApplication::notify(receiver, event); });
  return handled;
}

void runUnguarded(const std::function<void()>& handler) { reportingFailures(handler); }

void showApplicationError(const QString& message) {
  QMessageBox box(QMessageBox::Critical, kApplicationTitle, error_lines::withFullStop(message),
                  QMessageBox::Ok);
  box.exec();
}
