/*
 * Hands browsing to services::browseTree on this session, passing callTimeout as a duration rather
 * than a deadline.
 */
#include "opcua/client/connection.h"

namespace opcua::client {

services::BrowseTree Connection::browse(const NodeId& id, int depth,
                                        const services::BrowseLimits& limits) {
  return services::browseTree(session_, id, depth, options_.callTimeout, limits);
}

}  // namespace opcua::client
