// The secure channel under Sign and SignAndEncrypt against a peer that secures its side with
// framing of its own: every policy and mode, long messages, chunks at the buffer size, chunks
// that fail their security, answers to OpenSecureChannel that fail theirs, and renewal.
#include <gtest/gtest.h>

#include <chrono>
#include <numeric>
#include <thread>

#include "allocation_probe.h"
#include "opcua/channel/secure_channel.h"
#include "opcua/encoding/stack_error.h"
#include "opcua/encoding/status_code.h"
#include "opcua/encoding/writer.h"
#include "opcua/messages/messages.h"
#include "opcua/transport/endpoint_url.h"
#include "secured_peer.h"
#include "test_credentials.h"
#include "thrown.h"

namespace opcua::channel {
namespace {

using std::chrono::milliseconds;
using testsupport::PeerReply;
using testsupport::SecuredPeer;
using testsupport::SeenRequest;
using testsupport::Spoil;
using transport::Clock;
using transport::MessageType;
using Bytes = std::vector<std::uint8_t>;

// The lookup result is dereferenced unchecked, so the name must be one that securityPolicyByName
// knows.
const crypto::SecurityPolicy& policyNamed(std::string_view name) {
  return *crypto::securityPolicyByName(name);
}

template <class Message>
Bytes encoded(const Message& message) {
  Writer w;
  encodeMessage(w, message);
  return std::move(w).take();
}

// A message that starts like a ReadRequest, followed by size - its length counting bytes.
Bytes longMessage(std::size_t size) {
  // The size must be at least the length of the encoded ReadRequest. A smaller one would cut the
  // head off and let the fill below start past the end.
  Bytes message = encoded(ReadRequest{});
  const std::size_t head = message.size();
  message.resize(size);
  // The bytes count 1, 2, ... 255, 0, 1 and so on, since std::uint8_t wraps. Chunk bodies such as
  // 8135 bytes are no multiple of 256, so chunks joined in the wrong order would differ from the
  // original when compared.
  std::iota(message.begin() + static_cast<std::ptrdiff_t>(head), message.end(), std::uint8_t{1});
  return message;
}

// The peer runs its script for OpenSecureChannel as well as for messages, so this answer is
// returned there too, and opening succeeds with it.
PeerReply readAnswer(const SeenRequest&) { return {encoded(ReadResponse{}), 0}; }

// A scripted peer and a client connected to it, taken as far as HEL. The test calls open() itself,
// so that it can also expect open() to fail. Members are built in the order they are declared: the
// peer first, because its URL is needed to connect, and tcp before the channel that is built on
// it.
struct Fixture {
  Fixture(const crypto::SecurityPolicy& policy, MessageSecurityMode mode,
          SecuredPeer::Script script, testsupport::PeerOptions options = {},
          const testsupport::Party& client = testsupport::client2048(),
          const testsupport::Party& server = testsupport::server2048())
      : peer(policy, mode, testsupport::peerCredentials(client, server), std::move(script),
             options),
        channel(tcp) {
    // The security must be in place before open(), which already secures its own request with it.
    channel.configure(testsupport::channelSecurity(policy, mode, client, server));
    tcp.connect(transport::parseEndpointUrl(peer.url()), deadline());
    tcp.hello(peer.url(), deadline());
  }
  // Computed anew on each use, so every step gets its own five seconds instead of sharing one
  // budget for the whole test.
  static Clock::time_point deadline() { return Clock::now() + milliseconds(5000); }

