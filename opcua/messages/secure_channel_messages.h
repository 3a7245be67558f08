/*
 * Declares the messages that open, renew and close a secure channel. The same request type serves
 * to open and to renew, told apart by requestType, and the response returns the security token to
 * use from then on.
 */
#pragma once

#include <cstdint>

#include "opcua/messages/enums.h"
#include "opcua/messages/headers.h"

// OpenSecureChannel and CloseSecureChannel (OPC 10000-4, 5.5).
namespace opcua {

// revisedLifetime is what the server granted and may differ from requestedLifetime. With 3600000
// the token lasts one hour from createdAt, and the client has to renew before that.
struct ChannelSecurityToken {
  std::uint32_t channelId = 0;
  std::uint32_t tokenId = 0;
  DateTime createdAt;
  std::uint32_t revisedLifetime = 0;  // milliseconds
  TERVALO_STRUCTURE(ChannelSecurityToken, 443, channelId, tokenId, createdAt, revisedLifetime);
};

// The defaults describe a first opening without security; a secured channel needs securityMode and
// clientNonce set.
struct OpenSecureChannelRequest {
  RequestHeader requestHeader;
  std::uint32_t clientProtocolVersion = 0;
  SecurityTokenRequestType requestType = SecurityTokenRequestType::Issue;
  MessageSecurityMode securityMode = MessageSecurityMode::None;
  UaByteString clientNonce;
  std::uint32_t requestedLifetime = 0;  // milliseconds
  TERVALO_STRUCTURE(OpenSecureChannelRequest, 446, requestHeader, clientProtocolVersion,
                    requestType, securityMode, clientNonce, requestedLifetime);
};

struct OpenSecureChannelResponse {
  ResponseHeader responseHeader;
  std::uint32_t serverProtocolVersion = 0;
  ChannelSecurityToken securityToken;
  UaByteString serverNonce;
  TERVALO_STRUCTURE(OpenSecureChannelResponse, 449, responseHeader, serverProtocolVersion,
                    securityToken, serverNonce);
};

// The body does not name the channel, which is identified by the header of the message chunk.
struct CloseSecureChannelRequest {
  RequestHeader requestHeader;
  TERVALO_STRUCTURE(CloseSecureChannelRequest, 452, requestHeader);
};

struct CloseSecureChannelResponse {
  ResponseHeader responseHeader;
  TERVALO_STRUCTURE(CloseSecureChannelResponse, 455, responseHeader);
};

}  // namespace opcua
