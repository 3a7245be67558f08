#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "opcua/messages/attribute_messages.h"
#include "opcua/messages/view_messages.h"
#include "opcua/session/session.h"

// The hierarchy below a node: Browse and BrowseNext (OPC 10000-4, 5.8) over the hierarchical
// references, many nodes per request, and the attributes of the variables found, read in
// batches.
namespace opcua::services {

inline constexpr std::uint32_t kObjectsFolderId = 85;
inline constexpr std::uint32_t kHierarchicalReferencesId = 33;

struct BrowseLimits {
  std::size_t maxNodes = 10'000;
  // Asked of the server per node; it may give fewer and a continuation point.
  std::uint32_t maxReferencesPerNode = 1000;
  // Nodes per Browse and attributes per Read, unless the server's operation limits are lower.
  std::size_t nodesPerBrowse = 100;
  std::size_t attributesPerRead = 1200;
};

// What the attributes of a variable say; read only for variables.
struct VariableAttributes {
  std::optional<NodeId> dataType;  // as this session's namespace table has it
  ExpandedNodeId dataTypeId;       // the same, its namespace as URI
  std::string dataTypeName;        // the DataType node's BrowseName; empty when not readable
  std::int32_t valueRank = -2;
  std::vector<std::uint32_t> arrayDimensions;
  std::optional<std::uint8_t> accessLevel;
  std::optional<std::uint8_t> userAccessLevel;
  DataValue value;
};

struct BrowsedNode {
  ExpandedNodeId id;  // the namespace as URI, the server's index only for ns=0
  QualifiedName browseName;
  LocalizedText displayName;
  NodeClass nodeClass = NodeClass::Unspecified;
  int depth = 0;  // 0 for the start node
  // Reached before under another parent (a cycle, or a second parent): listed, not again
  // browsed.
  bool seenBefore = false;
  // Not on this server (svr= other than 0): listed, not browsed.
  bool remote = false;
  std::optional<VariableAttributes> variable;
  // The node's browse failed (its status); its children are missing.
  std::optional<StatusCode> browseStatus;
};

struct BrowseTree {
  // In tree order: each node followed by its children, depth-first.
  std::vector<BrowsedNode> nodes;
  // Set when maxNodes was reached: the node whose references were cut.
  std::optional<ExpandedNodeId> stoppedBelow;
  // Requests sent, the namespace array and the operation limits included.
  std::size_t roundTrips = 0;
};

// Browses from root (a local id of this session) depth levels down; each request has a
// deadline of perRequest. Every continuation point the server hands out is followed or
// released, also when a request fails or the walk stops at maxNodes.
BrowseTree browseTree(session::Session& session, const NodeId& root, int depth,
                      std::chrono::milliseconds perRequest, const BrowseLimits& limits = {});

}  // namespace opcua::services
