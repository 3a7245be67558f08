// Cross-checks the message codecs against node-opcua, an independent
// implementation: its encodings must decode here and re-encode to the same
// bytes, and our encodings must decode there.
#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <string>

#include "codec_check.h"
#include "hex.h"
#include "node_script.h"
#include "opcua/messages/messages.h"

namespace opcua {
namespace {

using testsupport::Bytes;
using testsupport::fromHex;
using testsupport::runNodeScript;
using testsupport::toHex;

// 2024-05-17 13:45:30.250 UTC, the time stamp the script uses.
constexpr std::int64_t kWhen = 133604271302500000;

// Runs the script once and reads its output as pairs of name and hex, separated by white space. A
// name must therefore hold no space, and an encoding must not be empty, or the following pairs
// would shift. If a name came twice, the later bytes would win.
std::map<std::string, Bytes> referenceEncodings() {
  std::map<std::string, Bytes> out;
  std::istringstream lines(runNodeScript(TERVALO_NODE_REFERENCE_SCRIPT, {"encode"}));
  std::string name, hex;
  while (lines >> name >> hex) out[name] = fromHex(hex);
  return out;
}

// The encodings are fetched once for the whole suite, since each script run starts another
// process. The tests only read the shared map, so they may run in any order.
class NodeReference : public testing::Test {
 protected:
  // If the script run throws, the pointer stays null, and deleting null in the teardown does
  // nothing.
  static void SetUpTestSuite() {
    encodings_ = new std::map<std::string, Bytes>(referenceEncodings());
  }
  static void TearDownTestSuite() { delete encodings_; }

  // Decodes node-opcua's bytes, checks they are used up and that encoding
  // the result again gives them back.
  static AnyResponse decodeReference(const std::string& name) {
    // find and not operator[], which would quietly add an empty entry and turn a missing name into
    // a confusing decode error.
    const auto it = encodings_->find(name);
    if (it == encodings_->end()) throw std::runtime_error("script gave no " + name);
    // The Cursor reads from the bytes in the map, which stay unchanged, so they can be compared
    // with the new encoding below.
    Cursor c(it->second);
    AnyResponse r = decodeAnyResponse(c);
    EXPECT_TRUE(c.atEnd()) << name;
    Writer w;
    std::visit([&w](const auto& m) { encodeMessage(w, m); }, r);
    // Compared as hex, so a failure prints readable text. This check and the one for the end are
    // EXPECTs: the message is returned even if they fail, and the caller's field checks still run.
    EXPECT_EQ(toHex(w.data()), toHex(it->second)) << name;
    return r;
  }

