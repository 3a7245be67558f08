#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace testsupport {

// What must never show in a trace, in the message list or in the pane.
struct TraceSecrets {
  std::vector<std::string> passwords;
  // PKI folders whose own/private keys (PEM) must not show: no line of the Base64 text, and
  // not the DER bytes it encodes.
  std::vector<std::filesystem::path> pkis;
  // Nonces either side sent: not as bytes, not as hex in either case, not in Base64.
  std::vector<std::vector<std::uint8_t>> nonces;
};

// Where the text shows a secret ("password 1", "private key <file>, line 3", "nonce 2 as
// hex", ...), and every run of 64 hex digits, as long as a 32-byte nonce or any signature
// makes; empty when it shows none. A PKI folder must hold a private key.
std::vector<std::string> secretsShownIn(std::string_view text, const TraceSecrets& secrets);

}  // namespace testsupport
