/*
 * Builds the panel line from the live figures in a long and a short form, and finds the tooltip
 * for a position in it. The text and the tooltip choose the form by the same width test, so the
 * tooltip belongs to the figure on screen. The figures are read anew at each call and nothing is
 * cached.
 */
#include "subscription_line.h"

#include "subscription_figures.h"

namespace {

const char* const kMeldungen =
    "Meldungen: die Datenänderungen, die das Abonnement seit dem Start oder dem letzten "
    "Zurücksetzen "
    "brachte";
const char* const kNachlauf =
    "Nachlauf: wie lange es von der Bestätigung eines Schreibvorgangs dauerte, bis eine "
    "Datenänderung mit "
    "seinem oder einem späteren Wert ankam (Median und Max über alle so gemeldeten "
    "Schreibvorgänge)";
const char* const kVerpasst =
    "verpasst: geschriebene Werte, die mindestens zwei Abtastintervalle und ein Sendeintervall "
    "(wie vom "
    "Server gewährt) standen und nie gemeldet wurden, obwohl ein späterer Wert kam";
const char* const kLuecken = "Lücken: Sequenznummern der Nachrichten des Servers, die ausblieben";
const char* const kNachgeholt =
    "nachgeholt: von den Lücken die, die Republish nachholte; der Rest ist verloren (die Meldungen "
    "sagen, welche)";
const char* const kStumm =
    "stumm: wie oft der Server länger als Keep-Alive-Anzahl × Sendeintervall plus ein Intervall "
    "weder "
    "Daten noch Keep-Alive sandte";

// The labels are spelled and ordered as in longText, and those of the next table as in shortText;
// a label changed in one place must be changed in the other. Both tables share the explanations.
const PanelFigure kLongFigures[] = {
    {"Meldungen", kMeldungen}, {"Nachlauf", kNachlauf},     {"verpasst", kVerpasst},
    {"Lücken", kLuecken},      {"nachgeholt", kNachgeholt}, {"stumm", kStumm},
};
const PanelFigure kShortFigures[] = {
    {"Meld.", kMeldungen}, {"Nachl.", kNachlauf},   {"verp.", kVerpasst},
    {"Lück.", kLuecken},   {"nachg.", kNachgeholt}, {"stumm", kStumm},
};

// Median and maximum of the lags, with the unit after the maximum only, as in 3.20 / 8.10 ms; a
// dash until a first clock has stopped, when there is no median to show.
QString lagText(const SubscriptionFigures& f, const char* between) {
  if (f.lags().reads() == 0) return QStringLiteral("-");
  return durationNumber(f.lags().percentile(50)) + QLatin1StringView(between) +
         durationText(f.lags().maximum());
}

}  // namespace

QString SubscriptionLine::longText() const {
  const SubscriptionFigures& f = figures_;
  // The word Median is added here and not in lagText, so that the short form can do without it and
  // a dash stands alone.
  return QStringLiteral(
             "Abo: Meldungen %1  Nachlauf %2  verpasst %3  Lücken %4 (nachgeholt %5)  stumm %6")
      .arg(f.notifications())
      .arg(f.lags().reads() == 0 ? QStringLiteral("-")
                                 : QStringLiteral("Median ") + lagText(f, " / Max "))
      .arg(f.missed())
      .arg(f.gaps())
      .arg(f.recovered())
      .arg(f.silences());
}

QString SubscriptionLine::shortText() const {
  const SubscriptionFigures& f = figures_;
  return QStringLiteral("Abo: Meld. %1  Nachl. %2  verp. %3  Lück. %4 (nachg. %5)  stumm %6")
      .arg(f.notifications())
      .arg(lagText(f, "/"))
      .arg(f.missed())
      .arg(f.gaps())
      .arg(f.recovered())
      .arg(f.silences());
}

QString SubscriptionLine::text(const QFontMetrics& metrics, int width) const {
  const QString full = longText();
  // A line exactly as wide as the panel still fits. The short form is the last resort and is
  // returned even when it is too wide itself.
  return metrics.horizontalAdvance(full) <= width ? full : shortText();
}

QString SubscriptionLine::meaningAt(const QFontMetrics& metrics, int width, int x) const {
  const QString full = longText();
  // The position is measured in the text that is shown, so text and table must be of the same
  // form.
  if (metrics.horizontalAdvance(full) <= width) return figureAt(full, x, metrics, kLongFigures);
  return figureAt(shortText(), x, metrics, kShortFigures);
}
