// The object model the window uses, against the node-opcua test server.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <memory>

#include "opcua/com.h"
#include "opcua/com/utf16.h"
#include "test_application.h"
#include "test_server.h"

namespace opcua::com {
namespace {

// Drives the variant-based client object through reads, writes, value conversion and error texts
// against one server that the suite shares. SetUpTestSuite starts that server and SetUp checks the
// outcome before each test body, which then works through the fixture's client or a second one of
// its own. For an unknown node Read returns a data object with a bad status, while ReadValue
// throws a ComError. Writes stay on the shared server, so a test must not rely on the start value
// of a node that another test changes.
constexpr char16_t kNode1[] = u"nsu=Local Items;s=Local Items.QMR_Test1.QMR_Testwert1_I4";
constexpr char16_t kNode2[] = u"nsu=Local Items;s=Local Items.QMR_Test1.QMR_Testwert2_I4";
constexpr char16_t kNode3[] = u"nsu=Local Items;s=Local Items.QMR_Test1.QMR_Testwert3_R4";
constexpr char16_t kNode4[] = u"nsu=Local Items;s=Local Items.QMR_Test1.QMR_Testwert4_R4";

class ComInteropTest : public ::testing::Test {
 protected:
  // One server for the suite. A start failure is kept and fails each test: thrown from
  // here it would only mark the tests skipped.
  static void SetUpTestSuite() {
    sharedParameters().applicationName = testsupport::kApplicationName;
    server_ = std::make_unique<testsupport::TestServer>();
    try {
      server_->start();
    } catch (const testsupport::TestServerError& e) {
      startFailure_ = e.what();
    }
  }
  // Destroys the server at the end of the suite instead of leaving it to static destruction after
  // main.
  static void TearDownTestSuite() { server_.reset(); }
  // FAIL() is fatal here, so gtest skips the test body and nothing is called on a server that did
  // not start.
  void SetUp() override {
    if (!startFailure_.empty()) FAIL() << startFailure_;
  }

  static std::u16string url() { return toUtf16(server_->url()); }
  static std::u16string conformance(const std::string& name) {
    return toUtf16("nsu=urn://node-opcua-simulator;s=" + name);
  }

