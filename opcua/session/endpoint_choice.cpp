/*
 * Picks, from the endpoints a server offers, the one that best fits a wish for mode, policy and
 * login, and can word for each why it was taken or passed over. chooseEndpoint turns the wish into
 * a Judge, which gives one Judgement per endpoint; pickFrom then selects among the candidates, and
 * verdictText puts the outcome into words. The index k ties endpoints, judgements and verdicts
 * together, so their order must stay the same. Policies are compared by address, so they must be
 * the crypto table's own entries and not copies.
 */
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

// Keeps what follows the last '#': a URI ending in "#Basic256Sha256" gives "Basic256Sha256", and
// text without a '#' comes back whole.
std::string policyNameOf(std::string_view uri) {
  const auto hash = uri.rfind('#');
  return std::string(hash == std::string_view::npos ? uri : uri.substr(hash + 1));
}

// Empty text means no wish and gives nullopt. A misspelt mode throws instead of counting as no
// wish, which would let endpoints through that the configuration meant to exclude.
std::optional<MessageSecurityMode> wishedMode(const std::string& text) {
  if (text.empty()) return std::nullopt;
  for (auto mode : {MessageSecurityMode::None, MessageSecurityMode::Sign,
                    MessageSecurityMode::SignAndEncrypt}) {
    if (equalsIgnoringCase(text, securityModeName(mode))) return mode;
  }
  throw StackError(status::BadConfigurationError, "Ungültiger Wert Sicherheit=\"" + text +
                                                      "\" (erlaubt: None, Sign, SignAndEncrypt)");
}

// Null means no wish. None is refused here although it is a policy of its own: a channel without
// security is asked for through the mode.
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
  // An endpoint that names no transport profile is let through; one that names a profile other
  // than UA TCP binary is not.
  if (!profile.empty() && profile != kUaTcpBinary) return nullptr;
  const crypto::SecurityPolicy* policy =
      crypto::securityPolicyByUri(e.securityPolicyUri.value_or(""));
  if (!policy) return nullptr;
  const bool none = policy->id == crypto::SecurityPolicyId::None;
  const bool modeNone = e.securityMode == MessageSecurityMode::None;
  if (none != modeNone) return nullptr;  // an inconsistent description
  // A mode that is none of the three known ones, such as Invalid, would otherwise pass as a
  // secured endpoint.
  if (!modeNone && e.securityMode != MessageSecurityMode::Sign &&
      e.securityMode != MessageSecurityMode::SignAndEncrypt) {
    return nullptr;
  }
  // Opening a secured channel needs the server's public key, which comes from this certificate.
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
    const EndpointDescription& e, const crypto::SecurityPolicy& channelPolicy, LoginKind login,
    TokenMisses& misses) {
  std::optional<std::pair<UserTokenPolicy, const crypto::SecurityPolicy*>> deprecated;
  for (const UserTokenPolicy& token : e.userIdentityTokens) {
    if (login == LoginKind::Anonymous) {
      if (token.tokenType == UserTokenType::Anonymous) return {{token, &crypto::noSecurity()}};
      continue;
    }
    if (token.tokenType != UserTokenType::UserName) continue;
    const std::string uri = token.securityPolicyUri.value_or("");
    // A token without a policy URI takes the channel's: on a Basic256Sha256 channel its password
    // is secured with Basic256Sha256.
    const crypto::SecurityPolicy* tokenPolicy =
        uri.empty() ? &channelPolicy : crypto::securityPolicyByUri(uri);
    const bool tokenEncrypted = tokenPolicy && tokenPolicy->id != crypto::SecurityPolicyId::None;
    // Encrypting the password takes the key in the server's certificate, which an endpoint without
    // channel security may leave out.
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
    // Only noted, as a later token may have a current policy. With a deprecated A followed by a
    // current B, B is returned; with two deprecated ones, the first.
    if (!deprecated) deprecated = {token, tokenPolicy};
  }
  return deprecated;
}

