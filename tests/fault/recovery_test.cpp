// What a fault costs the server and the next call, counted on the scripted server: an abort
// chunk, a refused renewal, an ERR before the FIN, drops of every kind, a refused open step,
// a refused namespace table and an ACK beyond what we offered.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <iostream>
#include <mutex>
#include <optional>
#include <regex>
#include <thread>
#include <vector>

#include "bad_server.h"
#include "opcua/client/client.h"
#include "opcua/client/hold_off.h"
#include "opcua/encoding/writer.h"
#include "opcua/messages/messages.h"
#include "skipping_clock.h"
#include "test_client_options.h"

namespace testsupport {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using opcua::Writer;
using opcua::client::Client;
using opcua::client::ClientError;

constexpr const char* kNode = "ns=1;s=Bad";

opcua::client::ClientOptions options(std::chrono::milliseconds callTimeout = 2000ms) {
  opcua::client::ClientOptions o = testsupport::clientOptions();
  o.connectTimeout = 2000ms;
  o.callTimeout = callTimeout;
  o.holdOff = 0ms;
  return o;
}

std::int32_t valueOf(const opcua::DataValue& dv) {
  const auto* value = dv.value ? dv.value->scalarIf<std::int32_t>() : nullptr;
  return value ? *value : -1;
}

// The failure of one call, or an empty text when it worked.
struct Outcome {
  std::uint32_t status = 0;
  std::string text;
};
Outcome readOnce(Client& client, const std::string& url, const char* node = kNode) {
  try {
    client.read(url, node);
  } catch (const ClientError& e) {
    return {e.status(), e.what()};
  }
  return {};
}

TEST(RecoveryTest, AnAbortChunkFailsThatCallAndKeepsChannelAndSession) {
  std::atomic<int> reads = 0;
  BadServer server([&](const RequestFrame& f) {
    if (++reads != 1) return goodRead(f);
    Writer w;
    w.writeUInt32(opcua::status::BadTooManyOperations);
    opcua::encode(w, opcua::UaString(std::string("zu viele Werte")));
    return BadReply{{msgChunk(f, w.data(), opcua::transport::ChunkType::Abort)}};
  });
  Client client(options());
  const Outcome failed = readOnce(client, server.url());
  EXPECT_EQ(failed.status, opcua::status::BadTooManyOperations);
  EXPECT_NE(failed.text.find("zu viele Werte"), std::string::npos) << failed.text;
  EXPECT_EQ(valueOf(client.read(server.url(), kNode)), 42);
  EXPECT_EQ(server.counts(), (Counts{1, 1, 1, 0, 1}));
}

TEST(RecoveryTest, ARefusedRenewalBuildsANewChannelForTheSameSession) {
  Behaviour behaviour;
  behaviour.tokenLifetimeMs = 1000;  // renewed after 750 ms
  behaviour.intercept = [](const Request& r) -> std::optional<BadReply> {
    if (!r.renewal) return std::nullopt;
    return BadReply{{serviceFault(r.frame, opcua::status::BadInternalError, true)}};
  };
  BadServer server([](const RequestFrame& f) { return goodRead(f); }, behaviour);
  testsupport::SkippingClock clock;
  opcua::client::ClientOptions o = options();
  o.clock = clock.engineClock();
  Client client(o);
  EXPECT_EQ(valueOf(client.read(server.url(), kNode)), 42);
  for (int i = 0; i < 3; ++i) {
    clock.skip(900ms);
    const Outcome outcome = readOnce(client, server.url());
    EXPECT_EQ(outcome.text, "") << "read " << i;
  }
  EXPECT_EQ(server.counts(), (Counts{4, 1, 4, 0, 1}));
}

// An ERR ends the connection and answers no request: it names none. Found when the next call
// starts, it only ended the idle connection, and that call goes to a new connection at once, a
// write too, since nothing had gone out. One that crossed the call's request sends a read once
// more on a new connection, as a lost connection would, but fails a write that must not go
// twice; a second ERR on the new connection fails the read with it. Every second attempt is
// counted, with the ERR's status as its cause.
TEST(RecoveryTest, AnErrEndsTheConnectionAndAReadGoesOnceMoreOnANewOne) {
  const auto err = [] { return errorMessage(opcua::status::BadTimeout, "Sitzung abgelaufen"); };
  const auto answerThenErr = [err](const RequestFrame& f) {
    return BadReply{{msgChunk(f, readResponse(f, 42)), err()}, AfterReply::Close, 50ms};
  };
  const auto errAt = [err](int first, int last) {
    return [err, first, last](int n, const RequestFrame&) -> std::optional<BadReply> {
      if (n < first || n > last) return std::nullopt;
      return BadReply{{err()}, AfterReply::Close};
    };
  };
  constexpr const char* kErrText =
      " fehlgeschlagen: Server meldet Fehler BadTimeout (0x800A0000): Sitzung abgelaufen";
  const struct Case {
    const char* what;
    // The answer to the n-th Read or Write the server sees, or nullopt for the good one.
    std::function<std::optional<BadReply>(int n, const RequestFrame&)> answer;
    bool write;        // the second call writes (NotIdempotent) instead of reading
    const char* text;  // the second call's failure after "Lesen von NODE auf URL"; empty: it works
    int requests;      // the Reads and Writes the server saw by the end of the second call
    int connections;   // the connections by then
  } cases[] = {
      {"ERR in the answer's segment",
       [err](int n, const RequestFrame& f) -> std::optional<BadReply> {
         if (n != 1) return std::nullopt;
         auto both = msgChunk(f, readResponse(f, 42));
         const auto e = err();
         both.insert(both.end(), e.begin(), e.end());
         return BadReply{{both}, AfterReply::Close};
       },
       false, "", 2, 2},
      {"ERR a moment after the answer",
       [answerThenErr](int n, const RequestFrame& f) -> std::optional<BadReply> {
         if (n != 1) return std::nullopt;
         return answerThenErr(f);
       },
       false, "", 2, 2},
      {"ERR a moment after the answer, then a write that must not go twice",
       [answerThenErr](int n, const RequestFrame& f) -> std::optional<BadReply> {
         if (n != 1) return std::nullopt;
         return answerThenErr(f);
       },
       true, "", 2, 2},
      {"ERR that crosses a read", errAt(2, 2), false, "", 3, 2},
      {"ERR that crosses a write that must not go twice", errAt(2, 2), true, kErrText, 2, 1},
      {"ERR that crosses a read, and again on the new connection", errAt(2, 3), false, kErrText, 3,
       2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::atomic<int> requests = 0;
    Behaviour behaviour;
    behaviour.intercept = [&](const Request& r) -> std::optional<BadReply> {
      const bool read = r.typeId == opcua::ReadRequest::kEncodingId;
      if ((!read && r.typeId != opcua::WriteRequest::kEncodingId) || r.namespaceArray) {
        return std::nullopt;
      }
      if (auto special = c.answer(++requests, r.frame)) return special;
      return read ? goodRead(r.frame) : goodWrite(r.frame);
    };
    BadServer server([](const RequestFrame& f) { return goodRead(f); }, behaviour);
    Client client(options());
    EXPECT_EQ(valueOf(client.read(server.url(), kNode)), 42);
    std::this_thread::sleep_for(200ms);  // whatever the server sends after its answer is here
    const auto start = Clock::now();
    std::string text;
    try {
      if (c.write) {
        EXPECT_EQ(client
                      .write(server.url(), kNode, opcua::Variant::scalar(7),
                             opcua::client::Idempotence::NotIdempotent)
                      .value,
                  opcua::status::Good);
      } else {
        EXPECT_EQ(valueOf(client.read(server.url(), kNode)), 42);
      }
    } catch (const ClientError& e) {
      text = e.what();
      EXPECT_EQ(e.status(), opcua::status::BadTimeout);
    }
    EXPECT_LT(Clock::now() - start, 1000ms);
    EXPECT_EQ(requests, c.requests);
    EXPECT_EQ(server.counts().connections, c.connections);
    const opcua::client::CallTally& tally = client.tally();
    if (*c.text == '\0') {
      EXPECT_EQ(text, "");
      EXPECT_EQ(tally.counts.retried, 1u);
      EXPECT_EQ(tally.lastRetryCause, "BadTimeout");
    } else {
      EXPECT_EQ(text, std::string(c.write ? "Schreiben von " : "Lesen von ") + kNode + " auf " +
                          server.url() + c.text);
      EXPECT_EQ(tally.counts.retried, 0u);
      // The next call reconnects.
      EXPECT_EQ(valueOf(client.read(server.url(), kNode)), 42);
      EXPECT_EQ(server.counts().connections, c.connections + 1);
    }
  }
}

// A write that finds its kept connection closed is sent once more on a new one only when its
// caller says that writing twice does no harm: the first may have reached the server.
TEST(RecoveryTest, AWriteIsRepeatedOnANewConnectionOnlyWhenThatIsHarmless) {
  const struct {
    opcua::client::Idempotence idempotence;
    int writesSeen;
    int connections;
    const char* text;
  } cases[] = {
      {opcua::client::Idempotence::Idempotent, 2, 2, ""},
      {opcua::client::Idempotence::NotIdempotent, 1, 1,
       "fehlgeschlagen: Verbindung vom Server geschlossen, Status BadConnectionClosed "
       "(0x80AE0000)"},
  };
  for (const auto& c : cases) {
    std::atomic<int> writes = 0;
    Behaviour behaviour;
    behaviour.intercept = [&](const Request& r) -> std::optional<BadReply> {
      if (r.typeId != opcua::WriteRequest::kEncodingId) return std::nullopt;
      // The first write closes the connection unanswered, the next is answered.
      if (++writes == 1) return BadReply{{}, AfterReply::Close};
      return goodWrite(r.frame);
    };
    BadServer server([](const RequestFrame& f) { return goodRead(f); }, behaviour);
    Client client(options());
    EXPECT_EQ(valueOf(client.read(server.url(), kNode)), 42);
    std::string text;
    try {
      EXPECT_EQ(client.write(server.url(), kNode, opcua::Variant::scalar(7), c.idempotence).value,
                opcua::status::Good);
    } catch (const ClientError& e) {
      text = e.what();
    }
    if (*c.text == '\0') {
      EXPECT_EQ(text, "");
    } else {
      EXPECT_EQ(text,
                std::string("Schreiben von ") + kNode + " auf " + server.url() + " " + c.text);
    }
    EXPECT_EQ(writes, c.writesSeen);
    EXPECT_EQ(server.counts().connections, c.connections);
  }
}

// Every kind of drop, one after another; each next call re-activates the session on a new
// channel, so the server never holds more than the one session of this client.
TEST(RecoveryTest, TwentyDropsLeaveOneSessionOnTheServerAndNoneAfterRelease) {
  using Drop = BadReply (*)(const RequestFrame&);
  const Drop drops[] = {
      [](const RequestFrame&) { return BadReply{}; },  // no answer: the call times out
      [](const RequestFrame& f) {
        auto chunk = msgChunk(f, readResponse(f, 42));
        chunk.resize(chunk.size() / 2);
        return BadReply{{chunk}, AfterReply::Reset};
      },
      [](const RequestFrame& f) {
        RequestFrame skipped = f;
        skipped.nextSequenceNumber += 5;  // a channel fault
        return BadReply{{msgChunk(skipped, readResponse(f, 42))}};
      },
      [](const RequestFrame&) {
        return BadReply{{}, AfterReply::Close};
      },
  };
  constexpr int kDrops = 20;
  std::atomic<int> reads = 0;
  BadServer server([&](const RequestFrame& f) {
    const int n = reads++;
    return n % 2 == 0 && n / 2 < kDrops ? drops[(n / 2) % std::size(drops)](f) : goodRead(f);
  });
  Counts whileAlive;
  {
    Client client(options(300ms));
    int failures = 0;
    for (int i = 0; i < kDrops; ++i) {
      // A connection found broken is tried once more on a new one within the same call; a
      // timeout fails the call, and the next one recovers.
      if (!readOnce(client, server.url()).text.empty()) {
        ++failures;
        EXPECT_EQ(readOnce(client, server.url()).text, "") << "after drop " << i;
      }
      EXPECT_EQ(reads, 2 * i + 2);
    }
    EXPECT_EQ(failures, kDrops / 4);  // the timeouts
    whileAlive = server.counts();
  }
  const Counts released = server.counts();
  std::cout << "[ measured ] " << kDrops << " drops: " << whileAlive << " (client alive); "
            << released.openSessions << " sessions open after release\n";
  EXPECT_GE(whileAlive.connections, kDrops / 2);
  EXPECT_LE(whileAlive.openSessions, 1);
  EXPECT_EQ(whileAlive.createSession, 1);
  EXPECT_EQ(released.openSessions, 0);
}

TEST(RecoveryTest, ASessionALostConnectionLeftIsClosedOnRelease) {
  std::atomic<int> reads = 0;
  BadServer server([&](const RequestFrame& f) { return ++reads == 1 ? goodRead(f) : BadReply{}; });
  {
    Client client(options(300ms));
    EXPECT_EQ(valueOf(client.read(server.url(), kNode)), 42);
    EXPECT_EQ(readOnce(client, server.url()).status, opcua::status::BadTimeout);
    EXPECT_EQ(server.counts().openSessions, 1);
  }
  EXPECT_EQ(server.counts(), (Counts{2, 1, 1, 1, 0}));
}

TEST(RecoveryTest, AFailedStepAfterCreateSessionClosesThatSession) {
  Behaviour behaviour;
  behaviour.intercept = [](const Request& r) -> std::optional<BadReply> {
    if (r.typeId != opcua::ActivateSessionRequest::kEncodingId) return std::nullopt;
    return BadReply{{serviceFault(r.frame, opcua::status::BadIdentityTokenRejected)}};
  };
  BadServer server([](const RequestFrame& f) { return goodRead(f); }, behaviour);
  Client client(options());
  for (int i = 0; i < 20; ++i) {
    const Outcome failed = readOnce(client, server.url());
    EXPECT_EQ(failed.status, opcua::status::BadIdentityTokenRejected);
    EXPECT_NE(failed.text.find("(ActivateSession)"), std::string::npos) << failed.text;
  }
  EXPECT_EQ(server.counts(), (Counts{20, 20, 20, 20, 0}));
}

TEST(RecoveryTest, ASessionTheServerNoLongerHasIsClosedAndReplaced) {
  // The channel breaks; the server then refuses the old session's re-activation. Closing the
  // refused session either works or the server hangs up on it, so that the new session needs
  // a new channel; either way the read goes through in that call.
  struct Case {
    bool hangUpOnClose;
    Counts afterTwoReads;
    Counts afterRelease;
  };
  for (const Case c : {Case{false, {2, 2, 3, 1, 1}, {2, 2, 3, 2, 0}},
                       Case{true, {3, 2, 3, 1, 2}, {3, 2, 3, 2, 1}}}) {
    SCOPED_TRACE(c.hangUpOnClose ? "hang-up on CloseSession" : "CloseSession answered");
    std::atomic<int> reads = 0;
    std::atomic<bool> forget = false;
    std::atomic<bool> hangUp = false;
    Behaviour behaviour;
    behaviour.intercept = [&](const Request& r) -> std::optional<BadReply> {
      if (r.typeId == opcua::ActivateSessionRequest::kEncodingId && forget.exchange(false)) {
        hangUp = c.hangUpOnClose;
        return BadReply{{serviceFault(r.frame, opcua::status::BadSessionNotActivated)}};
      }
      if (r.typeId == opcua::CloseSessionRequest::kEncodingId && hangUp.exchange(false)) {
        return BadReply{{}, AfterReply::Close};
      }
      return std::nullopt;
    };
    BadServer server(
        [&](const RequestFrame& f) {
          if (++reads != 2) return goodRead(f);
          forget = true;
          return BadReply{{}, AfterReply::Close};
        },
        behaviour);
    {
      Client client(options());
      EXPECT_EQ(valueOf(client.read(server.url(), kNode)), 42);
      EXPECT_EQ(readOnce(client, server.url()).text, "");
      EXPECT_EQ(server.counts(), c.afterTwoReads);
    }
    // On release the session in use is closed; a refused one the server did not hear closed
    // is the server's to end.
    EXPECT_EQ(server.counts(), c.afterRelease);
  }
}

TEST(RecoveryTest, ARefusedNamespaceTableFailsOnlyTheIdsThatNameANamespaceUri) {
  Behaviour behaviour;
  behaviour.intercept = [](const Request& r) -> std::optional<BadReply> {
    if (!r.namespaceArray) return std::nullopt;
    return BadReply{{serviceFault(r.frame, opcua::status::BadUserAccessDenied)}};
  };
  BadServer server([](const RequestFrame& f) { return goodRead(f); }, behaviour);
  Client client(options());
  EXPECT_EQ(valueOf(client.read(server.url(), kNode)), 42);
  const Outcome failed = readOnce(client, server.url(), "nsu=urn:tervalo:bad-server;s=Bad");
  EXPECT_EQ(failed.status, opcua::status::BadUserAccessDenied);
  EXPECT_NE(failed.text.find("NamespaceArray"), std::string::npos) << failed.text;
  EXPECT_NE(failed.text.find("BadUserAccessDenied (0x801F0000)"), std::string::npos) << failed.text;
  EXPECT_EQ(valueOf(client.read(server.url(), kNode)), 42);
  EXPECT_EQ(server.counts().connections, 1);
}

TEST(RecoveryTest, TheNamespaceTableIsReadOnceWhenAnIdNeedsIt) {
  std::atomic<int> namespaceReads = 0;
  Behaviour behaviour;
  behaviour.intercept = [&](const Request& r) -> std::optional<BadReply> {
    if (r.namespaceArray) ++namespaceReads;
    return std::nullopt;
  };
  BadServer server([](const RequestFrame& f) { return goodRead(f); }, behaviour);
  Client client(options());
  client.read(server.url(), kNode);
  EXPECT_EQ(namespaceReads, 0);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(valueOf(client.read(server.url(), "nsu=urn:tervalo:bad-server;s=Bad")), 42);
  }
  EXPECT_EQ(namespaceReads, 1);
}

// A namespace index holds for the server as it runs: one that restarted, forgot its sessions
// and came back with another namespace in front of ours names our node by another index. The
// id with the namespace URI, resolved on the first session, is resolved anew on the new one.
TEST(RecoveryTest, AnNsuIdIsResolvedAnewWhenTheServerComesBackWithItsNamespacesReordered) {
  const std::vector<std::string> before = {"http://opcfoundation.org/UA/", kBadServerNamespace};
  const std::vector<std::string> after = {"http://opcfoundation.org/UA/", "urn:tervalo:other",
                                          kBadServerNamespace};
  std::atomic<bool> restarted = false;
  std::atomic<bool> forget = false;
  std::mutex mutex;
  std::vector<std::uint16_t> indexesRead;  // the namespace index of each value Read
  Behaviour behaviour;
  behaviour.intercept = [&](const Request& r) -> std::optional<BadReply> {
    if (r.typeId == opcua::ActivateSessionRequest::kEncodingId && forget.exchange(false)) {
      return BadReply{{serviceFault(r.frame, opcua::status::BadSessionIdInvalid)}};
    }
    if (r.namespaceArray) return namespaceArrayRead(r.frame, restarted ? after : before);
    if (r.typeId != opcua::ReadRequest::kEncodingId) return std::nullopt;
    std::lock_guard lock(mutex);
    indexesRead.push_back(r.node.namespaceIndex);
    if (indexesRead.size() == 2) {
      // The restart: the sessions forgotten, the connection ended unanswered.
      restarted = true;
      forget = true;
      return BadReply{{}, AfterReply::Close};
    }
    const std::uint16_t ours = restarted ? 2 : 1;
    if (r.node.namespaceIndex != ours) {
      return BadReply{{serviceFault(r.frame, opcua::status::BadNodeIdUnknown)}};
    }
    return std::nullopt;
  };
  BadServer server([](const RequestFrame& f) { return goodRead(f); }, behaviour);
  Client client(options());
  const std::string node = std::string("nsu=") + kBadServerNamespace + ";s=Bad";
  EXPECT_EQ(valueOf(client.read(server.url(), node)), 42);
  // The read the restart met is repeated on the new session, in the same call.
  EXPECT_EQ(valueOf(client.read(server.url(), node)), 42);
  EXPECT_EQ(valueOf(client.read(server.url(), node)), 42);
  std::lock_guard lock(mutex);
  EXPECT_EQ(indexesRead, (std::vector<std::uint16_t>{1, 1, 2, 2}));
  EXPECT_EQ(server.counts().createSession, 2);
}

// The server may send chunks no larger than our receive buffer and takes none larger than its
// own (OPC 10000-6, 7.1.2.4). An ACK that claims more on either side breaks a rule of form
// only: each side keeps to its own figure, the reads work, and the connection says it once.
TEST(RecoveryTest, AnAckWithLargerBuffersThanOfferedIsKeptAtOursWithAWarning) {
  Behaviour behaviour;
  behaviour.ackSendBufferSize = 131072;
  behaviour.ackReceiveBufferSize = 65536;
  BadServer server([](const RequestFrame& f) { return goodRead(f); }, behaviour);
  Client client(options());
  for (int i = 0; i < 2; ++i) EXPECT_EQ(valueOf(client.read(server.url(), kNode)), 42);
  const std::vector<std::string> warnings = client.warnings(server.url());
  const auto told = [&](const std::string& text) {
    return std::count_if(warnings.begin(), warnings.end(),
                         [&](const std::string& w) { return w.find(text) != std::string::npos; });
  };
  EXPECT_EQ(told("Server verletzt OPC 10000-6, 7.1.2.4: ACK nennt SendBufferSize 131072, größer "
                 "als unsere ReceiveBufferSize 65535"),
            1)
      << ::testing::PrintToString(warnings);
  EXPECT_EQ(told("Server verletzt OPC 10000-6, 7.1.2.4: ACK nennt ReceiveBufferSize 65536, "
                 "größer als unsere SendBufferSize 65535"),
            1)
      << ::testing::PrintToString(warnings);
}

// An answer found by its request id whose response header names another request handle
// (OPC 10000-4, 7.33) breaks a rule of form only: the reads stand, and the connection says it
// once however many answers do it.
TEST(RecoveryTest, AnAnswerWithAnotherRequestHandleStandsWithAWarning) {
  BadServer server([](const RequestFrame& f) {
    RequestFrame other = f;
    other.requestHandle += 1000;
    return goodRead(other);
  });
  Client client(options());
  for (int i = 0; i < 3; ++i) EXPECT_EQ(valueOf(client.read(server.url(), kNode)), 42);
  const std::vector<std::string> warnings = client.warnings(server.url());
  EXPECT_EQ(std::count(warnings.begin(), warnings.end(),
                       "Server verletzt OPC 10000-4, 7.33: Antworten nennen nicht den "
                       "RequestHandle ihrer Anfrage"),
            1)
      << ::testing::PrintToString(warnings);
}

// One hold-off per endpoint for every engine that shares it (the window's read and write timers
// each have one): after a timeout neither calls the endpoint until the hold-off ends; while the
// server stays silent each hold-off lasts twice the one before, and the first answer starts
// over. The hold-off runs on the engine clock, moved on by hand here.
TEST(RecoveryTest, ASilentEndpointIsHeldOffForEveryEngineThatSharesIt) {
  std::atomic<bool> silent = true;
  BadServer server([&](const RequestFrame& f) { return silent ? BadReply{} : goodRead(f); });
  SkippingClock clock;
  opcua::client::ClientOptions o = options(300ms);
  o.slowFailure = 100ms;
  o.holdOff = 5000ms;
  o.clock = clock.engineClock();
  o.holdOffs = std::make_shared<opcua::client::HoldOffs>();
  Client reader(o);
  Client writer(o);
  const std::string timeout = "Zeitüberschreitung beim Lesen von " + std::string(kNode) + " auf " +
                              server.url() + " nach 300 ms, Status BadTimeout (0x800A0000)";
  const std::regex held('^' + std::regex_replace(timeout, std::regex(R"([()])"), R"(\$&)") +
                        R"( \(kein neuer Versuch bis \d\d:\d\d:\d\d\)$)");
  // Whether a call of client was turned away at once by the hold-off.
  const auto heldOff = [&](Client& client) {
    const auto start = Clock::now();
    const Outcome outcome = readOnce(client, server.url());
    return Clock::now() - start < 100ms && std::regex_match(outcome.text, held);
  };
  const auto timesOut = [&](Client& client) {
    return readOnce(client, server.url()).text == timeout;
  };

  EXPECT_TRUE(timesOut(reader));  // held off for 5 s
  EXPECT_TRUE(heldOff(writer));
  EXPECT_EQ(server.counts().connections, 1);
  clock.skip(5000ms);
  EXPECT_TRUE(timesOut(writer));  // still silent: 10 s
  clock.skip(5000ms);
  EXPECT_TRUE(heldOff(reader));
  EXPECT_TRUE(heldOff(writer));
  EXPECT_EQ(server.counts().connections, 2);
  clock.skip(5000ms);
  silent = false;
  EXPECT_EQ(readOnce(reader, server.url()).text, "");  // the answer starts over
  silent = true;
  EXPECT_TRUE(timesOut(reader));  // 5 s again
  clock.skip(4000ms);
  EXPECT_TRUE(heldOff(writer));
  clock.skip(1000ms);
  silent = false;
  EXPECT_EQ(readOnce(writer, server.url()).text, "");
  EXPECT_EQ(server.counts().connections, 4);
}

}  // namespace
}  // namespace testsupport
