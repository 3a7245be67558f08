#pragma once

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "opcua/encoding/cursor.h"
#include "opcua/encoding/guid.h"
#include "opcua/encoding/writer.h"

namespace opcua {

enum class IdType : std::uint8_t { Numeric, String, Guid, Opaque };

// OPC 10000-3, 8.2: namespace index plus a numeric, string, GUID or opaque
// identifier. The variant's index is the IdType.
struct NodeId {
  using Identifier = std::variant<std::uint32_t, std::string, Guid, std::vector<std::uint8_t>>;

  std::uint16_t namespaceIndex = 0;
  Identifier identifier = std::uint32_t{0};

  NodeId() = default;
  NodeId(std::uint16_t ns, std::uint32_t id) : namespaceIndex(ns), identifier(id) {}
  NodeId(std::uint16_t ns, std::string id) : namespaceIndex(ns), identifier(std::move(id)) {}
  NodeId(std::uint16_t ns, Guid id) : namespaceIndex(ns), identifier(id) {}
  NodeId(std::uint16_t ns, std::vector<std::uint8_t> id)
      : namespaceIndex(ns), identifier(std::move(id)) {}

  IdType idType() const noexcept { return static_cast<IdType>(identifier.index()); }
  // ns=0;i=0 is the null node id.
  bool isNull() const noexcept {
    return namespaceIndex == 0 && idType() == IdType::Numeric && std::get<0>(identifier) == 0;
  }
  // The numeric identifier, or 0 when the identifier is not numeric.
  std::uint32_t numeric() const noexcept {
    const auto* n = std::get_if<std::uint32_t>(&identifier);
    return n ? *n : 0;
  }
  friend bool operator==(const NodeId&, const NodeId&) = default;
};

// OPC 10000-6, 5.2.2.10: a NodeId that may name its namespace by URI and
// a server by index instead of being local.
struct ExpandedNodeId {
  NodeId nodeId;
  std::string namespaceUri;  // empty: nodeId.namespaceIndex applies
  std::uint32_t serverIndex = 0;
  friend bool operator==(const ExpandedNodeId&, const ExpandedNodeId&) = default;
};

// OPC 10000-6, 5.2.2.9: the compact two- and four-byte forms are chosen
// when the values fit.
void decode(Cursor& c, NodeId& v);
void encode(Writer& w, const NodeId& v);
void decode(Cursor& c, ExpandedNodeId& v);
void encode(Writer& w, const ExpandedNodeId& v);

}  // namespace opcua
