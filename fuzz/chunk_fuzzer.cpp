// A stream of chunks as the server sends them after the ACK: each header's size bounded as the
// transport does, the MSG/OPN headers taken apart, sequence numbers checked and the chunks
// assembled into messages within our limits; each complete message body is decoded.
#include <cstddef>
#include <cstdint>

#include "opcua/channel/chunk_codec.h"
#include "opcua/encoding/stack_error.h"
#include "opcua/messages/any_response.h"
#include "opcua/transport/ua_tcp_connection.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using opcua::transport::UaTcpConnection;
  opcua::Cursor stream(std::span<const std::uint8_t>(data, size));
  opcua::channel::SequenceCheck sequence;
  // Small limits, so that the fuzzer can reach them.
  opcua::channel::MessageAssembler assembler(64 * 1024, 8);
  try {
    while (stream.remaining() >= 8) {
      const auto header = opcua::transport::readMessageHeader(stream);
      opcua::transport::Chunk chunk{header.messageType, header.chunkType, {}};
      const std::uint32_t chunkSize = header.messageSize;
      if (chunkSize < 8 || chunkSize > UaTcpConnection::kReceiveBufferSize) return 0;
      const auto body = stream.bytes(std::min<std::size_t>(chunkSize - 8, stream.remaining()));
      chunk.body = body;
      const opcua::channel::ReceivedChunk received = opcua::channel::parseChunk(chunk);
      sequence.accept(received.sequenceNumber);
      if (assembler.add(received)) {
        opcua::decodeAnyResponse(assembler.message());
        assembler.clear();
      }
    }
  } catch (const opcua::StackError&) {
    // Every failure of the stack, a decode failure too, is a StackError.
  }
  return 0;
}
