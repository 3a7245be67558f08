// UA TCP framing over a real loopback socket, against a scripted peer.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "opcua/encoding/cursor.h"
#include "opcua/encoding/stack_error.h"
#include "opcua/encoding/string_types.h"
#include "opcua/transport/endpoint_url.h"
#include "opcua/transport/ua_tcp_connection.h"
#include "scripted_peer.h"
#include "thrown.h"

namespace opcua::transport {
namespace {

using std::chrono::milliseconds;
using testsupport::ScriptedPeer;

// Each call counts from the present moment, so successive steps get a full allowance each and do
// not share one.
Clock::time_point soon(int ms = 2000) { return Clock::now() + milliseconds(ms); }

std::string urlOf(const ScriptedPeer& peer) {
  return "opc.tcp://127.0.0.1:" + std::to_string(peer.port()) + "/Pfad";
}

// Runs the full handshake. The connection must be up before hello can send, and hello repeats the
// URL used to connect. Errors from either step reach the caller, which the refusal test below
// relies on.
void open(UaTcpConnection& connection, const ScriptedPeer& peer) {
  connection.connect(parseEndpointUrl(urlOf(peer)), soon());
  connection.hello(urlOf(peer), soon());
}

// Runs f and returns the StackError it throws.
TEST(TransportTest, HelloSendsOurLimitsAndUrlAndTakesTheServersReceiveBuffer) {
  // The first ackBody figure is the server's receive buffer and so caps the chunks we send; the
  // second is its send buffer.
  ScriptedPeer peer({{testsupport::message("ACKF", testsupport::ackBody(8192, 65535))}});
  UaTcpConnection connection;
  open(connection, peer);
  EXPECT_EQ(connection.limits().sendChunkSize, 8192u);
  EXPECT_EQ(connection.limits().receiveChunkSize, UaTcpConnection::kReceiveBufferSize);
  connection.close();
  // The peer's record is read only after join, once its script has ended.
  peer.join();

  ASSERT_EQ(peer.received().size(), 1u);
  const auto& hel = peer.received()[0];
  Cursor c(hel);
  // Integers are little-endian, so the bytes 48 45 4C 46 for H, E, L, F read as 0x464C4548.
  EXPECT_EQ(c.readUInt32(), 0x464C4548u);  // "HELF"
  // The size field covers the whole message, including the eight header bytes.
  EXPECT_EQ(c.readUInt32(), hel.size());
  EXPECT_EQ(c.readUInt32(), 0u);  // protocol version
  // Buffers no larger than 65535 bytes, which small servers take, and both message limits
  // stated.
  EXPECT_EQ(c.readUInt32(), 65535u);
  EXPECT_EQ(c.readUInt32(), 65535u);
  EXPECT_EQ(c.readUInt32(), 16u * 1024 * 1024);
  EXPECT_EQ(c.readUInt32(), 512u);
  EXPECT_EQ(decodeStringOrEmpty(c, "url"), urlOf(peer));
  EXPECT_TRUE(c.atEnd());
}

// Lays out an error message's body as the status followed by the reason. An empty reason is still
// written as a string, so the field itself is never missing.
std::vector<std::uint8_t> errBody(std::uint32_t status, const std::string& reason) {
  std::vector<std::uint8_t> body;
  testsupport::appendUInt32(body, status);
  testsupport::appendString(body, reason);
  return body;
}

TEST(TransportTest, RefusedHandshakesFailWithTheStatusAndReason) {
  struct Case {
    const char* what;
    std::vector<std::uint8_t> reply;
    std::uint32_t status;
    std::string text;
  };
  // In the handwritten headers the last four bytes are the little-endian size: 01 00 01 00 is
  // 65537, two more than our buffer holds, and 04 00 00 00 is 4, less than the header itself. Both
  // consist of a header alone, so they must be refused on the size field without waiting for a
  // body.
  const Case cases[] = {
      {"ERR with reason", testsupport::message("ERRF", errBody(0x80830000, "kein Endpunkt")),
       0x80830000, "Server meldet Fehler BadTcpEndpointUrlInvalid (0x80830000): kein Endpunkt"},
      {"ERR without reason", testsupport::message("ERRF", errBody(0x80AC0000, "")), 0x80AC0000,
       "Server meldet Fehler BadConnectionRejected (0x80AC0000)"},
      {"buffer below 8192", testsupport::message("ACKF", testsupport::ackBody(1024, 65536)),
       0x80050000, "ACK nennt Puffergröße unter 8192 Bytes"},
      {"truncated ACK", testsupport::message("ACKF", {0, 0, 0, 0}), 0x80050000, ""},
      {"not an ACK", testsupport::message("MSGF", testsupport::ackBody(8192, 8192)), 0x80050000,
       "Antwort auf HEL ist keine ACK-Nachricht"},
      {"chunk beyond our buffer",
       {'A', 'C', 'K', 'F', 0x01, 0x00, 0x01, 0x00},
       0x80800000,
       "Chunk mit 65537 Bytes größer als unser Empfangspuffer (65535 Bytes)"},
      {"header size below 8",
       {'A', 'C', 'K', 'F', 0x04, 0x00, 0x00, 0x00},
       0x80800000,
       "Chunk mit Größe 4 kürzer als sein Kopf"},
      {"peer closes", {}, 0x80AE0000, "Verbindung vom Server geschlossen"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScriptedPeer peer({{c.reply}});
    UaTcpConnection connection;
    const StackError e = testsupport::thrownBy<StackError>([&] { open(connection, peer); });
    EXPECT_EQ(e.status(), c.status) << e.what();
    // An empty text means that only the status is fixed for that row, as for the truncated ACK.
    if (!c.text.empty()) {
      EXPECT_EQ(std::string(e.what()), c.text);
    }
  }
}

TEST(TransportTest, SilentPeerTimesOutByTheDeadline) {
  // The peer has to stay connected without answering. A closed connection would fail at once with
  // the status of the "peer closes" row above and not by the deadline.
  ScriptedPeer peer({{}}, true);
  UaTcpConnection connection;
  connection.connect(parseEndpointUrl(urlOf(peer)), soon());
  // The clock starts after connect, so only the wait inside hello is measured.
  const auto start = Clock::now();
  const StackError e =
      testsupport::thrownBy<StackError>([&] { connection.hello(urlOf(peer), soon(300)); });
  const auto took = Clock::now() - start;
  EXPECT_EQ(e.status(), 0x800A0000u);
  // The deadline is 300 ms. The lower bound allows 10 ms for timer inaccuracy, and the upper one
  // leaves room for a busy machine while staying below the usual two seconds.
  EXPECT_GE(took, milliseconds(290));
  EXPECT_LT(took, milliseconds(1000));
  // A handshake that times out closes the connection, unlike a late chunk in receiveChunk, which
  // leaves it open.
  EXPECT_FALSE(connection.isOpen());
}

// Puts several messages into one buffer, so the boundaries between them no longer follow from
// separate writes and the receiver has to find them by the size fields.
std::vector<std::uint8_t> joined(std::initializer_list<std::vector<std::uint8_t>> parts) {
  std::vector<std::uint8_t> out;
  for (const auto& part : parts) out.insert(out.end(), part.begin(), part.end());
  return out;
}

// Chunks that arrive together come out one at a time, and a chunk that arrives in pieces
// comes out whole; a chunk's bytes stay as they were until the next chunk is asked for.
TEST(TransportTest, ChunksComeOutWholeHoweverTheirBytesArrive) {
  const auto ack = testsupport::message("ACKF", testsupport::ackBody(8192, 8192));
  const std::vector<std::uint8_t> small = {1, 2, 3};
  // A body of 20000 bytes exceeds the 8192 in the ACK but is still acceptable: that figure limits
  // what we send, while our own buffer of 65535 limits what we take.
  const std::vector<std::uint8_t> large(20000, 7);
  const auto reply =
      joined({ack, testsupport::message("MSGF", small), testsupport::message("MSGC", large)});
  // Offsets within reply at which the second and third message start. The small message takes 8
  // header bytes and 3 body bytes, so third is second + 11.
  const std::size_t second = ack.size();
  const std::size_t third = second + 8 + small.size();
  struct Case {
    const char* what;
    std::vector<std::size_t> cuts;
  };
  // The cuts are offsets in reply where the peer splits its writing. In "headers cut", second + 5
  // falls inside the size field and third + 7 is one byte short of a full header. In "bodies cut",
  // second + 9 comes after the first body byte.
  const Case cases[] = {
      {"all in one write", {}},
      {"each chunk on its own", {second, third}},
      {"headers cut", {3, second + 5, third + 7}},
      {"bodies cut", {second + 9, third + 100, third + 9000}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScriptedPeer peer({{reply, c.cuts}});
    UaTcpConnection connection;
    open(connection, peer);
    const Chunk first = connection.receiveChunk(soon());
    EXPECT_EQ(first.messageType, MessageType::Message);
    EXPECT_EQ(first.chunkType, ChunkType::Final);
    // The body is compared before the next receive, since its bytes hold only until then.
    EXPECT_EQ(std::vector(first.body.begin(), first.body.end()), small);
    const Chunk next = connection.receiveChunk(soon());
    // An intermediate chunk is handed out as it is; receiveChunk does not wait for a final one or
    // join them.
    EXPECT_EQ(next.chunkType, ChunkType::Intermediate);
    EXPECT_EQ(std::vector(next.body.begin(), next.body.end()), large);
    EXPECT_EQ(testsupport::thrownBy<StackError>([&] { connection.receiveChunk(soon()); }).status(),
              0x80AE0000u);  // BadConnectionClosed: the peer closed after its reply
  }
}

// A chunk whose rest is late ends the receive by its deadline and leaves the stream in step:
// the part that came is kept, and once the rest arrives the chunk comes out whole.
TEST(TransportTest, ChunkCutShortTimesOutByTheDeadlineAndStaysInStep) {
  const auto ack = testsupport::message("ACKF", testsupport::ackBody(8192, 8192));
  std::vector<std::uint8_t> payload(100);
  // Ascending values make a lost, repeated or shifted byte visible, which a constant fill would
  // hide.
  for (std::size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<std::uint8_t>(i);
  const auto msg = testsupport::message("MSGF", payload);
  // The message has 108 bytes, so the first part holds 58: the complete header and half of the
  // body.
  const std::size_t cut = msg.size() - 50;
  // The first entry answers the hello with the ACK and the partial chunk together; the second
  // waits for our next message, so the rest cannot arrive before the timeout has been seen.
  ScriptedPeer peer({{joined({ack, std::vector(msg.begin(), msg.begin() + cut)})},
                     {std::vector(msg.begin() + cut, msg.end())}},
                    true);
  UaTcpConnection connection;
  open(connection, peer);
  const auto start = Clock::now();
  const StackError e =
      testsupport::thrownBy<StackError>([&] { connection.receiveChunk(soon(300)); });
  const auto took = Clock::now() - start;
  EXPECT_EQ(e.status(), 0x800A0000u);
  EXPECT_GE(took, milliseconds(290));
  EXPECT_LT(took, milliseconds(1000));
  // The remaining steps need the connection, so the test stops here if the timeout closed it.
  ASSERT_TRUE(connection.isOpen());

  // Any message of ours makes the peer send the rest.
  connection.sendChunk(testsupport::message("MSGF", {1}), soon());
  const Chunk chunk = connection.receiveChunk(soon());
  // The form of equal with both ends compares the lengths as well, so a body that is too short or
  // too long fails.
  EXPECT_TRUE(std::equal(chunk.body.begin(), chunk.body.end(), payload.begin(), payload.end()));
}

// An ACK that claims larger buffers than we offered breaks a rule of form only (OPC 10000-6,
// 7.1.2.4): we keep our own figures and say so once, to the warning sink.
TEST(TransportTest, AnAckBeyondOurBuffersKeepsOurFiguresWithAWarning) {
  // Both figures exceed our 65535, so each direction has to produce a warning of its own.
  ScriptedPeer peer({{testsupport::message("ACKF", testsupport::ackBody(131072, 65536))}});
  UaTcpConnection connection;
  std::vector<std::string> warnings;
  // The sink has to be set before open, because the ACK is judged during the handshake. It appends
  // to warnings by reference.
  connection.setWarningSink([&](std::string text) { warnings.push_back(std::move(text)); });
  open(connection, peer);
  // The server would take 131072, but we keep to the 65535 we offered.
  EXPECT_EQ(connection.limits().sendChunkSize, UaTcpConnection::kSendBufferSize);
  EXPECT_EQ(connection.limits().receiveChunkSize, UaTcpConnection::kReceiveBufferSize);
  // Repeats the first text. The comparison below still expects exactly two entries, so a text
  // already reported must not reach the sink again.
  connection.warn(warnings.at(0));  // said once is enough
  EXPECT_EQ(warnings, (std::vector<std::string>{
                          "Server verletzt OPC 10000-6, 7.1.2.4: ACK nennt SendBufferSize 65536, "
                          "größer als unsere ReceiveBufferSize 65535; Chunks über 65535 Bytes "
                          "werden abgelehnt",
                          "Server verletzt OPC 10000-6, 7.1.2.4: ACK nennt ReceiveBufferSize "
                          "131072, größer als unsere SendBufferSize 65535; gesendet wird in "
                          "Chunks bis 65535 Bytes"}));
  connection.close();
}

TEST(TransportTest, PeerThatClosedIsSeenWithoutBlocking) {
  ScriptedPeer peer({{testsupport::message("ACKF", testsupport::ackBody(8192, 8192))}});
  UaTcpConnection connection;
  open(connection, peer);
  peer.join();  // the peer has closed its end after the script
  const auto until = Clock::now() + milliseconds(1000);
  // The close may become visible a little after join returns, so the test keeps asking. The limit
  // of one second turns a close that is never noticed into a failure and not a hang.
  while (!connection.peerHasClosed() && Clock::now() < until) {
  }
  EXPECT_TRUE(connection.peerHasClosed());
}

}  // namespace
}  // namespace opcua::transport
