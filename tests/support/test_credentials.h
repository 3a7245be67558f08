#pragma once

#include <map>
#include <string>

#include "opcua/channel/channel_security.h"
#include "opcua/crypto/certificate.h"
#include "opcua/crypto/rsa_key.h"
#include "secured_peer.h"

namespace testsupport {

// A key and its self-signed certificate.
struct Party {
  opcua::crypto::PrivateKey key;
  opcua::crypto::Certificate certificate;
};

// Made once per process and name: an RSA key of the given size and its certificate.
inline const Party& party(const std::string& name, unsigned bits) {
  static std::map<std::string, Party> made;
  const auto found = made.find(name);
  if (found != made.end()) return found->second;
  opcua::crypto::PrivateKey key = opcua::crypto::PrivateKey::generate(bits);
  opcua::crypto::Certificate certificate = opcua::crypto::makeSelfSignedCertificate(
      key, {name, "urn:localhost:" + name, "localhost", std::chrono::hours(24)});
  return made.emplace(name, Party{std::move(key), std::move(certificate)}).first->second;
}

inline const Party& client2048() { return party("Client2048", 2048); }
inline const Party& server2048() { return party("Server2048", 2048); }
// Longer than 2048 bits: chunks encrypted for it carry ExtraPaddingSize.
inline const Party& party4096() { return party("Party4096", 4096); }
// The shortest key the older policies allow (Basic256, Basic128Rsa15).
inline const Party& party1024() { return party("Party1024", 1024); }

inline opcua::channel::ChannelSecurity channelSecurity(const opcua::crypto::SecurityPolicy& policy,
                                                       opcua::MessageSecurityMode mode,
                                                       const Party& client, const Party& server) {
  return {&policy, mode, client.certificate, client.key, server.certificate};
}

inline PeerCredentials peerCredentials(const Party& client, const Party& server) {
  return {server.key, server.certificate, client.certificate};
}

}  // namespace testsupport
