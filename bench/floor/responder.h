#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

#include "opcua/crypto/security_policy.h"

// The floor benchmark's server side: a UA TCP responder on 127.0.0.1 whose every reply is
// encoded once at start, so that a request costs it little more than a receive and a send
// (on the secured endpoint, also opening the request and sealing the reply under the token's
// keys). A Write of any value is answered Good.
namespace bench::floor {

// The namespace the benchmark's node lives in, and the node read.
inline constexpr std::string_view kNamespaceUri = "Local Items";
inline constexpr std::string_view kNodeText =
    "nsu=Local Items;s=Local Items.QMR_Test1.QMR_Testwert1_I4";

// A message a client sends first on a connection to get back, as the body of a reply of the
// same type, the first value Read request the responder was sent: the ping-pong then sends
// those bytes and gets the Read's reply, so both sides move the same sizes.
inline constexpr char kPingPongType[] = "PNGF";

// The secured endpoint: SignAndEncrypt under this policy, at a URL ending in kSecuredPath (the
// URL asked for in GetEndpoints picks the one endpoint offered), the responder's certificate
// naming kResponderUri.
const opcua::crypto::SecurityPolicy& securedPolicy();
inline constexpr std::string_view kSecuredPath = "secured";
inline constexpr std::string_view kResponderUri = "urn:localhost:TervaloFloorResponder";

// Listens on a free loopback port, prints "port: N" and serves every connection on a thread
// of its own until standard input ends. Returns the process's exit code. With pkiDirectory it
// also offers the secured endpoint: it makes a key and certificate of its own and puts the
// certificate into pkiDirectory/trusted/certs for the client.
int serve(const std::optional<std::filesystem::path>& pkiDirectory);

}  // namespace bench::floor
