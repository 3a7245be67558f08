// The trace of a connection (Protokoll=1) against the node-opcua test server: the lines of one
// secured connection with a user login as a table, a reconnect with its cause, a hold-off, a
// refused login, a refused server certificate, and a warning; none of them ever shows a password, a
// key or a nonce.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "opcua/client/client.h"
#include "opcua/client/connection.h"
#include "opcua/encoding/node_id_text.h"
#include "silent_server.h"
#include "temp_folder.h"
#include "test_client_options.h"
#include "test_server.h"
#include "trace_secrets.h"

namespace opcua::client {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// Names the namespace by its URI, not by an index, so the tests hold whatever index the server
// gives it. The index is looked up in the server's namespace table.
constexpr char kNode[] = "nsu=Local Items;s=Local Items.QMR_Test1.QMR_Testwert1_I4";
constexpr char kUser[] = "bediener";
constexpr char kPassword[] = "Kennwort:mit Leer zeichen";
constexpr char kWrongPassword[] = "FalschesKennwort";

// A copy of one trace entry that stays valid after the sink has returned. ms is 0.0 when the entry
// carries no duration, so timed is what tells "no duration" from "took no time".
struct Line {
  std::uint32_t connection;
  std::string step;
  std::string text;
  bool timed;
  double ms;
};

// Keeps every line the engine traces.
class Recorder {
 public:
  // The returned function holds a pointer to this Recorder. The Recorder must therefore stay where
  // it is and outlive every client or connection traced into it; the tests declare it before the
  // client.
  transport::TraceSink sink() {
    return [this](const transport::TraceEntry& e) {
      lines.push_back({e.connection, std::string(e.step), std::string(e.text), e.took.has_value(),
                       e.took ? std::chrono::duration<double, std::milli>(*e.took).count() : 0.0});
    };
  }
  // Gives the whole trace as text for failure messages, in the order the lines came. A duration is
  // printed only where the entry had one.
  std::string dump() const {
    std::ostringstream out;
    for (const Line& l : lines) {
      out << "#" << l.connection << " " << l.step << " ";
      if (l.timed) out << "(" << l.ms << " ms) ";
      out << l.text << "\n";
    }
    return out.str();
  }
  std::vector<Line> lines;
};

// One expected line: patterns its whole step and text match, and whether it has a duration.
struct Row {
  std::string step;
  std::string pattern;
  bool timed;
};

// Both patterns must match from end to end, not just somewhere in the line. The step is a pattern
// too, so a row can allow alternatives such as "ServiceFault|Dienstergebnis". Literal dots and
// brackets in a row have to be escaped.
bool matches(const Line& line, const Row& row) {
  return line.timed == row.timed && std::regex_match(line.step, std::regex(row.step)) &&
         std::regex_match(line.text, std::regex(row.pattern));
}

// The lines are the rows, one for one.
void expectTable(const std::vector<Line>& lines, const std::vector<Row>& rows,
                 const std::string& dump) {
  // Stops here when the counts differ, since the loop below indexes both vectors with the same i.
  // The ASSERT leaves only this helper; the calling test runs on.
  ASSERT_EQ(lines.size(), rows.size()) << dump;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    EXPECT_TRUE(matches(lines[i], rows[i]))
        << "line " << i << ": " << lines[i].step << " \"" << lines[i].text << "\" is not "
        << rows[i].step << " \"" << rows[i].pattern << "\"\n"
        << dump;
  }
}

// The rows appear in this order, other lines between them.
void expectInOrder(const std::vector<Line>& lines, const std::vector<Row>& rows,
                   const std::string& dump) {
  // Each row takes the first matching line from here on, which leaves the most lines for the rows
  // after it. The position never goes back, so a match further up does not count.
  std::size_t at = 0;
  for (const Row& row : rows) {
    while (at < lines.size() && !matches(lines[at], row)) ++at;
    ASSERT_LT(at, lines.size()) << "no " << row.step << " \"" << row.pattern << "\" in order\n"
                                << dump;
    // Steps past the line just matched, so that two equal rows need two lines. The reconnect test,
    // for example, asks for "Anonym, .+" before and after the loss, and one line cannot serve for
    // both.
    ++at;
  }
}

