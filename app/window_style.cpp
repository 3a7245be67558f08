/*
 * Sets fonts, background and line heights on the widgets handed in. The list gets its height per
 * item from a delegate, the pane from its line spacing, both from kWindowLineHeight.
 */
#include "window_style.h"

#include <QFont>
#include <QListWidget>
#include <QPalette>
#include <QStringList>
#include <QStyledItemDelegate>

#include "memo.h"

namespace {

QFont windowFont(int pixelSize) {
  QFont font;
  font.setFamilies({QStringLiteral("MS Sans Serif"), QStringLiteral("Liberation Sans"),
                    QStringLiteral("Arial"), QStringLiteral("DejaVu Sans")});
  // In pixels, not points, so that the size does not change with the screen's resolution setting.
  font.setPixelSize(pixelSize);
  font.setStyleHint(QFont::SansSerif);
  return font;
}

// Items of the window's line height, as the fixed list height expects.
class FixedHeightDelegate : public QStyledItemDelegate {
 public:
  using QStyledItemDelegate::QStyledItemDelegate;
  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    return {QStyledItemDelegate::sizeHint(option, index).width(), kWindowLineHeight};
  }
};

}  // namespace

void applyWindowStyle(QWidget* window) {
  window->setFont(windowFont(10));
  window->setBackgroundRole(QPalette::Button);
  window->setAutoFillBackground(true);
}

void applyMessageListStyle(QListWidget* list) {
  list->setFont(windowFont(10));
  // The list is the delegate's parent and so deletes it; the view itself does not own it.
  list->setItemDelegate(new FixedHeightDelegate(list));
  // Lets the view take one item's size for all, which suits a delegate of constant height.
  list->setUniformItemSizes(true);
  list->setSelectionMode(QAbstractItemView::SingleSelection);
}

void applyPaneStyle(TMemo* pane) { pane->setLineSpacing(kWindowLineHeight); }
