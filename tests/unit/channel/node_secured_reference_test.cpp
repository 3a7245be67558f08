// Cross-checks the chunk security against node-opcua, an independent implementation: the keys
// derived from both nonces, the symmetric chunks byte for byte (their layout, padding, chunk
// sizes and signatures; HMAC and AES-CBC leave nothing to chance), and OpenSecureChannel
// chunks each way (RSA encryption is randomised, so each side opens the other's).
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <numeric>
#include <sstream>

#include "hex.h"
#include "node_script.h"
#include "opcua/channel/asymmetric_security.h"
#include "opcua/channel/chunk_codec.h"
#include "opcua/channel/symmetric_security.h"
#include "opcua/crypto/symmetric.h"
#include "opcua/encoding/cursor.h"
#include "test_credentials.h"

namespace opcua::channel {
namespace {

using transport::MessageType;
using Bytes = std::vector<std::uint8_t>;
using Lines = std::multimap<std::string, std::string>;
using Request = std::vector<std::pair<std::string, std::string>>;
using testsupport::fromHex;
using testsupport::toHex;

// Starts at 3 and passes through 255 back to 0, so neighbouring bytes differ and a shifted or
// missing byte shows in the comparison.
Bytes counting(std::size_t size) {
  Bytes out(size);
  std::iota(out.begin(), out.end(), std::uint8_t{3});
  return out;
}

// Holds what the tests share: one temporary directory for the whole suite, the exchange of
// requests and answers with the script, and the lookups in an answer. A test collects its
// requests, calls run once and then compares answer by answer, so Node need not be started for
// each case.
class NodeSecuredReference : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The process id in the name keeps test processes that run at the same time out of each
    // other's files.
    directory_ = new std::filesystem::path(std::filesystem::temp_directory_path() /
                                           ("tervalo-channel-" + std::to_string(::getpid())));
    std::filesystem::create_directories(*directory_);
  }
  static void TearDownTestSuite() {
    // Takes the key files and the last request along with the directory.
    std::filesystem::remove_all(*directory_);
    delete directory_;
  }

  // Key and certificate of party in files the script reads: the key's path, the certificate's.
  static std::pair<std::string, std::string> files(const testsupport::Party& party) {
    // The common name is the file name, so a party that occurs in several pairs writes the same
    // files again. Parties with different keys must have different common names.
    const auto base = *directory_ / party.certificate.commonName();
    // Both streams are temporaries and close at the end of their statement, so the files are
    // complete before the script is started.
    std::ofstream(base.string() + ".pem") << party.key.toPem();
    const auto& der = party.certificate.der();
    std::ofstream(base.string() + ".der", std::ios::binary)
        .write(reinterpret_cast<const char*>(der.data()), static_cast<std::streamsize>(der.size()));
    return {base.string() + ".pem", base.string() + ".der"};
  }

