/*
 * Shows a growing list of text lines in a scroll area whose vertical bar counts lines while the
 * horizontal one counts pixels. The text lives in lines_, which may drop lines during an append,
 * so the line indexes held here (anchor_, cursor_ and the vertical bar's value) have to be shifted
 * with it. Painting and mouse hits both start from the bar's value, so a change of line count,
 * spacing, font or size must go through updateScrollBars. Keys and mouse select whole lines
 * through moveCursorTo.
 */
#include "memo.h"

#include <QApplication>
#include <QClipboard>
#include <QKeyEvent>
#include <QPainter>
#include <QScrollBar>
#include <QSignalBlocker>
#include <algorithm>

namespace {
constexpr int kMargin = 3;
}

TMemo::TMemo(QWidget* parent) : QAbstractScrollArea(parent), widths_(font()) {
  setFocusPolicy(Qt::StrongFocus);
  setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  viewport()->setBackgroundRole(QPalette::Base);
  viewport()->setCursor(Qt::IBeamCursor);
  updateScrollBars();
}

void TMemo::appendLine(QStringView line) {
  QScrollBar* bar = verticalScrollBar();
  // Read before the append changes the range: only a view already at the bottom is carried along,
  // and a reader who scrolled up keeps their place.
  const bool following = bar->value() == bar->maximum();
  const PaneLines::Dropped dropped = lines_.append(line);
  if (dropped.count > 0) {
    // What pointed at a dropped line points where it was; what came after moves with its line.
    const auto moved = [&](qsizetype at) {
      // With 10 lines dropped at 100, index 99 stays, 105 becomes 100 and 130 becomes 120.
      if (at < dropped.at) return at;
      return std::max(dropped.at, at - dropped.count);
    };
    if (anchor_ >= 0) {
      anchor_ = moved(anchor_);
      cursor_ = moved(cursor_);
    }
    // Must come before updateScrollBars: a smaller range could clamp the value first, and the
    // shift would then start from the wrong line.
    if (!following) bar->setValue(static_cast<int>(moved(bar->value())));
  }
  // Only grows here: dropping the widest line does not narrow the range until clear() or a font
  // change.
  widestLine_ = std::max(widestLine_, widths_.of(line));
  updateScrollBars();
  if (following) bar->setValue(bar->maximum());
  viewport()->update();
}

bool TMemo::spoolTo(const QString& path, std::function<void(const QString&)> report) {
  return lines_.spoolTo(path, std::move(report));
}

void TMemo::clear() {
  lines_.clear();
  widestLine_ = 0;
  anchor_ = cursor_ = -1;
  updateScrollBars();
  viewport()->update();
}

QString TMemo::text() const {
  QString out;
  for (qsizetype i = 0; i < lines_.size(); ++i) {
    if (i > 0) out += u'\n';
    out += lines_.at(i);
  }
  return out;
}

// Without a selection the pair is 0 and -1, an empty range, so copying and painting need no
// special case.
qsizetype TMemo::selectionFirst() const { return anchor_ < 0 ? 0 : std::min(anchor_, cursor_); }

qsizetype TMemo::selectionLast() const { return anchor_ < 0 ? -1 : std::max(anchor_, cursor_); }

void TMemo::selectAll() {
  if (lines_.empty()) return;
  anchor_ = 0;
  cursor_ = lines_.size() - 1;
  viewport()->update();
}

void TMemo::copy() const {
  QString out;
  for (qsizetype i = selectionFirst(); i <= selectionLast(); ++i) {
    out += lines_.at(i);
    out += u'\n';
  }
  // With nothing selected the clipboard keeps what it had.
  if (!out.isEmpty()) QApplication::clipboard()->setText(out);
}

void TMemo::setLineSpacing(int pixels) {
  lineSpacing_ = pixels;
  updateScrollBars();
  viewport()->update();
}

int TMemo::lineHeight() const { return std::max(lineSpacing_, fontMetrics().height()); }

// Counts whole rows only: a viewport 206 high with rows of 16 gives (206 - 6) / 16 = 12. The
// minimum of 1 keeps paging moving in a tiny window.
int TMemo::visibleLines() const {
  return std::max(1, (viewport()->height() - 2 * kMargin) / lineHeight());
}

qsizetype TMemo::lineAt(int y) const {
  // With the bar at 100 and rows of 16, y = 40 gives 100 + 37 / 16 = 102. A drag above the
  // viewport makes y negative and so reaches earlier lines.
  const qsizetype line = verticalScrollBar()->value() + (y - kMargin) / lineHeight();
  return std::clamp<qsizetype>(line, 0, std::max<qsizetype>(0, lines_.size() - 1));
}