// The rank is the position in the crypto table, later entries ranking higher, so reordering that
// table changes which endpoint moreSecure prefers. A pointer that is not into the table gives -1,
// below the rest.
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
  // The first difference decides. An endpoint with current policies and level 1 beats one with
  // level 100 whose password token is under a deprecated policy.
  if (usesDeprecated(a) != usesDeprecated(b)) return usesDeprecated(b);
  if (a.endpoint.securityLevel != b.endpoint.securityLevel) {
    return a.endpoint.securityLevel > b.endpoint.securityLevel;
  }
  if (a.mode() != b.mode()) return a.mode() > b.mode();
  // Two endpoints equal in all four respects give false both ways round, so pickFrom keeps the one
  // offered first.
  return policyRank(a.policy) > policyRank(b.policy);
}

std::string offers(std::span<const EndpointDescription> endpoints) {
  std::string text;
  for (const EndpointDescription& e : endpoints) {
    if (!text.empty()) text += "; ";
    text += std::string(securityModeName(e.securityMode)) + " " +
            policyNameOf(e.securityPolicyUri.value_or("")) + " (";
    // Each login type once, however many token policies the server offers for it.
    std::vector<UserTokenType> named;
    for (const UserTokenPolicy& token : e.userIdentityTokens) {
      if (std::find(named.begin(), named.end(), token.tokenType) != named.end()) continue;
      text += std::string(named.empty() ? "" : ", ") + userTokenTypeName(token.tokenType);
      named.push_back(token.tokenType);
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
    // A login type without a suffix has no policy of its own and falls back on the channel's.
    if (!uri.empty()) text += "/" + policyNameOf(uri);
  }
  return e.userIdentityTokens.empty() ? text + "keine" : text;
}

std::string wishText(const EndpointWish& wish) {
  return "Sicherheit=" + (wish.mode.empty() ? std::string("beliebig") : wish.mode) +
         ", SecurityPolicy=" + (wish.policy.empty() ? std::string("beliebig") : wish.policy) +
         ", Anmeldung " + (wish.login == LoginKind::UserName ? "mit Benutzername" : "anonym");
}

// One endpoint's verdict: the choice it would make, or why it is passed over.
struct Judgement {
  std::optional<EndpointChoice> candidate;
  std::string passedOver;
  bool passwordInClear = false;  // passed over because its password would travel in the clear
};

// Judges each endpoint offered against the wish.
struct Judge {
  std::optional<MessageSecurityMode> mode;
  const crypto::SecurityPolicy* policy;
  // Held by reference: the wish must outlive the Judge, as it does within chooseEndpoint.
  const EndpointWish& wish;

  // A login with a user name counts as a wish too, so pickFrom then ranks the candidates instead
  // of stopping at the first one without security.
  bool anyWish() const { return mode || policy || wish.login == LoginKind::UserName; }

  Judgement operator()(const EndpointDescription& e) const {
    const crypto::SecurityPolicy* channelPolicy = channelPolicyOf(e);
    // The tests run from channel to wish to login, and the first that fails gives the reason. An
    // endpoint with the wrong mode and no fitting token is reported for its mode only.
    if (!channelPolicy) {
      return {{}, "nicht unterstützt (Transportprofil, Richtlinie oder Beschreibung)"};
    }
    if (mode && e.securityMode != *mode)
      return {{}, "Modus passt nicht zu Sicherheit=" + wish.mode};
    if (policy && channelPolicy != policy) {
      return {{}, "Richtlinie passt nicht zu SecurityPolicy=" + wish.policy};
    }
    TokenMisses misses;
    const auto token = tokenOf(e, *channelPolicy, wish.login, misses);
    if (token) return {EndpointChoice{e, token->first, channelPolicy, token->second}, {}};
    // Said to be in the clear only where no token asked for an encryption we lack.
    if (misses.inClear && !misses.unsupported) {
      return {{}, "Passwort ginge unverschlüsselt über die Leitung", true};
    }
    if (misses.unsupported) {
      return {{}, "keine Anmeldung mit Benutzername unter einer unterstützten Richtlinie"};
    }
    return {{},
            wish.login == LoginKind::UserName ? "keine Anmeldung mit Benutzername"
                                              : "keine anonyme Anmeldung"};
  }
};

struct Pick {
  std::optional<std::size_t> chosen;
  // Without a wish the first endpoint without security that fits is taken as it has always
  // been, and those after it are not looked at.
  bool takenAtOnce = false;
};

Pick pickFrom(const std::vector<Judgement>& judged, bool anyWish) {
  Pick pick;
  for (std::size_t k = 0; k < judged.size(); ++k) {
    const std::optional<EndpointChoice>& candidate = judged[k].candidate;
    if (!candidate) continue;
    // Returns even when an earlier, secured candidate is already chosen: for candidates Sign,
    // None, SignAndEncrypt without a wish, the result is index 1 with takenAtOnce set.
    if (!anyWish && !candidate->secured()) return {k, true};
    if (!pick.chosen || moreSecure(*candidate, *judged[*pick.chosen].candidate)) pick.chosen = k;
  }
  return pick;
}

std::string verdictText(const std::vector<Judgement>& judged, const Pick& pick, std::size_t k) {
  constexpr const char* kNoneFirst = "None mit anonymer Anmeldung hat Vorrang";
  // An empty chosen compares unequal to any index, so when nothing was picked the verdict comes
  // from the judgement below.
  if (k == pick.chosen) return "gewählt";
  // Comes before the look at the candidate, so an endpoint after the one taken at once reads as
  // not checked even if its judgement turned it down. takenAtOnce is set only together with
  // chosen, which makes the dereference valid.
  if (pick.takenAtOnce && k > *pick.chosen) return std::string("nicht geprüft: ") + kNoneFirst;
  if (!judged[k].candidate) return "nicht gewählt: " + judged[k].passedOver;
  return std::string("nicht gewählt: ") +
         (pick.takenAtOnce ? kNoneFirst : "weniger sicher als der gewählte");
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
  // Reached for a number that matches no enumerator. Without a default label the compiler can
  // still warn when a new enumerator lacks its case.
  return "unbekannt";
}

std::string EndpointChoice::describe(const std::string& userName) const {
  // tokenOf returns only Anonymous and UserName tokens, so for a choice made here anything but
  // UserName is anonymous.
  return std::string(securityModeName(mode())) + ", " + std::string(policy->name) + ", " +
         (token.tokenType == UserTokenType::UserName ? "Benutzer " + userName : "Anonym");
}

std::string offeredCountText(std::size_t count) {
  return std::to_string(count) + (count == 1 ? " Endpunkt angeboten" : " Endpunkte angeboten");
}

EndpointChoice chooseEndpoint(std::span<const EndpointDescription> endpoints,
                              const EndpointWish& wish, std::vector<std::string>* verdicts) {
  // An invalid wish throws here, before an endpoint is judged and before verdicts is touched.
  const Judge judge{wishedMode(wish.mode), wishedPolicy(wish.policy), wish};
  std::vector<Judgement> judged;
  judged.reserve(endpoints.size());
  for (const EndpointDescription& e : endpoints) judged.push_back(judge(e));
  const Pick pick = pickFrom(judged, judge.anyWish());
  // Written before the throw below, so the caller has the reason for each endpoint even when none
  // fits. What the vector held before is dropped.
  if (verdicts) {
    verdicts->clear();
    for (std::size_t k = 0; k < endpoints.size(); ++k) {
      verdicts->push_back(offerText(endpoints[k]) + std::string(kVerdictSeparator) +
                          verdictText(judged, pick, k));
    }
  }
  if (!pick.chosen) {
    // One endpoint passed over for a password in the clear is enough to add the hint to the
    // message, even if others failed for different reasons.
    const bool inClear = std::any_of(judged.begin(), judged.end(), [](const Judgement& j) {
      return !j.candidate && j.passwordInClear;
    });
    throw StackError(status::BadSecurityPolicyRejected,
                     "Server bietet keinen passenden Endpunkt (gesucht: " + wishText(wish) +
                         "); angeboten: " + offers(endpoints) +
                         (inClear ? "; das Passwort ginge dort unverschlüsselt über die "
                                    "Leitung und wird nicht gesendet"
                                  : ""));
  }
  // Moves the candidate out of judged, so it must stay last: verdictText reads the candidates
  // above.
  return std::move(*judged[*pick.chosen].candidate);
}

}  // namespace opcua::session
