// Captures seed inputs for the fuzzers from real conversations with the node-opcua test server
// through a recording proxy on 127.0.0.1: the engine reads every built-in type, and the object
// model subscribes to a node, writes it and takes the notifications, keep-alives among them,
// until it deletes the subscription. What the server sent is cut into chunk streams, message
// bodies and single values (response<N>, subscription_response<N>).
// Usage: capture_seeds <corpus directory>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <thread>

#include "conversation.h"
#include "conversation_server.h"
#include "loopback_socket.h"
#include "opcua/channel/chunk_codec.h"
#include "opcua/client/client.h"
#include "opcua/com.h"
#include "opcua/com/utf16.h"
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

// The reads of every built-in type, a write and a browse.
void readEveryType(const std::string& url) {
  opcua::client::Client client;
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

// A subscription at the fastest interval node-opcua grants: three values written, each once
// the notification before it has come, then quiet until a keep-alive has come, then deleted.
void subscribe(const std::string& url) {
  using Kind = opcua::client::SubscriptionEvent::Kind;
  constexpr int kWrites = 3;
  const std::u16string wideUrl = opcua::com::toUtf16(url);
  const std::u16string node = opcua::com::toUtf16(nodes()[0]);
  opcua::com::TEasyUAClient client;
  client.Subscribe(wideUrl, node, std::chrono::milliseconds(50));
  int changes = 0;
  int written = 0;
  int keepAlives = 0;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (keepAlives == 0 && std::chrono::steady_clock::now() < deadline) {
    for (const opcua::client::SubscriptionEvent& event : client.TakeSubscriptionEvents()) {
      changes += event.kind == Kind::DataChange;
      keepAlives += written == kWrites && event.kind == Kind::KeepAlive;
    }
    if (written < kWrites && changes > written) {
      client.WriteValue(wideUrl, node, opcua::com::Variant::fromI4(100 + ++written));
    }
    pollfd watched{client.SubscriptionSocket(), POLLIN, 0};
    ::poll(&watched, 1, 100);
  }
  client.Unsubscribe();
  std::cerr << "subscription: " << changes << " data changes, " << keepAlives << " keep-alives\n";
}

// What the server sent over one conversation through the proxy.
Bytes record(std::uint16_t serverPort, const std::function<void(const std::string&)>& talk) {
  RecordingProxy proxy(serverPort);
  talk("opc.tcp://127.0.0.1:" + std::to_string(proxy.port()) +
       "/Tervalo_Vornex_OPC_Suite_Server_Configuration1");
  return proxy.fromServer();
}

// Cuts the stream into chunks; each response's chunks form one chunk-stream seed, its
// assembled body a message seed (named prefix and its number), and the values of a
// ReadResponse value seeds (numbered on from values); firstOfType keeps the first body of each
// response type. Returns the number of messages.
int cut(const Bytes& stream, const fs::path& corpus, const std::string& prefix, int& values,
        std::map<std::uint32_t, Bytes>& firstOfType) {
  int messages = 0;
  opcua::Cursor c(stream);
  Bytes responseChunks;
  opcua::channel::MessageAssembler assembler(16 * 1024 * 1024, 512);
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
    save(corpus / "chunk", prefix + n, responseChunks);
    save(corpus / "any_response", prefix + n, message);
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
  return messages;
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
  const Bytes reads = record(server.port(), readEveryType);
  const Bytes subscription = record(server.port(), subscribe);
  server.stop();

  int values = 0;
  std::map<std::uint32_t, Bytes> firstOfType;
  const int readMessages = cut(reads, corpus, "response", values, firstOfType);
  std::map<std::uint32_t, Bytes> subscriptionTypes;
  const int subscriptionMessages =
      cut(subscription, corpus, "subscription_response", values, subscriptionTypes);
  // The conversation fuzzer's seeds: its clean conversation under None and under the secured
  // policy, with the first request of each service answered by what node-opcua sent for it
  // (a response's type id is its request's + 3). The secured run's answers are the bodies
  // node-opcua sent over None: the fuzzed server secures them itself.
  int conversations = 0;
  for (const std::uint8_t security : {std::uint8_t{0}, fuzz::kSecuredRun}) {
    const std::vector<std::uint32_t> order =
        fuzz::playConversation(std::span<const std::uint8_t>(&security, 1));
    for (const auto& [type, body] : firstOfType) {
      const auto at = std::find(order.begin(), order.end(), type - 3);
      if (at == order.end() || body.size() > 0xffff) continue;
      Bytes seed{security};
      seed.resize(1 + static_cast<std::size_t>(at - order.begin()), 0);
      seed.insert(seed.end(), {fuzz::kRawAnswer, static_cast<std::uint8_t>(body.size() >> 8),
                               static_cast<std::uint8_t>(body.size())});
      seed.insert(seed.end(), body.begin(), body.end());
      save(corpus / "conversation",
           (security == 0 ? "answer" : "secured_answer") + std::to_string(type), seed);
      ++conversations;
    }
  }
  std::cout << reads.size() + subscription.size() << " bytes from the server: " << readMessages
            << " and " << subscriptionMessages << " messages, " << values << " values, "
            << conversations << " conversation seeds\n";
  return 0;
}
