#include "opcua/transport/endpoint_url.h"

#include <algorithm>
#include <cctype>

#include "opcua/encoding/stack_error.h"
#include "opcua/encoding/status_code.h"

namespace opcua::transport {
namespace {

constexpr std::string_view kScheme = "opc.tcp://";

[[noreturn]] void invalid(std::string_view url, std::string_view why) {
  throw StackError(status::BadTcpEndpointUrlInvalid,
                   "Ungültige Endpunkt-URL \"" + std::string(url) + "\": " + std::string(why));
}

// The length test must come first, because std::equal reads as many characters from url as kScheme
// has.
bool startsWithSchemeIgnoringCase(std::string_view url) {
  if (url.size() < kScheme.size()) return false;
  return std::equal(kScheme.begin(), kScheme.end(), url.begin(), [](char a, char b) {
    return a == std::tolower(static_cast<unsigned char>(b));
  });
}

std::uint16_t parsePort(std::string_view url, std::string_view text) {
  if (text.empty() || text.size() > 5 || !std::all_of(text.begin(), text.end(), [](char c) {
        return std::isdigit(static_cast<unsigned char>(c)) != 0;
      })) {
    invalid(url, "Port \"" + std::string(text) + "\" ist keine Zahl");
  }
  // At most five digits get here, so stoul cannot overflow; 99999 still parses and is refused by
  // the range check.
  unsigned long value = std::stoul(std::string(text));
  if (value == 0 || value > 65535)
    invalid(url, "Port " + std::string(text) + " außerhalb 1..65535");
  return static_cast<std::uint16_t>(value);
}

}  // namespace

EndpointUrl parseEndpointUrl(std::string_view url) {
  if (!startsWithSchemeIgnoringCase(url)) invalid(url, "Schema opc.tcp:// fehlt");
  std::string_view rest = url.substr(kScheme.size());
  std::size_t slash = rest.find('/');
  std::string_view authority = rest.substr(0, slash);
  EndpointUrl result;
  if (slash != std::string_view::npos) result.path = std::string(rest.substr(slash));

  std::string_view portText;
  bool hasPort = false;
  // An IPv6 address contains colons itself, so its port is looked for only after the closing
  // bracket.
  if (!authority.empty() && authority.front() == '[') {
    std::size_t close = authority.find(']');
    if (close == std::string_view::npos) invalid(url, "schließende Klammer der IPv6-Adresse fehlt");
    result.host = std::string(authority.substr(1, close - 1));
    std::string_view after = authority.substr(close + 1);
    if (!after.empty()) {
      if (after.front() != ':') invalid(url, "unerwartete Zeichen nach der IPv6-Adresse");
      portText = after.substr(1);
      hasPort = true;
    }
  } else {
    std::size_t colon = authority.find(':');
    result.host = std::string(authority.substr(0, colon));
    if (colon != std::string_view::npos) {
      portText = authority.substr(colon + 1);
      hasPort = true;
    }
  }
  if (result.host.empty()) invalid(url, "Host fehlt");
  // A colon with nothing after it, as in "plc:", sets hasPort and is refused; without a colon the
  // default port stays.
  if (hasPort) result.port = parsePort(url, portText);
  return result;
}

}  // namespace opcua::transport
