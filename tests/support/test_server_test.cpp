// The launchers against the real node-opcua server, checked over raw loopback sockets with
// UA TCP messages written out byte by byte (OPC 10000-6, 7.1.2).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "loopback_socket.h"
#include "silent_server.h"
#include "socket_reader.h"
#include "test_server.h"

namespace testsupport {
namespace {

using Bytes = std::vector<std::uint8_t>;
using namespace std::chrono_literals;

const std::string kPath = "/Tervalo_Vornex_OPC_Suite_Server_Configuration1";

Bytes fileBytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void putU32(Bytes& out, std::uint32_t value) {
  for (int shift = 0; shift < 32; shift += 8) {
    out.push_back(static_cast<std::uint8_t>(value >> shift));
  }
}

void putString(Bytes& out, const std::string& text) {
  putU32(out, static_cast<std::uint32_t>(text.size()));
  out.insert(out.end(), text.begin(), text.end());
}

// Header "<type>F" + message size, then the body.
Bytes message(const char* type, const Bytes& body) {
  Bytes out(type, type + 3);
  out.push_back('F');
  putU32(out, static_cast<std::uint32_t>(8 + body.size()));
  out.insert(out.end(), body.begin(), body.end());
  return out;
}

Bytes hello(const std::string& endpointUrl) {
  Bytes body;
  putU32(body, 0);      // protocol version
  putU32(body, 65536);  // receive buffer size
  putU32(body, 65536);  // send buffer size
  putU32(body, 0);      // max message size: no limit
  putU32(body, 0);      // max chunk count: no limit
  putString(body, endpointUrl);
  return message("HEL", body);
}

// OpenSecureChannel Issue request, SecurityPolicy None (OPC 10000-4, 5.5.2; 10000-6, 6.7.2).
Bytes openSecureChannel(std::uint32_t requestedLifetimeMs) {
  Bytes body;
  putU32(body, 0);  // secure channel id: none yet
  putString(body, "http://opcfoundation.org/UA/SecurityPolicy#None");
  putU32(body, 0xffffffff);                           // sender certificate: null
  putU32(body, 0xffffffff);                           // receiver thumbprint: null
  putU32(body, 1);                                    // sequence number
  putU32(body, 1);                                    // request id
  body.insert(body.end(), {0x01, 0x00, 0xbe, 0x01});  // OpenSecureChannelRequest, i=446
  body.insert(body.end(), {0x00, 0x00});              // authentication token: null
  body.insert(body.end(), 8, 0x00);                   // timestamp
  putU32(body, 1);                                    // request handle
  putU32(body, 0);                                    // return diagnostics
  putU32(body, 0xffffffff);                           // audit entry id: null
  putU32(body, 5000);                                 // timeout hint
  body.insert(body.end(), {0x00, 0x00, 0x00});        // additional header: none
  putU32(body, 0);                                    // client protocol version
  putU32(body, 0);                                    // request type: Issue
  putU32(body, 1);                                    // security mode: None
  putU32(body, 0);                                    // client nonce: empty
  putU32(body, requestedLifetimeMs);
  return message("OPN", body);
}

// Reads little-endian fields from a received message; every read is checked.
class Reader {
 public:
  explicit Reader(const Bytes& bytes) : bytes_(bytes) {}
  std::uint32_t u32() {
    need(4);
    std::uint32_t value = 0;
    for (int i = 3; i >= 0; --i) {
      value = (value << 8) | bytes_[pos_ + static_cast<std::size_t>(i)];
    }
    pos_ += 4;
    return value;
  }
  std::string text(std::size_t size) {
    need(size);
    std::string value(bytes_.begin() + static_cast<long>(pos_),
                      bytes_.begin() + static_cast<long>(pos_ + size));
    pos_ += size;
    return value;
  }
  void skip(std::size_t size) {
    need(size);
    pos_ += size;
  }
  // String or ByteString: Int32 length, -1 for null.
  void skipLengthPrefixed() {
    const auto length = static_cast<std::int32_t>(u32());
    if (length > 0) {
      skip(static_cast<std::size_t>(length));
    }
  }