// No line shows a secret, nor a run of hex digits as long as a nonce or a signature makes.
void expectNoSecrets(const std::vector<Line>& lines, const testsupport::TraceSecrets& secrets) {
  for (const Line& line : lines) {
    EXPECT_EQ(testsupport::secretsShownIn(line.text, secrets), std::vector<std::string>{})
        << line.step << ": " << line.text;
  }
}

// Returns -1 both for a missing value and for a value of another type. The tests expect a result
// of at least 0, so either case fails them; the node read must therefore hold a value that is not
// negative.
std::int32_t int32Of(const DataValue& dv) {
  const auto* v = dv.value ? dv.value->scalarIf<std::int32_t>() : nullptr;
  return v ? *v : -1;
}

// Starts from the options common to the tests and gives the client a PKI folder of the caller's
// choice. The sink in the result points to the recorder, which has to outlive every client made
// from these options.
ClientOptions tracedOptions(Recorder& recorder, const fs::path& pki) {
  ClientOptions options = testsupport::clientOptions();
  options.security.pkiDirectory = pki;
  options.security.hostName = "tervalo-test";
  options.security.applicationUri = "urn:tervalo-test:TervaloOPCClient";
  options.trace = recorder.sink();
  return options;
}

const std::string kFigures =
    "ReceiveBufferSize \\d+, SendBufferSize \\d+, MaxMessageSize \\d+, MaxChunkCount \\d+";
// Has to stay below kFigures: strings at namespace scope in one source file are initialised from
// top to bottom, and this one is built from the other.
const std::string kHelAck = "HEL " + kFigures + "; ACK " + kFigures;

// The requested lifetime is fixed at 3600000 ms, one hour, while the granted one may be any
// number. The argument becomes part of the pattern. First opening and renewal share this text and
// differ only in their step.
std::string channelPattern(const std::string& policyAndMode) {
  return policyAndMode + ", Kanal \\d+, Token \\d+, Lebensdauer \\d+ ms \\(erbeten 3600000 ms\\)";
}

// Every endpoint and a user; the server's certificate is trusted by each test's PKI.
class TracedServer : public ::testing::Test {
 protected:
  // Runs once for all tests of the fixture, which share this one server. A test that has to stop
  // or restart a server needs its own, as the reconnect test below has.
  static void SetUpTestSuite() {
    testsupport::TestServerOptions options;
    options.security = "all";
    options.localItemsOnly = true;
    options.users = {{kUser, kPassword}};
    server_ = new testsupport::TestServer(options);
    server_->start();
  }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }
  // The fixture object, and with it folder_ and recorder_, is new for each test, so certificates
  // and lines of one test do not reach the next. The test of a refused certificate takes away the
  // file copied here under this very name.
  void SetUp() override {
    fs::create_directories(pki() / "trusted" / "certs");
    fs::copy_file(server_->certificateDer(), pki() / "trusted" / "certs" / "server.der");
  }
  fs::path pki() const { return folder_.path() / "pki"; }

  static testsupport::TestServer* server_;
  testsupport::TempFolder folder_;
  Recorder recorder_;
};
testsupport::TestServer* TracedServer::server_ = nullptr;

