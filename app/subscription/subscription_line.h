#pragma once

#include <QString>

#include "panel_figures.h"

class SubscriptionFigures;

// The subscription's line of the read-time panel:
// "Abo: Meldungen 12  Nachlauf Median 3.20 / Max 8.10 ms  verpasst 0  Lücken 1 (nachgeholt 1)
// stumm 0", in a shorter form where the panel is too narrow for it; each figure with a tooltip.
class SubscriptionLine : public PanelLine {
 public:
  explicit SubscriptionLine(const SubscriptionFigures& figures) : figures_(figures) {}

  QString text(const QFontMetrics& metrics, int width) const override;
  QString meaningAt(const QFontMetrics& metrics, int width, int x) const override;

  // The long form, and the short one.
  QString longText() const;
  QString shortText() const;

 private:
  const SubscriptionFigures& figures_;
};
