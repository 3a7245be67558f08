/*
 * Picks the last label that starts at or left of x; figures must follow the line's order, and
 * labels the line lacks are skipped.
 */
#include "panel_figures.h"

QString figureAt(const QString& line, int x, const QFontMetrics& metrics,
                 std::span<const PanelFigure> figures) {
  QString found;
  for (const PanelFigure& figure : figures) {
    const auto at = line.indexOf(QString::fromUtf8(figure.label));
    if (at < 0) continue;
    if (metrics.horizontalAdvance(line.left(at)) > x) break;
    found = QString::fromUtf8(figure.meaning);
  }
  return x < metrics.horizontalAdvance(line) ? found : QString();
}
