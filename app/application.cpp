#include "application.h"

#include <QMessageBox>
#include <QStyleFactory>
#include <exception>

#include "error_lines.h"
#include "platform.h"

TervaloApplication::TervaloApplication(int& argc, char** argv) : QApplication(argc, argv) {
  setApplicationName(QString(kApplicationTitle));
  // One style everywhere, so that the fixed control sizes look the same on every desktop.
  setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
}

bool TervaloApplication::notify(QObject* receiver, QEvent* event) {
  try {
    return QApplication::notify(receiver, event);
  } catch (const std::exception& e) {
    showApplicationError(error_lines::messageOf(e));
  } catch (...) {
    showApplicationError(QStringLiteral("Unbekannter Fehler"));
  }
  return true;
}

void showApplicationError(const QString& message) {
  QMessageBox box(QMessageBox::Critical, QString(kApplicationTitle),
                  error_lines::withFullStop(message), QMessageBox::Ok);
  box.exec();
}
