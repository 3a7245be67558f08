/*
 * Compares plain strings only: the address composeUrl builds from host, port and endpoint, and the
 * path programFilePath joins from a directory and a file name.
 */
#include "program_settings.h"

#include <gtest/gtest.h>

TEST(Configuration, ComposeUrl) {
  struct Case {
    const char* name;
    // Filled by position, all of one type, so swapped columns would still compile.
    QString host, port, endpoint, expected;
  };
  // Host and port lose characters up to 32 at both ends, the endpoint only at its end. A host with
  // several colons gets brackets unless it has them; "h:1" has one, stays bare and gives "h:1:2"
  // with port 2. An empty part leaves its separator in place.
  const Case cases[] = {
      {"plain", "127.0.0.1", "4980", "Ep", "opc.tcp://127.0.0.1:4980/Ep"},
      {"host blanks trimmed", "  127.0.0.1 \t", "4980", "Ep", "opc.tcp://127.0.0.1:4980/Ep"},
      {"port blanks trimmed", "h", " 4980 ", "Ep", "opc.tcp://h:4980/Ep"},
      {"control characters trimmed", "\x01h\x1f", "\r1\n", "Ep", "opc.tcp://h:1/Ep"},
      {"empty port", "h", "", "Ep", "opc.tcp://h:/Ep"},
      {"endpoint trailing blanks go, inner stay", "h", "1", "My Ep  ", "opc.tcp://h:1/My Ep"},
      {"endpoint leading blanks stay", "h", "1", "  Ep", "opc.tcp://h:1/  Ep"},
      {"empty endpoint", "h", "1", "", "opc.tcp://h:1/"},
      {"IPv6 without brackets gets them", "::1", "4840", "Ep", "opc.tcp://[::1]:4840/Ep"},
      {"IPv6 with brackets as given", "[::1]", "4840", "Ep", "opc.tcp://[::1]:4840/Ep"},
      {"IPv6 with zone, blanks trimmed", " fe80::1%eth0 ", "1", "E",
       "opc.tcp://[fe80::1%eth0]:1/E"},
      {"one colon is no IPv6", "h:1", "2", "E", "opc.tcp://h:1:2/E"},
      {"character above 32 not trimmed", "\u00a0h", "1", "E",
       QString::fromUtf16(u"opc.tcp://\u00a0h:1/E")},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(composeUrl(c.host, c.port, c.endpoint), c.expected) << c.name;
  }
}

TEST(Configuration, ProgramFilePath) {
  EXPECT_EQ(programFilePath("/opt/tervalo", kIniFileName), "/opt/tervalo/TervaloOPCClient.INI");
  // In the root directory the separator stays, which gives two in a row: the file system takes it.
  EXPECT_EQ(programFilePath("/", kIniFileName), "//TervaloOPCClient.INI");
}
