// The other side of the start-up comparison: a Qt window of the main window's size and caption
// that shows one line of text in the window's font, and nothing else. Any window with text pays
// for the font system on the way to its first frame; a window without text would leave that out
// of the bare side only. The label is sized to its text, as a label laid out before it is shown.
// It links nothing of the program, so that it stays what Qt alone costs.
#include <QApplication>
#include <QFont>
#include <QLabel>
#include <QWidget>

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QWidget window;
  window.setWindowTitle(QStringLiteral("TervaloOPCTest"));
  // The families and size the program's window asks for (app/window/window_style.cpp).
  QFont font;
  font.setFamilies({QStringLiteral("MS Sans Serif"), QStringLiteral("Liberation Sans"),
                    QStringLiteral("Arial"), QStringLiteral("DejaVu Sans")});
  font.setPixelSize(10);
  font.setStyleHint(QFont::SansSerif);
  window.setFont(font);
  QLabel label(QStringLiteral("Host:"), &window);
  label.move(11, 12);
  label.adjustSize();
  window.resize(1015, 732);
  window.show();
  return app.exec();
}
