/*
 * Finds advice for a failure by its status and the step it came from, and appends it to the
 * failure's text. Both functions read one constant table, so a new hint needs only a new row,
 * placed before any broader row for the same status.
 */
#include "opcua/client/failure_hint.h"

#include "opcua/encoding/status_code.h"

namespace opcua::client {
namespace {

// The first row that matches counts; kAnyStep matches every step.
struct Hint {
  std::uint32_t status;
  std::string_view step;
  const char* text;
};

// No clash with kCallStep, which is empty: a failed call matches only the rows for every step.
constexpr std::string_view kAnyStep = "*";
constexpr const char* kLogin =
    "Benutzer= in der INI-Datei und das Passwort (TERVALO_OPC_PASSWORT oder Passwort=)";

// BadTimeout has a row for "TCP connect" and one for "HEL"; in any other step it gets no hint.
constexpr Hint kHints[] = {
    {status::BadConnectionRejected, "TCP connect",
     "Host= und Port= in der INI-Datei und ob der Server läuft"},
    {status::BadTimeout, "TCP connect",
     "Host= in der INI-Datei und ob eine Firewall die Verbindung verwirft"},
    {status::BadTimeout, "HEL",
     "Port= in der INI-Datei: dort nimmt ein Dienst die Verbindung an, spricht aber kein OPC UA"},
    {status::BadTcpEndpointUrlInvalid, kAnyStep, "Server_Endpunkt= in der INI-Datei"},
    {status::BadTcpServerTooBusy, kAnyStep,
     "Verbindungen, die andere Clients zum Server offen halten"},
    {status::BadTooManySessions, kAnyStep,
     "Sitzungen, die andere Clients auf dem Server offen gelassen haben"},
    {status::BadUserAccessDenied, kAnyStep, kLogin},
    {status::BadIdentityTokenRejected, kAnyStep, kLogin},
    {status::BadNodeIdUnknown, kAnyStep, "NodeId= in der INI-Datei"},
    {status::BadNotReadable, kAnyStep, "die Leserechte des Knotens auf dem Server"},
    {status::BadNotWritable, kAnyStep, "die Schreibrechte des Knotens auf dem Server"},
    {status::BadTypeMismatch, kAnyStep, "den Datentyp des Knotens auf dem Server"},
};

}  // namespace

const char* failureHint(std::uint32_t code, std::string_view step) {
  for (const Hint& hint : kHints) {
    // codeBits is applied to the incoming status only, so the table must hold plain codes.
    if (hint.status == codeBits(code) && (hint.step == kAnyStep || hint.step == step)) {
      return hint.text;
    }
  }
  return nullptr;
}

std::string withHint(std::string text, std::uint32_t status, std::string_view step) {
  // Without a hint the text comes back unchanged.
  if (const char* hint = failureHint(status, step)) text += std::string("; prüfen: ") + hint;
  return text;
}

}  // namespace opcua::client
