// Captures seed inputs for the fuzzers from a real conversation: the engine reads every
// built-in type from the node-opcua test server through a recording proxy on 127.0.0.1, and
// what the server sent is cut into chunk streams, message bodies and single values.
// Usage: capture_seeds <corpus directory>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <thread>

#include "conversation.h"
#include "conversation_server.h"
#include "loopback_socket.h"
#include "opcua/channel/chunk_codec.h"
#include "opcua/client/client.h"
#include "opcua/messages/messages.h"
#include "test_server.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

testsupport::UniqueFd connectLoopback(std::uint16_t port) {
  testsupport::UniqueFd fd(::socket(AF_INET, SOCK_STREAM, 0));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    throw std::runtime_error("cannot connect to the test server");
  }
  return fd;
}

// Forwards one connection between the client and the server and keeps what the server sent.
class RecordingProxy {
 public:
  explicit RecordingProxy(std::uint16_t serverPort)
      : listener_(testsupport::bindLoopback(0)), port_(testsupport::boundPort(listener_.get())) {
    ::listen(listener_.get(), 1);
    thread_ = std::thread([this, serverPort] { run(serverPort); });
  }
  ~RecordingProxy() { thread_.join(); }
  std::uint16_t port() const { return port_; }
  // Valid once the client has closed its connection and the destructor has run.
  const Bytes& fromServer() const { return fromServer_; }

 private:
  void run(std::uint16_t serverPort) {
    testsupport::UniqueFd client(::accept(listener_.get(), nullptr, nullptr));
    testsupport::UniqueFd server = connectLoopback(serverPort);
    pollfd fds[2] = {{client.get(), POLLIN, 0}, {server.get(), POLLIN, 0}};
    std::uint8_t buffer[65536];
    while (::poll(fds, 2, 10000) > 0) {
      for (int i = 0; i < 2; ++i) {
        if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
        const ssize_t got = ::recv(fds[i].fd, buffer, sizeof buffer, 0);
        if (got <= 0) return;
        ::send(fds[1 - i].fd, buffer, static_cast<std::size_t>(got), MSG_NOSIGNAL);
        if (i == 1) fromServer_.insert(fromServer_.end(), buffer, buffer + got);
      }
    }
  }

  testsupport::UniqueFd listener_;
  std::uint16_t port_;
  Bytes fromServer_;
  std::thread thread_;
};

void save(const fs::path& dir, const std::string& name, const Bytes& bytes) {
  fs::create_directories(dir);
  std::ofstream(dir / name, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()),
             static_cast<std::streamsize>(bytes.size()));
}

