#pragma once

#include <optional>

#include "opcua/crypto/certificate.h"
#include "opcua/crypto/rsa_key.h"
#include "opcua/crypto/security_policy.h"
#include "opcua/messages/enums.h"

namespace opcua::channel {

// How a secure channel secures its chunks (OPC 10000-6, 6.7). The default is SecurityPolicy
// None; a secured mode needs our certificate and key and the server's certificate.
struct ChannelSecurity {
  const crypto::SecurityPolicy* policy = &crypto::noSecurity();
  MessageSecurityMode mode = MessageSecurityMode::None;
  std::optional<crypto::Certificate> ownCertificate;  // set unless policy None
  std::optional<crypto::PrivateKey> ownKey;
  std::optional<crypto::Certificate> serverCertificate;
};

}  // namespace opcua::channel