  SecuredPeer peer;
  transport::UaTcpConnection tcp;
  SecureChannel channel;
};

// One row of the table below; the policy is held by name and looked up with policyNamed() when the
// test runs.
struct Secured {
  std::string_view policy;
  MessageSecurityMode mode;
};
// Three policies in two modes each, six setups. A new policy needs a row for Sign and one for
// SignAndEncrypt to be covered.
constexpr Secured kEverySecuredSetup[] = {
    {"Basic256Sha256", MessageSecurityMode::Sign},
    {"Basic256Sha256", MessageSecurityMode::SignAndEncrypt},
    {"Aes128_Sha256_RsaOaep", MessageSecurityMode::Sign},
    {"Aes128_Sha256_RsaOaep", MessageSecurityMode::SignAndEncrypt},
    {"Aes256_Sha256_RsaPss", MessageSecurityMode::Sign},
    {"Aes256_Sha256_RsaPss", MessageSecurityMode::SignAndEncrypt},
};

std::string nameOf(const Secured& s) {
  return std::string(s.policy) +
         (s.mode == MessageSecurityMode::Sign ? ", Sign" : ", SignAndEncrypt");
}

TEST(SecuredChannelTest, EveryPolicyAndModeOpensCallsAndCloses) {
  for (const Secured& s : kEverySecuredSetup) {
    SCOPED_TRACE(nameOf(s));
    Fixture f(policyNamed(s.policy), s.mode, readAnswer);
    f.channel.open(f.deadline());
    const Bytes request = encoded(ReadRequest{});
    for (int i = 0; i < 3; ++i) {
      const auto response = f.channel.call(request, f.deadline());
      // The response is a view into the channel's buffers, so it is copied and compared before the
      // next call can overwrite it.
      EXPECT_EQ(Bytes(response.begin(), response.end()), encoded(ReadResponse{}));
    }
    f.channel.close(f.deadline());
    // What the peer recorded is read only after join(), when it has finished and its lists no
    // longer change.
    f.peer.join();
    EXPECT_EQ(f.peer.problems(), std::vector<std::string>{});
    // One OpenSecureChannel, three calls and one CloseSecureChannel make five, which puts the
    // calls at indexes 1 to 3.
    ASSERT_EQ(f.peer.requests().size(), 5u);
    EXPECT_EQ(f.peer.requests()[0].type, MessageType::OpenSecureChannel);
    EXPECT_EQ(f.peer.requests()[1].message, request);
    EXPECT_EQ(f.peer.requests()[4].type, MessageType::CloseSecureChannel);
  }
}

// Both ends of a long message go in many chunks; the server's chunks fill our receive buffer
// of 65535 bytes as far as whole AES blocks go: 16 header bytes and 4094 AES blocks of
// sequence header, body, PaddingSize (no padding needed) and signature, 65520 bytes.
TEST(SecuredChannelTest, LongMessagesGoInChunksThatFillTheBuffers) {
  // 4094 * 16 is 65504; less 8 bytes of sequence header, 1 of PaddingSize and 32 of signature,
  // 65463 bytes of body remain. One more AES block would make the chunk 65536 bytes, one over the
  // buffer.
  constexpr std::size_t kFullChunkBody = 4094 * 16 - 8 - 1 - 32;
  const Bytes request = longMessage(200'000);
  // An exact multiple of the full body, so the answer splits into three full chunks with no
  // shorter one at the end.
  const Bytes response = longMessage(3 * kFullChunkBody);
  testsupport::PeerOptions options;
  // This limits only what we send to the peer; its answers are limited by our own receive buffer
  // of 65535 bytes.
  options.receiveBufferSize = 8192;
  Fixture f(
      policyNamed("Basic256Sha256"), MessageSecurityMode::SignAndEncrypt,
      [&](const SeenRequest&) {
        return PeerReply{response, 0, kFullChunkBody};
      },
      options);
  f.channel.open(f.deadline());
  const auto answer = f.channel.call(request, f.deadline());
  EXPECT_EQ(Bytes(answer.begin(), answer.end()), response);
  f.channel.close(f.deadline());
  f.peer.join();
  EXPECT_EQ(f.peer.problems(), std::vector<std::string>{});
  ASSERT_EQ(f.peer.requests().size(), 3u);
  EXPECT_EQ(f.peer.requests()[1].message, request);
  for (std::size_t size : f.peer.requests()[1].chunkSizes) EXPECT_LE(size, 8192u);
  // 8135 bytes of body in each full chunk of 8192: 25 chunks for 200000 bytes.
  EXPECT_EQ(f.peer.requests()[1].chunkSizes.size(), 25u);
  const auto& sent = f.peer.sentChunkSizes();
  // The answer to OpenSecureChannel is in this list too, ahead of the three message chunks. The
  // check also keeps end() - 3 below within the list.
  ASSERT_GE(sent.size(), 4u);
  EXPECT_EQ(std::vector(sent.end() - 3, sent.end()), std::vector<std::size_t>(3, 65520));
}

// The largest body that fits the server's receive buffer of 8192 bytes goes in one chunk of
// exactly that size, one byte more in two: under Sign 8192 - 24 header bytes - 32 signature,
// under SignAndEncrypt 511 AES blocks after the 16 header bytes, less sequence header,
// PaddingSize and signature.
TEST(SecuredChannelTest, ChunksFitTheServersReceiveBufferExactly) {
  struct Case {
    MessageSecurityMode mode;
    std::size_t largestBody;
  };
  // The bodies come to 8136 bytes under Sign and 8135 under SignAndEncrypt. The 24 header bytes
  // under Sign include the sequence header, which under SignAndEncrypt is part of the encrypted
  // blocks and is therefore subtracted as the 8.
  for (const Case& c : {Case{MessageSecurityMode::Sign, 8192 - 24 - 32},
                        Case{MessageSecurityMode::SignAndEncrypt, 511 * 16 - 8 - 1 - 32}}) {
    SCOPED_TRACE(c.largestBody);
    testsupport::PeerOptions options;
    options.receiveBufferSize = 8192;
    Fixture f(policyNamed("Aes128_Sha256_RsaOaep"), c.mode, readAnswer, options);
    f.channel.open(f.deadline());
    f.channel.call(longMessage(c.largestBody), f.deadline());
    // The one extra byte must open a second chunk; a channel that miscounted its overhead would
    // either exceed the buffer here or split the previous message already.
    f.channel.call(longMessage(c.largestBody + 1), f.deadline());
    f.channel.close(f.deadline());
    f.peer.join();
    EXPECT_EQ(f.peer.problems(), std::vector<std::string>{});
    // OpenSecureChannel, the two calls and CloseSecureChannel, so the calls are at indexes 1 and
    // 2.
    ASSERT_EQ(f.peer.requests().size(), 4u);
    EXPECT_EQ(f.peer.requests()[1].chunkSizes, std::vector<std::size_t>{8192});
    ASSERT_EQ(f.peer.requests()[2].chunkSizes.size(), 2u);
    EXPECT_EQ(f.peer.requests()[2].chunkSizes[0], 8192u);
  }
}

// Each case spoils one answer in one way and expects a status and a piece of the error text, so
// that a chunk refused for the wrong reason fails the test too.
TEST(SecuredChannelTest, ChunksThatFailTheirSecurityCloseTheChannel) {
  struct Case {
    MessageSecurityMode mode;
    Spoil spoil;
    std::uint32_t status;
    std::string_view text;
  };
  // Padding appears only with SignAndEncrypt, as chunks that are merely signed carry none. A
  // shortened chunk fails differently by mode: with encryption its length is no longer a multiple
  // of 16, while under Sign there are no blocks to count and the signature no longer matches.
  const Case cases[] = {
      {MessageSecurityMode::SignAndEncrypt, Spoil::Signature, status::BadSecurityChecksFailed,
       "Signatur des Chunks ungültig"},
      {MessageSecurityMode::SignAndEncrypt, Spoil::Padding, status::BadSecurityChecksFailed,
       "Auffüllung"},
      {MessageSecurityMode::SignAndEncrypt, Spoil::TruncatedCipherText,
       status::BadSecurityChecksFailed, "kein Vielfaches der Blockgröße 16"},
      {MessageSecurityMode::SignAndEncrypt, Spoil::UnknownToken,
       status::BadSecureChannelTokenUnknown, "unbekanntem Token 101"},
      {MessageSecurityMode::Sign, Spoil::Signature, status::BadSecurityChecksFailed,
       "Signatur des Chunks ungültig"},
      {MessageSecurityMode::Sign, Spoil::TruncatedCipherText, status::BadSecurityChecksFailed,
       "Signatur des Chunks ungültig"},
      {MessageSecurityMode::Sign, Spoil::UnknownToken, status::BadSecureChannelTokenUnknown,
       "unbekanntem Token 101"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.text));
    // The spoiled chunk is the last of a message of three.
    Fixture f(policyNamed("Aes256_Sha256_RsaPss"), c.mode, [&](const SeenRequest& r) {
      // The answer to OpenSecureChannel stays unspoiled; otherwise open() would fail and the call
      // under test would never be reached.
      if (r.type == MessageType::OpenSecureChannel) return PeerReply{};
      // 20000 bytes at 8000 per chunk go as 8000, 8000 and 4000. Two good chunks are thus already
      // taken in when the bad one arrives, and the call must still deliver nothing.
      return PeerReply{longMessage(20000), 0, 8000, c.spoil};
    });
    f.channel.open(f.deadline());
    const StackError e = testsupport::thrownBy<StackError>(
        [&] { f.channel.call(encoded(ReadRequest{}), f.deadline()); });
    EXPECT_EQ(e.status(), c.status) << e.what();
    EXPECT_NE(std::string(e.what()).find(c.text), std::string::npos) << e.what();
    EXPECT_FALSE(f.channel.isOpen());
    // A further call on the closed channel gets a status of its own, not the one of the failure
    // that closed it.
    EXPECT_EQ(testsupport::thrownBy<StackError>([&] {
                f.channel.call(encoded(ReadRequest{}), f.deadline());
              }).status(),
              status::BadSecureChannelClosed);
  }
}

// The script spoils the answer to OpenSecureChannel itself, so the failure must come out of
// open(). The cases for padding and cipher text apply although the mode is Sign, because
// OpenSecureChannel messages are encrypted with RSA in that mode as well.
TEST(SecuredChannelTest, OpenFailsWhenTheAnswerFailsItsSecurity) {
  struct Case {
    Spoil spoil;
    std::uint32_t status;
    std::string_view text;
  };
  // The first three spoil the cryptography of the answer. The next two leave a certificate or
  // thumbprint that does not belong to this pair of parties, and the last a nonce of a length the
  // policy does not allow, which has its own status.
  const Case cases[] = {
      {Spoil::Signature, status::BadSecurityChecksFailed, "Signatur der OPN-Antwort ungültig"},
      {Spoil::Padding, status::BadSecurityChecksFailed, "Auffüllung"},
      {Spoil::TruncatedCipherText, status::BadSecurityChecksFailed, "kein Vielfaches"},
      {Spoil::SenderCertificate, status::BadSecurityChecksFailed, "anderes Zertifikat"},
      {Spoil::ReceiverThumbprint, status::BadSecurityChecksFailed, "nicht für unser Zertifikat"},
      {Spoil::NonceLength, status::BadNonceInvalid, "Server-Nonce hat 16 statt 32 Bytes"},
  };
  // With keys of 4096 bits on either side, so that both ends carry ExtraPaddingSize.
  const testsupport::Party* sides[][2] = {{&testsupport::client2048(), &testsupport::server2048()},
                                          {&testsupport::party4096(), &testsupport::server2048()},
                                          {&testsupport::client2048(), &testsupport::party4096()}};
  // Three pairs of keys with six cases each give 18 runs, each with a new peer and a new channel.
  for (const auto& side : sides) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.text) + ", key bits " +
                   std::to_string(side[0]->key.sizeBytes() * 8) + "/" +
                   std::to_string(side[1]->key.sizeBytes() * 8));
      Fixture f(
          policyNamed("Basic256Sha256"), MessageSecurityMode::Sign,
          [&](const SeenRequest&) {
            // The message is left empty, as the peer builds the answer to OpenSecureChannel itself
            // and the script only says how to spoil it.
            return PeerReply{{}, 0, 8000, c.spoil};
          },
          {}, *side[0], *side[1]);
      const StackError e = testsupport::thrownBy<StackError>([&] { f.channel.open(f.deadline()); });
      EXPECT_EQ(e.status(), c.status) << e.what();
      EXPECT_NE(std::string(e.what()).find(c.text), std::string::npos) << e.what();
      EXPECT_FALSE(f.channel.isOpen());
      f.peer.join();
      EXPECT_EQ(f.peer.problems(), std::vector<std::string>{});
    }
  }
}

