// The hints at the end of a failure text: one row per status and step that has one, and
// failures whose text says enough by itself.
#include "opcua/client/failure_hint.h"

#include <gtest/gtest.h>

#include "opcua/encoding/status_code.h"

namespace opcua::client {
namespace {

TEST(FailureHintTest, EachStatusNamesWhatToCheck) {
  const struct {
    std::uint32_t status;
    std::string_view step;
    const char* hint;  // null: none
  } cases[] = {
      {status::BadConnectionRejected, "TCP connect",
       "Host= und Port= in der INI-Datei und ob der Server läuft"},
      {status::BadTimeout, "TCP connect",
       "Host= in der INI-Datei und ob eine Firewall die Verbindung verwirft"},
      {status::BadTimeout, "HEL",
       "Port= in der INI-Datei: dort nimmt ein Dienst die Verbindung an, spricht aber kein OPC UA"},
      {status::BadTcpEndpointUrlInvalid, "HEL", "Server_Endpunkt= in der INI-Datei"},
      {status::BadTcpServerTooBusy, "HEL",
       "Verbindungen, die andere Clients zum Server offen halten"},
      {status::BadTooManySessions, "CreateSession",
       "Sitzungen, die andere Clients auf dem Server offen gelassen haben"},
      {status::BadUserAccessDenied, "ActivateSession",
       "Benutzer= in der INI-Datei und das Passwort (TERVALO_OPC_PASSWORT oder Passwort=)"},
      {status::BadIdentityTokenRejected, "ActivateSession",
       "Benutzer= in der INI-Datei und das Passwort (TERVALO_OPC_PASSWORT oder Passwort=)"},
      {status::BadNodeIdUnknown, kCallStep, "NodeId= in der INI-Datei"},
      {status::BadNotReadable, kCallStep, "die Leserechte des Knotens auf dem Server"},
      {status::BadNotWritable, kCallStep, "die Schreibrechte des Knotens auf dem Server"},
      {status::BadTypeMismatch, kCallStep, "den Datentyp des Knotens auf dem Server"},
      // The step matters: a timeout elsewhere, or a refusal that is no TCP connect's, has none.
      {status::BadTimeout, kCallStep, nullptr},
      {status::BadTimeout, "CreateSession", nullptr},
      {status::BadConnectionRejected, kCallStep, nullptr},
      // Texts that say what to do themselves, and a status nobody can advise on.
      {status::BadCertificateUntrusted, "Zertifikatsprüfung", nullptr},
      {status::BadSecurityChecksFailed, "OpenSecureChannel", nullptr},
      {status::BadSecurityPolicyRejected, "GetEndpoints", nullptr},
      {status::BadNodeIdInvalid, kCallStep, nullptr},
      {status::BadDecodingError, kCallStep, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(formatStatusCode(c.status) + " in \"" + std::string(c.step) + "\"");
    const char* hint = failureHint(c.status, c.step);
    EXPECT_STREQ(hint, c.hint);
    // The status's info bits do not hide its hint.
    EXPECT_STREQ(failureHint(c.status | 0x0400u, c.step), c.hint);
  }
}

TEST(FailureHintTest, TheHintEndsTheText) {
  EXPECT_EQ(withHint("Lesen von ns=1;s=X fehlgeschlagen: BadNodeIdUnknown (0x80340000)",
                     status::BadNodeIdUnknown, kCallStep),
            "Lesen von ns=1;s=X fehlgeschlagen: BadNodeIdUnknown (0x80340000); prüfen: NodeId= in "
            "der INI-Datei");
  EXPECT_EQ(withHint("Lesen fehlgeschlagen: BadDecodingError (0x80070000)",
                     status::BadDecodingError, kCallStep),
            "Lesen fehlgeschlagen: BadDecodingError (0x80070000)");
}

}  // namespace
}  // namespace opcua::client
