#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace opcua::transport {

// opc.tcp://host[:port][/path]; host is a name, an IPv4 address or [IPv6].
struct EndpointUrl {
  std::string host;  // without brackets
  std::uint16_t port = 4840;
  std::string path;  // with its leading '/', may be empty
};

// Throws StackError(BadTcpEndpointUrlInvalid) naming what is wrong.
EndpointUrl parseEndpointUrl(std::string_view url);

}  // namespace opcua::transport
