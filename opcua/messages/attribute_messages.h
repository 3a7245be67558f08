/*
 * Declares the messages that read and write node attributes, with one item structure per node and
 * attribute asked for. The fields listed in TERVALO_STRUCTURE are in wire order, so the list must
 * change together with the protocol, not with the layout of the struct. In requests the header has
 * to stay first, because encodeRequest skips the first field and writes the header it is given.
 */
#pragma once

#include <cstdint>
#include <vector>

#include "opcua/messages/enums.h"
#include "opcua/messages/headers.h"

// Read and Write (OPC 10000-4, 5.10.2 and 5.10.4).
namespace opcua {

struct ReadValueId {
  NodeId nodeId;
  std::uint32_t attributeId = attribute::Value;
  UaString indexRange;
  QualifiedName dataEncoding;
  TERVALO_STRUCTURE(ReadValueId, 628, nodeId, attributeId, indexRange, dataEncoding);
};

struct ReadRequest {
  RequestHeader requestHeader;
  double maxAge = 0.0;  // milliseconds; 0 asks for a fresh value
  TimestampsToReturn timestampsToReturn = TimestampsToReturn::Both;
  std::vector<ReadValueId> nodesToRead;
  TERVALO_STRUCTURE(ReadRequest, 631, requestHeader, maxAge, timestampsToReturn, nodesToRead);
};

// Results match nodesToRead by position. Each DataValue may carry its own status, so a good
// serviceResult in the header does not mean that each node could be read.
struct ReadResponse {
  ResponseHeader responseHeader;
  std::vector<DataValue> results;
  std::vector<DiagnosticInfo> diagnosticInfos;
  TERVALO_STRUCTURE(ReadResponse, 634, responseHeader, results, diagnosticInfos);
};

struct WriteValue {
  NodeId nodeId;
  std::uint32_t attributeId = attribute::Value;
  UaString indexRange;
  // Members left unset cost no bytes beyond the mask, so a plain write can send the value alone.
  DataValue value;
  TERVALO_STRUCTURE(WriteValue, 670, nodeId, attributeId, indexRange, value);
};

struct WriteRequest {
  RequestHeader requestHeader;
  std::vector<WriteValue> nodesToWrite;
  TERVALO_STRUCTURE(WriteRequest, 673, requestHeader, nodesToWrite);
};

struct WriteResponse {
  ResponseHeader responseHeader;
  std::vector<StatusCode> results;
  std::vector<DiagnosticInfo> diagnosticInfos;
  TERVALO_STRUCTURE(WriteResponse, 676, responseHeader, results, diagnosticInfos);
};

}  // namespace opcua
