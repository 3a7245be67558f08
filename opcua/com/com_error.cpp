/*
 * Builds the errors of the object model and their German texts. operationError prefers the
 * description it is given, cleaned at the end, and falls back to the code's text.
 */
#include "opcua/com/com_error.h"

#include <cstdio>

namespace opcua::com {

ComError::ComError(std::uint32_t code, const std::string& message)
    : std::runtime_error(message), code_(code) {}

std::string errorTextOfCode(std::uint32_t code) {
  switch (code) {
    case REGDB_E_CLASSNOTREG:
      return "Klasse nicht registriert";
    case E_NOINTERFACE:
      return "Schnittstelle nicht unterstützt";
    case E_FAIL:
      return "Unbekannter Fehler";
    case E_POINTER:
      return "Ungültiger Zeiger";
    case E_INVALIDARG:
      return "Falscher Parameter";
    case E_UNEXPECTED:
      return "Unerwarteter schwerer Fehler";
    case DISP_E_TYPEMISMATCH:
      return "Typkonflikt";
    case DISP_E_OVERFLOW:
      return "Überlauf";
    case CONNECT_E_NOCONNECTION:
      return "Keine Verbindung für diesen Verbindungspunkt";
    default:
      break;
  }
  // "OLE-Fehler ", eight hex digits and the terminating zero take 20 bytes.
  char text[24];
  std::snprintf(text, sizeof text, "OLE-Fehler %08X", code);
  return text;
}

std::string cleanDescription(std::string_view text) {
  std::size_t end = text.size();
  while (end > 0) {
    // As a signed char, a UTF-8 byte from 0x80 up would be negative and be dropped as a control
    // character. "Zeit abgelaufen. " loses its blank, then its full stop.
    const auto c = static_cast<unsigned char>(text[end - 1]);
    if (c > ' ' && c != '.') break;
    --end;
  }
  return std::string(text.substr(0, end));
}

ComError operationError(std::uint32_t code, std::string_view description) {
  std::string message = cleanDescription(description);
  // A description of nothing but full stops and blanks ends up here too.
  if (message.empty()) message = errorTextOfCode(code);
  return ComError(code, message);
}

}  // namespace opcua::com
