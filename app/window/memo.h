#pragma once

#include <QAbstractScrollArea>
#include <functional>

#include "line_widths.h"
#include "pane_lines.h"

// A read-only multi-line text for a log that only grows: lines are appended at the end and the
// view follows them while it shows the end. Painting and scrolling cost the same however many
// lines it holds. Lines are selected whole with the mouse or Shift and the arrow keys; Ctrl+A
// selects all and Ctrl+C copies the selection.
class TMemo : public QAbstractScrollArea {
  Q_OBJECT

 public:
  explicit TMemo(QWidget* parent = nullptr);

  void appendLine(QStringView line);
  void clear();
  // From now on the lines are kept in a spool file at path (pane_lines.h); report gets the one
  // line that says writing it failed. False when it could not be made.
  bool spoolTo(const QString& path, std::function<void(const QString&)> report);
  // Saves the lines as the log file at target; throws std::runtime_error when that fails.
  void saveAs(const QString& target) { lines_.saveAs(target); }
  // Deletes a spool that was not saved.
  void discardSpool() { lines_.discardSpool(); }

  qsizetype lineCount() const { return lines_.size(); }
  // Lines the pane had to drop to stay within its memory (pane_lines.h).
  qsizetype droppedLines() const { return lines_.droppedLines(); }
  QStringView line(qsizetype index) const { return lines_.at(index); }
  // All lines joined by line feeds.
  QString text() const;

  // The selected lines, first and last included; none when first > last.
  qsizetype selectionFirst() const;
  qsizetype selectionLast() const;
  void selectAll();
  void copy() const;

  // Lines are at least pixels apart, the text centred in each; by default as high as the font.
  void setLineSpacing(int pixels);
  int lineHeight() const;
  // Lines the viewport shows whole.
  int visibleLines() const;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  qsizetype lineAt(int y) const;
  void updateScrollBars();
  void moveCursorTo(qsizetype line, bool extend);

  PaneLines lines_;
  int lineSpacing_ = 0;
  LineWidths widths_;
  int widestLine_ = 0;
  qsizetype anchor_ = -1;
  qsizetype cursor_ = -1;
};