// A message is encrypted to the receiver's key and signed with the sender's. With keys of unequal
// length the RSA block size and the signature size differ: a client of 4096 bits signs with 512
// bytes but encrypts in blocks of 256 for a server of 2048 bits. Both directions are run, so a
// mix-up of the two keys shows.
TEST(SecuredChannelTest, OpensWithKeysLongerThan2048Bits) {
  const testsupport::Party* sides[][2] = {{&testsupport::party4096(), &testsupport::server2048()},
                                          {&testsupport::client2048(), &testsupport::party4096()}};
  for (const auto& side : sides) {
    SCOPED_TRACE(side[0]->certificate.commonName() + " to " + side[1]->certificate.commonName());
    Fixture f(policyNamed("Aes256_Sha256_RsaPss"), MessageSecurityMode::SignAndEncrypt, readAnswer,
              {}, *side[0], *side[1]);
    f.channel.open(f.deadline());
    const Bytes request = encoded(ReadRequest{});
    const auto response = f.channel.call(request, f.deadline());
    EXPECT_EQ(Bytes(response.begin(), response.end()), encoded(ReadResponse{}));
    f.channel.close(f.deadline());
    f.peer.join();
    EXPECT_EQ(f.peer.problems(), std::vector<std::string>{});
    ASSERT_EQ(f.peer.requests().size(), 3u);
    EXPECT_EQ(f.peer.requests()[1].message, request);
  }
}

