// Which endpoint a connection takes from what a server offers and what the INI file asks for.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "opcua/encoding/status_code.h"
#include "opcua/session/endpoint_choice.h"
#include "thrown.h"

namespace opcua::session {
namespace {

// Policy names are appended to this, so "Basic256" becomes the full URI ending in #Basic256.
constexpr char kPrefix[] = "http://opcfoundation.org/UA/SecurityPolicy#";

// An empty policy and "None" are different things: with the first, the channel's policy protects
// the password; with the second, the token asks for it in the clear.
struct Token {
  UserTokenType type;
  std::string policy;  // "" for none given, else the name after '#'
};

// Builds one endpoint as a server would describe it. The level is narrowed to eight bits, so
// values must stay within 0 to 255. An empty profile does not rule an endpoint out, while the http
// one in securedOnly() does.
EndpointDescription offer(MessageSecurityMode mode, const std::string& policy, int level,
                          std::vector<Token> tokens, const std::string& profile = "") {
  EndpointDescription e;
  e.endpointUrl = "opc.tcp://127.0.0.1:4840/X";
  e.securityMode = mode;
  e.securityPolicyUri = kPrefix + policy;
  e.securityLevel = static_cast<std::uint8_t>(level);
  e.serverCertificate = std::vector<std::uint8_t>{0x30, 0x82};
  e.transportProfileUri = profile;
  for (const Token& t : tokens) {
    UserTokenPolicy p;
    // The id joins the token type's number and the policy name, as in "1Basic256" for a user name
    // token. Tests use it to tell which of several tokens was taken.
    p.policyId = std::to_string(static_cast<int>(t.type)) + t.policy;
    p.tokenType = t.type;
    // Left unset for an empty policy, so that the choice sees a token without a policy and not one
    // whose URI is the bare prefix.
    if (!t.policy.empty()) p.securityPolicyUri = kPrefix + t.policy;
    e.userIdentityTokens.push_back(p);
  }
  return e;
}

constexpr auto None = MessageSecurityMode::None;
constexpr auto Sign = MessageSecurityMode::Sign;
constexpr auto Encrypt = MessageSecurityMode::SignAndEncrypt;
const Token kAnonymous{UserTokenType::Anonymous, ""};
const Token kUser{UserTokenType::UserName, ""};

// A server as plants commonly have it: everything offered, None included.
std::vector<EndpointDescription> fullServer() {
  // The user token on the None endpoint brings its own policy, without which a password could not
  // be sent there. The level 12 endpoint takes no anonymous login, which leaves anonymous users
  // with a tie at level 10.
  return {offer(None, "None", 0, {kAnonymous, {UserTokenType::UserName, "Basic256Sha256"}}),
          offer(Sign, "Basic256Sha256", 5, {kAnonymous, kUser}),
          offer(Encrypt, "Basic256Sha256", 10, {kAnonymous, kUser}),
          offer(Encrypt, "Aes128_Sha256_RsaOaep", 10, {kAnonymous, kUser}),
          offer(Encrypt, "Aes256_Sha256_RsaPss", 12, {kUser})};
}

// A server without the None endpoint, which the program could not use before.
std::vector<EndpointDescription> securedOnly() {
  // The two highest levels are the ones to pass over: 20 belongs to a deprecated policy and 30 to
  // another transport. An anonymous login should end at level 8, with Basic256Sha256.
  return {offer(Sign, "Aes128_Sha256_RsaOaep", 3, {kAnonymous}),
          offer(Encrypt, "Basic256Sha256", 8, {kAnonymous, kUser}),
          offer(Encrypt, "Aes256_Sha256_RsaPss", 8, {kUser}),
          offer(Encrypt, "Basic128Rsa15", 20, {kAnonymous}),
          offer(Encrypt, "Aes256_Sha256_RsaPss", 30, {kAnonymous}, "http://example/https")};
}

// A PLC as the older ones are: the deprecated policies at a higher level than the one newer
// endpoint, which takes anonymous logins only.
std::vector<EndpointDescription> olderServer() {
  // User names are accepted under deprecated policies only, so a user login has to use one. The
  // None endpoint takes no anonymous login, so it cannot win by default for an anonymous wish.
  return {offer(None, "None", 0, {{UserTokenType::UserName, "Basic128Rsa15"}}),
          offer(Sign, "Basic128Rsa15", 20, {kAnonymous, kUser}),
          offer(Encrypt, "Basic128Rsa15", 30, {kAnonymous, kUser}),
          offer(Sign, "Basic256", 40, {kAnonymous, kUser}),
          offer(Encrypt, "Basic256", 50, {kAnonymous, kUser}),
          offer(Sign, "Basic256Sha256", 5, {kAnonymous})};
}

// The server is a function and not a list, so the endpoints are built when the test runs. The name
// becomes part of the test's name and must be unique and made of letters, digits or underscores.
struct Case {
  const char* name;
  std::vector<EndpointDescription> (*server)();
  EndpointWish wish;
  const char* expected;  // describe() of the choice, the user being "op"
};

// GoogleTest finds this by argument lookup and prints the name for a failing case; without it the
// raw bytes of the struct would appear.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class ChooseEndpoint : public ::testing::TestWithParam<Case> {};

TEST_P(ChooseEndpoint, TakesTheMostSecureMatch) {
  const Case& c = GetParam();
  const auto endpoints = c.server();
  // describe() puts mode, policy and login into one text, so a single comparison covers all three
  // parts of the choice.
  EXPECT_EQ(chooseEndpoint(endpoints, c.wish).describe("op"), c.expected);
}

// Without a wish, None wins on fullServer() despite levels up to 12. For a user on olderServer()
// the newer endpoint at level 5 is anonymous only, so Basic256 at level 50 is taken. For an
// anonymous login there that same level 5 endpoint wins over level 50, since a newer policy counts
// before the level. On the tie at level 10, Basic256Sha256 goes before Aes128_Sha256_RsaOaep.
INSTANTIATE_TEST_SUITE_P(
    Cases, ChooseEndpoint,
    ::testing::Values(Case{"NoWishKeepsNoneAndAnonymous", fullServer, {}, "None, None, Anonym"},
                      Case{"NoWishWithoutNoneTakesHighestLevelAnonymous",
                           securedOnly,
                           {},
                           "SignAndEncrypt, Basic256Sha256, Anonym"},
                      Case{"ModeAlone",
                           fullServer,
                           {"Sign", "", LoginKind::Anonymous},
                           "Sign, Basic256Sha256, Anonym"},
                      Case{"ModeAndPolicy",
                           fullServer,
                           {"SignAndEncrypt", "Aes128_Sha256_RsaOaep", LoginKind::Anonymous},
                           "SignAndEncrypt, Aes128_Sha256_RsaOaep, Anonym"},
                      Case{"NamesIgnoreLetterCase",
                           fullServer,
                           {"signandencrypt", "basic256sha256", LoginKind::Anonymous},
                           "SignAndEncrypt, Basic256Sha256, Anonym"},
                      Case{"EqualLevelPrefersTheStrongerPolicy",
                           fullServer,
                           {"SignAndEncrypt", "", LoginKind::Anonymous},
                           "SignAndEncrypt, Basic256Sha256, Anonym"},
                      Case{"UserTakesHighestLevelWithAUserToken",
                           fullServer,
                           {"", "", LoginKind::UserName},
                           "SignAndEncrypt, Aes256_Sha256_RsaPss, Benutzer op"},
                      Case{"UserOnNoneEndpointWithAnEncryptingTokenPolicy",
                           fullServer,
                           {"None", "", LoginKind::UserName},
                           "None, None, Benutzer op"},
                      Case{"UnsupportedPolicyAndTransportAreLeftOut",
                           securedOnly,
                           {"SignAndEncrypt", "", LoginKind::Anonymous},
                           "SignAndEncrypt, Basic256Sha256, Anonym"},
                      Case{"DeprecatedPolicyByName",
                           securedOnly,
                           {"", "Basic128Rsa15", LoginKind::Anonymous},
                           "SignAndEncrypt, Basic128Rsa15, Anonym"},
                      Case{"DeprecatedPolicyByNameIgnoringLetterCase",
                           olderServer,
                           {"Sign", "basic256", LoginKind::UserName},
                           "Sign, Basic256, Benutzer op"},
                      Case{"DeprecatedPolicyWhereNothingNewerServesTheLogin",
                           olderServer,
                           {"", "", LoginKind::UserName},
                           "SignAndEncrypt, Basic256, Benutzer op"},
                      Case{"NewerPolicyBeforeADeprecatedOneOfAHigherLevel",
                           olderServer,
                           {"", "", LoginKind::Anonymous},
                           "Sign, Basic256Sha256, Anonym"},
                      Case{"DeprecatedModeAndPolicyByName",
                           olderServer,
                           {"SignAndEncrypt", "Basic128Rsa15", LoginKind::UserName},
                           "SignAndEncrypt, Basic128Rsa15, Benutzer op"}),
    [](const ::testing::TestParamInfo<Case>& param) { return std::string(param.param.name); });

TEST(ChooseEndpointToken, PasswordTravelsEncryptedByTokenOrChannelOrNotAtAll) {
  // The token's own policy secures the password on a None endpoint.
  const auto none = chooseEndpoint(fullServer(), {"None", "", LoginKind::UserName});
  // The channel of this endpoint has the policy None, so the name can only have come from the
  // token.
  EXPECT_EQ(none.tokenPolicy->name, "Basic256Sha256");
  // No token policy: the channel's policy encrypts it.
  const auto sign = chooseEndpoint(fullServer(), {"Sign", "", LoginKind::UserName});
  EXPECT_EQ(sign.tokenPolicy->name, "Basic256Sha256");
  // A token policy of None is acceptable only inside an encrypting channel.
  const Token clear{UserTokenType::UserName, "None"};
  // The encrypting endpoint has level 1 and the signing one level 5. Going by level alone would
  // pick Sign, where the password would be readable, so the level must count after the question of
  // whether the password is protected.
  const std::vector<EndpointDescription> clearTokens{offer(None, "None", 0, {clear}),
                                                     offer(Sign, "Basic256Sha256", 5, {clear}),
                                                     offer(Encrypt, "Basic256Sha256", 1, {clear})};
  const auto chosen = chooseEndpoint(clearTokens, {"", "", LoginKind::UserName});
  EXPECT_EQ(chosen.mode(), Encrypt);
  // The token policy really is None here; the protection comes from the channel around it.
  EXPECT_EQ(chosen.tokenPolicy->id, crypto::SecurityPolicyId::None);
  // Fixing the mode shuts out the encrypting endpoint. Sign protects against changes but does not
  // hide the content, so it is refused just as None is. The message has to give the password as
  // the reason.
  for (const char* mode : {"None", "Sign"}) {
    const auto e = testsupport::thrownBy<StackError>([&] {
      chooseEndpoint(clearTokens, {mode, "", LoginKind::UserName});
    });
    EXPECT_EQ(e.status(), status::BadSecurityPolicyRejected) << mode;
    EXPECT_NE(std::string(e.what()).find("; das Passwort ginge dort unverschlüsselt über die "
                                         "Leitung und wird nicht gesendet"),
              std::string::npos)
        << e.what();
  }
}

TEST(ChooseEndpointToken, OlderTokenPoliciesEncryptThePasswordOnANoneChannel) {
  for (const char* name : {"Basic256", "Basic128Rsa15"}) {
    SCOPED_TRACE(name);
    // A token under an unknown policy first: passed over, not taken for one in the clear.
    const std::vector<EndpointDescription> endpoints{offer(
        None, "None", 0, {{UserTokenType::UserName, "Basic192"}, {UserTokenType::UserName, name}})};
    // No mode is asked for, and the one endpoint offers two user tokens. Basic192 is not among the
    // supported policies, so the second token has to carry the login.
    const auto chosen = chooseEndpoint(endpoints, {"", "", LoginKind::UserName});
    EXPECT_EQ(chosen.mode(), None);
    EXPECT_EQ(chosen.tokenPolicy->name, name);
    EXPECT_TRUE(chosen.tokenPolicy->deprecated);
    // For Basic256 this is "1Basic256"; an id of "1Basic192" would mean that the first token had
    // been taken.
    EXPECT_EQ(chosen.token.policyId, std::string("1") + name);
  }
  // A newer token policy before an older one on the same endpoint.
  const std::vector<EndpointDescription> both{
      offer(None, "None", 0,
            {{UserTokenType::UserName, "Basic128Rsa15"},
             {UserTokenType::UserName, "Aes128_Sha256_RsaOaep"}})};
  // The newer policy stands second in the list, so the order in which the server names its tokens
  // does not decide.
  EXPECT_EQ(chooseEndpoint(both, {"", "", LoginKind::UserName}).tokenPolicy->name,
            "Aes128_Sha256_RsaOaep");
  // Under an older token policy the None endpoint still loses against a newer channel.
  std::vector<EndpointDescription> withNewer = both;
  // Works on a copy and removes the last token, Aes128_Sha256_RsaOaep, leaving just Basic128Rsa15
  // on the None endpoint.
  withNewer[0].userIdentityTokens.pop_back();
  // The token has no policy of its own, so Basic256Sha256 of the channel protects the password.
  // Level 1 is enough to win, because the newer policy outweighs the deprecated one.
  withNewer.push_back(offer(Sign, "Basic256Sha256", 1, {kUser}));
  EXPECT_EQ(chooseEndpoint(withNewer, {"", "", LoginKind::UserName}).describe("op"),
            "Sign, Basic256Sha256, Benutzer op");
}

// The hint about an unencrypted password is right only if the clear is all the server offers. Once
// a token names an unsupported policy, the true reason is that this policy is not available, and
// the message must say so.
TEST(ChooseEndpointToken, InTheClearOnlyWhereNoTokenAsksForAnEncryptionWeLack) {
  const Token clear{UserTokenType::UserName, "None"};
  const Token unknown{UserTokenType::UserName, "Basic192"};
  // saysInClear is checked against the exception's text, verdict against the separate line written
  // for the endpoint.
  const struct {
    const char* name;
    std::vector<Token> tokens;
    bool saysInClear;
    const char* verdict;
  } cases[] = {
      {"only in the clear", {clear}, true, "Passwort ginge unverschlüsselt über die Leitung"},
      {"in the clear beside an unknown policy",
       {clear, unknown},
       false,
       "keine Anmeldung mit Benutzername unter einer unterstützten Richtlinie"},
      {"only an unknown policy",
       {unknown},
       false,
       "keine Anmeldung mit Benutzername unter einer unterstützten Richtlinie"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<EndpointDescription> endpoints{offer(None, "None", 0, c.tokens)};
    std::vector<std::string> verdicts;
    const auto e = testsupport::thrownBy<StackError>([&] {
      // The verdicts arrive through the pointer even though the call throws, so a caller can show
      // why each endpoint was passed over.
      chooseEndpoint(endpoints, {"", "", LoginKind::UserName}, &verdicts);
    });
    EXPECT_EQ(e.status(), status::BadSecurityPolicyRejected);
    // Compares two truth values, so the text must be present in the first case and absent from the
    // other two.
    EXPECT_EQ(std::string(e.what()).find("unverschlüsselt") != std::string::npos, c.saysInClear)
        << e.what();
    // Fatal, because reading element 0 of an empty vector is undefined.
    ASSERT_EQ(verdicts.size(), 1u);
    EXPECT_NE(verdicts[0].find(std::string("nicht gewählt: ") + c.verdict), std::string::npos)
        << verdicts[0];
  }
}

TEST(ChooseEndpointFailure, ListsWhatTheServerOffers) {
  // Neither endpoint fits the default wish, which is anonymous with any mode and policy: the first
  // takes user names only, and the second has an unsupported policy.
  const std::vector<EndpointDescription> endpoints{offer(Encrypt, "Basic256Sha256", 8, {kUser}),
                                                   offer(Sign, "Basic192Rsa15", 2, {kAnonymous})};
  const auto e = testsupport::thrownBy<StackError>([&] { chooseEndpoint(endpoints, {}); });
  EXPECT_EQ(e.status(), status::BadSecurityPolicyRejected);
  // The whole text is fixed: first what was sought, then the offers in the server's order. The
  // endpoint with the unsupported policy is listed too, so the user sees everything the server
  // has.
  EXPECT_STREQ(e.what(),
               "Server bietet keinen passenden Endpunkt (gesucht: Sicherheit=beliebig, "
               "SecurityPolicy=beliebig, Anmeldung anonym); angeboten: SignAndEncrypt "
               "Basic256Sha256 (Benutzername); Sign Basic192Rsa15 (Anonym)");
  // With no endpoints at all the list is replaced by words instead of ending after the colon.
  const auto empty = testsupport::thrownBy<StackError>([] {
    chooseEndpoint({}, {"Sign", "", LoginKind::UserName});
  });
  EXPECT_NE(
      std::string(empty.what()).find("Anmeldung mit Benutzername); angeboten: keine Endpunkte"),
      std::string::npos);
}

// A server that offers a login type under several token policies names it once per endpoint.
TEST(ChooseEndpointFailure, NamesEachLoginTypeOfAnEndpointOnce) {
  const Token certificate{UserTokenType::Certificate, ""};
  // Five tokens shrink to three names, in the order of their first appearance: the second user
  // name and the second certificate token add nothing.
  const std::vector<EndpointDescription> endpoints{
      offer(Encrypt, "Basic256Sha256", 8,
            {kUser,
             {UserTokenType::UserName, "Basic256Sha256"},
             certificate,
             {UserTokenType::Certificate, "Basic256"},
             kAnonymous})};
  const auto e = testsupport::thrownBy<StackError>([&] {
    // Asking for Sign makes the sole endpoint unsuitable, although it takes anonymous logins, so
    // that the list of offers is produced.
    chooseEndpoint(endpoints, {"Sign", "", LoginKind::Anonymous});
  });
  EXPECT_NE(std::string(e.what()).find(
                "angeboten: SignAndEncrypt Basic256Sha256 (Benutzername, Zertifikat, Anonym)"),
            std::string::npos)
      << e.what();
}

// Just the count 1 takes the singular; 0 goes with the plural, as German has it.
TEST(OfferedCountText, OneEndpointInTheSingular) {
  EXPECT_EQ(offeredCountText(0), "0 Endpunkte angeboten");
  EXPECT_EQ(offeredCountText(1), "1 Endpunkt angeboten");
  EXPECT_EQ(offeredCountText(2), "2 Endpunkte angeboten");
}

// A wrong name in the settings is a configuration error and not a refusal of the server's offers.
// fullServer() has usable endpoints, so the wish alone causes the failure.
TEST(ChooseEndpointFailure, UnknownNamesInTheIniFile) {
  // "None" is allowed as a mode but not as a policy, which the last row pins down. The second
  // row's name is refused even though a server may offer a policy of that name.
  const struct {
    EndpointWish wish;
    const char* text;
  } cases[] = {
      {{"Encrypt", "", LoginKind::Anonymous},
       "Ungültiger Wert Sicherheit=\"Encrypt\" (erlaubt: None, Sign, SignAndEncrypt)"},
      {{"", "Basic192Rsa15", LoginKind::Anonymous},
       "Ungültiger Wert SecurityPolicy=\"Basic192Rsa15\" (erlaubt: Basic256Sha256, "
       "Aes128_Sha256_RsaOaep, Aes256_Sha256_RsaPss, Basic256, Basic128Rsa15)"},
      {{"", "None", LoginKind::Anonymous},
       "Ungültiger Wert SecurityPolicy=\"None\" (erlaubt: Basic256Sha256, "
       "Aes128_Sha256_RsaOaep, Aes256_Sha256_RsaPss, Basic256, Basic128Rsa15)"},
  };
  for (const auto& c : cases) {
    const auto e = testsupport::thrownBy<StackError>([&] { chooseEndpoint(fullServer(), c.wish); });
    EXPECT_EQ(e.status(), status::BadConfigurationError);
    EXPECT_STREQ(e.what(), c.text);
  }
}

}  // namespace
}  // namespace opcua::session
