#include "conversation.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>

#include "conversation_server.h"
#include "opcua/client/client.h"
#include "opcua/encoding/node_id_text.h"
#include "opcua/encoding/status_code.h"
#include "opcua/pki/certificate_store.h"
#include "test_credentials.h"

namespace {

using Steady = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr milliseconds kConnectTimeout{5000};
constexpr milliseconds kCallTimeout{5000};
constexpr milliseconds kCloseTimeout{500};
constexpr milliseconds kLongestHoldOff{60000};
// How far the server moves the clock for an answer it keeps back: past any one deadline.
constexpr milliseconds kPastDeadline = kConnectTimeout + milliseconds(100);
// A call opens at most two connections and sends its request on each; an opening that failed
// after CreateSession has closeTimeout more for its CloseSession.
constexpr milliseconds kCallBudget =
    2 * (kConnectTimeout + kCloseTimeout + kCallTimeout + milliseconds(100));
// Real time a call may take: it never waits for a deadline in real time.
constexpr milliseconds kRealBudget{3000};

[[noreturn]] void fail(const std::string& what) {
  std::fprintf(stderr, "conversation: %s\n", what.c_str());
  std::abort();
}

// The engine clock of one run: the real steady clock and however far it was moved.
class FuzzClock {
 public:
  Steady::time_point now() const { return Steady::now() + Steady::duration(ahead_->load()); }
  void skip(milliseconds by) {
    ahead_->fetch_add(std::chrono::duration_cast<Steady::duration>(by).count());
  }
  opcua::transport::EngineClock engineClock() const {
    return {[ahead = ahead_] { return Steady::now() + Steady::duration(ahead->load()); },
            [ahead = ahead_] {
              return std::chrono::system_clock::now() +
                     std::chrono::duration_cast<std::chrono::system_clock::duration>(
                         Steady::duration(ahead->load()));
            }};
  }

 private:
  std::shared_ptr<std::atomic<Steady::rep>> ahead_ = std::make_shared<std::atomic<Steady::rep>>(0);
};

constexpr char kApplicationName[] = "TervaloFuzz";
constexpr char kHostName[] = "tervalo-fuzz";
constexpr char kApplicationUri[] = "urn:tervalo-fuzz:TervaloFuzz";

// What the secured runs share, made once per process: the server's key and certificate, a
// PKI folder of the client's that trusts it and holds the client's certificate, so that the
// server knows that certificate before the first connection. The folder goes with the process.
class SecuredSetup {
 public:
  SecuredSetup()
      : folder_(std::filesystem::temp_directory_path() /
                ("tervalo-conversation-fuzz-" + std::to_string(::getpid()))) {
    std::filesystem::remove_all(folder_);
    std::filesystem::create_directories(folder_ / "trusted" / "certs");
    const auto& server = testsupport::server2048();
    const auto& der = server.certificate.der();
    std::ofstream(folder_ / "trusted" / "certs" / "server.der", std::ios::binary)
        .write(reinterpret_cast<const char*>(der.data()), static_cast<std::streamsize>(der.size()));
    opcua::pki::CertificateStore store(folder_, kApplicationName);
    parties_.emplace(fuzz::SecuredParties{*opcua::crypto::securityPolicyByName("Basic256Sha256"),
                                          server.key, server.certificate,
                                          store.own(kApplicationUri, kHostName).certificate});
  }
  ~SecuredSetup() { std::filesystem::remove_all(folder_); }
  SecuredSetup(const SecuredSetup&) = delete;
  SecuredSetup& operator=(const SecuredSetup&) = delete;

  const fuzz::SecuredParties& parties() const { return *parties_; }
  void configure(opcua::client::SecurityOptions& security) const {
    security.mode = "SignAndEncrypt";
    security.policy = std::string(parties_->policy.name);
    security.pkiDirectory = folder_;
    security.hostName = kHostName;
    security.applicationUri = kApplicationUri;
  }

 private:
  std::filesystem::path folder_;
  std::optional<fuzz::SecuredParties> parties_;
};

const SecuredSetup& securedSetup() {
  static const SecuredSetup setup;
  return setup;
}

class Conversation {
 public:
  explicit Conversation(FuzzClock& clock) : clock_(clock) {}

  // Runs one call of the engine; a failure is allowed, as long as it is the stack's own.
  template <class Call>
  void step(const char* name, Call call) {
    const Steady::time_point engineStart = clock_.now();
    const Steady::time_point realStart = Steady::now();
    try {
      call();
    } catch (const opcua::StackError& e) {
      if (verbose_) std::fprintf(stderr, "%s: %s\n", name, e.what());
      if (!opcua::isBad(e.status())) {
        fail(std::string(name) + ": failure without a bad status: " + e.what());
      }
    } catch (const std::exception& e) {
      fail(std::string(name) + ": failure that is no StackError: " + e.what());
    }
    if (Steady::now() - realStart > kRealBudget) fail(std::string(name) + ": waited in real time");
    if (verbose_) std::fprintf(stderr, "%s done\n", name);
    if (clock_.now() - engineStart > kCallBudget) {
      fail(std::string(name) + ": took longer than its deadlines allow");
    }
  }

