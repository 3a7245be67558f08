/*
 * Plays an OPC UA server on a loopback socket and spoils its answers as the input's bytes decide.
 * serve() runs on a thread of its own and passes each message to handle(), which opens its
 * security, decodes the request and builds the correct answer; finish() may replace the body and
 * send() applies the chosen action to the bytes. Publish requests wait on the connection until
 * answerPublish() takes them. The engine's clock is skipped where an answer stays away, so no
 * deadline has to pass in real time. mutex_ guards the books, the answered list and the problems,
 * which the caller's thread reads; the queues stay with the server thread.
 */
#include "conversation_server.h"

#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <deque>

#include "field_mutation.h"
#include "opcua/channel/chunk_codec.h"
#include "opcua/crypto/channel_keys.h"
#include "opcua/crypto/security_policy.h"
#include "opcua/encoding/node_id_text.h"
#include "opcua/encoding/writer.h"
#include "opcua/messages/messages.h"
#include "opcua/transport/ua_tcp_connection.h"
#include "secured_framing.h"
#include "socket_reader.h"

namespace fuzz {
namespace {

using opcua::Writer;
using opcua::transport::ChunkType;
using opcua::transport::MessageType;
using testsupport::Spoil;

// Tied to playConversation(), which skips the clock by 25000 ms to get past three quarters of this
// (22500 ms) and so force a renewal; change the two together.
constexpr std::uint32_t kTokenLifetimeMs = 30000;
// One hour, long against the skips of a run, so a session the engine forgets still counts as open
// in Books::openAt() at the end instead of having timed out.
constexpr double kSessionTimeoutMs = 3'600'000;
// Real time without a request after a spoilt answer that says the engine waits for more: long
// enough for the engine to have answered on a loaded machine.
constexpr std::chrono::milliseconds kSilence{150};
// Real time between two answers to held Publish requests, and the most the server holds.
constexpr std::chrono::milliseconds kPublishPace{2};
// The fifth request to arrive pushes the oldest out to be answered at once.
constexpr std::size_t kMostHeldPublishes = 4;

// What becomes of one answer. Half of all bytes (and every byte past the input's end) leave it
// as a correct server sends it.
enum class Action : std::uint8_t {
  Intact,
  Fields,         // one field of the decoded answer changed
  Drop,           // never sent
  Repeat,         // sent twice
  HoldBack,       // sent after the next answer
  SplitChunks,    // cut into an intermediate and a final chunk
  SplitSegments,  // one chunk in two writes
  HeaderField,    // a field of the chunk's headers changed
  Abort,          // an abort chunk instead
  Fault,          // a ServiceFault instead
  Error,          // an ERR, then the connection ends
  Stale,          // the answer to an earlier step, or this one for an earlier request
  Raw,            // bytes of the input as the body
  CloseAfter,     // sent, then the connection ends
  CloseInstead,   // the connection ends without an answer
  Reset,          // the connection is reset without an answer
  // Not an action: actionOf() derives the number of spoiling actions from it, so it has to stay
  // last, as Intact has to stay first.
  kCount
};

// Bytes from 0x80 on run through the 15 spoiling actions in turn: 0x80 gives Fields, 0x8e gives
// Reset and 0x8f gives Fields again. Adding or moving an action changes what existing corpus
// inputs do.
constexpr Action actionOf(std::uint8_t b) {
  if (b < 0x80) return Action::Intact;
  constexpr int kSpoiling = static_cast<int>(Action::kCount) - 1;
  return static_cast<Action>(1 + (b - 0x80) % kSpoiling);
}
// The seeds from capture_seeds use kRawAnswer as their action byte; if the enum is reordered, the
// build stops here rather than the seeds quietly playing another action.
static_assert(actionOf(kRawAnswer) == Action::Raw);

// The answer delivered whole, once, in order, to the request it answers. A repeated answer is
// not: the channel refuses both, and nothing of them reaches the engine.
bool reachesClient(Action a) {
  // CloseAfter counts because the connection ends only after the bytes are written. Fields counts
  // too, so callers must still check the fields as they were sent before they book anything.
  return a == Action::Intact || a == Action::Fields || a == Action::SplitChunks ||
         a == Action::SplitSegments || a == Action::CloseAfter;
}

// What ties an answer to its request: token id and request id go into the chunk's headers, the
// request handle into the response header inside the body.
struct Frame {
  std::uint32_t tokenId = 0;
  std::uint32_t requestId = 0;
  std::uint32_t requestHandle = 0;
};

// The body of response answering frame, one field changed for Action::Fields; the response
// as it went out.
template <class Response>
Response encodeAnswer(Response response, const Frame& frame, Action action, FieldMutation& mutation,
                      std::vector<std::uint8_t>& body) {
  // Handle and timestamp are set before the mutation, so that they can be the field that gets
  // changed; set afterwards, they would undo it.
  response.responseHeader.requestHandle = frame.requestHandle;
  response.responseHeader.timestamp = opcua::dateTimeNow();
  if (action == Action::Fields) mutation.mutateOne(response);
  Writer w;
  opcua::encodeMessage(w, response);
  body = std::move(w).take();
  return response;
}

// A notification message with one data change of value for the monitored item.
opcua::NotificationMessage dataChange(std::uint32_t sequenceNumber, std::int32_t value) {
  opcua::NotificationMessage message;
  message.sequenceNumber = sequenceNumber;
  message.publishTime = opcua::dateTimeNow();
  opcua::MonitoredItemNotification item;
  // The same handle for each change: handling CreateMonitoredItems keeps no record of the items
  // the client asked for.
  item.clientHandle = 1;
  item.value.value = opcua::Variant::scalar(value);
  item.value.status = opcua::StatusCode{};
  item.value.sourceTimestamp = opcua::dateTimeNow();
  opcua::DataChangeNotification change;
  change.monitoredItems.push_back(item);
  message.notificationData.push_back(opcua::toExtensionObject(change));
  return message;
}

// The size sits at byte 4, after three type bytes and the chunk type, and counts the header
// itself, so it can only be filled in once the rest is written. The writer must therefore begin
// with the message header.
std::vector<std::uint8_t> withSize(Writer w) {
  w.patchUInt32(4, static_cast<std::uint32_t>(w.size()));
  return std::move(w).take();
}

// An ERR has no channel id, security header or sequence number, so it goes out plain on a secured
// channel too, and the same bytes serve as the answer to a HEL.
std::vector<std::uint8_t> errorMessage(std::uint32_t status) {
  Writer w;
  writeMessageHeader(w, MessageType::Error, ChunkType::Final);
  w.writeUInt32(status);
  opcua::encode(w, opcua::UaString("fuzzed"));
  return withSize(std::move(w));
}

// The one endpoint: SecurityPolicy None, or the parties' secured one.
opcua::EndpointDescription endpoint(const std::string& url, const SecuredParties* parties) {
  opcua::EndpointDescription e;
  e.endpointUrl = url;
  e.server.applicationUri = parties ? "urn:localhost:" + parties->serverCertificate.commonName()
                                    : std::string("urn:tervalo:conversation-fuzzer");
  e.server.applicationName = opcua::LocalizedText{{}, std::string("Fuzzed server")};
  e.server.applicationType = opcua::ApplicationType::Server;
  e.securityMode =
      parties ? opcua::MessageSecurityMode::SignAndEncrypt : opcua::MessageSecurityMode::None;
  e.securityPolicyUri =
      std::string(parties ? parties->policy.uri : opcua::crypto::noSecurity().uri);
  if (parties) {
    e.serverCertificate = parties->serverCertificate.der();
    e.securityLevel = 3;
  }
  // Anonymous is the one login offered, and ActivateSession is answered without decoding the
  // identity the client sends.
  e.userIdentityTokens.push_back({"anonymous", opcua::UserTokenType::Anonymous, {}, {}, {}});
  e.transportProfileUri =
      std::string("http://opcfoundation.org/UA-Profile/Transport/uatcp-uasc-uabinary");
  return e;
}

// One string serves as identifier, browse name and display name, so a client that follows the
// reference to Ordner asks for exactly the node the Browse handler compares with.
opcua::ReferenceDescription reference(std::string name, opcua::NodeClass nodeClass) {
  opcua::ReferenceDescription r;
  r.referenceTypeId = opcua::NodeId(0, 35);  // Organizes
  r.nodeId.nodeId = opcua::NodeId(1, name);
  r.browseName = opcua::QualifiedName{1, name};
  r.displayName = opcua::LocalizedText{{}, name};
  r.nodeClass = nodeClass;
  r.typeDefinition.nodeId = opcua::NodeId(0, nodeClass == opcua::NodeClass::Object ? 61 : 63);
  return r;
}

// The attribute as a small server has it: Wurzel and Ordner objects, every other node a
// variable of type Int32.
opcua::DataValue attributeValue(const opcua::ReadValueId& read) {
  opcua::DataValue v;
  v.status = opcua::StatusCode{};
  const opcua::NodeId& node = read.nodeId;
  switch (read.attributeId) {
    case opcua::attribute::Value:
      if (node == opcua::NodeId(0, 2255)) {  // NamespaceArray
        // Two entries are needed: the position in this array is the namespace index, and the nodes
        // of the conversation are in namespace 1.
        v.value = opcua::Variant::array(std::vector<opcua::UaString>{
            std::string("http://opcfoundation.org/UA/"), std::string("urn:tervalo:fuzzed")});
      } else if (node.namespaceIndex == 0) {  // an operation limit: none
        v.value = opcua::Variant::scalar(std::uint32_t{0});
      } else {
        v.value = opcua::Variant::scalar(std::int32_t{42});
        v.sourceTimestamp = opcua::dateTimeNow();
      }
      v.serverTimestamp = opcua::dateTimeNow();
      break;
    case opcua::attribute::DataType:
      v.value = opcua::Variant::scalar(opcua::NodeId(0, 6));
      break;
    case opcua::attribute::ValueRank:
      v.value = opcua::Variant::scalar(std::int32_t{-1});
      break;
    case opcua::attribute::AccessLevel:
    case opcua::attribute::UserAccessLevel:
      v.value = opcua::Variant::scalar(std::uint8_t{3});
      break;
    case opcua::attribute::NodeClass: {
      const bool object = node == opcua::NodeId(1, "Wurzel") || node == opcua::NodeId(1, "Ordner");
      v.value = opcua::Variant::scalar(static_cast<std::int32_t>(
          object ? opcua::NodeClass::Object : opcua::NodeClass::Variable));
      break;
    }
    case opcua::attribute::BrowseName:
      // The DataType attribute above names a namespace 0 node, and a client that wants the type's
      // name reads its BrowseName; hence the one fixed name for that namespace.
      v.value = opcua::Variant::scalar(opcua::QualifiedName{
          node.namespaceIndex, node.namespaceIndex == 0 ? "Int32" : opcua::formatNodeId(node)});
      break;
    case opcua::attribute::DisplayName:
      v.value = opcua::Variant::scalar(opcua::LocalizedText{{}, opcua::formatNodeId(node)});
      break;
    case opcua::attribute::ArrayDimensions:
      // A typed null rather than an empty value, since the variable is a scalar and has no
      // dimensions to list.
      v.value = opcua::Variant::nullArray<std::uint32_t>();
      break;
    default:
      // Only this result turns bad and has no value; the other results of the same Read are
      // unaffected.
      v.status = opcua::StatusCode{opcua::status::BadAttributeIdInvalid};
  }
  return v;
}

}  // namespace

// An answer on its way from handle() or answerPublish() through finish() to send(). The body stays
// plain and without headers, so that send() can cut it, repeat it or send it under another request
// id and have each chunk numbered and secured separately.
struct ConversationServer::Answer {
  Action action = Action::Intact;
  MessageType type = MessageType::Message;
  Frame frame;
  std::vector<std::uint8_t> body;  // type id and response
};

// What lives only as long as one client connection: channel keys, sequence numbers, held answers
// and waiting Publish requests. Sessions and subscriptions are kept in the server itself, so that
// a client can come back to them on a new connection.
struct ConversationServer::Connection {
  explicit Connection(testsupport::UniqueFd socket, std::uint32_t channel)
      : fd(std::move(socket)), channelId(channel) {}
  testsupport::UniqueFd fd;
  std::uint32_t channelId;
  // Set once an OPN came under the parties' policy; until then, and for None, chunks go plain.
  const SecuredParties* secured = nullptr;
  // The keys of each token issued on the channel: the client's and the server's.
  struct Keys {
    // Opens the client's requests; the other set seals the server's answers.
    opcua::crypto::SymmetricKeys client;
    opcua::crypto::SymmetricKeys server;
  };
  // Older tokens stay in the map after a renewal, so a request still sent under the previous one
  // can be opened.
  std::map<std::uint32_t, Keys> tokens;
  // The token of the client's last MSG: what an answer goes under that waited for a later one.
  std::uint32_t lastToken = 0;
  // Counted up when a chunk is built, not when it is written. A chunk held back therefore has its
  // number already and arrives after a higher one.
  std::uint32_t sequence = 1;
  opcua::channel::MessageAssembler assembler{16 * 1024 * 1024, 64};
  // Finished chunks, already numbered and sealed, that send() writes after the next answer that is
  // not itself held back.
  std::vector<std::vector<std::uint8_t>> heldBack;
  // Body and request id of the last answer that was not Stale, even if it was dropped and the
  // client never saw it. Before the first answer the body is empty and the id 0.
  std::vector<std::uint8_t> earlierBody;
  std::uint32_t earlierRequestId = 0;
  // A spoilt answer went out at sentAt and nothing came since.
  bool awaited = false;
  std::chrono::steady_clock::time_point sentAt;
  // Something was sent that may make the channel refuse what follows.
  bool spoilt = false;
  // Once set, write() sends nothing more and serve() drops the connection; steps that still want
  // to write have to come before it.
  bool ended = false;
  // Publish requests waiting for an answer, with the action chosen when each arrived and the
  // results of its acknowledgements.
  struct HeldPublish {
    Action action = Action::Intact;
    Frame frame;
    opcua::NodeId session;
    std::vector<opcua::StatusCode> results;
  };
  // Answered oldest first.
  std::deque<HeldPublish> publishes;
  std::chrono::steady_clock::time_point lastPublishAnswer;

