#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace opcua::session {

// The server's NamespaceArray (i=2255), read once per session: URI to index.
class NamespaceTable {
 public:
  void assign(const std::vector<std::string>& uris);
  std::optional<std::uint16_t> indexOf(const std::string& uri) const;

 private:
  std::unordered_map<std::string, std::uint16_t> indexByUri_;
};

}  // namespace opcua::session
