#pragma once

#include <cstdint>
#include <span>
#include <variant>

#include "opcua/messages/attribute_messages.h"
#include "opcua/messages/endpoint_messages.h"
#include "opcua/messages/headers.h"
#include "opcua/messages/secure_channel_messages.h"
#include "opcua/messages/session_messages.h"
#include "opcua/messages/subscription_messages.h"

namespace opcua {

// Every message a server may answer the client with.
using AnyResponse =
    std::variant<ServiceFault, OpenSecureChannelResponse, CloseSecureChannelResponse,
                 GetEndpointsResponse, CreateSessionResponse, ActivateSessionResponse,
                 CloseSessionResponse, ReadResponse, WriteResponse, CreateSubscriptionResponse,
                 CreateMonitoredItemsResponse, PublishResponse, RepublishResponse,
                 TransferSubscriptionsResponse, DeleteSubscriptionsResponse>;

// Reads the type id that starts a message body and decodes the response it
// names. A type id that is no known response throws DecodeError naming it.
AnyResponse decodeAnyResponse(Cursor& c);
// For a caller that has already read the type id: decodes the body it names.
AnyResponse decodeResponseBody(Cursor& c, const NodeId& typeId);
// The same over a whole message body; also the entry point for fuzzing.
AnyResponse decodeAnyResponse(std::span<const std::uint8_t> body);

const ResponseHeader& responseHeaderOf(const AnyResponse& response);

}  // namespace opcua
