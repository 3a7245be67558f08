/*
 * Puts a catch around event delivery and around handlers called directly, so an exception ends in
 * a modal box and the event loop goes on. Both notify and runUnguarded pass through
 * reportingFailures, which shows the message of a std::exception and a fixed text for anything
 * else.
 */
#include "application.h"

#include <QLibraryInfo>
#include <QLocale>
#include <QMessageBox>
#include <QTranslator>
#include <exception>

#include "error_lines.h"
#include "platform.h"
#include "window_style.h"

TervaloApplication::TervaloApplication(int& argc, char** argv) : QApplication(argc, argv) {
  setApplicationName(kApplicationTitle);
  setStyle(newApplicationStyle());
  // Qt's own texts (context menus, standard buttons) in the user's language; without the
  // translation file they stay as Qt has them.
  auto* qtTexts = new QTranslator(this);
  if (qtTexts->load(QLocale::system(), QStringLiteral("qtbase"), QStringLiteral("_"),
                    QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
    installTranslator(qtTexts);
  }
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
  // Stays true when the handler throws, because the assignment below is then never reached: the
  // failed event counts as handled.
  bool handled = true;
  reportingFailures([&] { handled = QApplication::notify(receiver, event); });
  return handled;
}

void runUnguarded(const std::function<void()>& handler) { reportingFailures(handler); }

void showApplicationError(const QString& message) {
  QMessageBox box(QMessageBox::Critical, kApplicationTitle, error_lines::withFullStop(message),
                  QMessageBox::Ok);
  // exec() runs an event loop of its own until the box is closed, so timers can still fire
  // meanwhile.
  box.exec();
}