  static std::unique_ptr<testsupport::TestServer> server_;
  static std::string startFailure_;
  TEasyUAClient client_;
};

std::unique_ptr<testsupport::TestServer> ComInteropTest::server_;
std::string ComInteropTest::startFailure_;

TEST_F(ComInteropTest, ReadsTheLocalItemsByTheProgramsNodeIdTexts) {
  auto data = client_.Read(url(), kNode2);
  EXPECT_EQ(data->statusCode.value(), 0u);
  EXPECT_EQ(data->statusCode.toString(), u"Good");
  EXPECT_EQ(data->value, Variant(2));
  // Both timestamps are OLE dates of today's era (after 2020-01-01 = 43831).
  EXPECT_GT(data->serverTimestamp, 43831.0);
  EXPECT_GT(data->sourceTimestamp, 43831.0);

  // 3.5 and 4.25 are exact in binary, so equality holds without a tolerance.
  EXPECT_EQ(client_.ReadValue(url(), kNode3), Variant::fromR4(3.5f));
  EXPECT_EQ(client_.ReadValue(url(), kNode4), Variant::fromR4(4.25f));
  // Only the type is checked, because WrittenInt32IsReadBack changes this node's value on the same
  // server and the tests may run in another order.
  EXPECT_EQ(client_.ReadValue(url(), kNode1).vt(), VT_I4);
}

TEST_F(ComInteropTest, WrittenInt32IsReadBack) {
  // Writing and reading go through different client objects, so the value has to come back by way
  // of the server. The last value is the largest Int32.
  TEasyUAClient writer;
  for (std::int32_t value : {17, -5, 2147483647}) {
    writer.WriteValue(url(), kNode1, Variant(value));
    EXPECT_EQ(client_.ReadValue(url(), kNode1), Variant(value));
  }
}

TEST_F(ComInteropTest, WriteOfAnotherTypeFailsWithTheServersStatus) {
  try {
    // The node is an Int32, and the server refuses the Double instead of converting it. The OPC UA
    // status then reaches the caller unchanged as the error's code.
    client_.WriteValue(url(), kNode1, Variant::fromR8(1.5));
    FAIL() << "write of a Double to an Int32 node succeeded";
  } catch (const ComError& e) {
    EXPECT_EQ(e.code(), 0x80740000u);
    EXPECT_STREQ(e.what(),
                 "Schreiben von nsu=Local Items;s=Local Items.QMR_Test1.QMR_Testwert1_I4 "
                 "fehlgeschlagen: BadTypeMismatch (0x80740000); prüfen: den Datentyp des "
                 "Knotens auf dem Server");
  }
}

TEST_F(ComInteropTest, ReadsEveryScalarBuiltInType) {
  struct Case {
    const char* name;
    Variant expected;
  };
  // Several values would show a wrong width or sign: 200, 60000 and 4000000000 do not fit the
  // signed type of their size, and 4294967301 is 2^32 + 5, which cut to 32 bits would read 5.
  // Guid, NodeId, QualifiedName and LocalizedText arrive as strings, a DataValue as a record, and
  // BaseDataType as the Double it holds.
  const Case cases[] = {
      {"Boolean", Variant::fromBool(true)},
      {"SByte", Variant::fromI1(-100)},
      {"Byte", Variant::fromUI1(200)},
      {"Int16", Variant::fromI2(-30000)},
      {"UInt16", Variant::fromUI2(60000)},
      {"Int32", Variant(-2000000000)},
      {"UInt32", Variant::fromUI4(4000000000u)},
      {"Int64", Variant::fromI8(-2)},
      {"UInt64", Variant::fromUI8(4294967301ull)},
      {"Float", Variant::fromR4(-1.5f)},
      {"Double", Variant::fromR8(3.141592653589793)},
      {"String", Variant::fromString(u"Grüße aus Tervalo")},
      {"Guid", Variant::fromString(u"72962B91-FA75-4AE6-8D28-B404DC7DAF63")},
      {"ByteString", Variant::fromByteString({0x00, 0x01, 0x7F, 0x80, 0xFF})},
      {"XmlElement", Variant::fromString(u"<a>Tervalo</a>")},
      {"NodeId", Variant::fromString(u"ns=2;s=Local Items.QMR_Test1")},
      {"QualifiedName", Variant::fromString(u"2:QMR_Test1")},
      {"LocalizedText", Variant::fromString(u"Prüfwert")},
      {"DataValue", Variant::fromRecord(u"DataValue", {u"Value"}, {Variant::fromR8(0.0)})},
      {"BaseDataType", Variant::fromR8(0.0)},
  };
  for (const Case& c : cases) {
    // Names the type in each message; the checks below are not fatal, so one bad type does not
    // hide the others.
    SCOPED_TRACE(c.name);
    auto data = client_.Read(url(), conformance(std::string("Static_Scalar_") + c.name));
    EXPECT_FALSE(data->statusCode.isBad()) << toUtf8(data->statusCode.toString());
    EXPECT_EQ(data->value, c.expected) << "vt " << data->value.vt();
  }
}

TEST_F(ComInteropTest, ReadsDateTimeAsOleDateWithoutTimeZoneShift) {
  // 2024-02-29T12:34:56.789Z as an OLE date: day 45351 plus the time of day.
  const double leapDay = 45351.0 + (12 * 3600 + 34 * 60 + 56.789) / 86400.0;
  const Variant value = client_.ReadValue(url(), conformance("Static_Scalar_DateTime"));
  ASSERT_EQ(value.vt(), VT_DATE);
  // The tolerance is half a millisecond expressed in days. A shift by one hour would be about 0.04
  // days and fail clearly.
  EXPECT_NEAR(value.toDouble(), leapDay, 0.5 / 86400'000.0);
}

TEST_F(ComInteropTest, ReadsArraysAndMatrices) {
  const Variant booleans = client_.ReadValue(url(), conformance("Static_Array_Boolean"));
  EXPECT_EQ(booleans,
            Variant::fromArray(VT_BOOL, {Variant::fromBool(true), Variant::fromBool(false),
                                         Variant::fromBool(true)}));
  const Variant ints = client_.ReadValue(url(), conformance("Static_Array_Int32"));
  // The smallest Int32 is written as a difference because 2147483648 does not fit an int, so its
  // negated literal would have a wider type.
  EXPECT_EQ(ints, Variant::fromArray(VT_I4, {Variant(-2147483647 - 1), Variant(-1), Variant(0),
                                             Variant(1), Variant(2147483647)}));
  const Variant strings = client_.ReadValue(url(), conformance("Static_Array_String"));
  // The empty string in the middle must stay an element of its own and not be dropped.
  EXPECT_EQ(strings,
            Variant::fromArray(VT_BSTR, {Variant::fromString(u"eins"), Variant::fromString(u""),
                                         Variant::fromString(u"drei")}));
  const Variant doubles = client_.ReadValue(url(), conformance("Static_Array_Double"));
  EXPECT_EQ(doubles, Variant::fromArray(VT_R8, {Variant::fromR8(-0.5), Variant::fromR8(0),
                                                Variant::fromR8(1e300), Variant::fromR8(2.5)}));

  const Variant matrix =
      client_.ReadValue(url(), conformance("Static_MultiDimensional_Array_Int32"));
  // The type flags are those of a plain array; only dimensions() tells that it is a matrix. Its 2
  // x 3 values lie in one flat list of 6.
  EXPECT_EQ(matrix.vt(), VT_I4 | VT_ARRAY);
  EXPECT_EQ(matrix.dimensions(), (std::vector<std::int32_t>{2, 3}));
  EXPECT_EQ(matrix.elements().size(), 6u);
}

TEST_F(ComInteropTest, ReadsTheServerStatusByItsFieldsAndTheNamespaceArray) {
  const Variant status = client_.ReadValue(url(), u"i=2256");
  ASSERT_TRUE(status.isRecord()) << "vt " << status.vt();
  EXPECT_EQ(status.typeName(), u"ServerStatusDataType");
  EXPECT_EQ(status.fieldNames(),
            (std::vector<std::u16string>{u"StartTime", u"CurrentTime", u"State", u"BuildInfo",
                                         u"SecondsTillShutdown", u"ShutdownReason"}));
  EXPECT_EQ(status.fieldValues()[0].vt(), VT_DATE);
  // The fields keep the order of the names above, so this compares StartTime with CurrentTime.
  EXPECT_LE(status.fieldValues()[0].toDouble(), status.fieldValues()[1].toDouble());
  // The state is an enumeration on the server and is shown by its name, not its number.
  EXPECT_EQ(status.fieldValues()[2], Variant::fromString(u"Running"));
  const Variant& buildInfo = status.fieldValues()[3];
  ASSERT_TRUE(buildInfo.isRecord());
  EXPECT_EQ(buildInfo.typeName(), u"BuildInfo");
  EXPECT_EQ(buildInfo.fieldValues().size(), 6u);
  EXPECT_FALSE(buildInfo.fieldValues()[0].toString().empty());

  const Variant namespaces = client_.ReadValue(url(), u"i=2255");
  ASSERT_EQ(namespaces.vt(), VT_BSTR | VT_ARRAY);
  ASSERT_GE(namespaces.elements().size(), 4u);
  EXPECT_EQ(namespaces.elements()[0], Variant::fromString(u"http://opcfoundation.org/UA/"));
  // Index 2 is what "ns=2" means in the NodeId value that ReadsEveryScalarBuiltInType expects.
  EXPECT_EQ(namespaces.elements()[2], Variant::fromString(u"Local Items"));
}

TEST_F(ComInteropTest, ReadsAValueSpreadOverManyChunks) {
  const Variant image = client_.ReadValue(url(), conformance("Static_Scalar_ImagePNG"));
  ASSERT_EQ(image.vt(), VT_UI1 | VT_ARRAY);
  // The exact length shows that no part was lost or added twice, and the first bytes that the
  // content starts at the right place.
  EXPECT_EQ(image.bytes().size(), 41236u);
  // PNG signature: 89 50 4E 47.
  EXPECT_EQ(image.bytes()[0], 0x89);
  EXPECT_EQ(image.bytes()[1], 0x50);
}

TEST_F(ComInteropTest, UnknownNodeGivesBadStatusToReadAndFailsReadValue) {
  const std::u16string node = u"nsu=Local Items;s=Gibt es nicht";
  auto data = client_.Read(url(), node);
  EXPECT_EQ(data->statusCode.value(), 0x80340000u);
  EXPECT_EQ(data->statusCode.toString(), u"BadNodeIdUnknown");
  EXPECT_TRUE(data->statusCode.isBad());
  try {
    client_.ReadValue(url(), node);
    FAIL() << "ReadValue of an unknown node succeeded";
  } catch (const ComError& e) {
    EXPECT_EQ(e.code(), 0x80340000u);
    EXPECT_STREQ(e.what(),
                 "Lesen von nsu=Local Items;s=Gibt es nicht fehlgeschlagen: BadNodeIdUnknown "
                 "(0x80340000); prüfen: NodeId= in der INI-Datei");
  }
}

// Unlike an unknown node, an unknown namespace URI makes even Read throw, though the code is the
// same 0x80340000.
TEST_F(ComInteropTest, UnknownNamespaceUriFailsNamingIt) {
  try {
    client_.Read(url(), u"nsu=urn:nirgendwo;s=X");
    FAIL() << "Read with an unknown namespace URI succeeded";
  } catch (const ComError& e) {
    EXPECT_EQ(e.code(), 0x80340000u);
    const std::string text = e.what();
    EXPECT_NE(text.find("Lesen von nsu=urn:nirgendwo;s=X auf " + server_->url()), std::string::npos)
        << text;
    EXPECT_NE(text.find("\"urn:nirgendwo\""), std::string::npos) << text;
  }
  // The connection stays usable.
  EXPECT_EQ(client_.ReadValue(url(), kNode2), Variant(2));
}

TEST_F(ComInteropTest, ReleaseOfAnAttachedClientIsBounded) {
  // The server's own count of its sessions (Server.ServerDiagnostics.
  // ServerDiagnosticsSummary.CurrentSessionCount), asked over the suite's client.
  const auto sessionsOnTheServer = [this] { return client_.ReadValue(url(), u"i=2277").toInt64(); };
  // A second client with a session of its own. The fixture's client reads the count, so its own
  // session is already open at the first count and weighs the same in both.
  auto client = std::make_unique<TEasyUAClient>();
  client->ReadValue(url(), kNode2);
  const auto withIt = sessionsOnTheServer();
  const auto start = std::chrono::steady_clock::now();
  // Runs the destructor, which has to close the session within the second allowed below.
  client.reset();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
  // Its CloseSession arrived: the server holds one session fewer.
  EXPECT_EQ(sessionsOnTheServer(), withIt - 1);
}

}  // namespace
}  // namespace opcua::com
