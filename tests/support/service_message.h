#pragma once

#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include "opcua/encoding/cursor.h"
#include "opcua/encoding/date_time.h"
#include "opcua/encoding/node_id.h"
#include "opcua/encoding/writer.h"
#include "opcua/messages/headers.h"

// How the test servers read a client's request and write their answer: a service message is
// its type id, then its fields (OPC 10000-6, 7.1.2.3), read through the product's bounds-checked
// Cursor, so that a message that ends too soon throws DecodeError in every server alike. The
// decoding takes what the wire says and judges nothing: a server that holds the client to a
// rule checks it on what this gives.
namespace testsupport {

// The numeric identifier of the type id a message opens with: the binary encoding id of the
// request or answer it holds.
inline std::uint32_t typeIdOf(std::span<const std::uint8_t> message) {
  opcua::Cursor c(message);
  opcua::NodeId typeId;
  opcua::decode(c, typeId);
  return typeId.numeric();
}

// The type id and the request header every request message opens with.
struct RequestHead {
  std::uint32_t typeId = 0;  // the numeric identifier of its binary encoding id
  opcua::RequestHeader header;

  // The session its authentication token names: the test servers issue them as numbers in
  // namespace 1; 0 for any other token.
  std::uint32_t session() const noexcept {
    const opcua::NodeId& token = header.authenticationToken;
    return token.namespaceIndex == 1 ? token.numeric() : 0;
  }
};

inline RequestHead requestHead(std::span<const std::uint8_t> message) {
  opcua::Cursor c(message);
  opcua::NodeId typeId;
  opcua::decode(c, typeId);
  RequestHead head;
  head.typeId = typeId.numeric();
  opcua::decode(c, head.header);
  return head;
}

// The message decoded as T after its type id, which the caller has looked at to choose T.
template <opcua::Structure T>
T decodedMessage(std::span<const std::uint8_t> message) {
  opcua::Cursor c(message);
  opcua::NodeId typeId;
  opcua::decode(c, typeId);
  T value;
  opcua::decode(c, value);
  return value;
}

// response, type id first, as the answer to the request with this handle, stamped now.
template <opcua::Structure Response>
std::vector<std::uint8_t> answerMessage(Response response, std::uint32_t requestHandle) {
  response.responseHeader.requestHandle = requestHandle;
  response.responseHeader.timestamp = opcua::dateTimeNow();
  opcua::Writer w;
  opcua::encodeMessage(w, response);
  return std::move(w).take();
}

// A ServiceFault with status as the answer to the request with this handle.
inline std::vector<std::uint8_t> faultMessage(std::uint32_t requestHandle, std::uint32_t status) {
  opcua::ServiceFault fault;
  fault.responseHeader.serviceResult.value = status;
  return answerMessage(fault, requestHandle);
}

}  // namespace testsupport