// After a renewal we send under the new token at once, with keys from the new nonces; the
// server may answer under the old token until it has switched, not after.
TEST(SecuredChannelTest, RenewalSwitchesKeysAndKeepsTheOldTokenUntilTheServerSwitches) {
  // Short enough to wait for in a test; the sleep below depends on it.
  constexpr std::uint32_t kLifetimeMs = 2000;
  // Counts the calls answered so far. The script holds it by reference, so it must be declared
  // before the fixture and outlive the peer.
  int msg = 0;
  const auto script = [&](const SeenRequest& r) {
    // Returns before the count goes up, so that neither the opening nor the renewal shifts the
    // numbering of the answers.
    if (r.type == MessageType::OpenSecureChannel) return PeerReply{};
    // Answers: token 1, then (renewed) token 1 again, token 2, and token 1 once more.
    ++msg;
    // Only the third answer uses token 2. The second still uses token 1 after the renewal, which
    // is allowed, and the fourth goes back to it after the switch, which is not.
    const std::uint32_t token = msg == 3 ? 2 : 1;
    return PeerReply{encoded(ReadResponse{}), token};
  };
  testsupport::PeerOptions options;
  options.tokenLifetimeMs = kLifetimeMs;
  Fixture f(policyNamed("Basic256Sha256"), MessageSecurityMode::SignAndEncrypt, script, options);
  f.channel.open(f.deadline());
  const Bytes request = encoded(ReadRequest{});
  f.channel.call(request, f.deadline());
  EXPECT_EQ(f.channel.tokenId(), 1u);
  // 2000 * 3 / 4 + 200 is 1700 ms: past three quarters of the lifetime, so that the next call
  // renews, but short of the 2000 ms at which the token runs out.
  std::this_thread::sleep_for(milliseconds(kLifetimeMs * 3 / 4 + 200));
  f.channel.call(request, f.deadline());  // renews first
  // Already the new token, although the answer just received came under the old one: tokenId()
  // follows what we send with.
  EXPECT_EQ(f.channel.tokenId(), 2u);
  // This answer comes under token 2 and so ends the acceptance of token 1, which the next call
  // relies on.
  f.channel.call(request, f.deadline());
  const StackError e =
      testsupport::thrownBy<StackError>([&] { f.channel.call(request, f.deadline()); });
  EXPECT_EQ(e.status(), status::BadSecureChannelTokenUnknown) << e.what();
  EXPECT_FALSE(f.channel.isOpen());
  f.peer.join();
  EXPECT_EQ(f.peer.problems(), std::vector<std::string>{});

  const auto& seen = f.peer.requests();
  // Open, call, renewal and three more calls. No CloseSecureChannel follows, since the last answer
  // closed the channel.
  ASSERT_EQ(seen.size(), 6u);
  EXPECT_EQ(seen[2].type, MessageType::OpenSecureChannel);
  const std::uint32_t tokens[] = {1, 2, 2, 2};
  // The indexes of the four calls among the requests; 0 and 2 are the opening and the renewal. The
  // call at index 3 must carry token 2 even though its answer comes under token 1.
  const std::size_t messages[] = {1, 3, 4, 5};
  for (std::size_t i = 0; i < 4; ++i) EXPECT_EQ(seen[messages[i]].tokenId, tokens[i]) << i;
  // The renewal brought a nonce of its own.
  const auto openRequest = [](const SeenRequest& r) {
    // The encoded message starts with the NodeId of its type, which has to be read before the body
    // can be decoded.
    Cursor c(r.message);
    NodeId typeId;
    decode(c, typeId);
    OpenSecureChannelRequest open;
    decode(c, open);
    return open;
  };
  const OpenSecureChannelRequest issue = openRequest(seen[0]);
  const OpenSecureChannelRequest renewal = openRequest(seen[2]);
  EXPECT_EQ(issue.requestType, SecurityTokenRequestType::Issue);
  EXPECT_EQ(renewal.requestType, SecurityTokenRequestType::Renew);
  // The keys are derived from the nonces, so a repeated client nonce would weaken the change of
  // keys.
  EXPECT_NE(issue.clientNonce, renewal.clientNonce);
}