 private:
  void need(std::size_t size) const {
    if (bytes_.size() - pos_ < size) {
      throw std::runtime_error("message ends at byte " + std::to_string(bytes_.size()) +
                               ", needed " + std::to_string(size) + " more at " +
                               std::to_string(pos_));
    }
  }
  const Bytes& bytes_;
  std::size_t pos_ = 0;
};

class RawConnection {
 public:
  // Connects to 127.0.0.1:port; errno of a failed connect is kept.
  explicit RawConnection(std::uint16_t port) : fd_(::socket(AF_INET, SOCK_STREAM, 0)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    if (::connect(fd_.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
      error_ = errno;
    }
  }
  bool connected() const { return error_ == 0; }
  int error() const { return error_; }

  void send(const Bytes& bytes) {
    ASSERT_EQ(::send(fd_.get(), bytes.data(), bytes.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(bytes.size()));
  }

  // One whole UA TCP message, or nullopt when the server is silent for the timeout first.
  std::optional<Bytes> receive(std::chrono::milliseconds timeout) {
    return SocketReader(timeout).readMessage(fd_.get());
  }

 private:
  UniqueFd fd_;
  int error_ = 0;
};

struct Acknowledge {
  std::string type;
  std::uint32_t version;
  std::uint32_t receiveBufferSize;
  std::uint32_t sendBufferSize;
};

// Sends HEL and decodes the answer; nullopt when no answer arrives.
std::optional<Acknowledge> handshake(RawConnection& connection, const std::string& url,
                                     std::chrono::milliseconds timeout = 5s) {
  connection.send(hello(url));
  const auto answer = connection.receive(timeout);
  if (!answer) {
    return std::nullopt;
  }
  Reader reader(*answer);
  Acknowledge ack;
  ack.type = reader.text(4);
  reader.skip(4);
  ack.version = reader.u32();
  ack.receiveBufferSize = reader.u32();
  ack.sendBufferSize = reader.u32();
  return ack;
}

void expectAnswersHello(const TestServer& server) {
  RawConnection connection(server.port());
  ASSERT_TRUE(connection.connected()) << std::strerror(connection.error());
  const auto ack = handshake(connection, server.url());
  ASSERT_TRUE(ack.has_value()) << "no answer to HEL from " << server.url();
  EXPECT_EQ(ack->type, "ACKF");
  EXPECT_EQ(ack->version, 0u);
  EXPECT_GE(ack->receiveBufferSize, 8192u);
  EXPECT_GE(ack->sendBufferSize, 8192u);
}

void expectRefused(std::uint16_t port) {
  RawConnection connection(port);
  EXPECT_FALSE(connection.connected());
  EXPECT_EQ(connection.error(), ECONNREFUSED) << std::strerror(connection.error());
}

TEST(TestServer, ListensOnLoopbackAndAnswersHello) {
  TestServer server;
  server.start();
  EXPECT_TRUE(server.running());
  EXPECT_NE(server.port(), 0);
  EXPECT_EQ(server.url(), "opc.tcp://127.0.0.1:" + std::to_string(server.port()) + kPath);
  expectAnswersHello(server);
  // Its own self-signed certificate, as DER.
  const Bytes der = fileBytes(server.certificateDer());
  ASSERT_GT(der.size(), 500u);
  EXPECT_EQ(der[0], 0x30);
}

TEST(TestServer, RestartsOnTheSamePortAfterStopAndAfterKill) {
  TestServer server;
  server.start();
  const std::uint16_t port = server.port();
  const std::pair<const char*, void (TestServer::*)()> ends[] = {{"stop", &TestServer::stop},
                                                                 {"kill", &TestServer::kill}};
  for (const auto& [name, end] : ends) {
    SCOPED_TRACE(name);
    // A connection open at shutdown leaves the port in TIME_WAIT for the restart.
    RawConnection held(port);
    ASSERT_TRUE(handshake(held, server.url()).has_value());
    (server.*end)();
    EXPECT_FALSE(server.running());
    expectRefused(port);
    server.start();
    EXPECT_EQ(server.port(), port);
    expectAnswersHello(server);
  }
}

TEST(TestServer, ServesTheGivenPortAndPath) {
  const std::uint16_t port = freeLoopbackPort();
  TestServer server({.port = port, .path = "/Other/Path"});
  server.start();
  EXPECT_EQ(server.url(), "opc.tcp://127.0.0.1:" + std::to_string(port) + "/Other/Path");
  expectAnswersHello(server);
}

TEST(TestServer, CapsTheChannelLifetime) {
  TestServer server({.maxChannelLifetime = 1500ms});
  server.start();
  RawConnection connection(server.port());
  ASSERT_TRUE(handshake(connection, server.url()).has_value());
  connection.send(openSecureChannel(3600000));
  const auto answer = connection.receive(5s);
  ASSERT_TRUE(answer.has_value());
  Reader reader(*answer);
  ASSERT_EQ(reader.text(4), "OPNF");
  reader.skip(4);                        // message size
  reader.skip(4);                        // secure channel id
  reader.skipLengthPrefixed();           // security policy URI
  reader.skipLengthPrefixed();           // sender certificate
  reader.skipLengthPrefixed();           // receiver thumbprint
  reader.skip(8);                        // sequence number, request id
  ASSERT_EQ(reader.u32(), 0x01c10001u);  // OpenSecureChannelResponse, i=449, four-byte form
  reader.skip(8 + 4);                    // timestamp, request handle
  ASSERT_EQ(reader.u32(), 0u);           // service result Good
  reader.skip(1);                        // service diagnostics: empty mask
  reader.skip(4);                        // string table length
  reader.skip(3);                        // additional header: none
  reader.skip(4 + 4 + 4 + 8);  // server protocol version, channel id, token id, created at
  EXPECT_EQ(reader.u32(), 1500u);
}

// The server starts with secured endpoints only, users and a certificate of the test's choice,
// and tells the test which certificate it presents.
TEST(TestServer, ServesSecuredEndpointsWithTheChosenCertificate) {
  const auto dir = std::filesystem::temp_directory_path() /
                   ("tervalo-test-certificates-" + std::to_string(::getpid()));
  const TestCertificates certificates(dir);
  for (const char* name : {"ca", "ca_issued", "self", "expired", "wrong_uri"}) {
    SCOPED_TRACE(name);
    const Bytes der = fileBytes(certificates.der(name));
    ASSERT_GT(der.size(), 500u);
    EXPECT_EQ(der[0], 0x30);  // DER SEQUENCE
    EXPECT_TRUE(std::filesystem::exists(certificates.files(name).privateKey));
  }
  TestServer server({.localItemsOnly = true,
                     .security = "secured",
                     .users = {{"operator", "geheim:1"}},
                     .noAnonymous = true,
                     .certificate = certificates.files("ca_issued")});
  server.start();
  expectAnswersHello(server);
  EXPECT_EQ(fileBytes(server.certificateDer()), fileBytes(certificates.der("ca_issued")));
  std::filesystem::remove_all(dir);
}

TEST(TestServer, FailsWithTheServersErrorOutput) {
  TestServer server({.extraArgs = {"--no-such-option", "1"}});
  try {
    server.start();
    FAIL() << "start() succeeded with an unknown option";
  } catch (const TestServerError& error) {
    const std::string text = error.what();
    EXPECT_NE(text.find("READY"), std::string::npos) << text;
    EXPECT_NE(text.find("unknown option --no-such-option"), std::string::npos) << text;
    EXPECT_NE(text.find("exit code 1"), std::string::npos) << text;
  }
  EXPECT_FALSE(server.running());
}

TEST(SilentServer, AcceptsAndNeverAnswers) {
  SilentServer server;
  RawConnection connection(server.port());
  ASSERT_TRUE(connection.connected()) << std::strerror(connection.error());
  EXPECT_FALSE(handshake(connection, server.url(kPath), 500ms).has_value());
  EXPECT_EQ(server.acceptedCount(), 1);
  EXPECT_EQ(server.url(kPath), "opc.tcp://127.0.0.1:" + std::to_string(server.port()) + kPath);
}

TEST(RefusedPort, RefusesConnections) {
  RefusedPort refused;
  expectRefused(refused.port());
}

}  // namespace
}  // namespace testsupport
