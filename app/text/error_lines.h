#pragma once

#include <QString>
#include <exception>

// The texts of the program's error lines, so that every handler reports in one way.
namespace error_lines {

// The message text of a caught failure.
QString messageOf(const std::exception& e);

QString configurationRead(const QString& message);  // "TFrmMain.Meldung - Fehler# " + message
QString formCreate(const QString& marke, const QString& message);
QString formShow(const QString& marke, const QString& message);
QString timerRead(const QString& marke, const QString& message);
QString readSwitch(const QString& message);  // "Fehler# " + message
QString timerWrite(const QString& message);
QString meldung(const QString& message);  // "TFrmMain.Meldung - Fehler #: " + message

// The application-wide error box's text: the message with a full stop where it has none.
QString withFullStop(const QString& message);

}  // namespace error_lines
