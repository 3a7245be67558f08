/*
 * Plays an OPC UA server for a client under test and records what that client does wrong. A
 * SecuredPeer passes each request to answer(), which keeps just enough state to reply: sessions
 * with their latest server nonce, continuation points and counters. The same peer shows its
 * traffic to the strict rules, while subscription services go to a separate object. Chosen reads
 * and writes can end the connection, so that a client's recovery can be exercised. mutex_ guards
 * sessions, session nonces, continuation points and problems. After a run, findings() joins the
 * breaches from the rules, the peer and this class.
 */
#include "strict_server.h"

#include <algorithm>

#include "opcua/crypto/certificate.h"
#include "opcua/crypto/rsa_key.h"
#include "opcua/crypto/symmetric.h"
#include "opcua/encoding/cursor.h"
#include "opcua/encoding/writer.h"
#include "opcua/messages/messages.h"
#include "opcua/services/attribute_service.h"
#include "peer_messages.h"

namespace testsupport {
namespace {

using namespace opcua;
using Bytes = std::vector<std::uint8_t>;

// createSession() increments its counter before adding it, so session numbers lie above this base
// and 0 is free to mean "no session".
constexpr std::uint32_t kFirstSession = 1000;
// Seven children at two per result make pages of 2, 2, 2 and 1, so a full browse has to follow
// three continuation points.
constexpr std::size_t kBrowseChildren = 7;
constexpr std::size_t kReferencesPerResult = 2;

// What a user name token is encrypted with: the policy asked for, else Basic256Sha256 under
// SecurityPolicy None and the channel's policy on a secured one.
const crypto::SecurityPolicy& userTokenPolicyFor(const StrictServerOptions& options) {
  // endpoint() advertises this policy and activateSession() decrypts with it; both must take it
  // from here, or a client that follows the endpoint would be refused.
  if (options.userTokenPolicy) return *options.userTokenPolicy;
  return options.policy->id == crypto::SecurityPolicyId::None
             ? *crypto::securityPolicyByName("Basic256Sha256")
             : *options.policy;
}

}  // namespace

// The initialisers read options_ and not the moved-from parameter, so options_ must stay declared
// ahead of rules_ and subscriptions_. options_.policy is dereferenced even without security, so it
// has to point to the None policy then, not be null.
StrictServer::StrictServer(StrictServerOptions options, const crypto::Certificate& client)
    : options_(std::move(options)),
      rules_({"", options_.receiveBufferSize, options_.maxMessageSize, options_.maxChunkCount,
              options_.policy}),
      subscriptions_(options_.publishLimit) {
  PeerOptions peerOptions;
  peerOptions.receiveBufferSize = options_.receiveBufferSize;
  peerOptions.sendBufferSize = options_.sendBufferSize;
  peerOptions.maxMessageSize = options_.maxMessageSize;
  peerOptions.maxChunkCount = options_.maxChunkCount;
  peerOptions.tokenLifetimeMs = options_.tokenLifetimeMs;
  peerOptions.connections = 64;
  peerOptions.watcher = &rules_;
  // This callback and the answer callback below capture this, so the object must stay at its
  // address while the peer runs.
  peerOptions.late = [this](int connection) { return subscriptions_.late(connection); };
  const Party& server = server2048();
  peer_ = std::make_unique<SecuredPeer>(
      *options_.policy, options_.mode, PeerCredentials{server.key, server.certificate, client},
      [this](const SeenRequest& r) { return answer(r); }, peerOptions);
  // The URL comes from the peer, so the rules can only learn it once the peer exists; they were
  // built with an empty one.
  rules_.expectEndpointUrl(url());
}

// Stops the peer before the members go, since its callbacks and its watcher reach into them.
StrictServer::~StrictServer() { peer_->stop(); }

std::vector<std::string> StrictServer::findings() const {
  std::vector<std::string> all = rules_.breaches();
  for (const std::string& problem : peer_->problems()) all.push_back("peer: " + problem);
  // Only problems_ needs this lock; the breaches and the peer's problems come through their
  // owners' own methods.
  std::lock_guard lock(mutex_);
  all.insert(all.end(), problems_.begin(), problems_.end());
  return all;
}

// Gathers the nonces of both sides: the peer's own, the client's from its OpenSecureChannel and
// CreateSession requests, and those issued for sessions. Nothing is merged, so a nonce used twice
// appears twice. Null and empty client nonces are left out, as they would look like repeats of
// each other.
std::vector<Bytes> StrictServer::nonces() const {
  std::vector<Bytes> all = peer_->serverNonces();
  for (const SeenRequest& r : peer_->requests()) {
    UaByteString nonce;
    if (r.type == transport::MessageType::OpenSecureChannel) {
      nonce = decoded<OpenSecureChannelRequest>(r).clientNonce;
    } else if (r.typeId == CreateSessionRequest::kEncodingId) {
      nonce = decoded<CreateSessionRequest>(r).clientNonce;
    }
    if (nonce && !nonce->empty()) all.push_back(*nonce);
  }
  std::lock_guard lock(mutex_);
  all.insert(all.end(), sessionNonces_.begin(), sessionNonces_.end());
  return all;
}

std::size_t StrictServer::openSessions() const {
  std::lock_guard lock(mutex_);
  return sessions_.size();
}

EndpointDescription StrictServer::endpoint() const {
  const Party& server = server2048();
  EndpointDescription e;
  e.endpointUrl = url();
  e.server.applicationUri = "urn:localhost:" + server.certificate.commonName();
  e.server.applicationType = ApplicationType::Server;
  e.serverCertificate = server.certificate.der();
  e.securityMode = options_.mode;
  e.securityPolicyUri = std::string(options_.policy->uri);
  // Exactly one token type is offered. activateSession() tests the same userName, so the offer and
  // the check agree.
  if (options_.userName.empty()) {
    e.userIdentityTokens.push_back({"anonymous", UserTokenType::Anonymous, {}, {}, {}});
  } else {
    e.userIdentityTokens.push_back({"username",
                                    UserTokenType::UserName,
                                    {},
                                    {},
                                    std::string(userTokenPolicyFor(options_).uri)});
  }
  e.securityLevel = 3;
  return e;
}

// A session is known from CreateSession on, whether activated or not, until CloseSession or the
// simulated restart removes it. The method takes mutex_ itself, so call it before locking.
bool StrictServer::known(const SeenRequest& r) const {
  const NodeId token = headerOf(r).authenticationToken;
  std::lock_guard lock(mutex_);
  return token.namespaceIndex == 1 && sessions_.count(token.numeric()) != 0;
}

PeerReply StrictServer::createSession(const SeenRequest& r) {
  const auto request = decoded<CreateSessionRequest>(r);
  // The counter never goes back, so the token of a closed session is not handed out again and
  // stays unknown. The first session gets 1001, used both as its id and as its authentication
  // token.
  const std::uint32_t token = kFirstSession + static_cast<std::uint32_t>(++sessionsCreated_);
  CreateSessionResponse response;
  response.sessionId = NodeId(1, token);
  response.authenticationToken = NodeId(1, token);
  response.revisedSessionTimeout = 60000;
  response.serverNonce = crypto::randomBytes(32);
  response.serverCertificate = server2048().certificate.der();
  response.serverEndpoints.push_back(endpoint());
  if (r.secured) {
    response.serverSignature = serverSignatureFor(request, server2048().key, *options_.policy);
  }
  std::lock_guard lock(mutex_);
  // Kept for the first ActivateSession, whose password secret must end with this nonce.
  sessions_[token] = *response.serverNonce;
  sessionNonces_.push_back(*response.serverNonce);
  return encoded(response, r);
}

PeerReply StrictServer::activateSession(const SeenRequest& r) {
  // Counted before any check, so refused attempts are included.
  ++activations_;
  if (!known(r)) return fault(r, status::BadSessionIdInvalid);
  const std::uint32_t session = headerOf(r).authenticationToken.numeric();
  const auto request = decoded<ActivateSessionRequest>(r);
  if (!options_.userName.empty()) {
    const auto token = fromExtensionObject<UserNameIdentityToken>(request.userIdentityToken);
    if (!token || token->userName != options_.userName || !token->password) {
      return fault(r, status::BadIdentityTokenInvalid);
    }
    // Length, then the password and the server nonce last issued, encrypted for the server's
    // key (OPC 10000-4, 7.36.2.2).
    const crypto::SecurityPolicy& policy = userTokenPolicyFor(options_);
    const Bytes plain =
        crypto::rsaDecrypt(server2048().key, policy.asymmetricEncryption, *token->password);
    Cursor c(plain);
    // The length covers password and nonce but not its own four bytes: a password of 3 bytes with
    // a 32-byte nonce gives 35.
    const std::uint32_t length = c.readUInt32();
    const auto secret = c.bytes(length, "password and nonce");
    Bytes expected(options_.password.begin(), options_.password.end());
    {
      // The inner braces release the lock before the one further down, so the thread never holds
      // the same mutex twice.
      std::lock_guard lock(mutex_);
      const Bytes& nonce = sessions_.at(session);
      expected.insert(expected.end(), nonce.begin(), nonce.end());
    }
    if (!std::ranges::equal(secret, expected)) return fault(r, status::BadUserAccessDenied);
  }
  ActivateSessionResponse response;
  response.serverNonce = crypto::randomBytes(32);
  std::lock_guard lock(mutex_);
  // Replaces the nonce only on success: the next activation must use the new one, while a refused
  // attempt leaves the old one valid for a retry.
  sessions_[session] = *response.serverNonce;
  sessionNonces_.push_back(*response.serverNonce);
  return encoded(response, r);
}

PeerReply StrictServer::answer(const SeenRequest& r) {
  // An OpenSecureChannel is only counted here, as a renewal or an issue, and gets an empty reply.
  if (r.type == transport::MessageType::OpenSecureChannel) {
    (decoded<OpenSecureChannelRequest>(r).requestType == SecurityTokenRequestType::Renew
         ? renewals_
         : issues_)++;
    return {};
  }
  switch (r.typeId) {
    case GetEndpointsRequest::kEncodingId: {
      GetEndpointsResponse response;
      response.endpoints.push_back(endpoint());
      return encoded(response, r);
    }
    case CreateSessionRequest::kEncodingId:
      return createSession(r);
    case ActivateSessionRequest::kEncodingId:
      return activateSession(r);
    case CloseSessionRequest::kEncodingId: {
      if (!known(r)) return fault(r, status::BadSessionIdInvalid);
      const std::uint32_t session = headerOf(r).authenticationToken.numeric();
      // Runs before mutex_ is taken, so the subscription object is not called under this class's
      // lock.
      subscriptions_.sessionClosed(session, decoded<CloseSessionRequest>(r).deleteSubscriptions);
      std::lock_guard lock(mutex_);
      sessions_.erase(session);
      // points_ does not record a session, so closing one reports and clears the points left by
      // any. Clearing them keeps a leftover from being reported again at the next CloseSession.
      for (const auto& [point, offset] : points_) {
        problems_.push_back("continuation point neither followed nor released at CloseSession: " +
                            point);
      }
      points_.clear();
      return encoded(CloseSessionResponse{}, r);
    }
    case ReadRequest::kEncodingId: {
      if (!known(r)) return fault(r, status::BadSessionIdInvalid);
      const auto read = decoded<ReadRequest>(r);
      ReadResponse response;
      for (std::size_t i = 0; i < read.nodesToRead.size(); ++i) {
        DataValue value;
        // The attribute asked for is not looked at: the namespace array node yields two URIs, any
        // other node the Int32 42.
        value.value =
            read.nodesToRead[i].nodeId == NodeId(0, services::kNamespaceArrayId)
                ? Variant::array(std::vector<UaString>{std::string("http://opcfoundation.org/UA/"),
                                                       std::string("urn:tervalo:strict")})
                : Variant::scalar(std::int32_t{42});
        value.status = StatusCode{};
        response.results.push_back(value);
      }
      const int n = ++reads_;
      // Simulates a restart: the read gets no answer, the connection is to close, and with
      // sessions_ emptied an old token then meets BadSessionIdInvalid.
      if (n == options_.restartAtRead) {
        std::lock_guard lock(mutex_);
        sessions_.clear();
        PeerReply gone;
        gone.closeAfter = true;
        return gone;
      }
      PeerReply reply = encoded(response, r);
      // With closeEveryReads at 3, reads 3, 6 and 9 carry their results and also ask for the
      // close. The test for zero comes first because the remainder by zero is undefined.
      reply.closeAfter = options_.closeEveryReads != 0 && n % options_.closeEveryReads == 0;
      return reply;
    }
    case WriteRequest::kEncodingId: {
      if (!known(r)) return fault(r, status::BadSessionIdInvalid);
      // The write is counted but its answer withheld, which leaves the client unable to tell
      // whether it was carried out. Written values are not stored in either case.
      if (++writes_ == options_.dropAnswerAtWrite) {
        PeerReply lost;
        lost.closeAfter = true;
        return lost;
      }
      WriteResponse response;
      response.results.push_back(StatusCode{});
      return encoded(response, r);
    }
    case BrowseRequest::kEncodingId:
      if (!known(r)) return fault(r, status::BadSessionIdInvalid);
      return browse(r);
    case BrowseNextRequest::kEncodingId:
      if (!known(r)) return fault(r, status::BadSessionIdInvalid);
      return browseNext(r);
    default:
      // Unknown sessions are passed as 0, which createSession() never assigns. An empty result
      // means the service is not a subscription one, and the request is refused as unsupported.
      if (auto reply =
              subscriptions_.answer(r, known(r) ? headerOf(r).authenticationToken.numeric() : 0)) {
        return *reply;
      }
      return fault(r, status::BadServiceUnsupported);
  }
}

// Builds one page and, if children remain, stores where the next begins under a new point. From
// offset 0 it returns K0 and K1 and stores 2; from offset 6 it returns K6 alone and no point. The
// caller must hold mutex_, because points_ changes here without a lock.
BrowseResult StrictServer::browsePage(const NodeId& node, std::size_t offset) {
  BrowseResult result;
  const std::size_t count = node == NodeId(0, 85) ? kBrowseChildren : 0;
  const std::size_t end = std::min(count, offset + kReferencesPerResult);
  for (std::size_t i = offset; i < end; ++i) {
    ReferenceDescription reference;
    reference.referenceTypeId = NodeId(0, 35);
    reference.nodeId = {NodeId(1, static_cast<std::uint32_t>(100 + i)), {}, 0};
    reference.browseName = {1, "K" + std::to_string(i)};
    reference.nodeClass = NodeClass::Object;
    result.references.push_back(reference);
  }
  if (end < count) {
    const std::string point = "cp" + std::to_string(++continuationPoints_);
    points_[point] = end;
    result.continuationPoint = Bytes(point.begin(), point.end());
  }
  return result;
}

PeerReply StrictServer::browse(const SeenRequest& r) {
  const auto request = decoded<BrowseRequest>(r);
  BrowseResponse response;
  // Held across the loop because browsePage() relies on it.
  std::lock_guard lock(mutex_);
  for (const BrowseDescription& d : request.nodesToBrowse) {
    response.results.push_back(browsePage(d.nodeId, 0));
  }
  return encoded(response, r);
}

PeerReply StrictServer::browseNext(const SeenRequest& r) {
  const auto request = decoded<BrowseNextRequest>(r);
  BrowseNextResponse response;
  std::lock_guard lock(mutex_);
  for (const UaByteString& bytes : request.continuationPoints) {
    // A null point becomes an empty string, which never matches since stored names begin with
    // "cp"; it is reported like a used one.
    const std::string point = bytes ? std::string(bytes->begin(), bytes->end()) : std::string();
    BrowseResult result;
    const auto found = points_.find(point);
    if (found == points_.end()) {
      problems_.push_back("BrowseNext with a continuation point not handed out or used up: " +
                          point);
      result.statusCode.value = status::BadContinuationPointInvalid;
    } else {
      // Copied out first, because erasing invalidates the iterator. The point goes before the next
      // page is built, so each works once, whether followed or released.
      const std::size_t offset = found->second;
      points_.erase(found);
      // A release returns an empty result. The node can be fixed here because browsePage() hands
      // out points for no other.
      if (!request.releaseContinuationPoints) result = browsePage(NodeId(0, 85), offset);
    }
    response.results.push_back(std::move(result));
  }
  return encoded(response, r);
}

}  // namespace testsupport
