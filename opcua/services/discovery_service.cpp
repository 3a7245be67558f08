/*
 * Sends one FindServers request over the session passed in and hands back the server list from the
 * answer, unfiltered and in the order received.
 */
#include "opcua/services/discovery_service.h"

namespace opcua::services {

std::vector<ApplicationDescription> findServers(session::Session& session,
                                                const std::string& endpointUrl,
                                                transport::Clock::time_point deadline) {
  FindServersRequest request;
  request.endpointUrl = endpointUrl;
  return session.call<FindServersResponse>(request, deadline).servers;
}

}  // namespace opcua::services
