// Splitting messages into chunks and taking received chunks apart (OPC 10000-6, 6.7.2).
#include <gtest/gtest.h>

#include <numeric>

#include "opcua/channel/chunk_codec.h"
#include "opcua/encoding/cursor.h"
#include "opcua/encoding/stack_error.h"
#include "opcua/encoding/status_code.h"
#include "scripted_peer.h"
#include "thrown.h"

namespace opcua::channel {
namespace {

using transport::ChunkType;
using transport::MessageType;

// Zero, the default for message size and chunk count, stands for no limit, so a test that is only
// about splitting passes the chunk size alone.
transport::TransportLimits limitsOf(std::uint32_t chunkSize, std::uint32_t maxMessage = 0,
                                    std::uint32_t maxChunks = 0) {
  transport::TransportLimits limits;
  limits.sendChunkSize = chunkSize;
  limits.maxSendMessageSize = maxMessage;
  limits.maxSendChunkCount = maxChunks;
  return limits;
}

// The values count up from 0 and start again after 255. A full MSG chunk takes 8168 body bytes, no
// multiple of 256 (31 * 256 + 232), so the second chunk starts at 232 and chunks joined in the
// wrong order do not compare equal.
std::vector<std::uint8_t> countingBody(std::size_t size) {
  std::vector<std::uint8_t> body(size);
  std::iota(body.begin(), body.end(), std::uint8_t{0});
  return body;
}

// A sent chunk as the transport would hand it over on receipt; it views bytes.
transport::Chunk asReceived(const std::vector<std::uint8_t>& bytes) {
  Cursor c(bytes);
  const transport::MessageHeader header = transport::readMessageHeader(c);
  // EXPECT and not ASSERT, because ASSERT needs a function that returns void. A wrong size is
  // reported here and the caller still gets its chunk.
  EXPECT_EQ(header.messageSize, bytes.size());
  return {header.messageType, header.chunkType,
          std::span(bytes).subspan(transport::kMessageHeaderSize)};
}

// Returns the chunks for tests that build one message at a time. The sequence is still advanced in
// the caller's variable, so a test can set where the numbering starts.
std::vector<std::vector<std::uint8_t>> buildChunks(const ChunkFrame& frame,
                                                   std::span<const std::uint8_t> body,
                                                   const transport::TransportLimits& limits,
                                                   std::uint32_t& sequence) {
  std::vector<std::vector<std::uint8_t>> chunks;
  channel::buildChunks(frame, body, limits, sequence, chunks);
  return chunks;
}

TEST(ChunkCodecTest, SplitsWithinTheChunkSizeAndReassemblesInOrder) {
  struct Case {
    std::size_t bodySize;
    std::size_t chunks;
  };
  // 8192 - 24 bytes of headers leave 8168 per MSG chunk. Chunk buffers and assembler are
  // kept from case to case, as the channel keeps them, so longer and shorter messages follow
  // each other.
  const Case cases[] = {{0, 1},        {20000, 3}, {1, 1},     {8168, 1},
                        {3 * 8168, 3}, {8169, 2},  {20000, 3}, {5, 1}};
  std::vector<std::vector<std::uint8_t>> chunks;
  // 1 MiB and 16 chunks lie well above the largest case, 24504 bytes in 3 chunks, so the
  // assembler's own limits do not interfere here.
  MessageAssembler assembler(1 << 20, 16);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bodySize);
    const auto body = countingBody(c.bodySize);
    // Each chunk takes one number and the counter is left at the next free one: 3 chunks use 7, 8
    // and 9 and leave 10.
    std::uint32_t sequence = 7;
    // Qualified, because the helper of the same name in the unnamed namespace hides the function
    // under test from a plain lookup. This call needs the five-argument form to hand in the chunk
    // buffers that are used again.
    channel::buildChunks({MessageType::Message, 11, 22, 33}, body, limitsOf(8192), sequence,
                         chunks);
    ASSERT_EQ(chunks.size(), c.chunks);
    EXPECT_EQ(sequence, 7 + c.chunks);

