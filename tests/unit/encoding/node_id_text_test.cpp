/*
 * Checks that node id text parses to the expected ids and formats back to one canonical form. A
 * table drives the round trip from text to id, to canonical text and back to the same id; rows
 * without a server index or namespace URI also go through the plain NodeId functions. Malformed
 * text must raise a NodeIdTextError that quotes the input.
 */
#include <gtest/gtest.h>

#include <string>

#include "opcua/encoding/node_id_text.h"

namespace opcua {
namespace {

// Has to stay above kValid, which uses it: objects in one file are initialised in order of
// definition.
const Guid kGuid{0x72962B91, 0xFA75, 0x4AE6, {0x8D, 0x28, 0xB4, 0x04, 0xDC, 0x7D, 0xAF, 0x63}};

// formatted is set only where the output differs from the input: a zero namespace or server index
// is dropped, and GUID digits become upper case.
struct TextCase {
  std::string text;
  ExpandedNodeId id;
  std::string formatted;  // canonical text; empty: the input itself
};

// Everything after s= belongs to the identifier, so s=ns=1;i=2 is a string in namespace 0. With
// nsu= the index stays 0 and the URI is kept beside the id.
const std::vector<TextCase> kValid{
    {"i=123", {NodeId(0, 123u), "", 0}, ""},
    {"ns=2;i=5", {NodeId(2, 5u), "", 0}, ""},
    {"ns=0;i=5", {NodeId(0, 5u), "", 0}, "i=5"},
    {"ns=65535;i=4294967295", {NodeId(65535, 4294967295u), "", 0}, ""},
    {"s=Hello", {NodeId(0, std::string("Hello")), "", 0}, ""},
    {"ns=3;s=a;b=c", {NodeId(3, std::string("a;b=c")), "", 0}, ""},
    {"s=", {NodeId(0, std::string()), "", 0}, ""},
    {"s=ns=1;i=2", {NodeId(0, std::string("ns=1;i=2")), "", 0}, ""},
    {"g=72962B91-FA75-4AE6-8D28-B404DC7DAF63", {NodeId(0, kGuid), "", 0}, ""},
    {"ns=1;g=72962b91-fa75-4ae6-8d28-b404dc7daf63",
     {NodeId(1, kGuid), "", 0},
     "ns=1;g=72962B91-FA75-4AE6-8D28-B404DC7DAF63"},
    {"b=3q0=", {NodeId(0, std::vector<std::uint8_t>{0xDE, 0xAD}), "", 0}, ""},
    {"ns=4;b=AQID", {NodeId(4, std::vector<std::uint8_t>{1, 2, 3}), "", 0}, ""},
    {"b=", {NodeId(0, std::vector<std::uint8_t>{}), "", 0}, ""},
    // Expanded forms.
    {"nsu=Local Items;s=Local Items.QMR_Test1.QMR_Testwert1_I4",
     {NodeId(0, std::string("Local Items.QMR_Test1.QMR_Testwert1_I4")), "Local Items", 0},
     ""},
    {"nsu=http://x.org/UA/;i=7", {NodeId(0, 7u), "http://x.org/UA/", 0}, ""},
    {"nsu=urn:a;s=b;c", {NodeId(0, std::string("b;c")), "urn:a", 0}, ""},
    {"svr=2;ns=1;i=7", {NodeId(1, 7u), "", 2}, ""},
    {"svr=1;nsu=urn:a;i=3", {NodeId(0, 3u), "urn:a", 1}, ""},
    {"svr=0;i=3", {NodeId(0, 3u), "", 0}, "i=3"},
};

TEST(NodeIdText, ParsesAndFormatsTheStandardForms) {
  for (const auto& c : kValid) {
    const ExpandedNodeId parsed = parseExpandedNodeId(c.text);
    EXPECT_EQ(parsed, c.id) << c.text;
    const std::string canonical = c.formatted.empty() ? c.text : c.formatted;
    EXPECT_EQ(formatExpandedNodeId(parsed), canonical) << c.text;
    EXPECT_EQ(parseExpandedNodeId(canonical), c.id) << canonical;
    if (!c.text.starts_with("svr=") && !c.text.starts_with("nsu=")) {
      EXPECT_EQ(parseNodeId(c.text), c.id.nodeId) << c.text;
      EXPECT_EQ(formatNodeId(c.id.nodeId), canonical) << c.text;
    }
  }
}

TEST(NodeIdText, RejectsMalformedTextNamingTheInput) {
  // Some rows lie just past a limit: 4294967296 is one more than 32 bits hold, 65536 one more than
  // a 16-bit namespace index.
  const std::vector<std::string> invalid{
      "",
      "i=",
      "i=abc",
      "i=-1",
      "i=12 ",
      "i=4294967296",
      "x=1",
      "I=1",
      "123",
      "ns=;i=1",
      "ns=65536;i=1",
      "ns=1i=1",
      "ns=1;",
      "ns=1;ns=2;i=1",
      "g=1234",
      "g=72962B91-FA75-4AE6-8D28-B404DC7DAF6Z",
      "g=72962B91FFA75-4AE6-8D28-B404DC7DAF63",
      "b=abc",
      "b=@@@@",
      "b=A===",
      "nsu=;i=1",
      "nsu=urn:x",
      "nsu=urn:x;",
      "svr=x;i=1",
      "svr=1;",
      "ns=1;nsu=urn:x;i=1",
  };
  for (const auto& text : invalid) {
    try {
      parseExpandedNodeId(text);
      ADD_FAILURE() << "accepted \"" << text << "\"";
    } catch (const NodeIdTextError& e) {
      EXPECT_EQ(e.status(), status::BadNodeIdInvalid) << text;
      // Searched together with its quotes, so that even the empty input has to appear, as two
      // quote marks.
      EXPECT_NE(std::string(e.what()).find("\"" + text + "\""), std::string::npos) << e.what();
    }
    EXPECT_THROW(parseNodeId(text), NodeIdTextError) << text;
  }
}

TEST(NodeIdText, PlainNodeIdRefusesExpandedParts) {
  for (const std::string text : {"nsu=urn:a;i=1", "svr=1;i=1"}) {
    EXPECT_THROW(parseNodeId(text), NodeIdTextError) << text;
    // Passing here shows that the plain parser objects to the prefix and not to the rest of the
    // text.
    EXPECT_NO_THROW(parseExpandedNodeId(text)) << text;
  }
}

}  // namespace
}  // namespace opcua
