#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace opcua::pki {

// The IPv4 and IPv6 addresses of this host's interfaces as text, sorted, each once; loopback
// and link-local addresses left out (a peer cannot reach us by them, and a link-local one needs
// its interface, which a certificate cannot name).
std::vector<std::string> hostAddresses();

// What names this host when host is a loopback address or "localhost": the loopback names,
// the host's name and its addresses; else nothing. A server reached over loopback runs here,
// so a certificate that names this host names it.
std::vector<std::string> namesOfThisHostFor(std::string_view host);

}  // namespace opcua::pki
