#pragma once

#include <QFontMetrics>
#include <QString>
#include <span>

// A figure of a panel line as the line shows it, by its label, with what it counts.
struct PanelFigure {
  const char* label;
  const char* meaning;
};

// The meaning of line's figure under x (from a label's start to the next label's start); empty
// right of the line's end or left of its first label.
QString figureAt(const QString& line, int x, const QFontMetrics& metrics,
                 std::span<const PanelFigure> figures);

// A line of figures the panel shows above its own, from another part of the program (the
// subscription's): the line is asked for when the panel paints or shows a tooltip, so changing
// it costs only PanelLine's owner's own bookkeeping and the panel's "changed" mark.
class PanelLine {
 public:
  virtual ~PanelLine() = default;
  // The line as it fits width pixels of metrics' font.
  virtual QString text(const QFontMetrics& metrics, int width) const = 0;
  // What the figure at x of that line counts; empty where there is none.
  virtual QString meaningAt(const QFontMetrics& metrics, int width, int x) const = 0;
};
