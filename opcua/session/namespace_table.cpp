#include "opcua/session/namespace_table.h"

#include <limits>

namespace opcua::session {

void NamespaceTable::assign(const std::vector<std::string>& uris) {
  indexByUri_.clear();
  const std::size_t count = std::min<std::size_t>(
      uris.size(), std::numeric_limits<std::uint16_t>::max() + std::size_t{1});
  for (std::size_t i = 0; i < count; ++i) {
    // The first occurrence wins, as a server should not repeat a URI.
    indexByUri_.emplace(uris[i], static_cast<std::uint16_t>(i));
  }
}

std::optional<std::uint16_t> NamespaceTable::indexOf(const std::string& uri) const {
  auto found = indexByUri_.find(uri);
  if (found == indexByUri_.end()) return std::nullopt;
  return found->second;
}

}  // namespace opcua::session