// Checks the complete trace, one row per line, so an additional line fails it as much as a missing
// one. The successful read has no row because it leaves no line.
TEST_F(TracedServer, SecuredUserLoginTracesEachStepOnceInOrder) {
  ClientOptions options = tracedOptions(recorder_, pki());
  options.security.mode = "SignAndEncrypt";
  options.security.policy = "Basic256Sha256";
  options.security.userName = kUser;
  options.security.password = kPassword;
  pki::CertificateStore store(options.security.pkiDirectory, options.applicationName);
  const std::string url = server_->url();
  std::vector<std::uint8_t> nonce;
  {
    // Uses a Connection directly instead of a Client, so the test can get at the session's server
    // nonce and close the connection itself. The closing lines must be recorded before the dump is
    // taken.
    Connection connection(url, options, store);
    const auto deadline = Clock::now() + std::chrono::seconds(10);
    connection.open(deadline);
    const ExpandedNodeId id = parseExpandedNodeId(kNode);
    EXPECT_GE(int32Of(connection.read(connection.resolve(kNode, id, deadline), deadline)), 0);
    // Copied while the connection is still open; the search for secrets at the end of the test
    // needs the bytes after the connection is gone.
    nonce = connection.sessionIdentity()->serverNonce;
    EXPECT_TRUE(connection.warnings().empty());
    connection.close(deadline);
  }
  const std::string dump = recorder_.dump();
  const std::string port = std::to_string(server_->port());
  const std::string offered = "(None|Sign|SignAndEncrypt) \\w+, Level \\d+, Anmeldung .+ – ";
  std::vector<Row> rows = {
      {"Verbindung", std::regex_replace(url, std::regex("[.]"), "\\."), false},
      {"TCP connect", "127\\.0\\.0\\.1:" + port, true},
      {"HEL/ACK", kHelAck, true},
      {"OpenSecureChannel", channelPattern("None, None"), true},
      {"GetEndpoints", "7 Endpunkte angeboten", true},
  };
  // One row for each of the 7 endpoints announced in the GetEndpoints row. The verdict is left
  // open here, so the order of the endpoints does not matter; the verdicts are checked further
  // down.
  for (int i = 0; i < 7; ++i) rows.push_back({"Endpunkt", offered + ".+", false});
  // Both certificate checks come before the first channel is closed, so a refused certificate
  // would show before the secured channel is opened.
  const std::vector<Row> secured = {
      {"Zertifikatsprüfung", "eigenes Zertifikat .+ aus .+/pki/own/certs/TervaloOPCClient\\.der",
       true},
      {"Zertifikatsprüfung",
       "Serverzertifikat .+: vertraut, gültig, Anwendungs-URI passt, Schlüssellänge passt zu "
       "Basic256Sha256",
       true},
      {"CloseSecureChannel", "Kanal \\d+", false},
      {"TCP connect", "127\\.0\\.0\\.1:" + port, true},
      {"HEL/ACK", kHelAck, true},
      {"OpenSecureChannel", channelPattern("Basic256Sha256, SignAndEncrypt"), true},
      {"CreateSession",
       "Sitzungs-Timeout \\d+ ms \\(erbeten 120000 ms\\), Server-Nonce 32 Bytes, "
       "Serverzertifikat wie im Endpunkt, Serversignatur gültig",
       true},
      {"ActivateSession",
       "Benutzername, Token-Richtlinie \"[^\"]+\", Benutzer \"bediener\", Passwort "
       "(verschlüsselt mit \\w+|nur durch den verschlüsselten Kanal geschützt)",
       true},
      {"Namensraumtabelle", "0 http://opcfoundation\\.org/UA/, 1 .+, \\d Local Items(, .+)?", true},
      {"CloseSession", "Sitzung geschlossen", true},
      {"CloseSecureChannel", "Kanal \\d+", false},
  };
  // Makes 5 + 7 + 11 = 23 rows, the number of lines expectTable insists on.
  rows.insert(rows.end(), secured.begin(), secured.end());
  expectTable(recorder_.lines, rows, dump);
  // Both TCP connects count as one connection and carry the same number. With no lines at all the
  // loop does not run, so lines[0] is not touched.
  for (const Line& line : recorder_.lines)
    EXPECT_EQ(line.connection, recorder_.lines[0].connection);

  // Each endpoint offered, with why it was or was not taken.
  std::vector<std::string> verdicts;
  for (const Line& line : recorder_.lines) {
    if (line.step == "Endpunkt") verdicts.push_back(line.text);
  }
  // Refused endpoints read "– nicht gewählt: ..." and go on with a reason, so this ending counts
  // only the one taken.
  EXPECT_EQ(std::count_if(verdicts.begin(), verdicts.end(),
                          [](const std::string& v) { return v.ends_with("– gewählt"); }),
            1)
      << dump;
  // The endpoint taken and one example of each reason for refusal. None None differs from the
  // options in both mode and policy, and its line names the mode; Aes256_Sha256_RsaPss in the
  // right mode is refused for its policy.
  for (const std::string& expected :
       {std::string("SignAndEncrypt Basic256Sha256, Level \\d+, Anmeldung .+ – gewählt"),
        std::string("None None, Level \\d+, Anmeldung .+ – nicht gewählt: Modus passt nicht zu "
                    "Sicherheit=SignAndEncrypt"),
        std::string("SignAndEncrypt Aes256_Sha256_RsaPss, Level \\d+, Anmeldung .+ – nicht "
                    "gewählt: Richtlinie passt nicht zu SecurityPolicy=Basic256Sha256")}) {
    EXPECT_TRUE(std::any_of(
        verdicts.begin(), verdicts.end(),
        [&](const std::string& v) { return std::regex_match(v, std::regex(expected)); }))
        << expected << "\n"
        << dump;
  }
  expectNoSecrets(recorder_.lines, {{kPassword}, {pki()}, {nonce}});
}