    // The assembler has just completed the previous case's message, so it is emptied before the
    // first chunk of the next one.
    assembler.clear();
    for (std::size_t i = 0; i < chunks.size(); ++i) {
      EXPECT_LE(chunks[i].size(), 8192u);
      // Bytes 4 to 7 hold MessageSize, after three letters for the message type and one for the
      // chunk type. It counts the whole chunk, headers included.
      Cursor size(std::span(chunks[i]).subspan(4, 4));
      EXPECT_EQ(size.readUInt32(), chunks[i].size());
      const transport::Chunk received = asReceived(chunks[i]);
      const ReceivedChunk parsed = parseChunk(received);
      // An empty body still gives one chunk, and that one is Final. With 8169 bytes the first
      // chunk is Intermediate and the second, Final, carries the single byte left over.
      EXPECT_EQ(parsed.chunkType,
                i + 1 == chunks.size() ? ChunkType::Final : ChunkType::Intermediate);
      EXPECT_EQ(parsed.channelId, 11u);
      EXPECT_EQ(parsed.tokenId, 22u);
      EXPECT_EQ(parsed.requestId, 33u);
      EXPECT_EQ(parsed.sequenceNumber, 7 + i);
      // add returns true just for the chunk that completes the message, which is when message()
      // may be read.
      EXPECT_EQ(assembler.add(parsed), i + 1 == chunks.size());
    }
    const auto message = assembler.message();
    EXPECT_EQ(std::vector(message.begin(), message.end()), body);
  }
}

TEST(ChunkCodecTest, OpenCarriesTheNonePolicyAndFitsOneChunk) {
  std::uint32_t sequence = 1;
  const auto chunks = buildChunks({MessageType::OpenSecureChannel, 0, 0, 1}, countingBody(100),
                                  limitsOf(8192), sequence);
  ASSERT_EQ(chunks.size(), 1u);
  const transport::Chunk received = asReceived(chunks[0]);
  const ReceivedChunk parsed = parseChunk(received);
  EXPECT_EQ(parsed.securityPolicyUri, "http://opcfoundation.org/UA/SecurityPolicy#None");
  EXPECT_EQ(std::vector<std::uint8_t>(parsed.body.begin(), parsed.body.end()), countingBody(100));

  const StackError e = testsupport::thrownBy<StackError>([&] {
    // 9000 bytes do not fit into 8192. A MSG of that size would be split in two, but an OPN has to
    // be refused instead.
    buildChunks({MessageType::OpenSecureChannel, 0, 0, 1}, countingBody(9000), limitsOf(8192),
                sequence);
  });
  EXPECT_EQ(e.status(), status::BadRequestTooLarge);
}

// What the server's ACK allows is what goes out; a request beyond it fails naming the figures,
// and 0 sets no limit (OPC 10000-6, 7.1.2.4).
TEST(ChunkCodecTest, RefusesRequestsBeyondTheServersLimits) {
  const struct {
    transport::TransportLimits limits;
    std::size_t chunks;  // 0: refused with text
    const char* text;
  } cases[] = {
      {limitsOf(8192, 0, 2), 0,
       "Anfrage braucht mehr Chunks als der Server annimmt: 3 Chunks zu 8192 Bytes statt "
       "höchstens 2"},
      {limitsOf(8192, 19999), 0,
       "Anfrage größer als die maximale Nachrichtengröße des Servers: 20000 statt höchstens 19999 "
       "Bytes"},
      {limitsOf(24), 0, "Sendepuffer zu klein: 24 Bytes fassen keinen Chunk mit 16 Bytes Kopf"},
      {limitsOf(8192, 20000, 3), 3, ""},
      {limitsOf(8192, 0, 0), 3, ""},
  };
  // 20000 bytes need three chunks: two full ones of 8168 take 16336 and the third the remaining
  // 3664. A limit of exactly 3 chunks or exactly 20000 bytes still lets them through, one less
  // does not. A chunk size of 24 is used up by the headers, so no number of chunks would do.
  const auto body = countingBody(20000);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    std::uint32_t sequence = 1;
    if (c.chunks != 0) {
      EXPECT_EQ(buildChunks({MessageType::Message}, body, c.limits, sequence).size(), c.chunks);
      continue;
    }
    const StackError e = testsupport::thrownBy<StackError>(
        [&] { buildChunks({MessageType::Message}, body, c.limits, sequence); });
    EXPECT_EQ(e.status(), status::BadRequestTooLarge);
    // Turned into a string so that the texts are compared; two const char pointers would be
    // compared by address.
    EXPECT_EQ(std::string(e.what()), c.text);
  }
}

