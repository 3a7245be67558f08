/*
 * Gives the application its style, and the window, the message list and the pane their look. The
 * list and the pane reach the same kWindowLineHeight by different means: a delegate fixes the
 * height of the list's items, while the pane is given a line spacing.
 */
#include "window_style.h"

#include <QFont>
#include <QListWidget>
#include <QPalette>
#include <QProxyStyle>
#include <QStringList>
#include <QStyleFactory>
#include <QStyledItemDelegate>

#include "memo.h"

namespace {

// Fusion, with the narrower gap between a check box and its text that the fixed control
// widths were laid out for.
class WindowStyle : public QProxyStyle {
 public:
  // The proxy takes ownership of the Fusion style it wraps.
  WindowStyle() : QProxyStyle(QStyleFactory::create(QStringLiteral("Fusion"))) {}
  int pixelMetric(PixelMetric metric, const QStyleOption* option,
                  const QWidget* widget) const override {
    if (metric == PM_CheckBoxLabelSpacing || metric == PM_RadioButtonLabelSpacing) return 4;
    return QProxyStyle::pixelMetric(metric, option, widget);
  }
};

QFont windowFont(int pixelSize) {
  QFont font;
  // Tried in this order; the style hint below steers the choice when none of them is installed.
  font.setFamilies({QStringLiteral("MS Sans Serif"), QStringLiteral("Liberation Sans"),
                    QStringLiteral("Arial"), QStringLiteral("DejaVu Sans")});
  font.setPixelSize(pixelSize);
  font.setStyleHint(QFont::SansSerif);
  return font;
}

// Items of the window's line height, as the fixed list height expects.
class FixedHeightDelegate : public QStyledItemDelegate {
 public:
  using QStyledItemDelegate::QStyledItemDelegate;
  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    // Only the height is replaced; the width still comes from the item itself.
    return {QStyledItemDelegate::sizeHint(option, index).width(), kWindowLineHeight};
  }
};

}  // namespace

QStyle* newApplicationStyle() { return new WindowStyle; }

void applyWindowStyle(QWidget* window) {
  window->setFont(windowFont(10));
  window->setBackgroundRole(QPalette::Button);
  // A child widget fills its background with the role's colour only when this is set.
  window->setAutoFillBackground(true);
}

void applyMessageListStyle(QListWidget* list) {
  list->setFont(windowFont(10));
  // setItemDelegate() takes no ownership; the list deletes the delegate as its parent.
  list->setItemDelegate(new FixedHeightDelegate(list));
  list->setUniformItemSizes(true);
  list->setSelectionMode(QAbstractItemView::SingleSelection);
}

void applyPaneStyle(TMemo* pane) { pane->setLineSpacing(kWindowLineHeight); }
