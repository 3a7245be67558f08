#include "opcua/session/endpoint_choice.h"

#include <algorithm>
#include <optional>

#include "opcua/encoding/stack_error.h"
#include "opcua/encoding/status_code.h"
#include "opcua/encoding/text_compare.h"

namespace opcua::session {
namespace {

constexpr std::string_view kUaTcpBinary =
    "http://opcfoundation.org/UA-Profile/Transport/uatcp-uasc-uabinary";

std::string policyNameOf(std::string_view uri) {
  const auto hash = uri.rfind('#');
  return std::string(hash == std::string_view::npos ? uri : uri.substr(hash + 1));
}

std::optional<MessageSecurityMode> wishedMode(const std::string& text) {
  if (text.empty()) return std::nullopt;
  for (auto mode : {MessageSecurityMode::None, MessageSecurityMode::Sign,
                    MessageSecurityMode::SignAndEncrypt}) {
    if (equalsIgnoringCase(text, securityModeName(mode))) return mode;
  }
  throw StackError(status::BadConfigurationError, "Ungültiger Wert Sicherheit=\"" + text +
                                                      "\" (erlaubt: None, Sign, SignAndEncrypt)");
}

const crypto::SecurityPolicy* wishedPolicy(const std::string& text) {
  if (text.empty()) return nullptr;
  const crypto::SecurityPolicy* policy = crypto::securityPolicyByName(text);
  if (!policy || policy->id == crypto::SecurityPolicyId::None) {
    throw StackError(status::BadConfigurationError,
                     "Ungültiger Wert SecurityPolicy=\"" + text +
                         "\" (erlaubt: Basic256Sha256, Aes128_Sha256_RsaOaep, "
                         "Aes256_Sha256_RsaPss, Basic256, Basic128Rsa15)");
  }
  return policy;
}

// The channel policy of an endpoint we can speak, or null.
const crypto::SecurityPolicy* channelPolicyOf(const EndpointDescription& e) {
  const std::string profile = e.transportProfileUri.value_or("");
  if (!profile.empty() && profile != kUaTcpBinary) return nullptr;
  const crypto::SecurityPolicy* policy =
      crypto::securityPolicyByUri(e.securityPolicyUri.value_or(""));
  if (!policy) return nullptr;
  const bool none = policy->id == crypto::SecurityPolicyId::None;
  const bool modeNone = e.securityMode == MessageSecurityMode::None;
  if (none != modeNone) return nullptr;  // an inconsistent description
  if (!modeNone && e.securityMode != MessageSecurityMode::Sign &&
      e.securityMode != MessageSecurityMode::SignAndEncrypt) {
    return nullptr;
  }
  if (!modeNone && !e.serverCertificate) return nullptr;
  return policy;
}

// Why the user name tokens of an endpoint were passed over.
struct TokenMisses {
  bool inClear = false;      // its password would travel in the clear
  bool unsupported = false;  // it asks for an encryption we cannot give it
};

// The token of the login asked for, with the policy that secures its password; one under a
// current policy before one under a deprecated policy.
std::optional<std::pair<UserTokenPolicy, const crypto::SecurityPolicy*>> tokenOf(
    const EndpointDescription& e, const crypto::SecurityPolicy& channelPolicy, bool userLogin,
    TokenMisses& misses) {
  std::optional<std::pair<UserTokenPolicy, const crypto::SecurityPolicy*>> deprecated;
  for (const UserTokenPolicy& token : e.userIdentityTokens) {
    if (!userLogin) {
      if (token.tokenType == UserTokenType::Anonymous) return {{token, &crypto::noSecurity()}};
      continue;
    }
    if (token.tokenType != UserTokenType::UserName) continue;
    const std::string uri = token.securityPolicyUri.value_or("");
    const crypto::SecurityPolicy* tokenPolicy =
        uri.empty() ? &channelPolicy : crypto::securityPolicyByUri(uri);
    const bool tokenEncrypted = tokenPolicy && tokenPolicy->id != crypto::SecurityPolicyId::None;
    if (!tokenPolicy || (tokenEncrypted && !e.serverCertificate)) {
      misses.unsupported = true;
      continue;
    }
    // The password may go unencrypted by the token only inside an encrypted channel.
    if (!tokenEncrypted && e.securityMode != MessageSecurityMode::SignAndEncrypt) {
      misses.inClear = true;
      continue;
    }
    if (!tokenPolicy->deprecated) return {{token, tokenPolicy}};
    if (!deprecated) deprecated = {token, tokenPolicy};
  }
  return deprecated;
}

int policyRank(const crypto::SecurityPolicy* policy) {
  const auto all = crypto::securityPolicies();
  for (std::size_t i = 0; i < all.size(); ++i) {
    if (&all[i] == policy) return static_cast<int>(i);
  }
  return -1;
}

bool usesDeprecated(const EndpointChoice& c) {
  return c.policy->deprecated || c.tokenPolicy->deprecated;
}

// Is a more secure than b? A deprecated policy, on the channel or for the password, only
// where nothing newer serves the login.
bool moreSecure(const EndpointChoice& a, const EndpointChoice& b) {
  if (usesDeprecated(a) != usesDeprecated(b)) return usesDeprecated(b);
  if (a.endpoint.securityLevel != b.endpoint.securityLevel) {
    return a.endpoint.securityLevel > b.endpoint.securityLevel;
  }
  if (a.mode() != b.mode()) return a.mode() > b.mode();
  return policyRank(a.policy) > policyRank(b.policy);
}

std::string offers(std::span<const EndpointDescription> endpoints) {
  std::string text;
  for (const EndpointDescription& e : endpoints) {
    if (!text.empty()) text += "; ";
    text += std::string(securityModeName(e.securityMode)) + " " +
            policyNameOf(e.securityPolicyUri.value_or("")) + " (";
    for (std::size_t i = 0; i < e.userIdentityTokens.size(); ++i) {
      if (i) text += ", ";
      text += userTokenTypeName(e.userIdentityTokens[i].tokenType);
    }
    text += ")";
  }
  return text.empty() ? "keine Endpunkte" : text;
}

// "SignAndEncrypt Basic256Sha256, Level 3, Anmeldung Anonym, Benutzername/Basic256Sha256".
std::string offerText(const EndpointDescription& e) {
  std::string text = std::string(securityModeName(e.securityMode)) + " " +
                     policyNameOf(e.securityPolicyUri.value_or("")) + ", Level " +
                     std::to_string(e.securityLevel) + ", Anmeldung ";
  for (std::size_t i = 0; i < e.userIdentityTokens.size(); ++i) {
    const UserTokenPolicy& token = e.userIdentityTokens[i];
    if (i) text += ", ";
    text += userTokenTypeName(token.tokenType);
    const std::string uri = token.securityPolicyUri.value_or("");
    if (!uri.empty()) text += "/" + policyNameOf(uri);
  }
  return e.userIdentityTokens.empty() ? text + "keine" : text;
}

std::string wishText(const EndpointWish& wish) {
  return "Sicherheit=" + (wish.mode.empty() ? std::string("beliebig") : wish.mode) +
         ", SecurityPolicy=" + (wish.policy.empty() ? std::string("beliebig") : wish.policy) +
         ", Anmeldung " + (wish.userLogin ? "mit Benutzername" : "anonym");
}

}  // namespace

const char* userTokenTypeName(UserTokenType type) {
  switch (type) {
    case UserTokenType::Anonymous:
      return "Anonym";
    case UserTokenType::UserName:
      return "Benutzername";
    case UserTokenType::Certificate:
      return "Zertifikat";
    case UserTokenType::IssuedToken:
      return "IssuedToken";
  }
  return "unbekannt";
}

std::string EndpointChoice::describe(const std::string& userName) const {
  return std::string(securityModeName(mode())) + ", " + std::string(policy->name) + ", " +
         (token.tokenType == UserTokenType::UserName ? "Benutzer " + userName : "Anonym");
}

EndpointChoice chooseEndpoint(std::span<const EndpointDescription> endpoints,
                              const EndpointWish& wish, std::vector<std::string>* verdicts) {
  const auto mode = wishedMode(wish.mode);
  const crypto::SecurityPolicy* policy = wishedPolicy(wish.policy);
  const bool anyWish = mode || policy || wish.userLogin;
  std::optional<EndpointChoice> best;
  std::size_t chosen = endpoints.size();
  // Why each endpoint was passed over; empty for one that would do.
  std::vector<std::string> passedOver(endpoints.size());
  bool inClear = false;
  bool takenAtOnce = false;
  std::size_t i = 0;
  for (; i < endpoints.size(); ++i) {
    const EndpointDescription& e = endpoints[i];
    const crypto::SecurityPolicy* channelPolicy = channelPolicyOf(e);
    if (!channelPolicy) {
      passedOver[i] = "nicht unterstützt (Transportprofil, Richtlinie oder Beschreibung)";
      continue;
    }
    if (mode && e.securityMode != *mode) {
      passedOver[i] = "Modus passt nicht zu Sicherheit=" + wish.mode;
      continue;
    }
    if (policy && channelPolicy != policy) {
      passedOver[i] = "Richtlinie passt nicht zu SecurityPolicy=" + wish.policy;
      continue;
    }
    TokenMisses misses;
    const auto token = tokenOf(e, *channelPolicy, wish.userLogin, misses);
    if (!token) {
      // Said to be in the clear only where no token asked for an encryption we lack.
      const bool passwordInClear = misses.inClear && !misses.unsupported;
      inClear = inClear || passwordInClear;
      passedOver[i] = passwordInClear ? "Passwort ginge unverschlüsselt über die Leitung"
                      : misses.unsupported
                          ? "keine Anmeldung mit Benutzername unter einer unterstützten Richtlinie"
                      : wish.userLogin ? "keine Anmeldung mit Benutzername"
                                       : "keine anonyme Anmeldung";
      continue;
    }
    EndpointChoice candidate{e, token->first, channelPolicy, token->second};
    // Without a wish an endpoint without security, as offered, is taken as it has always been.
    if (!anyWish && !candidate.secured()) {
      best = std::move(candidate);
      chosen = i;
      takenAtOnce = true;
      break;
    }
    if (!best || moreSecure(candidate, *best)) {
      best = std::move(candidate);
      chosen = i;
    }
  }
  if (verdicts) {
    verdicts->clear();
    for (std::size_t k = 0; k < endpoints.size(); ++k) {
      const std::string verdict = k == chosen ? std::string("gewählt")
                                  : k > i ? "nicht geprüft: None mit anonymer Anmeldung hat Vorrang"
                                  : !passedOver[k].empty() ? "nicht gewählt: " + passedOver[k]
                                  : takenAtOnce
                                      ? "nicht gewählt: None mit anonymer Anmeldung hat Vorrang"
                                      : "nicht gewählt: weniger sicher als der gewählte";
      verdicts->push_back(offerText(endpoints[k]) + std::string(kVerdictSeparator) + verdict);
    }
  }
  if (!best) {
    throw StackError(status::BadSecurityPolicyRejected,
                     "Server bietet keinen passenden Endpunkt (gesucht: " + wishText(wish) +
                         "); angeboten: " + offers(endpoints) +
                         (inClear ? "; das Passwort ginge dort unverschlüsselt über die "
                                    "Leitung und wird nicht gesendet"
                                  : ""));
  }
  return std::move(*best);
}

}  // namespace opcua::session