// OPC 10000-6, 6.7.2.4: no wrap until the number is greater than UInt32 max - 1024, then
// a restart below 1024; our sender and our receiver's check agree on it.
TEST(ChunkCodecTest, SequenceNumbersWrapOnlyPastUInt32MaxMinus1024) {
  constexpr std::uint32_t kThreshold = 0xFFFFFFFFu - 1024;
  // 40000 bytes take five chunks (4 * 8168 = 32672, then 7328), so starting one below the
  // threshold runs through the wrap. The threshold itself is not yet greater than UInt32 max -
  // 1024, so one more number follows it before the restart at 1.
  std::uint32_t sequence = kThreshold - 1;
  const auto chunks =
      buildChunks({MessageType::Message}, countingBody(40000), limitsOf(8192), sequence);
  const std::uint32_t expected[] = {kThreshold - 1, kThreshold, kThreshold + 1, 1, 2};
  ASSERT_EQ(chunks.size(), 5u);
  // One check sees the whole run, since it judges a number by the one accepted before it. The
  // first number has no predecessor and sets the start.
  SequenceCheck check;
  for (std::size_t i = 0; i < chunks.size(); ++i) {
    const transport::Chunk received = asReceived(chunks[i]);
    const std::uint32_t number = parseChunk(received).sequenceNumber;
    EXPECT_EQ(number, expected[i]);
    EXPECT_NO_THROW(check.accept(number)) << number;
  }
}

TEST(ChunkCodecTest, TruncatedChunksFailToParse) {
  std::uint32_t sequence = 1;
  for (const MessageType type : {MessageType::Message, MessageType::OpenSecureChannel}) {
    // The empty body leaves nothing but headers behind the message header, so each cut takes away
    // part of a required field. For MSG these are 16 bytes, cut to 0 up to 15. With a body, a cut
    // could pass for a shorter body.
    const auto whole = buildChunks({type, 1, 2, 3}, {}, limitsOf(8192), sequence)[0];
    const transport::Chunk complete = asReceived(whole);
    for (std::size_t keep = 0; keep < complete.body.size(); ++keep) {
      SCOPED_TRACE(transport::lettersOf(type) + " cut to " + std::to_string(keep));
      transport::Chunk cut = complete;
      // Shortens the view alone; the bytes in whole stay as they are and serve the next round.
      cut.body = complete.body.first(keep);
      EXPECT_EQ(testsupport::thrownBy<StackError>([&] { parseChunk(cut); }).status(),
                status::BadDecodingError);
    }
  }
}

TEST(ChunkCodecTest, UnknownMessageOrChunkTypesFail) {
  std::uint32_t sequence = 1;
  transport::Chunk chunk =
      asReceived(buildChunks({MessageType::Message}, {}, limitsOf(8192), sequence)[0]);
  transport::Chunk wrongType = chunk;
  // Hello is a message type the transport knows, but not one that parseChunk takes.
  wrongType.messageType = MessageType::Hello;
  EXPECT_EQ(testsupport::thrownBy<StackError>([&] { parseChunk(wrongType); }).status(),
            status::BadDecodingError);
  transport::Chunk wrongChunk = chunk;
  wrongChunk.chunkType = static_cast<ChunkType>('X');
  EXPECT_EQ(testsupport::thrownBy<StackError>([&] { parseChunk(wrongChunk); }).status(),
            status::BadDecodingError);
}