  // The chunk of body, secured on a secured channel: change (if any) alters its plain bytes
  // before they are signed and encrypted, spoil its security after.
  std::vector<std::uint8_t> chunk(
      MessageType type, ChunkType chunkType, const Frame& frame, std::span<const std::uint8_t> body,
      const std::function<void(std::vector<std::uint8_t>&)>& change = nullptr,
      Spoil spoil = Spoil::None) {
    // Built plain in wire order: message header, channel id, security header, sequence header,
    // body. Only then come the change, the sealing and the cut, because the seal has to cover the
    // changed bytes.
    Writer w;
    writeMessageHeader(w, type, chunkType);
    w.writeUInt32(channelId);
    if (type == MessageType::OpenSecureChannel && secured) {
      opcua::encode(w, opcua::UaString(std::string(secured->policy.uri)));
      // The sender's certificate is the server's own, while the thumbprint names the receiver's,
      // so that the client can tell which of its keys the chunk is encrypted for.
      opcua::encode(w, opcua::UaByteString(secured->serverCertificate.der()));
      const auto thumbprint = secured->clientCertificate.thumbprint();
      opcua::encode(
          w, opcua::UaByteString(std::vector<std::uint8_t>(thumbprint.begin(), thumbprint.end())));
    } else if (type == MessageType::OpenSecureChannel) {
      opcua::encode(w, opcua::UaString(std::string(opcua::crypto::noSecurity().uri)));
      // A length of -1 is a null byte string: under None there is neither a sender certificate nor
      // a receiver thumbprint.
      w.writeInt32(-1);
      w.writeInt32(-1);
    } else {
      w.writeUInt32(frame.tokenId);
    }
    // The security header stays readable; what follows from here on, the sequence header included,
    // is encrypted in an OPN.
    const std::size_t headerEnd = w.size();
    w.writeUInt32(sequence++);
    w.writeUInt32(frame.requestId);
    w.writeBytes(body);
    std::vector<std::uint8_t> out = withSize(std::move(w));
    if (change) change(out);
    if (!secured) return out;
    if (type == MessageType::OpenSecureChannel) {
      // Signed with the server's private key and encrypted for the client's public key;
      // openAsymmetric() in open() does the reverse for requests.
      testsupport::sealAsymmetric(out, headerEnd, secured->policy, secured->serverKey,
                                  secured->clientCertificate.publicKey(), spoil);
    } else if (const auto keys = tokens.find(frame.tokenId); keys != tokens.end()) {
      // A token id without keys has nothing to seal with, and its chunk goes out as plain bytes.
      testsupport::sealSymmetric(out, secured->policy, true, keys->second.server, spoil);
    }
    if (spoil == Spoil::TruncatedCipherText) {
      // Five bytes fewer leave no whole number of cipher blocks. The size field is set to the new
      // length, so the client receives a complete chunk and meets the cut when it decrypts, not as
      // a read that never ends.
      out.resize(out.size() - 5);
      testsupport::setChunkSize(out, out.size());
    }
    return out;
  }
  void write(std::span<const std::uint8_t> bytes) {
    // A failed send ends the connection without recording a problem, since the client may well
    // hang up after a spoilt answer.
    if (!ended && !testsupport::sendAll(fd.get(), bytes)) ended = true;
  }
  void reset() {
    // Lingering switched on with a time of 0 makes closing the socket send a reset instead of an
    // orderly end. The close itself follows when serve() drops the connection.
    const linger abortive{1, 0};
    ::setsockopt(fd.get(), SOL_SOCKET, SO_LINGER, &abortive, sizeof abortive);
    ended = true;
  }
};

std::vector<opcua::NodeId> Books::openAt(std::chrono::steady_clock::time_point now) const {
  std::vector<opcua::NodeId> out;
  for (const Session& s : open) {
    // A session idle for its whole timeout has expired and is no leak. With 3600000 ms it counts
    // as open up to, but not at, one hour after its last use on the engine clock.
    if (std::chrono::duration<double, std::milli>(now - s.lastUsed).count() < s.timeoutMs) {
      out.push_back(s.token);
    }
  }
  return out;
}

std::vector<std::uint32_t> Books::subscriptionsAt(std::chrono::steady_clock::time_point now) const {
  const std::vector<opcua::NodeId> sessions = openAt(now);
  std::vector<std::uint32_t> out;
  for (const Subscription& s : subscriptions) {
    // A subscription counts as left over only while its session is open and the last Publish lies
    // within its lifetime; the session compared is the one a transfer may have given it.
    const bool sessionOpen = std::ranges::find(sessions, s.session) != sessions.end();
    if (sessionOpen &&
        std::chrono::duration<double, std::milli>(now - s.lastPublish).count() < s.lifetimeMs) {
      out.push_back(s.id);
    }
  }
  return out;
}

// Binds to port 0, so the system picks a free port and several fuzzer processes can run side by
// side. The choices, the parties and whatever the two callbacks capture are used by the server
// thread and must outlive this object.
ConversationServer::ConversationServer(Choices& choices,
                                       std::function<std::chrono::steady_clock::time_point()> now,
                                       std::function<void(std::chrono::milliseconds)> skip,
                                       std::chrono::milliseconds deadlines,
                                       const SecuredParties* parties)
    : choices_(choices),
      now_(std::move(now)),
      skip_(std::move(skip)),
      deadlines_(deadlines),
      parties_(parties),
      listener_(testsupport::bindLoopback(0)),
      port_(testsupport::boundPort(listener_.get())) {
  ::listen(listener_.get(), 4);
  // Last, because serve() uses the listener and the other members straight away.
  thread_ = std::thread([this] { serve(); });
}

ConversationServer::~ConversationServer() {
  // Ends the loop in serve(), and the reader watches the same flag, so that a half-received
  // message does not hold up the join.
  stopping_ = true;
  thread_.join();
}

std::string ConversationServer::url() const {
  return "opc.tcp://127.0.0.1:" + std::to_string(port_) + "/fuzzed";
}

void ConversationServer::playClean() {
  // Only the server thread touches the connection, so the switch is requested here and awaited:
  // after the return the spoilt connection is gone and no answer draws an action any more.
  cleanAsked_ = true;
  while (!clean_) std::this_thread::sleep_for(std::chrono::microseconds(200));
}

// A copy made under the lock, so the caller can evaluate it without holding up the server thread.
Books ConversationServer::books() const {
  std::lock_guard lock(mutex_);
  return books_;
}

std::vector<std::uint32_t> ConversationServer::answered() const {
  std::lock_guard lock(mutex_);
  return answered_;
}

std::vector<std::string> ConversationServer::problems() const {
  std::lock_guard lock(mutex_);
  return problems_;
}

void ConversationServer::problem(std::string text) {
  // Takes mutex_ itself and must not be called with it held. Problems are collected, and
  // playConversation() stops the process over them at the end of the run.
  std::lock_guard lock(mutex_);
  problems_.push_back(std::move(text));
}

void ConversationServer::serve() {
  const testsupport::SocketReader reader(std::chrono::seconds(2), &stopping_);
  // At most one at a time; a new connection replaces the one before.
  std::optional<Connection> connection;
  while (!stopping_) {
    if (cleanAsked_ && !clean_) {
      // Dropped before clean_ is set, so that playClean() cannot return while the spoilt
      // connection still exists.
      connection.reset();
      clean_ = true;
    }
    // poll() ignores an entry whose descriptor is -1, so without a connection only the listener is
    // watched.
    pollfd fds[2] = {{listener_.get(), POLLIN, 0},
                     {connection ? connection->fd.get() : -1, POLLIN, 0}};
    // The 2 ms wait is also the beat for work that needs a quiet line: held Publish requests are
    // answered only when nothing has arrived, so other requests go first.
    if (::poll(fds, 2, 2) <= 0) {
      if (connection && !connection->publishes.empty() &&
          std::chrono::steady_clock::now() - connection->lastPublishAnswer > kPublishPace) {
        answerPublish(*connection);
        if (connection->ended) connection.reset();
        continue;
      }
      // A spoilt answer the engine still waits on (cut short, say): its deadline passes now.
      if (connection && connection->awaited &&
          std::chrono::steady_clock::now() - connection->sentAt > kSilence) {
        // Cleared so that one spoilt answer moves the clock only once. playConversation() passes
        // 5100 ms as the step, which is past either 5000 ms timeout.
        connection->awaited = false;
        skip_(deadlines_);
      }
      continue;
    }
    // Any event counts, a hang-up too: the read then finds the end of the stream and the
    // connection is dropped.
    if (connection && fds[1].revents) {
      const auto message = reader.readMessage(connection->fd.get());
      if (!message) {
        connection.reset();
        continue;
      }
      handle(*connection, *message);
      if (connection->ended) connection.reset();
    } else if (fds[0].revents & POLLIN) {
      // Each connection gets a new channel id, so a reconnecting client cannot mistake its old
      // channel for the new one.
      connection.emplace(testsupport::UniqueFd(::accept(listener_.get(), nullptr, nullptr)),
                         nextChannel_++);
    }
  }
}

// The order matters: build the chunks, note what the action spoils, write, release what was held
// back, and only then end or reset the connection, because write() does nothing once it has ended.
void ConversationServer::send(Connection& c, Answer a) {
  std::vector<std::vector<std::uint8_t>> chunks;
  const MessageType type = a.type;
  const auto one = [&](ChunkType chunkType, std::span<const std::uint8_t> body) {
    chunks.push_back(c.chunk(type, chunkType, a.frame, body));
  };
  switch (a.action) {
    case Action::Drop:
    case Action::CloseInstead:
    case Action::Reset:
      break;
    case Action::HoldBack:
      c.heldBack.push_back(c.chunk(type, ChunkType::Final, a.frame, a.body));
      break;
    case Action::Repeat:
      // Two separately built chunks with sequence numbers of their own, so the second is a second
      // answer to the request and not a replayed chunk.
      one(ChunkType::Final, a.body);
      one(ChunkType::Final, a.body);
      break;
    case Action::SplitChunks: {
      // The cut lies in front of the last byte at the latest: for a body of 100 bytes, 128 cuts at
      // 50, 255 at 99, and 0 gives an empty intermediate chunk.
      const std::size_t at = a.body.size() * choices_.byte() / 256;
      one(ChunkType::Intermediate, std::span(a.body).first(at));
      one(ChunkType::Final, std::span(a.body).subspan(at));
      break;
    }
    case Action::HeaderField: {
      // One of the type, chunk type, size, channel id and, for MSG, token id; then the
      // sequence number and request id; on a secured channel also its security: the
      // signature, the padding or the cipher text cut short.
      const std::uint32_t field = choices_.below(c.secured ? 10 : 7);
      if (field >= 7) {
        // Fields 7, 8 and 9 pick these in turn; the bytes before sealing stay correct.
        constexpr Spoil kSpoils[] = {Spoil::Signature, Spoil::Padding, Spoil::TruncatedCipherText};
        chunks.push_back(
            c.chunk(type, ChunkType::Final, a.frame, a.body, nullptr, kSpoils[field - 7]));
        break;
      }
      // From 1 to 255, never 0, so adding it modulo 256 is sure to change the byte.
      const auto delta = static_cast<std::uint8_t>(1 + choices_.below(255));
      const std::size_t bodySize = a.body.size();
      const auto offsetIn = [field, type, bodySize](const std::vector<std::uint8_t>& bytes) {
        // Counted from the end, since an OPN's security header varies in length. A plain MSG with
        // a body of 100 bytes has 124, so its sequence number is at 16 and its request id at 20.
        const std::size_t sequenceAt = bytes.size() - bodySize - 8;
        // Indexed by field. An OPN has no token id, so there field 4 hits the channel id again.
        const std::size_t offsets[] = {
            0,
            3,
            4,
            8,
            type == MessageType::Message ? std::size_t{12} : std::size_t{8},
            sequenceAt,
            sequenceAt + 4};
        return offsets[field];
      };
      // The size is set when the chunk is secured: it changes after, the rest before, so that
      // the chunk's security holds and the field reaches the engine's checks.
      const auto change = [&](std::vector<std::uint8_t>& bytes) {
        const std::size_t at = offsetIn(bytes);
        bytes[at] = static_cast<std::uint8_t>(bytes[at] + delta);
      };
      if (field == 2) {
        one(ChunkType::Final, a.body);
        // The one change made to sealed bytes; its offset is fixed at 4, so it does not matter
        // that sealing made the chunk longer.
        change(chunks.back());
      } else {
        chunks.push_back(c.chunk(type, ChunkType::Final, a.frame, a.body, change));
      }
      break;
    }
    case Action::Abort: {
      // An abort chunk carries a status and a reason in place of the response.
      Writer w;
      w.writeUInt32(opcua::status::BadRequestCancelledByClient);
      opcua::encode(w, opcua::UaString("abgebrochen"));
      one(ChunkType::Abort, w.data());
      break;
    }
    case Action::Error:
      // Four input bytes make the status; past the input's end it is 0, an ERR that reports a good
      // status.
      chunks.push_back(errorMessage(choices_.u32()));
      break;
    case Action::Stale:
      // Either the earlier body under this request's id or this body under the earlier request's
      // id. Without an earlier body only the second is possible.
      if (choices_.below(2) == 0 && !c.earlierBody.empty()) {
        one(ChunkType::Final, c.earlierBody);
      } else {
        Frame earlier = a.frame;
        earlier.requestId = c.earlierRequestId;
        chunks.push_back(c.chunk(type, ChunkType::Final, earlier, a.body));
      }
      break;
    default:
      // One whole chunk, for the intact answer and for actions done elsewhere: Fields, Fault and
      // Raw have already altered the body, while SplitSegments and CloseAfter act on the writing
      // below.
      one(ChunkType::Final, a.body);
  }
  // What the channel refuses later answers for: an answer too many, a header it took but that
  // breaks the sequence or names another channel, a channel opened on spoilt terms.
  if (a.action == Action::Repeat || a.action == Action::Stale || a.action == Action::HoldBack ||
      a.action == Action::HeaderField ||
      (type == MessageType::OpenSecureChannel && a.action != Action::Intact)) {
    // Stays set for the rest of the connection. From then on new sessions and subscriptions are
    // not booked and broken request security is not reported, because the client may rightly have
    // stopped following the server.
    c.spoilt = true;
  }
  // A stale answer is not remembered, so the next one repeats a genuine earlier step.
  if (a.action != Action::Stale) {
    c.earlierBody = a.body;
    c.earlierRequestId = a.frame.requestId;
  }
  if (a.action == Action::SplitSegments) {
    const std::size_t at = chunks[0].size() * choices_.byte() / 256;
    c.write(std::span(chunks[0]).first(at));
    c.write(std::span(chunks[0]).subspan(at));
  } else {
    for (const auto& chunk : chunks) c.write(chunk);
  }
  if (a.action != Action::HoldBack) {
    // Behind the current answer, hence out of sequence; they go out even if the current answer
    // itself was dropped.
    for (const auto& held : c.heldBack) c.write(held);
    c.heldBack.clear();
  }
  if (a.action == Action::Error || a.action == Action::CloseAfter ||
      a.action == Action::CloseInstead) {
    c.ended = true;
  }
  if (a.action == Action::Reset) c.reset();
  // An answer the engine waits for in vain: its deadline passes at once.
  if (a.action == Action::Drop || a.action == Action::HoldBack) {
    // Nothing will come for this request, so the clock jumps now instead of after the real silence
    // serve() would wait for.
    skip_(deadlines_);
  } else {
    // On a spoilt connection even a correct answer may leave the engine waiting: one cut
    // short before it leaves its rest in the stream.
    c.awaited = a.action != Action::Intact || c.spoilt;
    c.sentAt = std::chrono::steady_clock::now();
  }
}

// Takes the security off one chunk and reads its sequence header; false makes handle() end the
// connection. The decrypted bytes live in opened, which the caller keeps until the assembler has
// taken the chunk.
bool ConversationServer::open(Connection& c, std::span<const std::uint8_t> message,
                              opcua::channel::ReceivedChunk& received,
                              std::vector<std::uint8_t>& opened) {
  if (received.messageType == MessageType::OpenSecureChannel) {
    // None is accepted even on a secured run. Any other policy must be the one the endpoint
    // offers; the client had no reason to choose a different one, so that is a problem.
    const bool securedOpen = received.securityPolicyUri != opcua::crypto::noSecurity().uri;
    if (securedOpen && (!parties_ || received.securityPolicyUri != parties_->policy.uri)) {
      problem("OPN unter " + received.securityPolicyUri);
      return false;
    }
    c.secured = securedOpen ? parties_ : nullptr;
  }
  if (!c.secured) {
    opcua::channel::parseSequenceHeader(received, received.body);
    return true;
  }
  try {
    std::span<const std::uint8_t> plain;
    if (received.messageType == MessageType::OpenSecureChannel) {
      // The body at this point is all that follows the security header, so the difference is the
      // offset where the encrypted part begins.
      plain = testsupport::openAsymmetric(message, message.size() - received.body.size(),
                                          c.secured->policy, c.secured->serverKey,
                                          c.secured->clientCertificate.publicKey(), opened);
    } else {
      const auto keys = c.tokens.find(received.tokenId);
      // Thrown so that an unknown token is judged like a broken signature: a problem, unless the
      // connection was spoilt before.
      if (keys == c.tokens.end()) throw testsupport::SecurityBroken("unbekanntes Token");
      // A copy, because the decryption works in place and the message is read-only here.
      opened.assign(message.begin(), message.end());
      plain = testsupport::openSymmetric(opened, c.secured->policy, true, keys->second.client);
    }
    opcua::channel::parseSequenceHeader(received, plain);
    return true;
  } catch (const testsupport::SecurityBroken& e) {
    // After a spoilt answer the client may use a token or keys the server never meant; else
    // it secured its request wrongly.
    if (!c.spoilt) problem(std::string("Sicherheit der Anfrage verletzt: ") + e.what());
    return false;
  }
}

void ConversationServer::handle(Connection& c, std::span<const std::uint8_t> message) {
  opcua::Cursor headerCursor(message.first(opcua::transport::kMessageHeaderSize));
  const auto header = opcua::transport::readMessageHeader(headerCursor);
  const opcua::transport::Chunk chunk{header.messageType, header.chunkType,
                                      message.subspan(opcua::transport::kMessageHeaderSize)};
  // One byte per message, drawn before anything is parsed. The seeds count on it: one zero byte
  // for each request before the one whose answer they replace. Once clean, no byte is used.
  const Action action = clean_ ? Action::Intact : actionOf(choices_.byte());

  // The engine has sent something, so it is not stuck on the previous answer.
  c.awaited = false;
  if (chunk.messageType == MessageType::Hello) {
    {
      std::lock_guard lock(mutex_);
      // A HEL is listed because it uses up an action byte too; capture_seeds takes an entry's
      // index as the number of zero bytes to put first.
      answered_.push_back(0);
    }
    // In the order of an ACK: protocol version, receive and send buffer size, greatest message
    // size and chunk count, where 0 means no limit for the last two.
    std::uint32_t fields[5] = {0, 65535, 65535, 0, 0};
    if (action == Action::Fields) {
      std::uint32_t& f = fields[choices_.below(5)];
      // Either any 32-bit number or the correct value divided by 1 to 64, so a buffer of 65535
      // shrinks to 1023 at the least; a field of 0 stays 0 when divided.
      f = choices_.below(2) == 0 ? choices_.u32() : f / (1u + choices_.below(64));
    }
    Writer w;
    writeMessageHeader(w, MessageType::Acknowledge, ChunkType::Final);
    for (std::uint32_t f : fields) w.writeUInt32(f);
    const auto ack = withSize(std::move(w));
    // Actions that need a response body or a channel fall to the default, and the ACK is sent as
    // it is.
    switch (action) {
      case Action::Drop:
        skip_(deadlines_);
        break;
      case Action::Error:
        c.write(errorMessage(choices_.u32()));
        c.ended = true;
        break;
      case Action::CloseInstead:
        c.ended = true;
        break;
      case Action::Reset:
        c.reset();
        break;
      case Action::SplitSegments:
        // Five bytes end inside the 8-byte header, in the middle of the size field, so the client
        // has to put its header together from two reads.
        c.write(std::span(ack).first(5));
        c.write(std::span(ack).subspan(5));
        break;
      default:
        c.write(ack);
    }
    c.awaited = action != Action::Intact && action != Action::Drop;
    // Holds for any action but Intact, even one that left the ACK unchanged; sessions made on this
    // connection then stay out of the books.
    c.spoilt = action != Action::Intact;
    c.sentAt = std::chrono::steady_clock::now();
    return;
  }
  if (chunk.messageType == MessageType::CloseSecureChannel) {
    // Closing a channel has no answer.
    c.ended = true;
    return;
  }
  opcua::channel::ReceivedChunk received;
  std::vector<std::uint8_t> opened;
  try {
    received = opcua::channel::parseSecurityHeader(chunk);
    if (!open(c, message, received, opened)) {
      c.ended = true;
      return;
    }
    // More chunks of this request follow; the action drawn for this one is not used, and the final
    // chunk's action decides.
    if (!c.assembler.add(received)) return;
  } catch (const opcua::StackError& e) {
    problem(std::string("Anfrage nicht lesbar: ") + e.what());
    c.assembler.clear();
    return;
  }
  // Copied because the assembler is emptied before the request is decoded.
  const std::vector<std::uint8_t> request(c.assembler.message().begin(),
                                          c.assembler.message().end());
  c.assembler.clear();

  Answer a;
  a.action = action;
  a.type = chunk.messageType == MessageType::OpenSecureChannel ? MessageType::OpenSecureChannel
                                                               : MessageType::Message;
  a.frame.tokenId = received.tokenId;
  a.frame.requestId = received.requestId;
  if (a.type == MessageType::Message) c.lastToken = received.tokenId;
  opcua::Cursor in(request);
  opcua::NodeId typeId;
  opcua::RequestHeader requestHeader;
  try {
    opcua::decode(in, typeId);
    // Decoded through a copy of the cursor, so that in still stands in front of the header: each
    // service below decodes its whole request, header included.
    opcua::Cursor headerOnly = in;
    opcua::decode(headerOnly, requestHeader);
  } catch (const opcua::StackError& e) {
    problem(std::string("Anfrage nicht lesbar: ") + e.what());
    return;
  }
  a.frame.requestHandle = requestHeader.requestHandle;
  {
    std::lock_guard lock(mutex_);
    answered_.push_back(typeId.numeric());
  }
  const opcua::NodeId& token = requestHeader.authenticationToken;

  FieldMutation mutation(choices_);
  // Writes the body into a and returns the response as it was sent, after a possible mutation;
  // whatever the books record about a client has to come from that.
  const auto encode = [&](auto response) {
    return encodeAnswer(std::move(response), a.frame, action, mutation, a.body);
  };
  // Looks the token up without locking, so the caller must hold mutex_.
  const auto session = [&] {
    return std::find_if(books_.open.begin(), books_.open.end(),
                        [&token](const Books::Session& s) { return s.token == token; });
  };
  // Whether the token names a live session; a use keeps it alive.
  const auto known = [&] {
    // Locks for itself, so the services below call it before taking mutex_. The use is stamped
    // with the engine clock, which openAt() is compared against.
    std::lock_guard lock(mutex_);
    const auto it = session();
    if (it == books_.open.end()) return false;
    it->lastUsed = now_();
    return true;
  };
  // A fault the server means; the action still applies to it afterwards, as to any other answer.
  const auto fault = [&](std::uint32_t status) {
    opcua::ServiceFault f;
    f.responseHeader.serviceResult.value = status;
    encode(f);
  };

  try {
    switch (typeId.numeric()) {
      case opcua::OpenSecureChannelRequest::kEncodingId: {
        opcua::OpenSecureChannelRequest asked;
        opcua::decode(in, asked);
        // Each OPN issues a new token, a renewal too, while the channel id stays the connection's.
        const std::uint32_t tokenId = nextToken_++;
        opcua::OpenSecureChannelResponse response;
        response.securityToken = {c.channelId, tokenId, opcua::dateTimeNow(), kTokenLifetimeMs};
        // A nonce of its own for each token, the same in every run.
        std::vector<std::uint8_t> nonce(c.secured ? c.secured->policy.nonceLength : 0);
        for (std::size_t i = 0; i < nonce.size(); ++i) {
          // Token 2 gives 62, 63, 64 and so on.
          nonce[i] = static_cast<std::uint8_t>(tokenId * 31 + i);
        }
        response.serverNonce = nonce;
        const auto sent = encode(response);
        // The keys come from the nonce as it went out, under the token it named.
        const auto serverNonce = sent.serverNonce.value_or(std::vector<std::uint8_t>{});
        const auto clientNonce = asked.clientNonce.value_or(std::vector<std::uint8_t>{});
        // If the mutation removed the nonce there are no keys, and the client's next MSG fails in
        // open() as an unknown token; the connection is marked spoilt by then, so that is no
        // problem.
        if (c.secured && !serverNonce.empty() && !clientNonce.empty()) {
          const auto& policy = c.secured->policy;
          // The client's keys take the server's nonce as secret and its own as seed, the server's
          // keys the reverse; swapped, neither side could read the other.
          c.tokens[sent.securityToken.tokenId] = {
              opcua::crypto::deriveKeys(policy, serverNonce, clientNonce),
              opcua::crypto::deriveKeys(policy, clientNonce, serverNonce)};
        }
        break;
      }
      case opcua::GetEndpointsRequest::kEncodingId: {
        opcua::GetEndpointsResponse response;
        response.endpoints.push_back(endpoint(url(), parties_));
        encode(response);
        break;
      }
      case opcua::CreateSessionRequest::kEncodingId: {
        const std::uint32_t n = nextSession_++;
        opcua::CreateSessionResponse response;
        response.sessionId = opcua::NodeId(1, n);
        // Different from the session id, for n = 5 it is 1005 against 5, so a client that sends
        // the id where the token belongs is refused.
        response.authenticationToken = opcua::NodeId(1, 1000 + n);
        response.revisedSessionTimeout = kSessionTimeoutMs;
        response.serverNonce = std::vector<std::uint8_t>(32, static_cast<std::uint8_t>(n));
        response.serverEndpoints.push_back(endpoint(url(), parties_));
        if (parties_) {
          // The server proves its key by signing the client's certificate and nonce.
          opcua::CreateSessionRequest asked;
          opcua::decode(in, asked);
          std::vector<std::uint8_t> signedData =
              asked.clientCertificate.value_or(std::vector<std::uint8_t>{});
          const auto clientNonce = asked.clientNonce.value_or(std::vector<std::uint8_t>{});
          signedData.insert(signedData.end(), clientNonce.begin(), clientNonce.end());
          response.serverCertificate = parties_->serverCertificate.der();
          response.serverSignature.algorithm = std::string(parties_->policy.asymmetricSignatureUri);
          response.serverSignature.signature = opcua::crypto::rsaSign(
              parties_->serverKey, parties_->policy.asymmetricSignature, signedData);
        }
        const auto sent = encode(response);
        // Booked only if the client can know the session: delivered, good and under the right
        // handle. Otherwise it could never close it, and the end of the run would blame it for a
        // leak.
        if (reachesClient(action) && !c.spoilt && sent.responseHeader.serviceResult.isGood() &&
            sent.responseHeader.requestHandle == a.frame.requestHandle) {
          std::lock_guard lock(mutex_);
          ++books_.created;
          // Token and timeout as sent, since a changed token is the one the client will use.
          books_.open.push_back({sent.authenticationToken, sent.revisedSessionTimeout, now_()});
        }
        break;
      }
      case opcua::ActivateSessionRequest::kEncodingId: {
        if (!known()) {
          fault(opcua::status::BadSessionIdInvalid);
          break;
        }
        opcua::ActivateSessionResponse response;
        response.serverNonce = std::vector<std::uint8_t>(32, 7);
        encode(response);
        break;
      }
      case opcua::CloseSessionRequest::kEncodingId: {
        opcua::CloseSessionRequest close;
        opcua::decode(in, close);
        std::unique_lock lock(mutex_);
        const auto it = session();
        if (it == books_.open.end()) {
          lock.unlock();
          fault(opcua::status::BadSessionIdInvalid);
          break;
        }
        // Removed whatever becomes of the answer: by asking, the client has done its part.
        books_.open.erase(it);
        ++books_.closed;
        // Without this flag the subscriptions remain, and a later session can have them
        // transferred.
        if (close.deleteSubscriptions) {
          books_.subscriptionsDeleted += static_cast<int>(
              std::erase_if(books_.subscriptions,
                            [&token](const Books::Subscription& s) { return s.session == token; }));
          std::erase_if(queues_, [&token](const auto& q) { return q.second.session == token; });
        }
        lock.unlock();
        encode(opcua::CloseSessionResponse{});
        break;
      }
      case opcua::ReadRequest::kEncodingId: {
        if (!known()) {
          fault(opcua::status::BadSessionIdInvalid);
          break;
        }
        opcua::ReadRequest read;
        opcua::decode(in, read);
        opcua::ReadResponse response;
        for (const auto& r : read.nodesToRead) response.results.push_back(attributeValue(r));
        encode(response);
        break;
      }
      case opcua::WriteRequest::kEncodingId: {
        if (!known()) {
          fault(opcua::status::BadSessionIdInvalid);
          break;
        }
        opcua::WriteRequest write;
        opcua::decode(in, write);
        opcua::WriteResponse response;
        // Fresh status codes are good ones. The written values are not stored, and reads go on
        // giving 42.
        response.results.resize(write.nodesToWrite.size());
        encode(response);
        break;
      }
      case opcua::BrowseRequest::kEncodingId: {
        if (!known()) {
          fault(opcua::status::BadSessionIdInvalid);
          break;
        }
        opcua::BrowseRequest browse;
        opcua::decode(in, browse);
        opcua::BrowseResponse response;
        // A node other than these two gets a good result without references.
        for (const auto& d : browse.nodesToBrowse) {
          opcua::BrowseResult result;
          if (d.nodeId == opcua::NodeId(1, "Wurzel")) {
            // The first reference now, the second behind a continuation point.
            result.references.push_back(reference("Ordner", opcua::NodeClass::Object));
            result.continuationPoint = std::vector<std::uint8_t>{1};
          } else if (d.nodeId == opcua::NodeId(1, "Ordner")) {
            result.references.push_back(reference("Wert2", opcua::NodeClass::Variable));
          }
          response.results.push_back(std::move(result));
        }
        encode(response);
        break;
      }
      case opcua::BrowseNextRequest::kEncodingId: {
        if (!known()) {
          fault(opcua::status::BadSessionIdInvalid);
          break;
        }
        opcua::BrowseNextRequest next;
        opcua::decode(in, next);
        opcua::BrowseNextResponse response;
        for (const auto& point : next.continuationPoints) {
          opcua::BrowseResult result;
          if (point != opcua::UaByteString(std::vector<std::uint8_t>{1})) {
            result.statusCode.value = opcua::status::BadContinuationPointInvalid;
          } else if (!next.releaseContinuationPoints) {
            // A release gets an empty good result, since the client wants no more references.
            result.references.push_back(reference("Wert1", opcua::NodeClass::Variable));
          }
          response.results.push_back(std::move(result));
        }
        encode(response);
        break;
      }
      case opcua::CreateSubscriptionRequest::kEncodingId: {
        if (!known()) {
          fault(opcua::status::BadSessionIdInvalid);
          break;
        }
        opcua::CreateSubscriptionRequest asked;
        opcua::decode(in, asked);
        opcua::CreateSubscriptionResponse response;
        response.subscriptionId = nextSubscription_++;
        response.revisedPublishingInterval = std::max(asked.requestedPublishingInterval, 10.0);
        response.revisedLifetimeCount = std::max<std::uint32_t>(asked.requestedLifetimeCount, 3);
        // Keep-alives must come at least three times within the lifetime: asked for lifetime 100
        // and keep-alive 50, it grants 33. The minimum lifetime of 3 above makes the limit at
        // least 1.
        response.revisedMaxKeepAliveCount = std::max<std::uint32_t>(
            1, std::min(asked.requestedMaxKeepAliveCount, response.revisedLifetimeCount / 3));
        // Entered before the answer is spoilt and under the true id, so the server has the
        // subscription even if the client never learns of it; the books below hold only those it
        // does.
        queues_[response.subscriptionId].session = token;
        const auto sent = encode(response);
        // Only a subscription the client can know it has is the client's to delete.
        if (reachesClient(action) && !c.spoilt && sent.responseHeader.serviceResult.isGood() &&
            sent.responseHeader.requestHandle == a.frame.requestHandle &&
            sent.subscriptionId == response.subscriptionId) {
          std::lock_guard lock(mutex_);
          ++books_.subscriptionsCreated;
          // The lifetime in ms is count times interval, so 300 at 100 ms gives 30000; it runs from
          // now until the first Publish renews it.
          books_.subscriptions.push_back(
              {response.subscriptionId, token,
               response.revisedLifetimeCount * response.revisedPublishingInterval, now_()});
        }
        break;
      }
      case opcua::CreateMonitoredItemsRequest::kEncodingId: {
        if (!known()) {
          fault(opcua::status::BadSessionIdInvalid);
          break;
        }
        opcua::CreateMonitoredItemsRequest asked;
        opcua::decode(in, asked);
        if (!queues_.contains(asked.subscriptionId)) {
          fault(opcua::status::BadSubscriptionIdInvalid);
          break;
        }
        opcua::CreateMonitoredItemsResponse response;
        for (const auto& item : asked.itemsToCreate) {
          opcua::MonitoredItemCreateResult result;
          // Numbered from 1 in the order of the request.
          result.monitoredItemId = static_cast<std::uint32_t>(response.results.size() + 1);
          result.revisedSamplingInterval = item.requestedParameters.samplingInterval;
          result.revisedQueueSize = std::max<std::uint32_t>(item.requestedParameters.queueSize, 1);
          response.results.push_back(result);
        }
        encode(response);
        break;
      }
      case opcua::PublishRequest::kEncodingId: {
        if (!known()) {
          fault(opcua::status::BadSessionIdInvalid);
          break;
        }
        opcua::PublishRequest asked;
        opcua::decode(in, asked);
        // Keeps the action drawn when the request arrived, as the answer goes out at a moment that
        // depends on real time.
        Connection::HeldPublish held{action, a.frame, token, {}};
        for (const auto& ack : asked.subscriptionAcknowledgements) {
          const auto queue = queues_.find(ack.subscriptionId);
          // erase() gives the number of entries removed, so 0 means the number was never kept or
          // is already acknowledged. An acknowledged message can no longer be republished.
          held.results.push_back(opcua::StatusCode{queue == queues_.end()
                                                       ? opcua::status::BadSubscriptionIdInvalid
                                                   : queue->second.kept.erase(ack.sequenceNumber)
                                                       ? opcua::status::Good
                                                       : opcua::status::BadSequenceNumberUnknown});
        }
        {
          std::lock_guard lock(mutex_);
          for (auto& s : books_.subscriptions) {
            // Any Publish keeps all subscriptions of its session alive, whichever one the answer
            // is for.
            if (s.session == token) s.lastPublish = now_();
          }
        }
        if (std::ranges::none_of(queues_,
                                 [&token](const auto& q) { return q.second.session == token; })) {
          fault(opcua::status::BadNoSubscription);
          break;
        }
        // Held, and answered once the connection is quiet; beyond the most it holds, the
        // oldest is answered first.
        c.publishes.push_back(std::move(held));
        if (c.publishes.size() > kMostHeldPublishes) answerPublish(c);
        // Past finish(): there is no answer to send for this request yet.
        return;
      }
      case opcua::RepublishRequest::kEncodingId: {
        if (!known()) {
          fault(opcua::status::BadSessionIdInvalid);
          break;
        }
        opcua::RepublishRequest asked;
        opcua::decode(in, asked);
        const auto queue = queues_.find(asked.subscriptionId);
        if (queue == queues_.end() || queue->second.session != token) {
          fault(opcua::status::BadSubscriptionIdInvalid);
          break;
        }
        const auto kept = queue->second.kept.find(asked.retransmitSequenceNumber);
        if (kept == queue->second.kept.end()) {
          fault(opcua::status::BadMessageNotAvailable);
          break;
        }
        opcua::RepublishResponse response;
        // Rebuilt from the number and value kept, with a new publish time.
        response.notificationMessage = dataChange(kept->first, kept->second);
        encode(response);
        break;
      }
      case opcua::TransferSubscriptionsRequest::kEncodingId: {
        if (!known()) {
          fault(opcua::status::BadSessionIdInvalid);
          break;
        }
        opcua::TransferSubscriptionsRequest asked;
        opcua::decode(in, asked);
        opcua::TransferSubscriptionsResponse response;
        std::lock_guard lock(mutex_);
        for (const std::uint32_t id : asked.subscriptionIds) {
          opcua::TransferResult result;
          const auto queue = queues_.find(id);
          if (queue == queues_.end()) {
            result.statusCode = opcua::StatusCode{opcua::status::BadSubscriptionIdInvalid};
          } else {
            // Moves to the asking session, also when the old one is gone, which is how a client
            // keeps its subscription over a new session.
            queue->second.session = token;
            for (const auto& [number, value] : queue->second.kept) {
              result.availableSequenceNumbers.push_back(number);
            }
            for (auto& s : books_.subscriptions) {
              // The books follow; left with the old session, the subscription would drop out of
              // subscriptionsAt() when that one closes.
              if (s.id == id) s.session = token;
            }
          }
          response.results.push_back(std::move(result));
        }
        encode(response);
        break;
      }
      case opcua::DeleteSubscriptionsRequest::kEncodingId: {
        if (!known()) {
          fault(opcua::status::BadSessionIdInvalid);
          break;
        }
        opcua::DeleteSubscriptionsRequest asked;
        opcua::decode(in, asked);
        opcua::DeleteSubscriptionsResponse response;
        std::lock_guard lock(mutex_);
        for (const std::uint32_t id : asked.subscriptionIds) {
          const auto queue = queues_.find(id);
          if (queue == queues_.end() || queue->second.session != token) {
            response.results.push_back(opcua::StatusCode{opcua::status::BadSubscriptionIdInvalid});
            continue;
          }
          queues_.erase(queue);
          // Removes nothing for a subscription the client was never booked with, so the count
          // covers booked ones only.
          books_.subscriptionsDeleted += static_cast<int>(std::erase_if(
              books_.subscriptions, [id](const Books::Subscription& s) { return s.id == id; }));
          response.results.push_back(opcua::StatusCode{});
        }
        encode(response);
        break;
      }
      default:
        problem("unbekannter Dienst " + std::to_string(typeId.numeric()));
        fault(opcua::status::BadServiceUnsupported);
    }
  } catch (const opcua::StackError& e) {
    // The engine's requests are expected to decode whatever it was sent before, so this is a
    // problem, and the request stays unanswered.
    problem(std::string("Anfrage nicht lesbar: ") + e.what());
    return;
  }
  finish(c, std::move(a));
}

void ConversationServer::answerPublish(Connection& c) {
  // The queue must not be empty; serve() checks that, and handle() has just added a request.
  Connection::HeldPublish held = std::move(c.publishes.front());
  c.publishes.pop_front();
  c.lastPublishAnswer = std::chrono::steady_clock::now();
  const Action action = clean_ ? Action::Intact : held.action;
  Answer a;
  a.action = action;
  a.frame = held.frame;
  // The token may have been renewed while the request waited, so the answer goes under the one the
  // client used last.
  a.frame.tokenId = c.lastToken;
  FieldMutation mutation(choices_);
  // The session's subscriptions take turns, as a server's with notifications do.
  std::vector<std::map<std::uint32_t, Queue>::iterator> own;
  for (auto q = queues_.begin(); q != queues_.end(); ++q) {
    if (q->second.session == held.session) own.push_back(q);
  }
  // The session's last subscription was deleted while this request was waiting.
  if (own.empty()) {
    opcua::ServiceFault f;
    f.responseHeader.serviceResult.value = opcua::status::BadNoSubscription;
    encodeAnswer(f, a.frame, action, mutation, a.body);
    finish(c, std::move(a));
    return;
  }
  const auto queue = own[publishTurn_++ % own.size()];
  Queue& q = queue->second;
  opcua::PublishResponse response;
  response.subscriptionId = queue->first;
  response.results = std::move(held.results);
  // A data change, a keep-alive, or a data change after one kept back for Republish.
  const std::uint32_t kind = clean_ ? 0 : choices_.below(3);
  if (kind == 1) {
    // A keep-alive names the next number without using it up, so the data change after it carries
    // the same number.
    response.notificationMessage.sequenceNumber = q.nextSequence;
    response.notificationMessage.publishTime = opcua::dateTimeNow();
  } else {
    // Uses a number the client is never sent: with 5 next, 41 is kept as 5 and 42 goes out as 6,
    // and the client has to notice the gap and ask for 5 by Republish.
    if (kind == 2) q.kept[q.nextSequence++] = 41;
    const std::uint32_t number = q.nextSequence++;
    q.kept[number] = 42;
    response.notificationMessage = dataChange(number, 42);
  }
  // A client that never acknowledges leaves the server the newest few, as a server's queue.
  while (q.kept.size() > 8) q.kept.erase(q.kept.begin());
  for (const auto& [number, value] : q.kept) response.availableSequenceNumbers.push_back(number);
  encodeAnswer(std::move(response), a.frame, action, mutation, a.body);
  finish(c, std::move(a));
}

// Replaces the body for Fault and Raw after the request has taken effect: a CloseSession answered
// by a fault has closed its session all the same.
void ConversationServer::finish(Connection& c, Answer a) {
  const Action action = a.action;
  if (action == Action::Fault) {
    opcua::ServiceFault f;
    f.responseHeader.requestHandle = a.frame.requestHandle;
    f.responseHeader.serviceResult.value = FieldMutation::status(choices_);
    Writer w;
    opcua::encodeMessage(w, f);
    a.body = std::move(w).take();
  } else if (action == Action::Raw) {
    const std::size_t size = choices_.byte() << 8 | choices_.byte();
    // Two bytes limit it to 65535, which is why capture_seeds leaves out longer bodies.
    a.body.resize(size);
    for (auto& b : a.body) b = choices_.byte();
    // The request handle of a captured answer made this one's, where the header decodes.
    opcua::Cursor raw(a.body);
    opcua::NodeId rawType;
    try {
      opcua::decode(raw, rawType);
      // Steps over the timestamp, which stands between the type id and the request handle.
      raw.readInt64();
      const std::size_t at = raw.position();
      // Read only to make sure that four bytes are there; if not, it throws before the loop writes
      // past the end.
      raw.readUInt32();
      for (int i = 0; i < 4; ++i)
        a.body[at + i] = static_cast<std::uint8_t>(a.frame.requestHandle >> (8 * i));
    } catch (const opcua::DecodeError&) {
      // No header to fit: the bytes go out as they are.
    }
  }
  // Fault and Raw reach send() as a finished body and go out there as one ordinary chunk.
  send(c, std::move(a));
}

}  // namespace fuzz