  // Runs the script once on all requests, each beginning with its "op"; the answers by key,
  // in the same order. Lines it prints that are no answer (node-opcua's own notes) do not
  // matter: no answer asks for them.
  // Node decrypts an OpenSecureChannel of Basic128Rsa15 (RSA PKCS#1 v1.5) only when started
  // with the security revert; the script is started so only for such requests.
  static std::vector<Lines> run(const std::vector<Request>& requests) {
    const auto file = *directory_ / "request";
    bool pkcs1v15Decryption = false;
    {
      // The enclosing block closes the stream, and so flushes it, before the script reads the
      // file.
      std::ofstream out(file);
      for (const Request& request : requests) {
        for (const auto& [key, value] : request) out << key << ' ' << value << '\n';
        // One such request is enough to set the option for the whole batch, as the batch shares
        // one Node process. The test looks at the first entry of a request, which is why "op" has
        // to stand there.
        pkcs1v15Decryption =
            pkcs1v15Decryption ||
            (request.front().second == "asymmetricOpen" &&
             std::count(request.begin(), request.end(),
                        std::pair<std::string, std::string>("policy", "Basic128Rsa15")));
      }
    }
    std::vector<std::string> options;
    if (pkcs1v15Decryption) options.push_back(testsupport::kNodePkcs1v15Decryption);
    const std::string text = testsupport::runNodeScript(
        TERVALO_NODE_SECURED_SCRIPT, {file.string()}, std::chrono::minutes(2), options);
    // Starts with one empty answer to fill. Each "done" closes the current answer and opens the
    // next, so two requests end with three entries, of which the last is surplus and is removed
    // after the loop.
    std::vector<Lines> answers(1);
    std::istringstream in(text);
    // Reading the key skips the line break before it, and getline takes the rest of the line, so a
    // line without a value, such as "done", gives an empty string.
    for (std::string key, value; in >> key && std::getline(in, value);) {
      if (key == "done") {
        answers.emplace_back();
      } else {
        // The rest of the line still begins with the space after the key, which is cut off here.
        answers.back().emplace(key, value.empty() ? value : value.substr(1));
      }
    }
    answers.pop_back();
    // The tests match answers to requests by index, so a missing or extra one must stop them here,
    // with the script's output as the reason.
    if (answers.size() != requests.size()) throw std::runtime_error("script answered: " + text);
    return answers;
  }

  static std::vector<std::string> all(const Lines& lines, const std::string& key) {
    std::vector<std::string> out;
    // A multimap keeps entries of equal key in the order of insertion, so the chunks of a message
    // come out in the order the script printed them.
    for (auto [it, end] = lines.equal_range(key); it != end; ++it) out.push_back(it->second);
    return out;
  }

  static std::string one(const Lines& lines, const std::string& key) {
    const auto found = lines.find(key);
    // A missing key yields a text that equals no expected value, so the comparison fails and names
    // the key without ending the test.
    return found == lines.end() ? "(missing " + key + ")" : found->second;
  }

  static std::filesystem::path* directory_;
};

std::filesystem::path* NodeSecuredReference::directory_ = nullptr;

// The two nonces differ, so keys derived with client and server swapped would not match.
const Bytes kClientNonce = counting(32);
const Bytes kServerNonce = Bytes(32, 0xA5);
constexpr const char* kSecuredPolicies[] = {"Basic256Sha256", "Aes128_Sha256_RsaOaep",
                                            "Aes256_Sha256_RsaPss", "Basic256", "Basic128Rsa15"};

// The lookup's result is dereferenced without a check, so name has to be one of the policies the
// library knows.
const crypto::SecurityPolicy& policyNamed(std::string_view name) {
  return *crypto::securityPolicyByName(name);
}

// A chunk as the transport hands it over: its header read, the body after it.
transport::Chunk asReceived(const Bytes& bytes) {
  Cursor c(bytes);
  const transport::MessageHeader header = transport::readMessageHeader(c);
  EXPECT_EQ(header.messageSize, bytes.size());
  return {header.messageType, header.chunkType,
          std::span(bytes).subspan(transport::kMessageHeaderSize)};
}

TEST_F(NodeSecuredReference, KeysFromBothNoncesMatch) {
  std::vector<Request> requests;
  for (const char* name : kSecuredPolicies) {
    requests.push_back({{"op", "keys"},
                        {"policy", name},
                        {"clientNonce", toHex(kClientNonce)},
                        {"serverNonce", toHex(kServerNonce)}});
  }
  const std::vector<Lines> answers = run(requests);
  for (std::size_t i = 0; i < answers.size(); ++i) {
    const char* name = kSecuredPolicies[i];
    SCOPED_TRACE(name);
    const TokenKeys keys = deriveTokenKeys(policyNamed(name), 1, kClientNonce, kServerNonce);
    // Both sets are compared, since a mix-up of the two sides would go unnoticed in either one
    // alone. Hex makes a mismatch readable.
    for (const auto& [side, set] : {std::pair{"client", &keys.client}, {"server", &keys.server}}) {
      EXPECT_EQ(toHex(set->signingKey), one(answers[i], std::string(side) + "SigningKey"));
      EXPECT_EQ(toHex(set->encryptingKey), one(answers[i], std::string(side) + "EncryptingKey"));
      EXPECT_EQ(toHex(set->iv), one(answers[i], std::string(side) + "Iv"));
    }
  }
}

