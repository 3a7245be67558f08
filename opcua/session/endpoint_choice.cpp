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

const char* modeName(MessageSecurityMode mode) {
  switch (mode) {
    case MessageSecurityMode::None:
      return "None";
    case MessageSecurityMode::Sign:
      return "Sign";
    case MessageSecurityMode::SignAndEncrypt:
      return "SignAndEncrypt";
    default:
      return "Invalid";
  }
}

const char* tokenTypeName(UserTokenType type) {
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

std::string policyNameOf(std::string_view uri) {
  const auto hash = uri.rfind('#');
  return std::string(hash == std::string_view::npos ? uri : uri.substr(hash + 1));
}

std::optional<MessageSecurityMode> wishedMode(const std::string& text) {
  if (text.empty()) return std::nullopt;
  for (auto mode : {MessageSecurityMode::None, MessageSecurityMode::Sign,
                    MessageSecurityMode::SignAndEncrypt}) {
    if (equalsIgnoringCase(text, modeName(mode))) return mode;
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
                         "Aes256_Sha256_RsaPss)");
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

// The token of the login asked for, with the policy that secures its password. inClear is set
// when a user name token is passed over because its password would travel in the clear.
std::optional<std::pair<UserTokenPolicy, const crypto::SecurityPolicy*>> tokenOf(
    const EndpointDescription& e, const crypto::SecurityPolicy& channelPolicy, bool userLogin,
    bool& inClear) {
  for (const UserTokenPolicy& token : e.userIdentityTokens) {
    if (!userLogin) {
      if (token.tokenType == UserTokenType::Anonymous) return {{token, &crypto::noSecurity()}};
      continue;
    }
    if (token.tokenType != UserTokenType::UserName) continue;
    const std::string uri = token.securityPolicyUri.value_or("");
    const crypto::SecurityPolicy* tokenPolicy =
        uri.empty() ? &channelPolicy : crypto::securityPolicyByUri(uri);
    if (!tokenPolicy) continue;
    const bool tokenEncrypted = tokenPolicy->id != crypto::SecurityPolicyId::None;
    if (tokenEncrypted && !e.serverCertificate) continue;
    // The password may go unencrypted by the token only inside an encrypted channel.
    if (!tokenEncrypted && e.securityMode != MessageSecurityMode::SignAndEncrypt) {
      inClear = true;
      continue;
    }
    return {{token, tokenPolicy}};
  }
  return std::nullopt;
}

int policyRank(const crypto::SecurityPolicy* policy) {
  const auto all = crypto::securityPolicies();
  for (std::size_t i = 0; i < all.size(); ++i) {
    if (&all[i] == policy) return static_cast<int>(i);
  }
  return -1;
}

// Is a more secure than b?
bool moreSecure(const EndpointChoice& a, const EndpointChoice& b) {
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
    text += std::string(modeName(e.securityMode)) + " " +
            policyNameOf(e.securityPolicyUri.value_or("")) + " (";
    for (std::size_t i = 0; i < e.userIdentityTokens.size(); ++i) {
      if (i) text += ", ";
      text += tokenTypeName(e.userIdentityTokens[i].tokenType);
    }
    text += ")";
  }
  return text.empty() ? "keine Endpunkte" : text;
}

std::string wishText(const EndpointWish& wish) {
  return "Sicherheit=" + (wish.mode.empty() ? std::string("beliebig") : wish.mode) +
         ", SecurityPolicy=" + (wish.policy.empty() ? std::string("beliebig") : wish.policy) +
         ", Anmeldung " + (wish.userLogin ? "mit Benutzername" : "anonym");
}

}  // namespace

std::string EndpointChoice::describe(const std::string& userName) const {
  return std::string(modeName(mode())) + ", " + std::string(policy->name) + ", " +
         (token.tokenType == UserTokenType::UserName ? "Benutzer " + userName : "Anonym");
}

EndpointChoice chooseEndpoint(std::span<const EndpointDescription> endpoints,
                              const EndpointWish& wish) {
  const auto mode = wishedMode(wish.mode);
  const crypto::SecurityPolicy* policy = wishedPolicy(wish.policy);
  const bool anyWish = mode || policy || wish.userLogin;
  std::optional<EndpointChoice> best;
  bool inClear = false;
  for (const EndpointDescription& e : endpoints) {
    const crypto::SecurityPolicy* channelPolicy = channelPolicyOf(e);
    if (!channelPolicy || (mode && e.securityMode != *mode) ||
        (policy && channelPolicy != policy)) {
      continue;
    }
    const auto token = tokenOf(e, *channelPolicy, wish.userLogin, inClear);
    if (!token) continue;
    EndpointChoice candidate{e, token->first, channelPolicy, token->second};
    // Without a wish an endpoint without security, as offered, is taken as it has always been.
    if (!anyWish && !candidate.secured()) return candidate;
    if (!best || moreSecure(candidate, *best)) best = std::move(candidate);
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
