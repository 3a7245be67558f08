/*
 * Collects the addresses of this host's interfaces and widens a loopback host to the other names
 * of the same machine. The second function builds on the first: it decides whether the host means
 * loopback, then appends the interface addresses to the fixed names. Nothing is cached, so each
 * call sees the interfaces as they are then.
 */
#include "opcua/pki/host_addresses.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <unistd.h>

#include <algorithm>
#include <memory>

namespace opcua::pki {
namespace {

std::string reachableAddress(const sockaddr* address) {
  char text[INET6_ADDRSTRLEN] = {};
  if (address->sa_family == AF_INET) {
    const in_addr& ip = reinterpret_cast<const sockaddr_in*>(address)->sin_addr;
    const std::uint32_t host = ntohl(ip.s_addr);
    if ((host >> 24) == 127 || (host >> 16) == 0xA9FE) return {};  // 127/8, 169.254/16
    inet_ntop(AF_INET, &ip, text, sizeof text);
  } else if (address->sa_family == AF_INET6) {
    const in6_addr& ip = reinterpret_cast<const sockaddr_in6*>(address)->sin6_addr;
    if (IN6_IS_ADDR_LOOPBACK(&ip) || IN6_IS_ADDR_LINKLOCAL(&ip)) return {};
    inet_ntop(AF_INET6, &ip, text, sizeof text);
  }
  // Still empty for any other address family, which the caller skips.
  return text;
}

}  // namespace

std::vector<std::string> hostAddresses() {
  ifaddrs* list = nullptr;
  // Without the list the certificate names the host by its name alone.
  if (getifaddrs(&list) != 0) return {};
  const std::unique_ptr<ifaddrs, decltype(&freeifaddrs)> owned(list, freeifaddrs);
  std::vector<std::string> out;
  for (const ifaddrs* i = list; i != nullptr; i = i->ifa_next) {
    if (i->ifa_addr == nullptr) continue;
    std::string text = reachableAddress(i->ifa_addr);
    if (!text.empty()) out.push_back(std::move(text));
  }
  std::sort(out.begin(), out.end());
  // unique drops only neighbours, so the sort must come first.
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

std::vector<std::string> namesOfThisHostFor(std::string_view host) {
  // A URL's "[::1]" becomes "::1", since inet_pton takes no brackets.
  if (host.size() > 2 && host.front() == '[' && host.back() == ']') {
    host = host.substr(1, host.size() - 2);
  }
  const std::string text(host);
  in_addr v4{};
  in6_addr v6{};
  const bool loopback =
      text == "localhost" ||
      (inet_pton(AF_INET, text.c_str(), &v4) == 1 && (ntohl(v4.s_addr) >> 24) == 127) ||
      (inet_pton(AF_INET6, text.c_str(), &v6) == 1 && IN6_IS_ADDR_LOOPBACK(&v6));
  if (!loopback) return {};
  std::vector<std::string> names{"localhost", "127.0.0.1", "::1"};
  char name[256] = {};
  // The byte held back stays zero and ends a name that was cut off.
  if (::gethostname(name, sizeof name - 1) == 0 && name[0] != '\0') names.emplace_back(name);
  for (std::string& address : hostAddresses()) names.push_back(std::move(address));
  return names;
}

}  // namespace opcua::pki
