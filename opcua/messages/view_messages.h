/*
 * Declares the bodies for walking a server's address space along its references. A Browse asks
 * about several nodes at once and gets one BrowseResult for each; a result cut short carries a
 * continuationPoint, which BrowseNext passes back to get the rest. The list in each
 * TERVALO_STRUCTURE sets the wire order for the generic encode and decode.
 */
#pragma once

#include <cstdint>
#include <vector>

#include "opcua/messages/enums.h"
#include "opcua/messages/headers.h"

// Browse and BrowseNext (OPC 10000-4, 5.8.2 and 5.8.3).
namespace opcua {

struct ViewDescription {
  // A null id browses the whole address space instead of a view.
  NodeId viewId;
  DateTime timestamp;
  std::uint32_t viewVersion = 0;
  TERVALO_STRUCTURE(ViewDescription, 513, viewId, timestamp, viewVersion);
};

struct BrowseDescription {
  NodeId nodeId;
  BrowseDirection browseDirection = BrowseDirection::Forward;
  NodeId referenceTypeId;
  bool includeSubtypes = true;
  std::uint32_t nodeClassMask = 0;  // 0: every node class
  // Selects which fields of ReferenceDescription the server fills in; a field left out of the mask
  // says nothing about the node.
  std::uint32_t resultMask = browse_result::All;
  TERVALO_STRUCTURE(BrowseDescription, 516, nodeId, browseDirection, referenceTypeId,
                    includeSubtypes, nodeClassMask, resultMask);
};

struct ReferenceDescription {
  NodeId referenceTypeId;
  bool isForward = true;
  ExpandedNodeId nodeId;
  QualifiedName browseName;
  LocalizedText displayName;
  NodeClass nodeClass = NodeClass::Unspecified;
  ExpandedNodeId typeDefinition;
  TERVALO_STRUCTURE(ReferenceDescription, 520, referenceTypeId, isForward, nodeId, browseName,
                    displayName, nodeClass, typeDefinition);
};

struct BrowseResult {
  StatusCode statusCode;
  // Empty when all references were returned; otherwise the server holds resources for it until
  // BrowseNext uses or releases it.
  UaByteString continuationPoint;
  std::vector<ReferenceDescription> references;
  TERVALO_STRUCTURE(BrowseResult, 524, statusCode, continuationPoint, references);
};

struct BrowseRequest {
  RequestHeader requestHeader;
  ViewDescription view;
  // 0 sets no limit on the client's side.
  std::uint32_t requestedMaxReferencesPerNode = 0;
  std::vector<BrowseDescription> nodesToBrowse;
  TERVALO_STRUCTURE(BrowseRequest, 527, requestHeader, view, requestedMaxReferencesPerNode,
                    nodesToBrowse);
};

struct BrowseResponse {
  ResponseHeader responseHeader;
  std::vector<BrowseResult> results;
  std::vector<DiagnosticInfo> diagnosticInfos;
  TERVALO_STRUCTURE(BrowseResponse, 530, responseHeader, results, diagnosticInfos);
};

struct BrowseNextRequest {
  RequestHeader requestHeader;
  // True frees the continuation points without returning further references.
  bool releaseContinuationPoints = false;
  std::vector<UaByteString> continuationPoints;
  TERVALO_STRUCTURE(BrowseNextRequest, 533, requestHeader, releaseContinuationPoints,
                    continuationPoints);
};

struct BrowseNextResponse {
  ResponseHeader responseHeader;
  std::vector<BrowseResult> results;
  std::vector<DiagnosticInfo> diagnosticInfos;
  TERVALO_STRUCTURE(BrowseNextResponse, 536, responseHeader, results, diagnosticInfos);
};

}  // namespace opcua
