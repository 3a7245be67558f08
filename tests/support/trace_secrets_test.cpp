// The check every trace test makes: each kind of secret is found in each form it may take,
// and a text without any passes.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "bytes.h"
#include "opcua/encoding/base64.h"
#include "temp_folder.h"
#include "trace_secrets.h"

namespace testsupport {
namespace {

// A PEM file of 120 bytes under pki/own/private, its Base64 in lines of 64 characters.
struct Pki {
  Pki() {
    for (std::size_t i = 0; i < der.size(); ++i) der[i] = static_cast<std::uint8_t>(i * 37 + 11);
    const std::string base64 = opcua::encodeBase64(der);
    std::filesystem::create_directories(folder.path() / "own" / "private");
    std::ofstream out(folder.path() / "own" / "private" / "Tervalo.pem");
    out << "-----BEGIN PRIVATE KEY-----\n";
    for (std::size_t at = 0; at < base64.size(); at += 64) {
      lines.push_back(base64.substr(at, 64));
      out << lines.back() << "\n";
    }
    out << "-----END PRIVATE KEY-----\n";
  }
  TempFolder folder;
  Bytes der = Bytes(120);
  std::vector<std::string> lines;
};

TEST(TraceSecrets, FindsEachSecretInEachFormAndPassesATextWithoutAny) {
  const Pki pki;
  const Bytes nonce = {0x00, 0x9A, 0xFF, 0x10, 0x20, 0x30, 0x41, 0x52};
  const TraceSecrets secrets{{"Geheim-1", "Geheim-2"}, {pki.folder.path()}, {{1, 2, 3}, nonce}};
  const std::string around = "ActivateSession: Benutzer \"bediener\", ";
  const struct {
    std::string text;
    std::vector<std::string> found;
  } cases[] = {
      {"Kanal 77, Token 3, Lebensdauer 600000 ms, Server-Nonce 32 Bytes", {}},
      {"Passwort Geheim-2", {"password 2"}},
      {pki.lines[1], {"private key Tervalo.pem, line 3"}},
      {std::string(pki.der.begin(), pki.der.end()), {"private key Tervalo.pem as DER"}},
      {std::string(nonce.begin(), nonce.end()), {"nonce 2"}},
      {"009aff1020304152", {"nonce 2 as hex"}},
      {"009AFF1020304152", {"nonce 2 as hex"}},
      {opcua::encodeBase64(nonce), {"nonce 2 in Base64"}},
      {std::string(64, 'c'), {"64 hex digits: " + std::string(64, 'c')}},
      {std::string(63, 'c'), {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(secretsShownIn(around + c.text + " – gewählt", secrets), c.found);
  }
}

TEST(TraceSecrets, APkiFolderWithoutAKeyIsAFindingOfItsOwn) {
  const TempFolder empty;
  const std::vector<std::string> found = secretsShownIn("nichts", {{}, {empty.path()}, {}});
  ASSERT_EQ(found.size(), 1u);
  EXPECT_TRUE(found[0].starts_with("no private key in ")) << found[0];
}

}  // namespace
}  // namespace testsupport
