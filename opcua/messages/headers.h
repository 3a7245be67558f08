#pragma once

#include <cstdint>
#include <vector>

#include "opcua/messages/structure.h"

namespace opcua {

// OPC 10000-4, 7.33.
struct RequestHeader {
  NodeId authenticationToken;
  DateTime timestamp;
  std::uint32_t requestHandle = 0;
  std::uint32_t returnDiagnostics = 0;
  UaString auditEntryId;
  std::uint32_t timeoutHint = 0;
  ExtensionObject additionalHeader;
  TERVALO_STRUCTURE(RequestHeader, 391, authenticationToken, timestamp, requestHandle,
                    returnDiagnostics, auditEntryId, timeoutHint, additionalHeader);
};

// A request message whose header is given apart (the request's own requestHeader is not
// encoded), so that a caller can keep one header, authentication token and all, for every
// request it sends.
template <Structure T>
[[gnu::hot]] void encodeRequest(Writer& w, const RequestHeader& header, const T& request) {
  encode(w, encodingIdOf<T>());
  encode(w, header);
  std::apply(
      [&w](const RequestHeader&, const auto&... rest) { (detail::encodeField(w, rest), ...); },
      request.fields());
}

// OPC 10000-4, 7.34.
struct ResponseHeader {
  DateTime timestamp;
  std::uint32_t requestHandle = 0;
  StatusCode serviceResult;
  DiagnosticInfo serviceDiagnostics;
  std::vector<UaString> stringTable;
  ExtensionObject additionalHeader;
  TERVALO_STRUCTURE(ResponseHeader, 394, timestamp, requestHandle, serviceResult,
                    serviceDiagnostics, stringTable, additionalHeader);
};

// Sent instead of the response when a service fails as a whole (OPC 10000-4, 7.35).
struct ServiceFault {
  ResponseHeader responseHeader;
  TERVALO_STRUCTURE(ServiceFault, 397, responseHeader);
};

}  // namespace opcua