void TMemo::updateScrollBars() {
  const qsizetype maxTop = std::max<qsizetype>(0, lines_.size() - visibleLines());
  {
    // The scroll area answers every range change with a queued call that only shows or hides
    // a bar; this bar is always shown, so an append must not post an event each time.
    const QSignalBlocker quiet(verticalScrollBar());
    verticalScrollBar()->setRange(0, static_cast<int>(std::min<qsizetype>(maxTop, INT32_MAX)));
  }
  verticalScrollBar()->setPageStep(visibleLines());
  verticalScrollBar()->setSingleStep(1);
  horizontalScrollBar()->setRange(0, std::max(0, widestLine_ + 2 * kMargin - viewport()->width()));
  horizontalScrollBar()->setPageStep(viewport()->width());
}

void TMemo::paintEvent(QPaintEvent*) {
  QPainter painter(viewport());
  const int height = lineHeight();
  // Centres the text in its row: height 20, font height 16 and ascent 12 give 2 + 12 = 14.
  const int baseline = (height - fontMetrics().height()) / 2 + fontMetrics().ascent();
  const qsizetype top = verticalScrollBar()->value();
  // One row more than fits, for the line cut off at the bottom edge.
  const qsizetype end = std::min(lines_.size(), top + visibleLines() + 1);
  const int x = kMargin - horizontalScrollBar()->value();
  const qsizetype selFirst = selectionFirst();
  const qsizetype selLast = selectionLast();
  const QPalette& pal = palette();
  for (qsizetype i = top; i < end; ++i) {
    const int y = kMargin + static_cast<int>(i - top) * height;
    const bool selected = i >= selFirst && i <= selLast;
    if (selected) {
      painter.fillRect(QRect(0, y, viewport()->width(), height), pal.brush(QPalette::Highlight));
    }
    painter.setPen(pal.color(selected ? QPalette::HighlightedText : QPalette::Text));
    painter.drawText(x, y + baseline, lines_.at(i).toString());
  }
}

void TMemo::resizeEvent(QResizeEvent* event) {
  QAbstractScrollArea::resizeEvent(event);
  QScrollBar* bar = verticalScrollBar();
  // The bar still has the range of the old size here, so this tells whether the view was at the
  // bottom before the resize.
  const bool following = bar->value() == bar->maximum();
  updateScrollBars();
  if (following) bar->setValue(bar->maximum());
}

void TMemo::changeEvent(QEvent* event) {
  QAbstractScrollArea::changeEvent(event);
  if (event->type() == QEvent::FontChange) {
    // The cached advances belong to the old font, so every line kept is measured again.
    widths_ = LineWidths(font());
    widestLine_ = 0;
    for (qsizetype i = 0; i < lines_.size(); ++i) {
      widestLine_ = std::max(widestLine_, widths_.of(lines_.at(i)));
    }
    updateScrollBars();
  }
}

void TMemo::moveCursorTo(qsizetype line, bool extend) {
  if (lines_.empty()) return;
  cursor_ = std::clamp<qsizetype>(line, 0, lines_.size() - 1);
  // A plain move selects just the target line; an extending one keeps the anchor, or sets it here
  // if there was none.
  if (!extend || anchor_ < 0) anchor_ = cursor_;
  QScrollBar* bar = verticalScrollBar();
  if (cursor_ < bar->value()) bar->setValue(static_cast<int>(cursor_));
  if (cursor_ >= bar->value() + visibleLines()) {
    bar->setValue(static_cast<int>(cursor_ - visibleLines() + 1));
  }
  viewport()->update();
}

void TMemo::keyPressEvent(QKeyEvent* event) {
  if (event->matches(QKeySequence::SelectAll)) return selectAll();
  if (event->matches(QKeySequence::Copy)) return copy();
  const bool extend = event->modifiers() & Qt::ShiftModifier;
  // Before any line is selected, movement starts from the top line on view.
  const qsizetype at = cursor_ < 0 ? verticalScrollBar()->value() : cursor_;
  switch (event->key()) {
    case Qt::Key_Up:
      return moveCursorTo(at - 1, extend);
    case Qt::Key_Down:
      return moveCursorTo(at + 1, extend);
    case Qt::Key_PageUp:
      return moveCursorTo(at - visibleLines(), extend);
    case Qt::Key_PageDown:
      return moveCursorTo(at + visibleLines(), extend);
    case Qt::Key_Home:
      if (event->modifiers() & Qt::ControlModifier) return moveCursorTo(0, extend);
      break;
    case Qt::Key_End:
      if (event->modifiers() & Qt::ControlModifier) return moveCursorTo(lines_.size() - 1, extend);
      break;
    default:
      break;
  }
  QAbstractScrollArea::keyPressEvent(event);
}

void TMemo::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return QAbstractScrollArea::mousePressEvent(event);
  moveCursorTo(lineAt(event->position().toPoint().y()), event->modifiers() & Qt::ShiftModifier);
}

void TMemo::mouseMoveEvent(QMouseEvent* event) {
  // Extends from the anchor the press has set; moveCursorTo scrolls when the drag leaves the
  // visible lines.
  if (event->buttons() & Qt::LeftButton)
    moveCursorTo(lineAt(event->position().toPoint().y()), true);
}