 private:
  FuzzClock& clock_;
  // FUZZ_VERBOSE=1 prints each failure and the engine's trace, for looking into an input.
  const bool verbose_ = std::getenv("FUZZ_VERBOSE") != nullptr;
};

// Takes the subscription's events as the window does, for at most rounds of 20 ms of real time
// each: when its socket turns readable, else after skipping the engine clock to the time the
// engine names; until an event of kind until (if any) arrived. Whether one did.
bool runSubscription(opcua::client::Client& client, FuzzClock& clock, int rounds,
                     std::optional<opcua::client::SubscriptionEvent::Kind> until) {
  for (int i = 0; i < rounds; ++i) {
    // No subscription and nothing due: the engine has given up on it until its next subscribe.
    if (client.subscriptionSocket() < 0 &&
        client.subscriptionDueAt() == Steady::time_point::max()) {
      break;
    }
    pollfd socket{client.subscriptionSocket(), POLLIN, 0};
    if (::poll(&socket, 1, 20) <= 0) {
      const Steady::time_point due = client.subscriptionDueAt();
      if (due != Steady::time_point::max() && due > clock.now()) {
        clock.skip(std::chrono::ceil<milliseconds>(due - clock.now()));
      }
    }
    const auto events = client.takeSubscriptionEvents();
    if (until && std::ranges::any_of(events, [&](const auto& e) { return e.kind == *until; })) {
      return true;
    }
  }
  return false;
}

}  // namespace

namespace fuzz {

std::vector<std::uint32_t> playConversation(std::span<const std::uint8_t> input) {
  fuzz::Choices choices(input);
  // The first byte chooses the run's security: from kSecuredRun on, the secured policy.
  const bool secured = choices.byte() >= kSecuredRun;
  FuzzClock clock;
  fuzz::ConversationServer server(
      choices, [&clock] { return clock.now(); }, [&clock](milliseconds by) { clock.skip(by); },
      kPastDeadline, secured ? &securedSetup().parties() : nullptr);
  const std::string url = server.url();
  const std::string value = "ns=1;s=Wert1";
  {
    opcua::client::ClientOptions options;
    options.applicationName = kApplicationName;
    if (secured) securedSetup().configure(options.security);
    options.connectTimeout = kConnectTimeout;
    options.callTimeout = kCallTimeout;
    options.closeTimeout = kCloseTimeout;
    options.longestHoldOff = kLongestHoldOff;
    options.clock = clock.engineClock();
    if (std::getenv("FUZZ_VERBOSE")) {
      options.trace = [](const opcua::transport::TraceEntry& e) {
        std::fprintf(stderr, "  %.*s: %.*s\n", static_cast<int>(e.step.size()), e.step.data(),
                     static_cast<int>(e.text.size()), e.text.data());
      };
    }
    opcua::client::Client client(options);
    Conversation conversation(clock);
    const auto read = [&] { client.read(url, value); };
    const auto write = [&] {
      client.write(url, value, opcua::Variant::scalar(std::int32_t{7}),
                   opcua::client::Idempotence::Idempotent);
    };
    conversation.step("Read", read);
    conversation.step("Write", write);
    conversation.step("WriteCounter", [&] {
      client.writeCounter(url, value, 3, opcua::client::Idempotence::NotIdempotent);
    });
    conversation.step("Browse", [&] { client.browse(url, "ns=1;s=Wurzel", 2); });
    conversation.step("Subscribe", [&] { client.subscribe(url, value, milliseconds(100)); });
    runSubscription(client, clock, 8, std::nullopt);
    conversation.step("Unsubscribe", [&] { client.unsubscribe(); });
    // Past three quarters of the token's lifetime: the next call renews it.
    clock.skip(milliseconds(25000));
    conversation.step("Read after renewal", read);
    conversation.step("Write after renewal", write);

    // Whatever went before, past every hold-off, on a new connection to a server that now
    // answers correctly, the engine works again.
    clock.skip(kLongestHoldOff + milliseconds(1000));
    server.playClean();
    try {
      client.read(url, value);
      client.write(url, value, opcua::Variant::scalar(std::int32_t{8}),
                   opcua::client::Idempotence::NotIdempotent);
      client.subscribe(url, value, milliseconds(100));
    } catch (const std::exception& e) {
      fail(std::string("no recovery on a clean connection: ") + e.what());
    }
    if (!runSubscription(client, clock, 50, opcua::client::SubscriptionEvent::Kind::DataChange)) {
      fail("no data change on a clean connection");
    }
  }
  const fuzz::Books books = server.books();
  const auto open = books.openAt(clock.now());
  if (!open.empty()) {
    fail(std::to_string(open.size()) + " of " + std::to_string(books.created) +
         " sessions left open, the first " + opcua::formatNodeId(open.front()));
  }
  const auto subscriptions = books.subscriptionsAt(clock.now());
  if (!subscriptions.empty()) {
    fail(std::to_string(subscriptions.size()) + " of " +
         std::to_string(books.subscriptionsCreated) + " subscriptions left, the first " +
         std::to_string(subscriptions.front()));
  }
  for (const std::string& problem : server.problems()) fail("server: " + problem);
  return server.answered();
}

}  // namespace fuzz