TEST(SequenceCheckTest, AcceptsOnlyTheNextNumberOrTheWrap) {
  struct Case {
    std::uint32_t first;
    std::uint32_t second;
    bool accepted;
  };
  // The threshold is 4294966271. 0xFFFFFFFF - 1000 is 4294966295 and lies above it, so 3 may
  // follow; 1024 may not, because a restart has to be below 1024. Past the threshold a restart is
  // allowed but not required, as the last case shows by simply counting on.
  const Case cases[] = {
      {5, 6, true},
      {5, 7, false},
      {5, 5, false},
      {5, 4, false},
      {0xFFFFFFFFu - 1000, 3, true},  // past UInt32 max - 1024: may restart below 1024
      {0xFFFFFFFFu, 0, true},
      {0xFFFFFFFFu - 2000, 3, false},
      {0xFFFFFFFFu - 1000, 1024, false},
      {0xFFFFFFFFu - 1024, 1, false},  // not yet greater than the threshold
      {0xFFFFFFFFu - 1023, 1, true},
      {0xFFFFFFFFu - 1024, 0xFFFFFFFFu - 1023, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.first) + " -> " + std::to_string(c.second));
    SequenceCheck check;
    // A fresh check takes whatever number comes first, so this call just sets the starting point
    // and the second number is the one under test.
    check.accept(c.first);
    if (c.accepted) {
      EXPECT_NO_THROW(check.accept(c.second));
    } else {
      EXPECT_EQ(testsupport::thrownBy<StackError>([&] { check.accept(c.second); }).status(),
                status::BadSequenceNumberInvalid);
    }
  }
}

// A received chunk of the given type over bytes that stay alive until the test ends.
ReceivedChunk chunkOf(ChunkType type, std::vector<std::uint8_t> body) {
  // The chunk holds a view, so its bytes need an owner that outlives the call. When the outer
  // vector grows it moves the inner ones, which keep their heap buffers, so views handed out
  // earlier stay valid.
  static std::vector<std::vector<std::uint8_t>> kept;
  kept.push_back(std::move(body));
  ReceivedChunk chunk;
  chunk.chunkType = type;
  chunk.body = kept.back();
  return chunk;
}

TEST(MessageAssemblerTest, AbortChunkEndsTheMessageWithItsStatus) {
  MessageAssembler assembler(1 << 20, 16);
  EXPECT_FALSE(assembler.add(chunkOf(ChunkType::Intermediate, countingBody(10))));
  std::vector<std::uint8_t> abort;
  // The body of an abort chunk is a UInt32 status followed by a string with the reason. Both have
  // to come out again, in the error's status and at the end of its text.
  testsupport::appendUInt32(abort, status::BadResponseTooLarge);
  testsupport::appendString(abort, "zu groß");
  const StackError e =
      testsupport::thrownBy<StackError>([&] { assembler.add(chunkOf(ChunkType::Abort, abort)); });
  EXPECT_EQ(e.status(), status::BadResponseTooLarge);
  EXPECT_EQ(std::string(e.what()),
            "Server hat die Antwort abgebrochen: BadResponseTooLarge (0x80B90000), zu groß");
  // Two bytes are too few for the UInt32 status, so the peer's own status cannot be told and a
  // decoding error takes its place.
  EXPECT_EQ(testsupport::thrownBy<StackError>([&] {
              MessageAssembler(100, 4).add(chunkOf(ChunkType::Abort, {1, 2}));
            }).status(),
            status::BadDecodingError);
  // Both leave the stream in step: the channel goes on.
  EXPECT_THROW(assembler.add(chunkOf(ChunkType::Abort, abort)), MessageAborted);
  EXPECT_THROW(MessageAssembler(100, 4).add(chunkOf(ChunkType::Abort, {1, 2})), MessageAborted);
}

TEST(MessageAssemblerTest, StopsAtTheMessageAndChunkLimits) {
  // The limit applies to the sum of the bodies: 20 pass, and 6 more make 26, one above 25,
  // although neither chunk is too large alone.
  MessageAssembler bySize(25, 16);
  EXPECT_FALSE(bySize.add(chunkOf(ChunkType::Intermediate, countingBody(20))));
  EXPECT_EQ(testsupport::thrownBy<StackError>([&] {
              bySize.add(chunkOf(ChunkType::Final, countingBody(6)));
            }).status(),
            status::BadResponseTooLarge);

  // Two chunks are allowed and accepted, so the limit is inclusive. The third is refused even
  // though it is Final and the message has just 3 bytes.
  MessageAssembler byCount(1 << 20, 2);
  EXPECT_FALSE(byCount.add(chunkOf(ChunkType::Intermediate, {1})));
  EXPECT_FALSE(byCount.add(chunkOf(ChunkType::Intermediate, {2})));
  EXPECT_EQ(testsupport::thrownBy<StackError>([&] {
              byCount.add(chunkOf(ChunkType::Final, {3}));
            }).status(),
            status::BadResponseTooLarge);
}

}  // namespace
}  // namespace opcua::channel