  // A plain pointer, because gtest creates and deletes the shared data at fixed points and no
  // static destructor is wanted after that.
  static std::map<std::string, Bytes>* encodings_;
};

std::map<std::string, Bytes>* NodeReference::encodings_ = nullptr;

// std::get throws if the bytes were dispatched to another alternative, which gtest reports as a
// failure of this test. The five results cover a plain scalar, a value with a status, a status
// alone, a string and a matrix.
TEST_F(NodeReference, DecodesItsReadResponse) {
  const auto r = std::get<ReadResponse>(decodeReference("ReadResponse"));
  EXPECT_EQ(r.responseHeader.requestHandle, 7u);
  EXPECT_EQ(r.responseHeader.timestamp, DateTime{kWhen});
  ASSERT_EQ(r.results.size(), 5u);

  EXPECT_EQ(*r.results[0].value->scalarIf<std::int32_t>(), 42);
  EXPECT_EQ(r.results[0].sourceTimestamp, DateTime{kWhen});
  EXPECT_EQ(r.results[0].serverTimestamp, DateTime{kWhen});

  // 1.5 is exact in binary, so comparing floats for equality is sound here. Value and status are
  // both present: an uncertain status does not remove the value.
  EXPECT_EQ(*r.results[1].value->scalarIf<float>(), 1.5f);
  EXPECT_EQ(r.results[1].status, StatusCode{status::UncertainLastUsableValue});

  EXPECT_FALSE(r.results[2].value.has_value());
  EXPECT_EQ(r.results[2].status, StatusCode{status::BadNodeIdUnknown});

  // The text has 10 characters but 12 bytes in UTF-8, as ü and ß take two each. The length on the
  // wire counts bytes, so a count of characters would cut the string and shift what follows.
  EXPECT_EQ(*r.results[3].value->scalarIf<UaString>(), "Grüße; s=x");

  // A matrix travels as one flat array plus its dimensions; 2 x 2 must fit the four elements 1, 2,
  // 3, 4.
  const Variant& matrix = *r.results[4].value;
  ASSERT_NE(matrix.arrayIf<double>(), nullptr);
  EXPECT_EQ(*matrix.arrayIf<double>(), (std::vector<double>{1, 2, 3, 4}));
  EXPECT_EQ(matrix.dimensions(), (std::vector<std::int32_t>{2, 2}));
}

// Checks field values besides the byte comparison in decodeReference: two fields of the same type
// swapped in both decoder and encoder would give back the same bytes and only show here.
TEST_F(NodeReference, DecodesItsOtherResponses) {
  const auto w = std::get<WriteResponse>(decodeReference("WriteResponse"));
  EXPECT_EQ(w.results,
            (std::vector<StatusCode>{StatusCode{0}, StatusCode{status::BadNotWritable}}));

  const AnyResponse fault = decodeReference("ServiceFault");
  ASSERT_TRUE(std::holds_alternative<ServiceFault>(fault));
  EXPECT_EQ(responseHeaderOf(fault).serviceResult, StatusCode{status::BadSessionIdInvalid});

  const auto open =
      std::get<OpenSecureChannelResponse>(decodeReference("OpenSecureChannelResponse"));
  // channelId and tokenId are neighbours of the same type, so their values differ, 5 and 1, to
  // make a swap visible.
  EXPECT_EQ(open.securityToken.channelId, 5u);
  EXPECT_EQ(open.securityToken.tokenId, 1u);
  EXPECT_EQ(open.securityToken.createdAt, DateTime{kWhen});
  EXPECT_EQ(open.securityToken.revisedLifetime, 600000u);

  const auto create = std::get<CreateSessionResponse>(decodeReference("CreateSessionResponse"));
  EXPECT_EQ(create.sessionId, NodeId(1, 77u));
  EXPECT_EQ(create.authenticationToken, NodeId(0, Bytes{1, 2, 3, 4}));
  EXPECT_EQ(create.revisedSessionTimeout, 30000.0);
  EXPECT_EQ(create.maxRequestMessageSize, 65536u);
  // Guards the index in the next line; the same check precedes the access to userIdentityTokens.
  ASSERT_EQ(create.serverEndpoints.size(), 1u);
  const EndpointDescription& e = create.serverEndpoints[0];
  EXPECT_EQ(e.endpointUrl, "opc.tcp://127.0.0.1:4840");
  EXPECT_EQ(e.server.applicationName.text, "Test");
  EXPECT_EQ(e.securityMode, MessageSecurityMode::None);
  ASSERT_EQ(e.userIdentityTokens.size(), 1u);
  EXPECT_EQ(e.userIdentityTokens[0].policyId, "anonymous");
  EXPECT_EQ(e.userIdentityTokens[0].tokenType, UserTokenType::Anonymous);
}

// Takes the subscription messages in the order of a subscription's life: creation, monitored
// items, publishing, republishing, transfer and deletion. Each name must match one the script
// prints.
TEST_F(NodeReference, DecodesItsSubscriptionResponses) {
  const auto created =
      std::get<CreateSubscriptionResponse>(decodeReference("CreateSubscriptionResponse"));
  EXPECT_EQ(created.subscriptionId, 4711u);
  EXPECT_EQ(created.revisedPublishingInterval, 250.0);
  EXPECT_EQ(created.revisedLifetimeCount, 300u);
  EXPECT_EQ(created.revisedMaxKeepAliveCount, 10u);

  const auto items =
      std::get<CreateMonitoredItemsResponse>(decodeReference("CreateMonitoredItemsResponse"));
  ASSERT_EQ(items.results.size(), 2u);
  EXPECT_EQ(items.results[0].monitoredItemId, 3u);
  EXPECT_EQ(items.results[0].revisedSamplingInterval, 100.0);
  EXPECT_EQ(items.results[0].revisedQueueSize, 10u);
  // A refused item still has its place in the results, so the two entries answer the two requested
  // items by position.
  EXPECT_EQ(items.results[1].statusCode, StatusCode{status::BadNodeIdUnknown});

  const auto publish = std::get<PublishResponse>(decodeReference("PublishResponse"));
  EXPECT_EQ(publish.subscriptionId, 4711u);
  // 4294967295 followed by 1 is the point where sequence numbers wrap: 0 is skipped. The first
  // value is also the largest UInt32 and would turn negative in a signed field.
  EXPECT_EQ(publish.availableSequenceNumbers, (std::vector<std::uint32_t>{4294967295u, 1u}));
  EXPECT_TRUE(publish.moreNotifications);
  EXPECT_EQ(publish.notificationMessage.sequenceNumber, 1u);
  EXPECT_EQ(publish.notificationMessage.publishTime, DateTime{kWhen});
  EXPECT_EQ(publish.results,
            (std::vector<StatusCode>{StatusCode{0}, StatusCode{status::BadSequenceNumberUnknown}}));
  ASSERT_EQ(publish.notificationMessage.notificationData.size(), 2u);
  // Notifications travel as extension objects, so decoding the response leaves them wrapped, and
  // each is unpacked here by the type expected. A different type would give nullopt, which the
  // ASSERT below catches before the access.
  const auto change =
      fromExtensionObject<DataChangeNotification>(publish.notificationMessage.notificationData[0]);
  ASSERT_TRUE(change.has_value());
  ASSERT_EQ(change->monitoredItems.size(), 1u);
  EXPECT_EQ(change->monitoredItems[0].clientHandle, 1u);
  EXPECT_EQ(*change->monitoredItems[0].value.value->scalarIf<std::int32_t>(), 42);
  EXPECT_EQ(change->monitoredItems[0].value.sourceTimestamp, DateTime{kWhen});
  // The second entry is of another type than the first: one message may mix kinds of notification,
  // and each entry is judged by its own type id.
  const auto statusChange = fromExtensionObject<StatusChangeNotification>(
      publish.notificationMessage.notificationData[1]);
  ASSERT_TRUE(statusChange.has_value());
  EXPECT_EQ(statusChange->status, StatusCode{status::BadTimeout});

  // A keep-alive has the same message type as other publish responses; what tells it apart is the
  // empty notificationData.
  const auto keepAlive = std::get<PublishResponse>(decodeReference("KeepAlivePublishResponse"));
  EXPECT_TRUE(keepAlive.notificationMessage.notificationData.empty());
  EXPECT_EQ(keepAlive.notificationMessage.sequenceNumber, 2u);

  const auto republished = std::get<RepublishResponse>(decodeReference("RepublishResponse"));
  EXPECT_EQ(republished.notificationMessage.sequenceNumber, 7u);

  const auto transferred =
      std::get<TransferSubscriptionsResponse>(decodeReference("TransferSubscriptionsResponse"));
  ASSERT_EQ(transferred.results.size(), 1u);
  EXPECT_EQ(transferred.results[0].availableSequenceNumbers, (std::vector<std::uint32_t>{5u, 6u}));

  const auto deleted =
      std::get<DeleteSubscriptionsResponse>(decodeReference("DeleteSubscriptionsResponse"));
  EXPECT_EQ(deleted.results,
            (std::vector<StatusCode>{StatusCode{status::BadSubscriptionIdInvalid}}));
}

// The way back: our bytes go to the script as a hex argument, and its output, the message as JSON
// text, is returned. Each call starts a Node process of its own.
std::string decodedThere(const auto& message) {
  Writer w;
  encodeMessage(w, message);
  return runNodeScript(TERVALO_NODE_REFERENCE_SCRIPT, {"decode", toHex(w.data())});
}

// Looks for fragments instead of comparing the whole JSON, so further fields and their order do
// not matter. A fragment holds name and value together; the value alone could match some other
// field.
TEST_F(NodeReference, DecodesOurRequests) {
  ReadRequest read;
  read.requestHeader.authenticationToken = NodeId(0, Bytes{1, 2, 3, 4});
  read.requestHeader.requestHandle = 7;
  read.requestHeader.timeoutHint = 5000;
  read.timestampsToReturn = TimestampsToReturn::Both;
  ReadValueId& node = read.nodesToRead.emplace_back();
  node.nodeId = NodeId(2, std::string("Local Items.QMR_Test1.QMR_Testwert1_I4"));
  const std::string readJson = decodedThere(read);
  // attributeId is not set above, so 13 shows that the default reaches the other side.
  // Enumerations appear by name, which proves that the number sent has the intended meaning there.
  for (const char* part : {R"("requestHandle":7)", R"("timeoutHint":5000)",
                           R"("nodeId":"ns=2;s=Local Items.QMR_Test1.QMR_Testwert1_I4")",
                           R"("attributeId":13)", R"("timestampsToReturn":"Both")"}) {
    EXPECT_NE(readJson.find(part), std::string::npos) << part << " in " << readJson;
  }

  WriteRequest write;
  WriteValue& value = write.nodesToWrite.emplace_back();
  value.nodeId = NodeId(3, 1234u);
  value.value.value = Variant::scalar(std::int32_t{-5});
  const std::string writeJson = decodedThere(write);
  // The dataType is not set by hand; it comes from the type stored in the Variant, and
  // std::int32_t must arrive as Int32.
  for (const char* part : {R"("nodeId":"ns=3;i=1234")", R"("dataType":"Int32")", R"("value":-5)"}) {
    EXPECT_NE(writeJson.find(part), std::string::npos) << part << " in " << writeJson;
  }

  ActivateSessionRequest activate;
  activate.userIdentityToken = toExtensionObject(AnonymousIdentityToken{"anonymous"});
  activate.localeIds = {UaString("de-DE")};
  const std::string activateJson = decodedThere(activate);
  for (const char* part : {R"("policyId":"anonymous")", R"("localeIds":["de-DE"])"}) {
    EXPECT_NE(activateJson.find(part), std::string::npos) << part << " in " << activateJson;
  }
}

// The requests are built first and sent from the table below. publishingEnabled, monitoringMode
// and discardOldest are never set here, so the expected true, Reporting and true check the
// defaults.
TEST_F(NodeReference, DecodesOurSubscriptionRequests) {
  CreateSubscriptionRequest subscription;
  subscription.requestedPublishingInterval = 100;
  // Three times the keep-alive count of 10, the smallest ratio the standard allows.
  subscription.requestedLifetimeCount = 30;
  subscription.requestedMaxKeepAliveCount = 10;
  subscription.priority = 3;

  CreateMonitoredItemsRequest items;
  items.subscriptionId = 4711;
  MonitoredItemCreateRequest& item = items.itemsToCreate.emplace_back();
  // The umlaut checks that string ids leave as UTF-8 with the length counted in bytes.
  item.itemToMonitor.nodeId = NodeId(2, std::string("Local Items.Zähler"));
  item.requestedParameters.clientHandle = 1;
  item.requestedParameters.samplingInterval = 100;
  item.requestedParameters.queueSize = 10;

  PublishRequest publish;
  // Two acknowledgements across the wrap of the sequence number, 4294967295 and then 1, each with
  // its own subscription id.
  publish.subscriptionAcknowledgements = {{4711, 4294967295u}, {4711, 1}};

  RepublishRequest republish;
  republish.subscriptionId = 4711;
  republish.retransmitSequenceNumber = 9;

  TransferSubscriptionsRequest transfer;
  transfer.subscriptionIds = {4711};
  transfer.sendInitialValues = true;

  DeleteSubscriptionsRequest remove;
  remove.subscriptionIds = {4711, 4712};

  // The JSON is produced while the array is initialised, so all six script runs are over before
  // the first check. If one of them throws, none of the rows is compared.
  const struct {
    std::string json;
    std::vector<const char*> parts;
  } cases[] = {
      {decodedThere(subscription),
       {R"("requestedPublishingInterval":100)", R"("requestedLifetimeCount":30)",
        R"("requestedMaxKeepAliveCount":10)", R"("publishingEnabled":true)", R"("priority":3)"}},
      {decodedThere(items),
       {R"("subscriptionId":4711)", R"("nodeId":"ns=2;s=Local Items.Zähler")",
        R"("monitoringMode":"Reporting")", R"("clientHandle":1)", R"("samplingInterval":100)",
        R"("queueSize":10)", R"("discardOldest":true)"}},
      {decodedThere(publish),
       {R"({"subscriptionId":4711,"sequenceNumber":4294967295})",
        R"({"subscriptionId":4711,"sequenceNumber":1})"}},
      {decodedThere(republish), {R"("subscriptionId":4711)", R"("retransmitSequenceNumber":9)"}},
      {decodedThere(transfer), {R"("subscriptionIds":[4711])", R"("sendInitialValues":true)"}},
      {decodedThere(remove), {R"("subscriptionIds":[4711,4712])"}},
  };
  for (const auto& c : cases) {
    for (const char* part : c.parts) {
      EXPECT_NE(c.json.find(part), std::string::npos) << part << " in " << c.json;
    }
  }
}

}  // namespace
}  // namespace opcua