// The failure must appear twice: as the server's answer with its status code, without a duration,
// and then as the failed ActivateSession step, which names the user.
TEST_F(TracedServer, RefusedLoginNamesTheUserNeverThePassword) {
  ClientOptions options = tracedOptions(recorder_, pki());
  options.security.mode = "SignAndEncrypt";
  options.security.policy = "Aes256_Sha256_RsaPss";
  options.security.userName = kUser;
  options.security.password = kWrongPassword;
  {
    Client client(options);
    EXPECT_THROW(client.read(server_->url(), kNode), ClientError);
  }
  const std::string dump = recorder_.dump();
  expectInOrder(
      recorder_.lines,
      {{"OpenSecureChannel", channelPattern("Aes256_Sha256_RsaPss, SignAndEncrypt"), true},
       {"CreateSession", "Sitzungs-Timeout .+", true},
       {"ServiceFault|Dienstergebnis", "ActivateSessionResponse: Bad\\w+ \\(0x[0-9A-F]{8}\\)",
        false},
       {"ActivateSession", "fehlgeschlagen: Anmeldung als Benutzer \"bediener\" abgelehnt: .+",
        true}},
      dump);
  // Searches for the server's real password as well as the wrong one that was sent.
  expectNoSecrets(recorder_.lines, {{kPassword, kWrongPassword}, {pki()}, {}});
}

// The server's certificate not trusted yet: its check is traced as refused, with the reason
// the call fails with; moved from rejected to trusted, the next call's check passes.
TEST_F(TracedServer, RefusedServerCertificateIsTracedThenTrustedOnTheNextCall) {
  fs::remove(pki() / "trusted" / "certs" / "server.der");
  ClientOptions options = tracedOptions(recorder_, pki());
  // Without a hold-off the second call tries again at once. Otherwise it could fail without
  // connecting, and the newly trusted certificate would not be checked.
  options.holdOff = milliseconds(0);
  options.security.mode = "SignAndEncrypt";
  options.security.policy = "Basic256Sha256";
  Client client(options);
  std::string refusal;
  try {
    client.read(server_->url(), kNode);
    ADD_FAILURE() << "an untrusted server was taken";
  } catch (const ClientError& e) {
    refusal = e.what();
  }
  const fs::path rejected = pki() / "rejected" / "certs";
  // The existence test comes first because is_empty throws for a path that does not exist. The
  // client's own error text is shown if no certificate was stored.
  ASSERT_TRUE(fs::exists(rejected) && !fs::is_empty(rejected)) << refusal;
  for (const auto& entry : fs::directory_iterator(rejected)) {
    fs::rename(entry.path(), pki() / "trusted" / "certs" / entry.path().filename());
  }
  // The same Client as before, so the moved certificate has to take effect without a new one being
  // made.
  EXPECT_GE(int32Of(client.read(server_->url(), kNode)), 0);
  const std::string dump = recorder_.dump();
  expectInOrder(recorder_.lines,
                {{"Zertifikatsprüfung", "eigenes Zertifikat .+", true},
                 {"Zertifikatsprüfung", "fehlgeschlagen: .*nicht vertrauenswürdig.*", true},
                 {"Zertifikatsprüfung", "eigenes Zertifikat .+", true},
                 {"Zertifikatsprüfung", "Serverzertifikat .+: vertraut, gültig, .+", true},
                 {"ActivateSession", "Anonym, .+", true}},
                dump);
  // Exactly one failed check over both calls: the second call must not be refused again, which the
  // rows in order alone would not show.
  EXPECT_EQ(std::count_if(recorder_.lines.begin(), recorder_.lines.end(),
                          [](const Line& l) {
                            return l.step == "Zertifikatsprüfung" &&
                                   l.text.starts_with("fehlgeschlagen: ");
                          }),
            1)
      << dump;
  expectNoSecrets(recorder_.lines, {{}, {pki()}, {}});
}