// Our chunks under the client's keys equal node-opcua's to the byte, at and around the
// largest body one chunk holds; node-opcua's chunks under the server's keys open here.
TEST_F(NodeSecuredReference, SymmetricChunksMatchToTheByte) {
  struct Case {
    std::string_view policy;
    MessageSecurityMode mode;
    std::uint32_t chunkSize;
    std::size_t bodySize;
  };
  // Of 8192 bytes, message and security header take 16 and leave 8176, a multiple of the AES
  // block. Less 8 of sequence header, 32 of HMAC-SHA256 and 1 of PaddingSize, 8135 remain for the
  // body. With Sign there is no PaddingSize, so 8136 fit. Under 20 bytes of HMAC-SHA1 it is 8147
  // and 8148. One byte more than these needs a second chunk.
  const Case shapes[] = {
      {"", MessageSecurityMode::SignAndEncrypt, 8192, 1},
      {"", MessageSecurityMode::SignAndEncrypt, 8192, 8135},  // one full chunk
      {"", MessageSecurityMode::SignAndEncrypt, 8192, 8136},
      {"", MessageSecurityMode::SignAndEncrypt, 8192, 3 * 8135 + 17},
      {"", MessageSecurityMode::SignAndEncrypt, 65536, 100000},
      {"", MessageSecurityMode::Sign, 8192, 1},
      {"", MessageSecurityMode::Sign, 8192, 8136},  // one full chunk
      {"", MessageSecurityMode::Sign, 8192, 8137},
      {"", MessageSecurityMode::Sign, 65536, 100000},
      // One full chunk and one more byte under the 20 bytes of HMAC-SHA1.
      {"", MessageSecurityMode::SignAndEncrypt, 8192, 8147},
      {"", MessageSecurityMode::SignAndEncrypt, 8192, 8148},
      {"", MessageSecurityMode::Sign, 8192, 8148},
      {"", MessageSecurityMode::Sign, 8192, 8149},
  };
  std::vector<Case> cases;
  std::vector<Request> requests;
  for (const char* name : kSecuredPolicies) {
    // Taken by value, because the policy is filled in on the copy while the shapes serve the next
    // policy unchanged.
    for (Case c : shapes) {
      c.policy = name;
      cases.push_back(c);
      // Client first, then server: case i has its answers at 2 * i and 2 * i + 1, and the
      // comparison below relies on this order.
      for (const char* side : {"client", "server"}) {
        // Channel 5, token 9, request 3 and sequence number 7 must agree with the frame, token and
        // sequence used for our own chunks below. They are part of the signed bytes, so one
        // difference would change the whole signature.
        requests.push_back(
            {{"op", "symmetricSeal"},
             {"policy", name},
             {"mode", c.mode == MessageSecurityMode::Sign ? "Sign" : "SignAndEncrypt"},
             {"side", side},
             {"clientNonce", toHex(kClientNonce)},
             {"serverNonce", toHex(kServerNonce)},
             {"chunkSize", std::to_string(c.chunkSize)},
             {"channelId", "5"},
             {"tokenId", "9"},
             {"requestId", "3"},
             {"sequenceNumber", "7"},
             {"body", toHex(counting(c.bodySize))}});
      }
    }
  }
  const std::vector<Lines> answers = run(requests);
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(std::string(c.policy) +
                 (c.mode == MessageSecurityMode::Sign ? " Sign " : " SignAndEncrypt ") +
                 std::to_string(c.chunkSize) + "/" + std::to_string(c.bodySize));
    const Bytes body = counting(c.bodySize);
    SymmetricSecurity security;
    security.reset(policyNamed(c.policy), c.mode);
    security.addToken(deriveTokenKeys(policyNamed(c.policy), 9, kClientNonce, kServerNonce));
    transport::TransportLimits limits;
    limits.sendChunkSize = c.chunkSize;
    std::uint32_t sequence = 7;
    std::vector<Bytes> ours;
    buildChunks({MessageType::Message, 5, 9, 3}, body, limits, sequence, ours, security.sealer());
    std::vector<std::string> oursHex;
    for (const Bytes& chunk : ours) oursHex.push_back(toHex(chunk));
    // Comparing the lists checks the number of chunks and where the body was split along with the
    // bytes.
    EXPECT_EQ(oursHex, all(answers[2 * i], "chunk"));

    Bytes opened;
    for (const std::string& hex : all(answers[2 * i + 1], "chunk")) {
      const Bytes bytes = fromHex(hex);
      const transport::Chunk raw = asReceived(bytes);
      // The order is fixed: the clear security header names the token, the token selects the keys
      // for open, and the sequence header can be read once the chunk is opened. After that
      // chunk.body is the message's part alone.
      ReceivedChunk chunk = parseSecurityHeader(raw);
      parseSequenceHeader(chunk, security.open(raw, chunk.tokenId, chunk.body));
      opened.insert(opened.end(), chunk.body.begin(), chunk.body.end());
    }
    EXPECT_EQ(opened, body);
  }
}

