#include "trace_secrets.h"

#include <algorithm>
#include <cctype>
#include <fstream>
#include <iterator>
#include <regex>

#include "bytes.h"
#include "hex.h"
#include "opcua/encoding/base64.h"

namespace testsupport {
namespace {

namespace fs = std::filesystem;

// A text to look for and what to call it when found.
struct Secret {
  std::string text;
  std::string name;
};

std::string upper(std::string text) {
  std::ranges::transform(text, text.begin(), [](unsigned char c) { return std::toupper(c); });
  return text;
}

void addBytes(std::vector<Secret>& out, const Bytes& bytes, const std::string& name) {
  const std::string hex = toHex(bytes);
  out.push_back({std::string(bytes.begin(), bytes.end()), name});
  out.push_back({hex, name + " as hex"});
  out.push_back({upper(hex), name + " as hex"});
  out.push_back({opcua::encodeBase64(bytes), name + " in Base64"});
}

// The Base64 lines of each PEM key under the PKI's own/private folder, and the DER bytes
// they make; a folder without a key is a finding of its own.
void addKeys(std::vector<Secret>& out, std::vector<std::string>& findings, const fs::path& pki) {
  const fs::path folder = pki / "own" / "private";
  bool any = false;
  for (const auto& entry : fs::exists(folder) ? fs::recursive_directory_iterator(folder)
                                              : fs::recursive_directory_iterator()) {
    if (!entry.is_regular_file()) continue;
    any = true;
    const std::string name = "private key " + entry.path().filename().string();
    std::ifstream in(entry.path());
    std::string base64;
    int number = 0;
    for (std::string row; std::getline(in, row);) {
      ++number;
      if (row.empty() || row.starts_with("-----")) continue;
      out.push_back({row, name + ", line " + std::to_string(number)});
      base64 += row;
    }
    const auto der = opcua::decodeBase64(base64);
    if (!der) {
      findings.push_back(name + " is no PEM key");
      continue;
    }
    out.push_back({std::string(der->begin(), der->end()), name + " as DER"});
  }
  if (!any) findings.push_back("no private key in " + folder.string());
}

}  // namespace

std::vector<std::string> secretsShownIn(std::string_view text, const TraceSecrets& secrets) {
  std::vector<std::string> findings;
  std::vector<Secret> all;
  for (std::size_t i = 0; i < secrets.passwords.size(); ++i) {
    all.push_back({secrets.passwords[i], "password " + std::to_string(i + 1)});
  }
  for (const fs::path& pki : secrets.pkis) addKeys(all, findings, pki);
  for (std::size_t i = 0; i < secrets.nonces.size(); ++i) {
    addBytes(all, secrets.nonces[i], "nonce " + std::to_string(i + 1));
  }
  for (const Secret& secret : all) {
    if (!secret.text.empty() && text.find(secret.text) != std::string_view::npos) {
      findings.push_back(secret.name);
    }
  }
  const std::regex longHex("[0-9A-Fa-f]{64}");
  for (auto it = std::cregex_iterator(text.data(), text.data() + text.size(), longHex);
       it != std::cregex_iterator(); ++it) {
    findings.push_back("64 hex digits: " + it->str());
  }
  return findings;
}

}  // namespace testsupport