// The client is given "localhost" while the server names its own URL in GetEndpoints. The call has
// to succeed, with the difference reported both by warnings() and in the trace.
TEST_F(TracedServer, EndpointUrlOfAnotherHostIsAWarningAndTheConfiguredHostStays) {
  ClientOptions options = tracedOptions(recorder_, pki());
  // A fixed answer, so the address in the trace does not depend on how this machine resolves
  // localhost.
  options.resolver = [](const std::string&) { return std::vector<std::string>{"127.0.0.1"}; };
  Client client(options);
  const std::string url = "opc.tcp://localhost:" + std::to_string(server_->port()) +
                          "/Tervalo_Vornex_OPC_Suite_Server_Configuration1";
  EXPECT_TRUE(client.warnings(url).empty());
  EXPECT_GE(int32Of(client.read(url, kNode)), 0);
  const std::string warning = "Server nennt in GetEndpoints die Endpunkt-URL " + server_->url() +
                              ", verbunden wird weiter mit " + url;
  // Exactly one warning, word for word. The same text is expected in the trace below, with its
  // dots escaped for the pattern.
  EXPECT_EQ(client.warnings(url), std::vector<std::string>{warning});
  const std::string dump = recorder_.dump();
  expectInOrder(recorder_.lines,
                {{"Namensauflösung", "localhost: 127\\.0\\.0\\.1", true},
                 {"TCP connect", "127\\.0\\.0\\.1:\\d+", true},
                 {"Endpunkt", "None None, Level \\d+, Anmeldung .+ – gewählt", false},
                 {"Endpunkt",
                  "Sign Basic256Sha256, .+ – nicht geprüft: None mit anonymer Anmeldung hat "
                  "Vorrang",
                  false},
                 {"Warnung", std::regex_replace(warning, std::regex("[.]"), "\\."), false},
                 {"ActivateSession", "Anonym, Token-Richtlinie \"[^\"]+\"", true}},
                dump);
  expectNoSecrets(recorder_.lines, {});
}

TEST_F(TracedServer, RenewalOfTheTokenIsTraced) {
  ClientOptions options = tracedOptions(recorder_, pki());
  // Held by a shared pointer so that the clock function in the client's options and the test see
  // the same time. It stands still until the test moves it, so no renewal comes from time passing
  // during the run.
  auto now = std::make_shared<Clock::time_point>(Clock::now());
  options.clock.steady = [now] { return *now; };
  Client client(options);
  EXPECT_GE(int32Of(client.read(server_->url(), kNode)), 0);
  // Past three quarters of any lifetime the server grants.
  *now += std::chrono::hours(1);
  // Only the client's clock has jumped; for the server hardly any time has passed, so the old
  // token still serves for the renewal. Of the requested 60 minutes, three quarters are 45, which
  // the added hour exceeds.
  EXPECT_GE(int32Of(client.read(server_->url(), kNode)), 0);
  const std::string dump = recorder_.dump();
  expectInOrder(recorder_.lines,
                {{"OpenSecureChannel", channelPattern("None, None"), true},
                 {"ActivateSession", "Anonym, .+", true},
                 {"Erneuerung", channelPattern("None, None"), true}},
                dump);
  EXPECT_EQ(std::count_if(recorder_.lines.begin(), recorder_.lines.end(),
                          [](const Line& l) { return l.step == "Erneuerung"; }),
            1)
      << dump;
  expectNoSecrets(recorder_.lines, {});
}

