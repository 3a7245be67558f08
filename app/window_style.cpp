#include "window_style.h"

#include <QFont>
#include <QListWidget>
#include <QPalette>
#include <QStringList>

namespace {

QFont windowFont(int pixelSize) {
  QFont font;
  font.setFamilies({QStringLiteral("MS Sans Serif"), QStringLiteral("Liberation Sans"),
                    QStringLiteral("Arial"), QStringLiteral("DejaVu Sans")});
  font.setPixelSize(pixelSize);
  font.setStyleHint(QFont::SansSerif);
  return font;
}

}  // namespace

void applyWindowStyle(QWidget* window) {
  window->setFont(windowFont(11));
  window->setBackgroundRole(QPalette::Button);
  window->setAutoFillBackground(true);
}

void applyMessageListStyle(QListWidget* list) {
  list->setFont(windowFont(10));
  list->setUniformItemSizes(true);
  list->setSelectionMode(QAbstractItemView::SingleSelection);
}
