/*
 * Builds each error line by putting a fixed prefix before the message, with the step marker in
 * brackets where a handler keeps one. The spacing around "#" differs between the prefixes.
 */
#include "error_lines.h"

namespace error_lines {

// Reads what() as UTF-8, so umlauts in a thrown text must be encoded that way.
QString messageOf(const std::exception& e) { return QString::fromUtf8(e.what()); }

QString configurationRead(const QString& message) {
  return QStringLiteral("TFrmMain.Meldung - Fehler# ") + message;
}

// With marke "Step02" and message "x" this gives "FormCreate(Step02) - Fehler #: x".
QString formCreate(const QString& marke, const QString& message) {
  return QStringLiteral("FormCreate(") + marke + QStringLiteral(") - Fehler #: ") + message;
}

QString formShow(const QString& marke, const QString& message) {
  return QStringLiteral("FormShow(") + marke + QStringLiteral(") - Fehler #: ") + message;
}

QString timerRead(const QString& marke, const QString& message) {
  return QStringLiteral("TimerReadTimer(") + marke + QStringLiteral(") - Fehler #: ") + message;
}

QString readSwitch(const QString& message) { return QStringLiteral("Fehler# ") + message; }

QString timerWrite(const QString& message) {
  return QStringLiteral("TimerWriteTimer - Fehler#: ") + message;
}

QString meldung(const QString& message) {
  return QStringLiteral("TFrmMain.Meldung - Fehler #: ") + message;
}

// An empty message becomes a lone full stop.
QString withFullStop(const QString& message) {
  return message.endsWith(u'.') ? message : message + u'.';
}

}  // namespace error_lines