struct KeyPair {
  const char* policy;
  const testsupport::Party* client;
  const testsupport::Party* server;
};

// Every policy, and keys longer than 2048 bits, which bring ExtraPaddingSize into the chunks
// encrypted for them; under the older policies, whose keys end at 2048 bits, keys of 1024.
std::vector<KeyPair> keyPairs() {
  std::vector<KeyPair> out;
  for (const char* name : kSecuredPolicies) {
    // The longest key the policy allows decides on the partner: 4096 bits where it may exceed
    // 2048, otherwise 1024.
    const testsupport::Party& other =
        crypto::securityPolicyByName(name)->maxAsymmetricKeyBits > 2048 ? testsupport::party4096()
                                                                        : testsupport::party1024();
    // Three pairs for each policy: both sides with 2048 bits, then the other key at the server,
    // then at the client. A chunk is encrypted for its receiver, so our chunks meet the other key
    // in the second pair and node-opcua's in the third.
    out.push_back({name, &testsupport::client2048(), &testsupport::server2048()});
    out.push_back({name, &testsupport::client2048(), &other});
    out.push_back({name, &other, &testsupport::server2048()});
  }
  return out;
}

std::string nameOf(const KeyPair& pair) {
  return std::string(pair.policy) + " between " + pair.client->certificate.commonName() + " and " +
         pair.server->certificate.commonName();
}

// Our side is the client in both directions; the server's role is played by the script.
ChannelSecurity securityOf(const KeyPair& pair) {
  return testsupport::channelSecurity(policyNamed(pair.policy), MessageSecurityMode::SignAndEncrypt,
                                      *pair.client, *pair.server);
}

