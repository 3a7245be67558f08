#pragma once

#include <string>
#include <vector>

#include "opcua/messages/endpoint_messages.h"
#include "opcua/session/session.h"

namespace opcua::services {

// FindServers (OPC 10000-4, 5.4.2), outside any session: the servers the server at
// endpointUrl knows, a discovery server's registered ones or a server's own description.
std::vector<ApplicationDescription> findServers(session::Session& session,
                                                const std::string& endpointUrl,
                                                transport::Clock::time_point deadline);

}  // namespace opcua::services
