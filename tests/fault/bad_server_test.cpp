// The engine against a server that breaks the protocol in the answer to a Read: every fault
// ends the call within its timeout with a text naming the step, the node, the endpoint and the
// status, allocates nothing beyond the message limit, and the next call works again.
#include <gtest/gtest.h>

#include <chrono>

#include "allocation_probe.h"
#include "bad_server.h"
#include "opcua/client/client.h"
#include "opcua/encoding/writer.h"
#include "opcua/messages/messages.h"
#include "opcua/transport/ua_tcp_connection.h"

namespace fault {
namespace {

using namespace std::chrono_literals;
using opcua::Writer;
using Clock = std::chrono::steady_clock;

constexpr const char* kNode = "ns=1;s=Bad";
constexpr auto kCallTimeout = 2000ms;
constexpr std::size_t kSmallAllocation = 256 * 1024;

opcua::client::ClientOptions options() {
  opcua::client::ClientOptions o;
  o.connectTimeout = 2000ms;
  o.callTimeout = kCallTimeout;
  o.holdOff = 0ms;  // hold-off has tests of its own; here the next call must reach the server
  return o;
}

std::vector<std::uint8_t> readResponse(const RequestFrame& frame, std::int32_t value) {
  opcua::ReadResponse response;
  response.responseHeader.requestHandle = frame.requestHandle;
  opcua::DataValue result;
  result.value = opcua::Variant::scalar(value);
  result.status = opcua::StatusCode{};
  response.results.push_back(result);
  Writer w;
  opcua::encodeMessage(w, response);
  return std::move(w).take();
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

std::vector<std::uint8_t> chunkWithStatus(const char* letters, std::uint32_t status,
                                          const std::string& reason) {
  Writer w;
  for (int i = 0; i < 4; ++i) w.writeByte(static_cast<std::uint8_t>(letters[i]));
  w.writeUInt32(0);
  w.writeUInt32(status);
  opcua::encode(w, opcua::UaString(reason));
  w.patchUInt32(4, static_cast<std::uint32_t>(w.size()));
  return std::move(w).take();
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
};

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
         const std::size_t body = 65536 - 24;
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
         return BadReply{{chunkWithStatus("ERRF", opcua::status::BadServerHalted, "Wartung")},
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
    BadServer server([&](const RequestFrame& f) {
      return ++reads == 1 ? c.reply(f) : BadReply{{msgChunk(f, readResponse(f, 42))}};
    });
    opcua::client::Client client(options());
    std::string text;
    std::uint32_t status = 0;
    const auto start = Clock::now();
    opcua::test::resetLargestAllocation();
    try {
      client.read(server.url(), kNode);
    } catch (const opcua::client::ClientError& e) {
      text = e.what();
      status = e.status();
    }
    const std::size_t largest = opcua::test::largestAllocation();
    const auto took = Clock::now() - start;
    EXPECT_EQ(opcua::formatStatusCode(status), opcua::formatStatusCode(c.status)) << text;
    EXPECT_NE(text.find(kNode), std::string::npos) << text;
    EXPECT_NE(text.find(server.url()), std::string::npos) << text;
    EXPECT_NE(text.find(opcua::formatStatusCode(c.status)), std::string::npos) << text;
    EXPECT_LT(took, options().connectTimeout + kCallTimeout + 500ms);
    EXPECT_LE(largest, c.allocationLimit);

    try {
      const opcua::DataValue again = client.read(server.url(), kNode);
      const std::int32_t* value = again.value ? again.value->scalarIf<std::int32_t>() : nullptr;
      EXPECT_TRUE(value && *value == 42);
    } catch (const opcua::client::ClientError& e) {
      ADD_FAILURE() << "the call after the fault failed: " << e.what();
    }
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
}  // namespace fault