TEST_F(NodeSecuredReference, NodeOpensOurOpenSecureChannel) {
  const Bytes body = counting(300);
  const std::vector<KeyPair> pairs = keyPairs();
  std::vector<Request> requests;
  for (const KeyPair& pair : pairs) {
    AsymmetricSecurity security(securityOf(pair));
    transport::TransportLimits limits;
    // Large enough for the body, certificate and signature to fit one chunk, into which an OPN
    // must go even with keys of 4096 bits.
    limits.sendChunkSize = 65536;
    std::uint32_t sequence = 1;
    std::vector<Bytes> chunks;
    // Channel and token are 0, as in a first request, before the server has assigned either. The
    // request id 4 is what the script must read back.
    ChunkFrame frame{MessageType::OpenSecureChannel, 0, 0, 4};
    // The header has to be set before the chunk is built, because its certificate takes up room in
    // the chunk and is covered by the signature.
    frame.asymmetricHeader = security.securityHeader();
    buildChunks(frame, body, limits, sequence, chunks, &security);
    ASSERT_EQ(chunks.size(), 1u);
    // The script takes the server's part: it decrypts with the server's private key and checks the
    // signature with the client's certificate.
    requests.push_back({{"op", "asymmetricOpen"},
                        {"policy", pair.policy},
                        {"receiverKey", files(*pair.server).first},
                        {"senderCert", files(*pair.client).second},
                        {"chunk", toHex(chunks[0])}});
  }
  const std::vector<Lines> answers = run(requests);
  for (std::size_t i = 0; i < pairs.size(); ++i) {
    const KeyPair& pair = pairs[i];
    SCOPED_TRACE(nameOf(pair));
    const Lines& node = answers[i];
    EXPECT_EQ(one(node, "signature"), "ok");
    EXPECT_EQ(one(node, "messageType"), "OPNF");
    EXPECT_EQ(one(node, "policyUri"), std::string(policyNamed(pair.policy).uri));
    EXPECT_EQ(one(node, "senderCertificate"), toHex(pair.client->certificate.der()));
    EXPECT_EQ(one(node, "receiverThumbprint"), toHex(pair.server->certificate.thumbprint()));
    EXPECT_EQ(one(node, "sequenceNumber"), "1");
    EXPECT_EQ(one(node, "requestId"), "4");
    EXPECT_EQ(one(node, "body"), toHex(body));
  }
}

TEST_F(NodeSecuredReference, WeOpenNodesOpenSecureChannel) {
  const Bytes body = counting(500);
  const std::vector<KeyPair> pairs = keyPairs();
  std::vector<Request> requests;
  for (const KeyPair& pair : pairs) {
    // The roles are turned round: the server's key signs and the client's certificate is what the
    // script encrypts for.
    requests.push_back({{"op", "asymmetricSeal"},
                        {"policy", pair.policy},
                        {"mode", "SignAndEncrypt"},
                        {"senderKey", files(*pair.server).first},
                        {"senderCert", files(*pair.server).second},
                        {"receiverCert", files(*pair.client).second},
                        {"chunkSize", "65536"},
                        {"channelId", "5"},
                        {"requestId", "4"},
                        {"sequenceNumber", "1"},
                        {"body", toHex(body)}});
  }
  const std::vector<Lines> answers = run(requests);
  for (std::size_t i = 0; i < pairs.size(); ++i) {
    const KeyPair& pair = pairs[i];
    SCOPED_TRACE(nameOf(pair));
    const auto chunks = all(answers[i], "chunk");
    // ASSERT, because the next line reads the first chunk and there may be none if the script
    // failed on this request.
    ASSERT_EQ(chunks.size(), 1u);
    const Bytes bytes = fromHex(chunks[0]);
    const transport::Chunk raw = asReceived(bytes);
    ReceivedChunk chunk = parseSecurityHeader(raw);
    EXPECT_EQ(chunk.securityPolicyUri, policyNamed(pair.policy).uri);
    AsymmetricSecurity security(securityOf(pair));
    // Certificate and thumbprint come from the clear header just parsed, and open compares them
    // with the two parties it was set up with. Sequence number, request id and body are available
    // after this call.
    parseSequenceHeader(
        chunk, security.open(raw, chunk.senderCertificate, chunk.receiverThumbprint, chunk.body));
    EXPECT_EQ(chunk.sequenceNumber, 1u);
    EXPECT_EQ(chunk.requestId, 4u);
    EXPECT_EQ(Bytes(chunk.body.begin(), chunk.body.end()), body);
  }
}

}  // namespace
}  // namespace opcua::channel