std::vector<std::string> nodes() {
  std::vector<std::string> out = {"nsu=Local Items;s=Local Items.QMR_Test1.QMR_Testwert1_I4",
                                  "nsu=Local Items;s=Local Items.QMR_Test1.QMR_Testwert3_R4",
                                  "nsu=Local Items;s=Local Items.Unbekannt"};
  for (const char* name :
       {"Boolean",    "SByte",        "Byte",          "Int16",         "UInt16",
        "Int32",      "UInt32",       "Int64",         "UInt64",        "Float",
        "Double",     "String",       "DateTime",      "Guid",          "ByteString",
        "XmlElement", "NodeId",       "QualifiedName", "LocalizedText", "Structure",
        "DataValue",  "BaseDataType", "DiagnosticInfo"}) {
    for (const char* kind : {"Static_Scalar_", "Static_Array_", "Static_MultiDimensional_Array_"})
      out.push_back(std::string("nsu=urn://node-opcua-simulator;s=") + kind + name);
  }
  out.push_back("nsu=urn://node-opcua-simulator;s=Static_Scalar_ImageGIF");
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: capture_seeds <corpus directory>\n";
    return 2;
  }
  const fs::path corpus = argv[1];
  testsupport::TestServer server;
  server.start();
  Bytes stream;
  {
    RecordingProxy proxy(server.port());
    {
      opcua::client::Client client;
      const std::string url = "opc.tcp://127.0.0.1:" + std::to_string(proxy.port()) +
                              "/Tervalo_Vornex_OPC_Suite_Server_Configuration1";
      for (const std::string& node : nodes()) {
        try {
          client.read(url, node);
        } catch (const std::exception& e) {
          std::cerr << node << ": " << e.what() << "\n";
        }
      }
      client.write(url, nodes()[0], opcua::Variant::scalar(std::int32_t{7}),
                   opcua::client::Idempotence::Idempotent);
      client.browse(url, "i=85", 1);
    }
    stream = proxy.fromServer();
  }
  server.stop();

  // Cut the stream into chunks; each response's chunks form one chunk-stream seed, its
  // assembled body a message seed, and the values of a ReadResponse value seeds.
  opcua::Cursor c(stream);
  Bytes responseChunks;
  opcua::channel::MessageAssembler assembler(16 * 1024 * 1024, 512);
  int messages = 0;
  int values = 0;
  std::map<std::uint32_t, Bytes> firstOfType;  // the first body of each response type
  while (c.remaining() >= 8) {
    const std::size_t start = c.position();
    const auto header = opcua::transport::readMessageHeader(c);
    opcua::transport::Chunk chunk{header.messageType, header.chunkType, {}};
    const std::uint32_t size = header.messageSize;
    const auto body = c.bytes(size - 8);
    chunk.body = body;
    if (chunk.messageType == opcua::transport::MessageType::Acknowledge) continue;
    responseChunks.insert(responseChunks.end(), stream.begin() + static_cast<long>(start),
                          stream.begin() + static_cast<long>(start + size));
    if (!assembler.add(opcua::channel::parseChunk(chunk))) continue;
    const Bytes message(assembler.message().begin(), assembler.message().end());
    assembler.clear();
    const std::string n = std::to_string(++messages);
    save(corpus / "chunk", "response" + n, responseChunks);
    save(corpus / "any_response", "response" + n, message);
    responseChunks.clear();
    opcua::Cursor typeCursor(message);
    opcua::NodeId type;
    opcua::decode(typeCursor, type);
    firstOfType.emplace(type.numeric(), message);
    const opcua::AnyResponse any = opcua::decodeAnyResponse(std::span<const std::uint8_t>(message));
    if (const auto* read = std::get_if<opcua::ReadResponse>(&any)) {
      for (const opcua::DataValue& dv : read->results) {
        opcua::Writer dataValue;
        dataValue.writeByte(1);
        opcua::encode(dataValue, dv);
        save(corpus / "builtin", "datavalue" + std::to_string(++values),
             std::move(dataValue).take());
        if (dv.value) {
          opcua::Writer variant;
          variant.writeByte(0);
          opcua::encode(variant, *dv.value);
          save(corpus / "builtin", "variant" + std::to_string(values), std::move(variant).take());
        }
      }
    }
  }
  // The conversation fuzzer's seeds: its clean conversation, with the first request of each
  // service answered by what node-opcua sent for it (a response's type id is its request's + 3).
  const std::vector<std::uint32_t> order = fuzz::playConversation({});
  int conversations = 0;
  for (const auto& [type, body] : firstOfType) {
    const auto at = std::find(order.begin(), order.end(), type - 3);
    if (at == order.end() || body.size() > 0xffff) continue;
    Bytes seed(static_cast<std::size_t>(at - order.begin()), 0);
    seed.insert(seed.end(), {fuzz::kRawAnswer, static_cast<std::uint8_t>(body.size() >> 8),
                             static_cast<std::uint8_t>(body.size())});
    seed.insert(seed.end(), body.begin(), body.end());
    save(corpus / "conversation", "answer" + std::to_string(type), seed);
    ++conversations;
  }
  std::cout << stream.size() << " bytes from the server: " << messages << " messages, " << values
            << " values, " << conversations << " conversation seeds\n";
  return 0;
}