// The TCP connect succeeds and the answer to HEL does not come, so the failure is traced under the
// step "HEL" and not "HEL/ACK".
TEST(TraceOfAFailure, SilentServerTracesTheTimedOutStepAndTheHoldOff) {
  testsupport::SilentServer silent;
  Recorder recorder;
  testsupport::TempFolder folder;
  ClientOptions options = tracedOptions(recorder, folder.path() / "pki");
  // The three times depend on each other: the timeout of 300 ms lies above the 100 ms of
  // slowFailure, so this failure leads to a hold-off, and 5000 ms is long enough for the second
  // call to fall within it.
  options.connectTimeout = milliseconds(300);
  options.slowFailure = milliseconds(100);
  options.holdOff = milliseconds(5000);
  Client client(options);
  const std::string url = silent.url("/x");
  EXPECT_THROW(client.read(url, kNode), ClientError);
  EXPECT_THROW(client.read(url, kNode), ClientError);  // held off: tries nothing, traces nothing
  // All four lines come from the first call. The exact table proves that the second one traced
  // nothing, since a fifth line would fail the count.
  expectTable(
      recorder.lines,
      {{"Verbindung", "opc\\.tcp://127\\.0\\.0\\.1:\\d+/x", false},
       {"TCP connect", "127\\.0\\.0\\.1:\\d+", true},
       {"HEL", "fehlgeschlagen: Zeitüberschreitung, Status BadTimeout \\(0x800A0000\\)", true},
       {"Sperre", "nach einem Fehlschlag von \\d+ ms keine neuen Versuche für 5000 ms", false}},
      recorder.dump());
  expectNoSecrets(recorder.lines, {});
}

// A server restarted under a kept connection: the call fails on it, a new one is built for the
// second try, and the trace says why.
TEST(TraceOfAReconnect, LostConnectionIsNamedAsTheCauseOnTheNextOne) {
  testsupport::TestServerOptions serverOptions;
  serverOptions.localItemsOnly = true;
  testsupport::TestServer server(serverOptions);
  server.start();
  Recorder recorder;
  testsupport::TempFolder folder;
  Client client(tracedOptions(recorder, folder.path() / "pki"));
  EXPECT_GE(int32Of(client.read(server.url(), kNode)), 0);
  // The client is not told of the restart and still holds its connection, so the next read is the
  // first to notice.
  server.stop();
  server.start();
  EXPECT_GE(int32Of(client.read(server.url(), kNode)), 0);
  const std::string dump = recorder.dump();
  ASSERT_FALSE(recorder.lines.empty());
  const std::uint32_t first = recorder.lines.front().connection;
  // The new connection first tries to resume the old session. The restarted server refuses it, so
  // ActivateSession fails once before a new session is created and activated.
  expectInOrder(
      recorder.lines,
      {{"ActivateSession", "Anonym, .+", true},
       {"Lesen", ".+ fehlgeschlagen: .+, Status Bad\\w+ \\(0x[0-9A-F]{8}\\)", false},
       {"Neuverbindung", "nach Verlust von Verbindung " + std::to_string(first) + ": .+", false},
       {"Verbindung", ".+, Sitzung wird wieder aufgenommen", false},
       {"ActivateSession", "fehlgeschlagen: .+", true},
       {"CreateSession", "Sitzungs-Timeout .+", true},
       {"ActivateSession", "Anonym, .+", true}},
      dump);
  const auto reconnect = std::find_if(recorder.lines.begin(), recorder.lines.end(),
                                      [](const Line& l) { return l.step == "Neuverbindung"; });
  ASSERT_NE(reconnect, recorder.lines.end());
  // The line belongs to the new connection, while its text names the number of the lost one.
  EXPECT_NE(reconnect->connection, first);
  expectNoSecrets(recorder.lines, {});
}

}  // namespace
}  // namespace opcua::client
