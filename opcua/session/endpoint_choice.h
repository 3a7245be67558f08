#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "opcua/crypto/security_policy.h"
#include "opcua/messages/endpoint_messages.h"

namespace opcua::session {

// How the user logs in: anonymously, or by name and password.
enum class LoginKind { Anonymous, UserName };

// What the configuration asks for: a mode and a policy by name (empty: any), and the login.
struct EndpointWish {
  std::string mode;
  std::string policy;
  LoginKind login = LoginKind::Anonymous;
};

// The endpoint a connection uses, with the user token policy of its login.
struct EndpointChoice {
  EndpointDescription endpoint;
  UserTokenPolicy token;
  const crypto::SecurityPolicy* policy = &crypto::noSecurity();
  // Secures the password of a user name token; None when the channel alone protects it.
  const crypto::SecurityPolicy* tokenPolicy = &crypto::noSecurity();

  MessageSecurityMode mode() const { return endpoint.securityMode; }
  bool secured() const { return endpoint.securityMode != MessageSecurityMode::None; }
  // "SignAndEncrypt, Basic256Sha256, Benutzer operator" or "None, None, Anonym".
  std::string describe(const std::string& userName) const;
};

// "Anonym", "Benutzername", "Zertifikat", "IssuedToken".
const char* userTokenTypeName(UserTokenType type);

// "1 Endpunkt angeboten", "3 Endpunkte angeboten".
std::string offeredCountText(std::size_t count);

// Without a wish: SecurityPolicy None with anonymous login when offered, else the most secure
// endpoint we support that allows anonymous login. With one: the most secure endpoint that
// matches it. "Most secure" is the server's security level, then the mode, then the policy.
// A user name token is usable only where its password does not travel in the clear.
// Throws StackError(BadConfigurationError) for an unknown mode or policy name, and
// StackError(BadSecurityPolicyRejected) listing what the server offers when nothing fits.
// verdicts, when given, gets one line per endpoint offered: its mode, policy, level and login
// types, kVerdictSeparator, and why it was or was not chosen (filled before a failure is
// thrown, too).
inline constexpr std::string_view kVerdictSeparator = " – ";
EndpointChoice chooseEndpoint(std::span<const EndpointDescription> endpoints,
                              const EndpointWish& wish,
                              std::vector<std::string>* verdicts = nullptr);

}  // namespace opcua::session
