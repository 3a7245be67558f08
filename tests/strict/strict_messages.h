/*
 * Turns the bytes of a seen request into typed structures and builds the bytes of its answer. The
 * type's NodeId is read first to reach the body behind it; the handle found in the header is then
 * stamped into the response or fault, which ties the answer to its request.
 */
#pragma once

#include <cstdint>

#include "opcua/encoding/cursor.h"
#include "opcua/encoding/writer.h"
#include "opcua/messages/messages.h"
#include "secured_peer.h"

// How the strict server reads a request and writes its answer.
namespace testsupport::strict {

template <class Request>
Request decoded(const SeenRequest& seen) {
  opcua::Cursor c(seen.message);
  opcua::NodeId typeId;
  opcua::decode(c, typeId);
  Request request;
  opcua::decode(c, request);
  return request;
}

inline opcua::RequestHeader headerOf(const SeenRequest& seen) {
  opcua::Cursor c(seen.message);
  opcua::NodeId typeId;
  opcua::decode(c, typeId);
  // Works for a request of any type, since each begins with its RequestHeader; the rest stays
  // unread.
  opcua::RequestHeader header;
  opcua::decode(c, header);
  return header;
}

// response as the answer to the request with this handle.
template <class Response>
PeerReply encodedFor(Response response, std::uint32_t requestHandle) {
  // Replaces the handle and timestamp the caller set; serviceResult goes out as given.
  response.responseHeader.requestHandle = requestHandle;
  response.responseHeader.timestamp = opcua::dateTimeNow();
  opcua::Writer w;
  opcua::encodeMessage(w, response);
  return {std::move(w).take()};
}

template <class Response>
PeerReply encoded(Response response, const SeenRequest& request) {
  return encodedFor(std::move(response), headerOf(request).requestHandle);
}

inline PeerReply faultFor(std::uint32_t requestHandle, std::uint32_t code) {
  opcua::ServiceFault f;
  f.responseHeader.serviceResult.value = code;
  return encodedFor(f, requestHandle);
}

inline PeerReply fault(const SeenRequest& request, std::uint32_t code) {
  return faultFor(headerOf(request).requestHandle, code);
}

}  // namespace testsupport::strict
