#include "application.h"

#include <QLibraryInfo>
#include <QLocale>
#include <QMessageBox>
#include <QProxyStyle>
#include <QStyleFactory>
#include <QTranslator>
#include <exception>

#include "error_lines.h"
#include "platform.h"

namespace {

// Fusion, with the narrower gap between a check box and its text that the fixed control
// widths were laid out for.
class WindowStyle : public QProxyStyle {
 public:
  WindowStyle() : QProxyStyle(QStyleFactory::create(QStringLiteral("Fusion"))) {}
  int pixelMetric(PixelMetric metric, const QStyleOption* option,
                  const QWidget* widget) const override {
    if (metric == PM_CheckBoxLabelSpacing || metric == PM_RadioButtonLabelSpacing) return 4;
    return QProxyStyle::pixelMetric(metric, option, widget);
  }
};

}  // namespace

TervaloApplication::TervaloApplication(int& argc, char** argv) : QApplication(argc, argv) {
  setApplicationName(kApplicationTitle);
  // One style everywhere, so that the fixed control sizes look the same on every desktop.
  setStyle(new WindowStyle);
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