// Once its buffers have grown, a secured call allocates nothing of ours; OpenSSL's own
// allocations do not go through operator new.
TEST(SecuredChannelTest, SecuredCallsAfterTheFirstAllocateNothing) {
  for (const MessageSecurityMode mode :
       {MessageSecurityMode::Sign, MessageSecurityMode::SignAndEncrypt}) {
    Fixture f(policyNamed("Basic256Sha256"), mode, readAnswer);
    f.channel.open(f.deadline());
    // Encoded before the loop, so that only call() itself lies between the two readings of the
    // counter.
    const Bytes request = encoded(ReadRequest{});
    for (int i = 0; i < 6; ++i) {
      SCOPED_TRACE(i);
      const std::uint64_t before = testsupport::allocationCount();
      f.channel.call(request, f.deadline());
      const std::uint64_t allocations = testsupport::allocationCount() - before;
      // The first call may allocate while the buffers grow to the size of these messages; the five
      // after it, with messages of the same size, may not.
      if (i > 0) {
        EXPECT_EQ(allocations, 0u);
      }
    }
    f.channel.close(f.deadline());
  }
}

// The engine's way: a channel without security for the endpoints, then the secured one on a
// new connection, and after a chunk that failed its security another one again; each numbers
// its chunks afresh, as the server does.
TEST(SecuredChannelTest, OneChannelObjectOpensOnEachNewConnection) {
  const auto& policy = policyNamed("Aes128_Sha256_RsaOaep");
  const auto& client = testsupport::client2048();
  const auto& server = testsupport::server2048();
  testsupport::PeerOptions options;
  // The peer serves three connections in turn and numbers them from 1; the script and the checks
  // at the end use these numbers.
  options.connections = 3;
  SecuredPeer peer(
      policy, MessageSecurityMode::SignAndEncrypt, testsupport::peerCredentials(client, server),
      [](const SeenRequest& r) {
        // Only calls on the second connection are spoiled. Its OpenSecureChannel is answered
        // properly, so the channel opens and then fails on its first message.
        return PeerReply{
            encoded(ReadResponse{}), 0, 8000,
            r.connection == 2 && r.type == MessageType::Message ? Spoil::Signature : Spoil::None};
      },
      options);
  transport::UaTcpConnection tcp;
  SecureChannel channel(tcp);
  const auto deadline = [] { return Clock::now() + milliseconds(5000); };
  // The order is fixed: the TCP connection, then HEL, then the channel on top of both. The channel
  // object is reused each time, so open() must reset whatever the previous connection left behind.
  const auto connectAndOpen = [&] {
    tcp.connect(transport::parseEndpointUrl(peer.url()), deadline());
    tcp.hello(peer.url(), deadline());
    channel.open(deadline());
  };
  const Bytes request = encoded(ReadRequest{});
  // configure() has not been called yet, so this first channel runs without security.
  connectAndOpen();
  channel.call(request, deadline());
  channel.close(deadline());
  tcp.close();

  // Done between two connections, after the old channel is closed, so that no open channel changes
  // its security midway.
  channel.configure(
      testsupport::channelSecurity(policy, MessageSecurityMode::SignAndEncrypt, client, server));
  connectAndOpen();
  EXPECT_EQ(testsupport::thrownBy<StackError>([&] { channel.call(request, deadline()); }).status(),
            status::BadSecurityChecksFailed);
  EXPECT_FALSE(channel.isOpen());

  // No new configure() here: the security set before must survive the failure and apply to the
  // third connection as well.
  connectAndOpen();
  for (int i = 0; i < 3; ++i) {
    const auto response = channel.call(request, deadline());
    EXPECT_EQ(Bytes(response.begin(), response.end()), encoded(ReadResponse{}));
  }
  channel.close(deadline());
  peer.join();
  EXPECT_EQ(peer.problems(), std::vector<std::string>{});
  // Three requests on the first connection (open, call, close), two on the second (open and the
  // failed call) and five on the third (open, three calls, close). Index 3 is therefore the first
  // secured request and index 9 the last close.
  ASSERT_EQ(peer.requests().size(), 10u);
  EXPECT_FALSE(peer.requests()[0].secured);
  EXPECT_TRUE(peer.requests()[3].secured);
  EXPECT_EQ(peer.requests()[9].connection, 3);
}

