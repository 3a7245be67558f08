/*
 * Builds the German error texts, each a fixed prefix in front of the message, with marke in
 * brackets where the caller gives one. The prefixes differ in the blanks and colons around the #
 * sign, so they are not interchangeable.
 */
#include "error_lines.h"

namespace error_lines {

QString messageOf(const std::exception& e) { return QString::fromUtf8(e.what()); }

QString configurationRead(const QString& message) {
  return u"TFrmMain.Meldung - Fehler# " + message;
}

QString formCreate(const QString& marke, const QString& message) {
  return u"FormCreate(" + marke + u") - Fehler #: " + message;
}

QString formShow(const QString& marke, const QString& message) {
  return u"FormShow(" + marke + u") - Fehler #: " + message;
}

QString timerRead(const QString& marke, const QString& message) {
  return u"TimerReadTimer(" + marke + u") - Fehler #: " + message;
}

QString readSwitch(const QString& message) { return u"Fehler# " + message; }

QString timerWrite(const QString& message) { return u"TimerWriteTimer - Fehler#: " + message; }

QString meldung(const QString& message) { return u"TFrmMain.Meldung - Fehler #: " + message; }

// "Fehler" becomes "Fehler." and "Fehler." stays; an empty message becomes a lone full stop.
QString withFullStop(const QString& message) {
  return message.endsWith(u'.') ? message : message + u'.';
}

}  // namespace error_lines
