// The other side of the start-up comparison: an empty Qt window of the main window's size and
// caption, and nothing else.
#include <QApplication>
#include <QWidget>

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QWidget window;
  window.setWindowTitle(QStringLiteral("TervaloOPCTest"));
  window.resize(1015, 732);
  window.show();
  return app.exec();
}