// Each of the four settings contradicts itself or lacks a part, and configure() must refuse it at
// once, with no connection made, rather than leave the failure to open().
TEST(SecuredChannelTest, ConfigureRefusesSecurityThatDoesNotHold) {
  transport::UaTcpConnection tcp;
  SecureChannel channel(tcp);
  const auto& client = testsupport::client2048();
  const auto& server = testsupport::server2048();
  const auto& policy = policyNamed("Basic256Sha256");
  // Only the mode is set; the policy stays at its default.
  ChannelSecurity modeWithoutPolicy;
  modeWithoutPolicy.mode = MessageSecurityMode::Sign;
  ChannelSecurity policyWithoutMode =
      testsupport::channelSecurity(policy, MessageSecurityMode::None, client, server);
  ChannelSecurity withoutServerCertificate =
      testsupport::channelSecurity(policy, MessageSecurityMode::Sign, client, server);
  // Policy and mode agree here, but without the server's certificate there is no key to encrypt
  // the OpenSecureChannel request with or to check its answer against.
  withoutServerCertificate.serverCertificate.reset();
  ChannelSecurity invalidMode =
      testsupport::channelSecurity(policy, MessageSecurityMode::Invalid, client, server);
  for (ChannelSecurity* s :
       {&modeWithoutPolicy, &policyWithoutMode, &withoutServerCertificate, &invalidMode}) {
    EXPECT_EQ(testsupport::thrownBy<StackError>([&] { channel.configure(*s); }).status(),
              status::BadConfigurationError);
  }
  // The default means no security at all, which is a valid setting, and the same channel still
  // accepts it after the four refusals.
  EXPECT_NO_THROW(channel.configure(ChannelSecurity{}));
}

}  // namespace
}  // namespace opcua::channel
