// The engine against a server that breaks the protocol in the answer to a Read: every fault
// ends the call within its timeout with a text naming the step, the node, the endpoint and the
// status, allocates nothing beyond the message limit, and the next call works again.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <iostream>
#include <string>
#include <vector>

#include "allocation_probe.h"
#include "bad_server.h"
#include "opcua/client/client.h"
#include "opcua/com/easy_ua_client.h"
#include "opcua/com/shared_parameters.h"
#include "opcua/encoding/writer.h"
#include "opcua/messages/messages.h"
#include "opcua/transport/ua_tcp_connection.h"
#include "test_client_options.h"

namespace testsupport {
namespace {

using namespace std::chrono_literals;
using opcua::Writer;
using Clock = std::chrono::steady_clock;

constexpr const char* kNode = "ns=1;s=Bad";
constexpr auto kCallTimeout = 2000ms;
constexpr std::chrono::milliseconds kLargeCallTimeout = 10000ms;
constexpr std::size_t kSmallAllocation = 256 * 1024;
// What one call may cost beyond the idle process, whatever the server sends.
constexpr std::size_t kHeapBound = 256 * 1024 * 1024;
// What one MSG chunk of our receive buffer's size carries.
constexpr std::size_t kChunkBody = opcua::transport::UaTcpConnection::kReceiveBufferSize - 24;

opcua::client::ClientOptions options() {
  opcua::client::ClientOptions o = testsupport::clientOptions();
  o.connectTimeout = 2000ms;
  o.callTimeout = kCallTimeout;
  o.holdOff = 0ms;  // hold-off has tests of its own; here the next call must reach the server
  return o;
}

// A ReadResponse up to and including its response header, for bodies that go wrong after it.
Writer readResponseHead(const RequestFrame& frame) {
  Writer w;
  opcua::encode(w, opcua::encodingIdOf<opcua::ReadResponse>());
  opcua::ResponseHeader header;
  header.requestHandle = frame.requestHandle;
  opcua::encode(w, header);
  return w;
}

// count intermediate chunks of the given body size and no final one.
std::vector<std::vector<std::uint8_t>> intermediateChunks(RequestFrame frame, std::size_t count,
                                                          std::size_t bodySize) {
  const std::vector<std::uint8_t> filler(bodySize, 0xAB);
  std::vector<std::vector<std::uint8_t>> out;
  for (std::size_t i = 0; i < count; ++i) {
    out.push_back(msgChunk(frame, filler, opcua::transport::ChunkType::Intermediate));
    ++frame.nextSequenceNumber;
  }
  return out;
}

// body in as many MSG chunks as it needs, numbered on from the request's.
std::vector<std::vector<std::uint8_t>> chunked(RequestFrame frame,
                                               std::span<const std::uint8_t> body) {
  std::vector<std::vector<std::uint8_t>> out;
  for (std::size_t at = 0; at < body.size(); at += kChunkBody) {
    const auto part = body.subspan(at, std::min(kChunkBody, body.size() - at));
    out.push_back(msgChunk(frame, part,
                           at + kChunkBody >= body.size()
                               ? opcua::transport::ChunkType::Final
                               : opcua::transport::ChunkType::Intermediate));
    ++frame.nextSequenceNumber;
  }
  return out;
}

// A ReadResponse of bytesLeft bytes whose one value is an array of the given built-in type,
// its elements all zero bytes: null Variants for type 24, Bytes of 0 for type 3.
std::vector<std::uint8_t> readResponseOfArray(const RequestFrame& frame, std::uint8_t type,
                                              std::size_t bytesLeft) {
  Writer w = readResponseHead(frame);
  w.writeInt32(1);
  w.writeByte(0x01);         // DataValue with a value ...
  w.writeByte(0x80 | type);  // ... that is an array
  const std::size_t n = bytesLeft - w.size() - 4;
  w.writeInt32(static_cast<std::int32_t>(n));
  w.writeBytes(std::vector<std::uint8_t>(n, 0));
  w.writeInt32(0);  // no diagnostic infos
  return std::move(w).take();
}

// A good answer whose header names another size.
std::vector<std::uint8_t> withSizeField(const RequestFrame& frame, std::uint32_t size) {
  auto chunk = msgChunk(frame, readResponse(frame, 42));
  for (int i = 0; i < 4; ++i) chunk[4 + i] = static_cast<std::uint8_t>(size >> (8 * i));
  return chunk;
}

// A good answer in a frame with one field changed.
template <class Change>
BadServer::Script misframed(Change change) {
  return [change](RequestFrame f) {
    change(f);
    return BadReply{{msgChunk(f, readResponse(f, 42))}};
  };
}

struct Case {
  const char* what;
  BadServer::Script reply;
  std::uint32_t status;
  std::size_t allocationLimit = kSmallAllocation;
  // Sixteen mebibytes through the scripted server take their time on a busy machine.
  std::chrono::milliseconds callTimeout = kCallTimeout;
  Behaviour behaviour = {};
  // What the failure text says besides the status; and a warning the connection that works
  // afterwards keeps, when the server broke a rule of form on the way.
  std::string text = {};
  std::string warning = {};
};

// An ACK that lets the server send chunks larger than we take.
Behaviour largerSendBuffer() {
  Behaviour behaviour;
  behaviour.ackSendBufferSize = 131072;
  return behaviour;
}

std::vector<Case> cases() {
  const std::uint32_t kMaxMessage = opcua::transport::UaTcpConnection::kMaxMessageSize;
  const std::uint32_t kMaxChunks = opcua::transport::UaTcpConnection::kMaxChunkCount;
  return {
      {"unknown response type",
       [](const RequestFrame& f) {
         return BadReply{{msgChunk(f, std::vector<std::uint8_t>{0x01, 0x00, 0xE7, 0x03, 1, 2, 3})}};
       },
       opcua::status::BadDecodingError},
      {"array length beyond the message",
       [](const RequestFrame& f) {
         Writer w = readResponseHead(f);
         w.writeInt32(0x7FFFFFFF);
         return BadReply{{msgChunk(f, w.data())}};
       },
       opcua::status::BadDecodingError},
      {"string length beyond the message",
       [](const RequestFrame& f) {
         Writer w = readResponseHead(f);
         w.writeInt32(1);
         w.writeByte(0x01);  // DataValue with a value
         w.writeByte(12);    // String
         w.writeInt32(0x7FFFFFF0);
         return BadReply{{msgChunk(f, w.data())}};
       },
       opcua::status::BadDecodingError},
      {"body cut inside the value",
       [](const RequestFrame& f) {
         auto body = readResponse(f, 42);
         body.resize(body.size() - 7);
         return BadReply{{msgChunk(f, body)}};
       },
       opcua::status::BadDecodingError},
      {"variants nested without end",
       [](const RequestFrame& f) {
         Writer w = readResponseHead(f);
         w.writeInt32(1);
         for (int i = 0; i < 5000; ++i) {
           w.writeByte(0x01);  // DataValue with a value ...
           w.writeByte(23);    // ... that is a DataValue
         }
         return BadReply{{msgChunk(f, w.data())}};
       },
       opcua::status::BadDecodingError},
      {"chunk cut short, then closed",
       [](const RequestFrame& f) {
         auto chunk = msgChunk(f, readResponse(f, 42));
         chunk.resize(20);
         return BadReply{{chunk}, AfterReply::Close};
       },
       opcua::status::BadConnectionClosed},
      {"chunk size beyond the receive buffer",
       [](const RequestFrame& f) { return BadReply{{withSizeField(f, 0x7FFFFFF0)}}; },
       opcua::status::BadTcpMessageTooLarge},
      {"chunk larger than our receive buffer, as the ACK allowed",
       [](const RequestFrame& f) {
         return BadReply{{msgChunk(f, readResponseOfArray(f, 3, 70000))}};
       },
       opcua::status::BadTcpMessageTooLarge, kSmallAllocation, kCallTimeout, largerSendBuffer(),
       "Chunk mit 70028 Bytes größer als unser Empfangspuffer (65535 Bytes)",
       "Server verletzt OPC 10000-6, 7.1.2.4: ACK nennt SendBufferSize 131072"},
      {"chunk size below its header",
       [](const RequestFrame& f) { return BadReply{{withSizeField(f, 3)}}; },
       opcua::status::BadTcpMessageTooLarge},
      {"more chunks than agreed",
       [kMaxChunks](const RequestFrame& f) {
         return BadReply{intermediateChunks(f, kMaxChunks + 1, 16)};
       },
       opcua::status::BadResponseTooLarge},
      {"message beyond the agreed size",
       [kMaxMessage](const RequestFrame& f) {
         const std::size_t body = kChunkBody;
         return BadReply{intermediateChunks(f, kMaxMessage / body + 2, body)};
       },
       opcua::status::BadResponseTooLarge, 2 * std::size_t{kMaxMessage}},
      {"sequence number skipped", misframed([](RequestFrame& f) { f.nextSequenceNumber += 5; }),
       opcua::status::BadSequenceNumberInvalid},
      {"sequence number repeated", misframed([](RequestFrame& f) { f.nextSequenceNumber -= 1; }),
       opcua::status::BadSequenceNumberInvalid},
      {"answer to another request", misframed([](RequestFrame& f) { f.requestId += 1; }),
       opcua::status::BadUnknownResponse},
      {"answer on another channel", misframed([](RequestFrame& f) { f.channelId += 1; }),
       opcua::status::BadSecureChannelIdInvalid},
      {"OPN instead of MSG",
       [](const RequestFrame& f) {
         auto chunk = msgChunk(f, readResponse(f, 42));
         chunk[0] = 'O';
         chunk[1] = 'P';
         chunk[2] = 'N';
         return BadReply{{chunk}};
       },
       opcua::status::BadDecodingError},
      {"16 MiB of null Variants",
       [kMaxMessage](const RequestFrame& f) {
         return BadReply{chunked(f, readResponseOfArray(f, 24, kMaxMessage - 4))};
       },
       opcua::status::BadEncodingLimitsExceeded, 2 * std::size_t{kMaxMessage}, kLargeCallTimeout},
      {"two results for one node",
       [](const RequestFrame& f) {
         opcua::ReadResponse response;
         response.responseHeader.requestHandle = f.requestHandle;
         response.results.resize(2);
         Writer w;
         opcua::encodeMessage(w, response);
         return BadReply{{msgChunk(f, w.data())}};
       },
       opcua::status::BadUnknownResponse},
      {"ERR message",
       [](const RequestFrame&) {
         return BadReply{{errorMessage(opcua::status::BadServerHalted, "Wartung")},
                         AfterReply::Close};
       },
       opcua::status::BadServerHalted},
      {"abort chunk",
       [](const RequestFrame& f) {
         Writer w;
         w.writeUInt32(opcua::status::BadTooManyOperations);
         opcua::encode(w, opcua::UaString(std::string("abgebrochen")));
         return BadReply{{msgChunk(f, w.data(), opcua::transport::ChunkType::Abort)}};
       },
       opcua::status::BadTooManyOperations},
      {"ServiceFault",
       [](const RequestFrame& f) {
         opcua::ServiceFault fault;
         fault.responseHeader.requestHandle = f.requestHandle;
         fault.responseHeader.serviceResult.value = opcua::status::BadTooManyOperations;
         Writer w;
         opcua::encodeMessage(w, fault);
         return BadReply{{msgChunk(f, w.data())}};
       },
       opcua::status::BadTooManyOperations},
      {"reset in the middle of the response",
       [](const RequestFrame& f) {
         auto chunk = msgChunk(f, readResponse(f, 42));
         chunk.resize(chunk.size() / 2);
         return BadReply{{chunk}, AfterReply::Reset};
       },
       opcua::status::BadConnectionClosed},
      {"no answer", [](const RequestFrame&) { return BadReply{}; }, opcua::status::BadTimeout},
  };
}

TEST(BadServerTest, EachFaultFailsClearlyAndTheNextCallWorks) {
  for (const Case& c : cases()) {
    SCOPED_TRACE(c.what);
    int reads = 0;
    BadServer server(
        [&](const RequestFrame& f) {
          return ++reads == 1 ? c.reply(f) : BadReply{{msgChunk(f, readResponse(f, 42))}};
        },
        c.behaviour);
    opcua::client::ClientOptions o = options();
    o.callTimeout = c.callTimeout;
    opcua::client::Client client(o);
    std::string text;
    std::uint32_t status = 0;
    const auto start = Clock::now();
    testsupport::resetLargestAllocation();
    testsupport::resetPeakHeap();
    try {
      client.read(server.url(), kNode);
    } catch (const opcua::client::ClientError& e) {
      text = e.what();
      status = e.status();
    }
    const std::size_t largest = testsupport::largestAllocation();
    const std::size_t heap = testsupport::peakHeap();
    const auto took = Clock::now() - start;
    std::cout << "[ measured ] " << c.what << ": "
              << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms, "
              << heap / 1024 << " KiB heap at most\n";
    EXPECT_EQ(opcua::formatStatusCode(status), opcua::formatStatusCode(c.status)) << text;
    EXPECT_NE(text.find(kNode), std::string::npos) << text;
    EXPECT_NE(text.find(server.url()), std::string::npos) << text;
    EXPECT_NE(text.find(opcua::formatStatusCode(c.status)), std::string::npos) << text;
    EXPECT_NE(text.find(c.text), std::string::npos) << text;
    EXPECT_LT(took, options().connectTimeout + c.callTimeout + 500ms);
    EXPECT_LE(largest, c.allocationLimit);
    EXPECT_LE(heap, kHeapBound);

    try {
      const opcua::DataValue again = client.read(server.url(), kNode);
      const std::int32_t* value = again.value ? again.value->scalarIf<std::int32_t>() : nullptr;
      EXPECT_TRUE(value && *value == 42);
    } catch (const opcua::client::ClientError& e) {
      ADD_FAILURE() << "the call after the fault failed: " << e.what();
    }
    const std::vector<std::string> warnings = client.warnings(server.url());
    EXPECT_EQ(std::any_of(warnings.begin(), warnings.end(),
                          [&](const std::string& w) {
                            return !c.warning.empty() && w.find(c.warning) != std::string::npos;
                          }),
              !c.warning.empty())
        << ::testing::PrintToString(warnings);
  }
}

// Nothing asks the socket before a call whether the server is still there: a server that
// closed or reset the connection after its answer shows itself in the next call's send or
// receive, and that call is tried once more on a new connection and succeeds, at once.
TEST(BadServerTest, ConnectionDroppedAfterAnAnswerIsRebuiltWithinTheNextCall) {
  for (const AfterReply after : {AfterReply::Close, AfterReply::Reset}) {
    SCOPED_TRACE(after == AfterReply::Close ? "closed" : "reset");
    BadServer server([after](const RequestFrame& f) {
      return BadReply{{msgChunk(f, readResponse(f, 42))}, after};
    });
    opcua::client::Client client(options());
    for (int call = 1; call <= 3; ++call) {
      SCOPED_TRACE(call);
      const auto start = Clock::now();
      try {
        const opcua::DataValue result = client.read(server.url(), kNode);
        const std::int32_t* value = result.value ? result.value->scalarIf<std::int32_t>() : nullptr;
        EXPECT_TRUE(value && *value == 42);
      } catch (const opcua::client::ClientError& e) {
        ADD_FAILURE() << e.what();
      }
      EXPECT_LT(Clock::now() - start, kCallTimeout);
    }
  }
}

}  // namespace
}  // namespace testsupport

