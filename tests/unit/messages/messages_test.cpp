/*
 * Pins the binary form of the OPC UA service messages in three ways: against byte sequences
 * written out by hand, by round trips through encoder and decoder, and with damaged input that
 * must be refused. Messages are written by encodedMessage, type id first and body after it;
 * responses come back through decodeAnyResponse, which picks the variant alternative from that id.
 * It refuses request ids, so expectRequestRoundTrip reads the id and the body itself.
 * kReadResponse is a shared sample: one test decodes it whole, one cuts it short and one
 * overwrites its counts at fixed offsets, so a change to its layout affects all three.
 */
#include <gtest/gtest.h>

#include <string>

#include "codec_check.h"
#include "opcua/messages/messages.h"

namespace opcua {
namespace {

using testsupport::Bytes;

// Eight different bytes, so a swapped or shifted byte in a timestamp shows up in the comparison.
// TIME_BYTES is the same number with the lowest byte first and has to change together with it.
constexpr std::int64_t kTime = 0x01DA0A0B0C0D0E0F;
#define TIME_BYTES 0x0F, 0x0E, 0x0D, 0x0C, 0x0B, 0x0A, 0xDA, 0x01

// Encodes by the static type of the argument, so a variant must be visited first. take() is called
// on an rvalue because the Writer gives up its buffer and is not used afterwards.
Bytes encodedMessage(const auto& message) {
  Writer w;
  encodeMessage(w, message);
  return std::move(w).take();
}

// Compares with literal bytes because a round trip cannot notice an error that encoder and decoder
// share. Fields left unset here are checked through their defaults: attributeId must come out as
// 13 and the unset strings as length -1 (FF FF FF FF), which is null and not the empty string.
TEST(Messages, ReadRequestEncodesToTheExpectedBytes) {
  ReadRequest request;
  request.requestHeader.authenticationToken = NodeId(0, 1000u);
  request.requestHeader.timestamp = DateTime{kTime};
  request.requestHeader.requestHandle = 7;
  request.requestHeader.timeoutHint = 5000;
  request.maxAge = 0.0;
  request.timestampsToReturn = TimestampsToReturn::Both;
  // The reference points into the vector, so it holds only until another element is added to
  // nodesToRead.
  ReadValueId& node = request.nodesToRead.emplace_back();
  node.nodeId = NodeId(2, std::string("Dev.Temp"));
  // clang-format off
  const Bytes expected{
      0x01, 0x00, 0x77, 0x02,                            // type id i=631, four-byte form
      0x01, 0x00, 0xE8, 0x03,                            // authenticationToken i=1000
      TIME_BYTES,                                        // timestamp
      0x07, 0x00, 0x00, 0x00,                            // requestHandle
      0x00, 0x00, 0x00, 0x00,                            // returnDiagnostics
      0xFF, 0xFF, 0xFF, 0xFF,                            // auditEntryId null
      0x88, 0x13, 0x00, 0x00,                            // timeoutHint 5000
      0x00, 0x00, 0x00,                                  // additionalHeader: null id, no body
      0, 0, 0, 0, 0, 0, 0, 0,                            // maxAge 0.0
      0x02, 0x00, 0x00, 0x00,                            // timestampsToReturn Both
      0x01, 0x00, 0x00, 0x00,                            // one node to read
      0x03, 0x02, 0x00, 0x08, 0x00, 0x00, 0x00,          // ns=2, string of 8
      'D', 'e', 'v', '.', 'T', 'e', 'm', 'p',            //
      0x0D, 0x00, 0x00, 0x00,                            // attributeId Value
      0xFF, 0xFF, 0xFF, 0xFF,                            // indexRange null
      0x00, 0x00, 0x00, 0x00, 0x00, 0x00,                // dataEncoding: ns 0, empty name
  };
  // clang-format on
  EXPECT_EQ(encodedMessage(request), expected);
}

// A ReadResponse with two results: a Good Int32 with both timestamps, and a
// bare BadNodeIdUnknown.
// clang-format off
const Bytes kReadResponse{
    0x01, 0x00, 0x7A, 0x02,                              // type id i=634
    TIME_BYTES,                                          // timestamp
    0x07, 0x00, 0x00, 0x00,                              // requestHandle
    0x00, 0x00, 0x00, 0x00,                              // serviceResult Good
    0x00,                                                // serviceDiagnostics: empty
    0x00, 0x00, 0x00, 0x00,                              // stringTable: empty
    0x00, 0x00, 0x00,                                    // additionalHeader
    0x02, 0x00, 0x00, 0x00,                              // two results
    0x0D,                                                // value, source and server timestamp
    0x06, 0x2A, 0x00, 0x00, 0x00,                        // Int32 42
    TIME_BYTES,                                          // source timestamp
    TIME_BYTES,                                          // server timestamp
    0x02, 0x00, 0x00, 0x34, 0x80,                        // status BadNodeIdUnknown only
    0x00, 0x00, 0x00, 0x00,                              // diagnosticInfos: empty
};
// clang-format on

TEST(Messages, ReadResponseDecodesFromBytes) {
  // An explicit Cursor, so that the test can see whether the decoder stopped exactly behind the
  // last byte.
  Cursor c(kReadResponse);
  const AnyResponse any = decodeAnyResponse(c);
  EXPECT_TRUE(c.atEnd());
  // ASSERT rather than EXPECT: std::get on the wrong alternative would throw and hide which check
  // failed. The same goes for the size and value checks below, which guard the indexing and the
  // dereferences.
  ASSERT_TRUE(std::holds_alternative<ReadResponse>(any));
  const auto& r = std::get<ReadResponse>(any);
  EXPECT_EQ(r.responseHeader.requestHandle, 7u);
  EXPECT_EQ(r.responseHeader.timestamp, DateTime{kTime});
  EXPECT_TRUE(r.responseHeader.serviceResult.isGood());
  ASSERT_EQ(r.results.size(), 2u);
  ASSERT_TRUE(r.results[0].value.has_value());
  ASSERT_NE(r.results[0].value->scalarIf<std::int32_t>(), nullptr);
  EXPECT_EQ(*r.results[0].value->scalarIf<std::int32_t>(), 42);
  // The mask 0x0D is 0x01 + 0x04 + 0x08: value, source and server timestamp. The status bit 0x02
  // is not set, so the status must stay absent and not be filled in as Good.
  EXPECT_FALSE(r.results[0].status.has_value());
  EXPECT_EQ(r.results[0].sourceTimestamp, DateTime{kTime});
  EXPECT_EQ(r.results[0].serverTimestamp, DateTime{kTime});
  EXPECT_FALSE(r.results[1].value.has_value());
  EXPECT_EQ(r.results[1].status, StatusCode{status::BadNodeIdUnknown});
  EXPECT_TRUE(r.diagnosticInfos.empty());
  // Encoding again proves that absent fields stay absent: a status invented while decoding would
  // set another mask bit and add four bytes.
  EXPECT_EQ(encodedMessage(r), kReadResponse);
}

// Every proper prefix must fail with a DecodeError. From four bytes on, the type id is complete
// and the error can name the message; below that nothing is known yet, so only the exception type
// is checked. The full length is left out of the loop because it decodes.
TEST(Messages, TruncatedResponsesFailNamingTheMessage) {
  for (std::size_t n = 4; n < kReadResponse.size(); ++n) {
    const Bytes prefix(kReadResponse.begin(),
                       kReadResponse.begin() + static_cast<std::ptrdiff_t>(n));
    try {
      decodeAnyResponse(prefix);
      // Reached only if nothing was thrown. ADD_FAILURE does not end the test, so the remaining
      // lengths are still tried.
      ADD_FAILURE() << "decoded a prefix of " << n << " bytes";
    } catch (const DecodeError& e) {
      // rfind with start position 0 can match only at the beginning, which makes this a
      // starts-with test.
      EXPECT_EQ(std::string(e.what()).rfind("ReadResponse: Dekodieren von ", 0), 0u) << e.what();
    }
  }
  for (std::size_t n = 0; n < 4; ++n) {
    const Bytes prefix(kReadResponse.begin(),
                       kReadResponse.begin() + static_cast<std::ptrdiff_t>(n));
    EXPECT_THROW(decodeAnyResponse(prefix), DecodeError) << n;
  }
}

// A fault may arrive in answer to any request, so it must come back as an alternative of its own
// and not as an error of the decoder. The stringTable is null here (length -1), where
// kReadResponse has an empty one (length 0); both must be accepted.
TEST(Messages, ServiceFaultIsDispatchedWithItsStatus) {
  // clang-format off
  const Bytes fault{
      0x01, 0x00, 0x8D, 0x01,                            // type id i=397
      TIME_BYTES,                                        //
      0x09, 0x00, 0x00, 0x00,                            // requestHandle 9
      0x00, 0x00, 0x25, 0x80,                            // BadSessionIdInvalid
      0x00,                                              //
      0xFF, 0xFF, 0xFF, 0xFF,                            // stringTable null
      0x00, 0x00, 0x00,                                  //
  };
  // clang-format on
  const AnyResponse any = decodeAnyResponse(fault);
  ASSERT_TRUE(std::holds_alternative<ServiceFault>(any));
  // Gives the common header whichever alternative is held. The reference points into the variant,
  // so that has to outlive it.
  const ResponseHeader& h = responseHeaderOf(any);
  EXPECT_EQ(h.requestHandle, 9u);
  EXPECT_EQ(h.serviceResult, StatusCode{status::BadSessionIdInvalid});
  EXPECT_EQ(formatStatusCode(h.serviceResult.value), "BadSessionIdInvalid (0x80250000)");
}

// An id that belongs to no response must be refused with the id in the text, in its numeric form
// or, as in the last row, with namespace and string: 03 is the string form, 01 00 the namespace,
// then length 1 and 'x'.
TEST(Messages, UnknownOrRequestTypeIdsAreRejectedByName) {
  struct Row {
    Bytes bytes;
    const char* named;
  };
  const Row rows[] = {
      {{0x01, 0x00, 0xE7, 0x03, 0x00}, "Typ-Id i=999"},
      {{0x01, 0x00, 0x77, 0x02, 0x00}, "Typ-Id i=631"},  // a ReadRequest is no response
      {{0x03, 0x01, 0x00, 0x01, 0x00, 0x00, 0x00, 'x'}, "Typ-Id ns=1;s=x"},
  };
  for (const auto& r : rows) {
    try {
      decodeAnyResponse(r.bytes);
      ADD_FAILURE() << r.named;
    } catch (const DecodeError& e) {
      EXPECT_NE(std::string(e.what()).find(r.named), std::string::npos) << e.what();
    }
  }
}

// A count is read before its elements, so a huge one must be refused by name instead of leading to
// a huge allocation or a long loop. The four bytes FF FF FF 7F are 0x7FFFFFFF, the largest
// positive Int32, which the message has to show as 2147483647.
TEST(Messages, HostileCountsFailNamingTheArray) {
  struct Row {
    std::size_t countOffset;  // where in kReadResponse the Int32 count sits
    const char* named;
  };
  // The offsets follow from kReadResponse: type id 4, timestamp 8, requestHandle 4, serviceResult
  // 4 and serviceDiagnostics 1 put the stringTable count at 21; its 4 bytes and 3 for
  // additionalHeader put the results count at 28.
  const Row rows[] = {{21, "String-Feld"}, {28, "DataValue-Feld"}};
  for (const auto& r : rows) {
    // A fresh copy for each row, so only one count is damaged at a time.
    Bytes b = kReadResponse;
    b[r.countOffset] = 0xFF;
    b[r.countOffset + 1] = 0xFF;
    b[r.countOffset + 2] = 0xFF;
    b[r.countOffset + 3] = 0x7F;
    try {
      decodeAnyResponse(b);
      ADD_FAILURE() << r.named;
    } catch (const DecodeError& e) {
      EXPECT_NE(std::string(e.what()).find(r.named), std::string::npos) << e.what();
      EXPECT_NE(std::string(e.what()).find("2147483647 Elementen"), std::string::npos) << e.what();
    }
  }
}

// The body length of 8 is the 4-byte string length plus the four letters of "anon". Asking for
// another type than the one held gives nullopt and no exception, so a caller can probe for a type.
TEST(Messages, IdentityTokenTravelsAsExtensionObject) {
  const ExtensionObject object = toExtensionObject(AnonymousIdentityToken{"anon"});
  Writer w;
  encode(w, object);
  const Bytes expected{0x01, 0x00, 0x41, 0x01,  // i=321
                       0x01,                    // binary body
                       0x08, 0x00, 0x00, 0x00,  // body length
                       0x04, 0x00, 0x00, 0x00, 'a', 'n', 'o', 'n'};
  EXPECT_EQ(std::move(w).take(), expected);
  EXPECT_EQ(fromExtensionObject<AnonymousIdentityToken>(object), AnonymousIdentityToken{"anon"});
  EXPECT_EQ(fromExtensionObject<SignatureData>(object), std::nullopt);
}

ResponseHeader sampleResponseHeader() {
  ResponseHeader h;
  h.timestamp = DateTime{kTime};
  h.requestHandle = 3;
  h.serviceResult = StatusCode{status::BadTooManySessions};
  // An index into stringTable, so 0 stands for the one entry set below. It also makes the
  // diagnostics non-empty, so they are really written and read.
  h.serviceDiagnostics.symbolicId = 0;
  h.stringTable = {UaString("BadTooManySessions")};
  return h;
}

// Fills nested structures, an array inside an array element and several strings, so a field read
// in the wrong order shifts all that follows and breaks the comparison.
EndpointDescription sampleEndpoint() {
  EndpointDescription e;
  e.endpointUrl = "opc.tcp://127.0.0.1:4840";
  e.server.applicationUri = "urn:test:server";
  e.server.applicationName = LocalizedText{"en", "Test"};
  e.server.applicationType = ApplicationType::Server;
  e.server.discoveryUrls = {UaString("opc.tcp://127.0.0.1:4840")};
  e.securityMode = MessageSecurityMode::None;
  e.securityPolicyUri = "http://opcfoundation.org/UA/SecurityPolicy#None";
  e.userIdentityTokens = {UserTokenPolicy{"anonymous", UserTokenType::Anonymous, {}, {}, {}}};
  e.transportProfileUri = "http://opcfoundation.org/UA-Profile/Transport/uatcp-uasc-uabinary";
  e.securityLevel = 1;
  return e;
}

// Each response, filled in, survives encodeMessage and decodeAnyResponse.
std::vector<AnyResponse> sampleResponses() {
  OpenSecureChannelResponse open;
  open.responseHeader = sampleResponseHeader();
  // Channel 5, token 1, created at kTime, lifetime 600000 ms.
  open.securityToken = ChannelSecurityToken{5, 1, DateTime{kTime}, 600000};
  open.serverNonce = Bytes{};
  GetEndpointsResponse endpoints;
  endpoints.endpoints = {sampleEndpoint(), sampleEndpoint()};
  CreateSessionResponse create;
  create.sessionId = NodeId(1, 77u);
  create.authenticationToken = NodeId(0, Bytes{1, 2, 3, 4});
  create.revisedSessionTimeout = 30000.0;
  create.serverNonce = Bytes(32, 0x5A);
  create.serverEndpoints = {sampleEndpoint()};
  create.serverSignature = SignatureData{std::nullopt, std::nullopt};
  create.maxRequestMessageSize = 65536;
  ActivateSessionResponse activate;
  activate.serverNonce = Bytes(32, 0x11);
  activate.results = {StatusCode{0}};
  ReadResponse read;
  read.results = {DataValue{}};
  read.diagnosticInfos = {DiagnosticInfo{}};
  WriteResponse write;
  write.results = {StatusCode{0}, StatusCode{status::BadNotWritable}};
  ServiceFault fault;
  fault.responseHeader = sampleResponseHeader();
  // The order has no meaning for the test; a failure prints the variant index, not the position in
  // this list.
  return {fault,  open,     CloseSecureChannelResponse{}, endpoints,
          create, activate, CloseSessionResponse{},       read,
          write};
}

TEST(Messages, EveryResponseRoundTrips) {
  for (const AnyResponse& original : sampleResponses()) {
    // The visit hands encodedMessage the concrete message type, which it needs to choose the type
    // id.
    const Bytes bytes = std::visit([](const auto& m) { return encodedMessage(m); }, original);
    Cursor c(bytes);
    // Variants are equal only if they hold the same alternative and equal values, so a wrong
    // dispatch fails here too.
    EXPECT_EQ(decodeAnyResponse(c), original) << "variant index " << original.index();
    EXPECT_TRUE(c.atEnd());
  }
}

// The order of the two decode calls matters: the type id comes first in the bytes, and the body
// can be read only from behind it. T::kTypeName tells in a failure which of the many calls is
// meant.
template <class T>
void expectRequestRoundTrip(const T& request) {
  const Bytes bytes = encodedMessage(request);
  Cursor c(bytes);
  EXPECT_EQ(decode<NodeId>(c), encodingIdOf<T>()) << T::kTypeName;
  EXPECT_EQ(decode<T>(c), request) << T::kTypeName;
  EXPECT_TRUE(c.atEnd()) << T::kTypeName;
}

// One header with all of its set fields different from zero is shared by the requests, so a
// request that drops or misplaces its header cannot pass by chance.
TEST(Messages, EveryRequestRoundTrips) {
  RequestHeader header;
  header.authenticationToken = NodeId(0, Bytes{9, 9});
  header.timestamp = DateTime{kTime};
  header.requestHandle = 42;
  header.timeoutHint = 10000;

  OpenSecureChannelRequest open;
  open.requestHeader = header;
  open.requestType = SecurityTokenRequestType::Renew;
  open.securityMode = MessageSecurityMode::None;
  open.clientNonce = Bytes{};
  open.requestedLifetime = 3600000;
  expectRequestRoundTrip(open);
  expectRequestRoundTrip(CloseSecureChannelRequest{header});
  expectRequestRoundTrip(GetEndpointsRequest{header, "opc.tcp://127.0.0.1:4840", {}, {}});

  CreateSessionRequest create;
  create.requestHeader = header;
  create.clientDescription.applicationUri = "urn:tervalo:client";
  create.clientDescription.applicationName = LocalizedText{std::nullopt, "Tervalo"};
  create.endpointUrl = "opc.tcp://127.0.0.1:4840";
  create.sessionName = "s1";
  create.clientNonce = Bytes(32, 7);
  create.requestedSessionTimeout = 60000.0;
  expectRequestRoundTrip(create);

  ActivateSessionRequest activate;
  activate.requestHeader = header;
  activate.localeIds = {UaString("de-DE")};
  activate.userIdentityToken = toExtensionObject(AnonymousIdentityToken{"anonymous"});
  expectRequestRoundTrip(activate);
  expectRequestRoundTrip(CloseSessionRequest{header, true});

  ReadRequest read;
  read.requestHeader = header;
  // The first node leaves indexRange null and the encoding name empty, the second sets both, so
  // each form of these fields is written once.
  read.nodesToRead = {
      ReadValueId{NodeId(2, 5u), attribute::Value, std::nullopt, {}},
      ReadValueId{NodeId(0, 2255u), attribute::Value, "0:1", {0, "Default Binary"}}};
  expectRequestRoundTrip(read);

  WriteRequest write;
  write.requestHeader = header;
  DataValue value;
  // A negative value, so the sign has to survive the four bytes.
  value.value = Variant::scalar(std::int32_t{-5});
  write.nodesToWrite = {WriteValue{NodeId(1, std::string("x")), attribute::Value, {}, value}};
  expectRequestRoundTrip(write);
}

// Round trips write and compare the id through the same constant, so they would pass with a wrong
// number. Only literals such as these and the byte sequences above notice it.
TEST(Messages, EncodingIdsAreTheDefaultBinaryOnes) {
  // OPC 10000-6 NodeIds.csv, the *_Encoding_DefaultBinary objects.
  EXPECT_EQ(ReadRequest::kEncodingId, 631u);
  EXPECT_EQ(ReadResponse::kEncodingId, 634u);
  EXPECT_EQ(WriteRequest::kEncodingId, 673u);
  EXPECT_EQ(WriteResponse::kEncodingId, 676u);
  EXPECT_EQ(OpenSecureChannelRequest::kEncodingId, 446u);
  EXPECT_EQ(OpenSecureChannelResponse::kEncodingId, 449u);
  EXPECT_EQ(CloseSecureChannelRequest::kEncodingId, 452u);
  EXPECT_EQ(GetEndpointsRequest::kEncodingId, 428u);
  EXPECT_EQ(GetEndpointsResponse::kEncodingId, 431u);
  EXPECT_EQ(CreateSessionRequest::kEncodingId, 461u);
  EXPECT_EQ(CreateSessionResponse::kEncodingId, 464u);
  EXPECT_EQ(ActivateSessionRequest::kEncodingId, 467u);
  EXPECT_EQ(ActivateSessionResponse::kEncodingId, 470u);
  EXPECT_EQ(CloseSessionRequest::kEncodingId, 473u);
  EXPECT_EQ(CloseSessionResponse::kEncodingId, 476u);
  EXPECT_EQ(ServiceFault::kEncodingId, 397u);
  EXPECT_EQ(AnonymousIdentityToken::kEncodingId, 321u);
}

}  // namespace
}  // namespace opcua
