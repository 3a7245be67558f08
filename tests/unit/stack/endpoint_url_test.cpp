/*
 * Checks how parseEndpointUrl splits an opc.tcp URL into host, port and path, and how it refuses
 * malformed ones. Both tests walk a table and put the URL in the trace, so a failure names its
 * row. The first compares the three parts, including the defaults for those left out. The second
 * expects a StackError with one fixed status and compares its complete German text, so rewording a
 * message means changing the table too.
 */
#include <gtest/gtest.h>

#include "opcua/encoding/stack_error.h"
#include "opcua/encoding/status_code.h"
#include "opcua/transport/endpoint_url.h"

namespace opcua::transport {
namespace {

TEST(EndpointUrlTest, ParsesHostPortAndPath) {
  struct Case {
    const char* url;
    const char* host;
    std::uint16_t port;
    const char* path;
  };
  // A URL without a port gets 4840. The path keeps its leading slash, so no path and "/" stay
  // distinct. IPv6 brackets are stripped from the host, while the escape %25 is left undecoded.
  // The scheme matches in upper case too.
  const Case cases[] = {
      {"opc.tcp://192.168.0.201:4980/Tervalo_Vornex_OPC_Suite_Server_Configuration1",
       "192.168.0.201", 4980, "/Tervalo_Vornex_OPC_Suite_Server_Configuration1"},
      {"opc.tcp://localhost", "localhost", 4840, ""},
      {"opc.tcp://localhost/", "localhost", 4840, "/"},
      {"opc.tcp://host.example:1", "host.example", 1, ""},
      {"opc.tcp://[::1]:48400/a/b", "::1", 48400, "/a/b"},
      {"opc.tcp://[fe80::1%25eth0]", "fe80::1%25eth0", 4840, ""},
      {"OPC.TCP://127.0.0.1:65535/X:Y", "127.0.0.1", 65535, "/X:Y"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    const EndpointUrl parsed = parseEndpointUrl(c.url);
    EXPECT_EQ(parsed.host, c.host);
    EXPECT_EQ(parsed.port, c.port);
    EXPECT_EQ(parsed.path, c.path);
  }
}

TEST(EndpointUrlTest, RejectsMalformedUrlsNamingTheFault) {
  struct Case {
    const char* url;
    const char* why;
  };
  // Numbers just outside the range, 0 and 65536, are reported as out of range, whereas the
  // six-digit 123456 gets the same text as a port with letters in it.
  const Case cases[] = {
      {"http://127.0.0.1:4840", "Schema opc.tcp:// fehlt"},
      {"opc.tcp:/127.0.0.1", "Schema opc.tcp:// fehlt"},
      {"opc.tcp://", "Host fehlt"},
      {"opc.tcp://:4840/X", "Host fehlt"},
      {"opc.tcp://host:/X", "Port \"\" ist keine Zahl"},
      {"opc.tcp://host:48a0", "Port \"48a0\" ist keine Zahl"},
      {"opc.tcp://host:0", "Port 0 außerhalb 1..65535"},
      {"opc.tcp://host:65536", "Port 65536 außerhalb 1..65535"},
      {"opc.tcp://host:123456", "Port \"123456\" ist keine Zahl"},
      {"opc.tcp://[::1:4840", "schließende Klammer der IPv6-Adresse fehlt"},
      {"opc.tcp://[::1]x", "unerwartete Zeichen nach der IPv6-Adresse"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    try {
      parseEndpointUrl(c.url);
      // Reached only if nothing was thrown. ADD_FAILURE records the failure and lets the remaining
      // rows run.
      ADD_FAILURE() << "accepted";
    } catch (const StackError& e) {
      EXPECT_EQ(e.status(), status::BadTcpEndpointUrlInvalid);
      EXPECT_EQ(std::string(e.what()),
                "Ungültige Endpunkt-URL \"" + std::string(c.url) + "\": " + c.why);
    }
  }
}

}  // namespace
}  // namespace opcua::transport