namespace testsupport {
namespace {

// The bound is no ban on big values: a message of the agreed size that fits it decodes.
TEST(BadServerTest, SixteenMebibytesOfBytesDecodeWithinTheBound) {
  const std::uint32_t kMaxMessage = opcua::transport::UaTcpConnection::kMaxMessageSize;
  BadServer server([&](const RequestFrame& f) {
    return BadReply{chunked(f, readResponseOfArray(f, 3, kMaxMessage - 4))};
  });
  opcua::client::ClientOptions o = options();
  o.callTimeout = kLargeCallTimeout;
  opcua::client::Client client(o);
  testsupport::resetPeakHeap();
  const auto start = Clock::now();
  const opcua::DataValue value = client.read(server.url(), kNode);
  const auto took = Clock::now() - start;
  const std::size_t heap = testsupport::peakHeap();
  const auto* bytes = value.value ? value.value->arrayIf<std::uint8_t>() : nullptr;
  ASSERT_TRUE(bytes);
  EXPECT_GT(bytes->size(), kMaxMessage - 100);
  EXPECT_LE(heap, kHeapBound);
  EXPECT_LT(took, kLargeCallTimeout);
  std::cout << "[ measured ] 16 MiB Byte array: "
            << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms, "
            << heap / 1024 << " KiB heap at most\n";
}

// A ByteString through the object model stays one compact byte array.
TEST(BadServerTest, AByteStringReachesTheObjectModelAsOneByteArray) {
  constexpr std::size_t kSize = 4 * 1000 * 1000;
  BadServer server([&](const RequestFrame& f) {
    opcua::ReadResponse response;
    opcua::DataValue result;
    result.value =
        opcua::Variant::scalar(opcua::UaByteString(std::vector<std::uint8_t>(kSize, 0x5A)));
    response.results.push_back(result);
    response.responseHeader.requestHandle = f.requestHandle;
    Writer w;
    opcua::encodeMessage(w, response);
    return BadReply{chunked(f, w.data())};
  });
  opcua::com::sharedParameters().applicationName = testsupport::kApplicationName;
  opcua::com::TEasyUAClient client;
  const std::string narrow = server.url();
  const std::u16string url(narrow.begin(), narrow.end());
  testsupport::resetPeakHeap();
  const auto start = Clock::now();
  const opcua::com::Variant value = client.ReadValue(url, u"ns=1;s=Bad");
  const auto took = Clock::now() - start;
  const std::size_t heap = testsupport::peakHeap();
  EXPECT_EQ(value.vt(), opcua::com::VT_ARRAY | opcua::com::VT_UI1);
  ASSERT_EQ(value.bytes().size(), kSize);
  EXPECT_EQ(value.bytes().front(), 0x5A);
  // The message, its decoded form and the byte array: a few copies of 4 MB, not one
  // variant per byte.
  EXPECT_LE(heap, 8 * kSize);
  std::cout << "[ measured ] 4 MB ByteString through the object model: "
            << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms, "
            << heap / 1024 << " KiB heap at most\n";
}

// A Read or Write whose answer is a ServiceFault or a Bad service result, after a good one (so
// that it decodes into the response the connection keeps): the trace holds the fault's line.
TEST(BadServerTest, AFaultAfterAGoodAnswerIsTraced) {
  constexpr std::uint32_t kStatus = opcua::status::BadTooManyOperations;
  struct FaultCase {
    const char* what;
    bool write;
    bool serviceFault;
    const char* line;
  };
  const FaultCase cases[] = {
      {"read, ServiceFault", false, true,
       "ServiceFault: ReadResponse: BadTooManyOperations (0x80100000)"},
      {"read, Bad service result", false, false,
       "Dienstergebnis: ReadResponse: BadTooManyOperations (0x80100000)"},
      {"write, ServiceFault", true, true,
       "ServiceFault: WriteResponse: BadTooManyOperations (0x80100000)"},
      {"write, Bad service result", true, false,
       "Dienstergebnis: WriteResponse: BadTooManyOperations (0x80100000)"},
  };
  for (const FaultCase& c : cases) {
    SCOPED_TRACE(c.what);
    int calls = 0;
    BadServer server([&](const RequestFrame& f) {
      const bool faulted = ++calls == 2;
      if (faulted && c.serviceFault) return BadReply{{serviceFault(f, kStatus)}};
      opcua::ResponseHeader header;
      header.requestHandle = f.requestHandle;
      if (faulted) header.serviceResult.value = kStatus;
      Writer w;
      if (c.write) {
        opcua::WriteResponse response;
        response.responseHeader = header;
        response.results.resize(1);
        opcua::encodeMessage(w, response);
      } else {
        opcua::ReadResponse response;
        response.responseHeader = header;
        response.results.resize(1);
        response.results.front().value = opcua::Variant::scalar(std::int32_t{42});
        opcua::encodeMessage(w, response);
      }
      return BadReply{{msgChunk(f, w.data())}};
    });
    std::vector<std::string> lines;
    opcua::client::ClientOptions o = options();
    o.trace = [&](const opcua::transport::TraceEntry& entry) {
      lines.push_back(std::string(entry.step) + ": " + std::string(entry.text));
    };
    opcua::client::Client client(o);
    const auto call = [&] {
      if (c.write) {
        client.write(server.url(), kNode, opcua::Variant::scalar(std::int32_t{42}),
                     opcua::client::Idempotence::NotIdempotent);
      } else {
        client.read(server.url(), kNode);
      }
    };
    call();
    std::uint32_t status = 0;
    try {
      call();
    } catch (const opcua::client::ClientError& e) {
      status = e.status();
    }
    EXPECT_EQ(opcua::formatStatusCode(status), opcua::formatStatusCode(kStatus));
    EXPECT_EQ(std::count(lines.begin(), lines.end(), c.line), 1);
  }
}

}  // namespace
}  // namespace testsupport
