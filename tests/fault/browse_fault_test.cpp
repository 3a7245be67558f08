// The browse against a scripted server with a small address space of its own: continuation
// points handed out a few references at a time, one it declares invalid, a reference cycle, a
// data type of the server's own, a failure in the middle of the walk, the node limit, and a
// discovery server that names another server. Every continuation point it hands out is
// followed to its end or released.
#include <gtest/gtest.h>

#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "bad_server.h"
#include "opcua/client/client.h"
#include "opcua/com/browse_listing.h"
#include "opcua/encoding/node_id_text.h"
#include "opcua/messages/messages.h"
#include "test_client_options.h"

namespace testsupport {
namespace {

using namespace std::chrono_literals;
using opcua::NodeClass;
using opcua::NodeId;

// Entry 1 of the namespace array that attribute() returns, so "ns=1" in the scripted ids stands
// for this URI and the listing can print such nodes as "nsu=urn:tervalo:bad-server;...".
constexpr const char* kServerUri = "urn:tervalo:bad-server";

// Children are kept as id texts, not as nested nodes, so a node can hang under several parents or
// under its own descendant; the cycle test relies on that.
struct ScriptedNode {
  NodeClass nodeClass = NodeClass::Object;
  std::string name;
  std::vector<std::string> children;  // node id texts, by Organizes
  NodeId dataType;
  // Access levels are OPC UA bit masks: 1 is read, 2 is write, 3 is both.
  std::uint8_t accessLevel = 1;
  std::uint8_t userAccessLevel = 1;
};

ScriptedNode node(NodeClass nodeClass, std::string name) {
  ScriptedNode n;
  n.nodeClass = nodeClass;
  n.name = std::move(name);
  return n;
}

// The node itself allows reading and writing; userAccessLevel may be narrower. "Nur" is built with
// 1, so node and user access differ there and the listing has to tell them apart.
ScriptedNode variable(std::string name, NodeId dataType, std::uint8_t userAccessLevel) {
  ScriptedNode n = node(NodeClass::Variable, std::move(name));
  n.dataType = std::move(dataType);
  n.accessLevel = 3;
  n.userAccessLevel = userAccessLevel;
  return n;
}

// The address space and its continuation points; answers Browse, BrowseNext and Read from
// the server's thread, so everything under one lock.
class ScriptedSpace {
 public:
  // The two standard nodes the browse touches: i=85 is where the tests start, and i=6 has to exist
  // so that the name of the data type Int32 can be read.
  ScriptedSpace() {
    add("i=85", node(NodeClass::Object, "Objects"));
    add("i=6", node(NodeClass::DataType, "Int32"));
  }
  // Replaces an existing entry together with its children, so a node has to be added before
  // anything is organized below it. Neither add nor organize takes the lock; the tests call them
  // before the client sends its first request.
  void add(const std::string& id, ScriptedNode node) { nodes_[id] = std::move(node); }
  void organize(const std::string& parent, const std::string& child) {
    // The order of these calls is the order of the references in the pages, and so of the expected
    // tree lines. A parent that was not added comes into being here as a nameless Object.
    nodes_[parent].children.push_back(child);
  }

  // References per result, whatever the client asks for.
  std::size_t perResult = 2;
  // The continuation points of these nodes' references are declared invalid in BrowseNext.
  std::set<std::string> losesPointsOf;
  // The first BrowseNext that follows points fails as a whole with this status.
  std::uint32_t faultOnFirstFollow = 0;

  std::optional<BadReply> operator()(const Request& request) {
    // Held for the whole request. The private methods below rely on it and must not call open(),
    // issued() or released(), because the mutex is not recursive.
    std::lock_guard lock(mutex_);
    switch (request.typeId) {
      case opcua::BrowseRequest::kEncodingId:
        return browse(decodedRequest<opcua::BrowseRequest>(request), request.frame);
      case opcua::BrowseNextRequest::kEncodingId:
        return browseNext(decodedRequest<opcua::BrowseNextRequest>(request), request.frame);
      case opcua::ReadRequest::kEncodingId:
        return read(decodedRequest<opcua::ReadRequest>(request), request.frame);
      default:
        // Other services, such as those that set up the session, get no answer from the address
        // space.
        return std::nullopt;
    }
  }

  // Continuation points handed out and neither followed to their end nor released.
  std::size_t open() const {
    std::lock_guard lock(mutex_);
    return points_.size();
  }
  int issued() const {
    std::lock_guard lock(mutex_);
    return issued_;
  }
  int released() const {
    std::lock_guard lock(mutex_);
    return released_;
  }

 private:
  static BadReply reply(std::vector<std::uint8_t> body, const RequestFrame& frame) {
    return BadReply{{msgChunk(frame, body)}};
  }

  // The references of node from offset on, at most perResult, and a point for the rest.
  opcua::BrowseResult page(const std::string& node, std::size_t offset) {
    opcua::BrowseResult result;
    const auto found = nodes_.find(node);
    if (found == nodes_.end()) {
      // An unknown node fails only its own result; the other nodes of the same Browse are still
      // answered.
      result.statusCode.value = opcua::status::BadNodeIdUnknown;
      return result;
    }
    const auto& children = found->second.children;
    // With five children and perResult 2 the pages cover 0 to 2, 2 to 4 and 4 to 5. perResult has
    // to be at least 1, otherwise end stays at offset and the points never run out.
    const std::size_t end = std::min(children.size(), offset + perResult);
    for (std::size_t i = offset; i < end; ++i) {
      // The index operator inserts an unknown child as an empty node. Inserting into a std::map
      // leaves references to other entries valid, so children can still be read afterwards.
      const ScriptedNode& child = nodes_[children[i]];
      opcua::ReferenceDescription reference;
      reference.referenceTypeId = NodeId(0, 35);  // Organizes
      // No namespace URI and server index 0 mark the target as a node of this same server.
      reference.nodeId = {opcua::parseNodeId(children[i]), {}, 0};
      reference.browseName = {1, child.name};
      reference.displayName = {{}, child.name};
      reference.nodeClass = child.nodeClass;
      result.references.push_back(reference);
    }
    // Equality means the list is used up, so a last page that is exactly full comes without a
    // point and no empty page follows it.
    if (end < children.size()) {
      // The counter never goes back, so a point's name is not used twice and a point already used
      // up is not found again.
      const std::string point = "cp" + std::to_string(++issued_);
      points_[point] = {node, end};
      result.continuationPoint = std::vector<std::uint8_t>(point.begin(), point.end());
    }
    return result;
  }

  // One result per requested node, in request order, because the client matches results to nodes
  // by position. The filters in the description and the requested maximum of references are
  // ignored.
  BadReply browse(const opcua::BrowseRequest& request, const RequestFrame& frame) {
    opcua::BrowseResponse response;
    for (const auto& description : request.nodesToBrowse) {
      response.results.push_back(page(opcua::formatNodeId(description.nodeId), 0));
    }
    return reply(responseBody(response, frame), frame);
  }

  BadReply browseNext(const opcua::BrowseNextRequest& request, const RequestFrame& frame) {
    // Release requests pass, so the client can still clean up after the failure. The fault is
    // returned before any point is looked up, which leaves the points of the failed request open
    // until they are released.
    if (!request.releaseContinuationPoints && faultOnFirstFollow) {
      // The exchange resets the field, so only one call fails and later browses page normally.
      const std::uint32_t status = std::exchange(faultOnFirstFollow, 0);
      return BadReply{{serviceFault(frame, status)}};
    }
    opcua::BrowseNextResponse response;
    for (const auto& bytes : request.continuationPoints) {
      const std::string point(bytes->begin(), bytes->end());
      opcua::BrowseResult result;
      const auto found = points_.find(point);
      if (found == points_.end()) {
        result.statusCode.value = opcua::status::BadContinuationPointInvalid;
      } else if (request.releaseContinuationPoints) {
        points_.erase(found);
        // Counts only points that were still open; releasing an unknown one yields a bad status
        // instead.
        ++released_;
      } else {
        // A copy, not a reference into the map: node and offset are still needed after the entry
        // is erased.
        const auto [node, offset] = found->second;
        // A point is good for one use, whether it then yields a page or is declared invalid. A
        // lost point therefore counts neither as open nor as released; page() issues a new one if
        // references remain.
        points_.erase(found);
        if (losesPointsOf.count(node)) {
          result.statusCode.value = opcua::status::BadContinuationPointInvalid;
        } else {
          result = page(node, offset);
        }
      }
      response.results.push_back(std::move(result));
    }
    return reply(responseBody(response, frame), frame);
  }

  opcua::DataValue attribute(const opcua::ReadValueId& item) {
    opcua::DataValue dv;
    dv.status = opcua::StatusCode{};
    const std::string id = opcua::formatNodeId(item.nodeId);
    // i=2255 is the standard NamespaceArray variable. It is answered here because it is not in
    // nodes_, and its order gives index 0 to the OPC UA namespace and index 1 to this server.
    if (id == "i=2255") {
      dv.value = opcua::Variant::array(std::vector<opcua::UaString>{
          std::string("http://opcfoundation.org/UA/"), std::string(kServerUri)});
      return dv;
    }
    const auto found = nodes_.find(id);
    if (found == nodes_.end()) {
      dv.status = opcua::StatusCode{opcua::status::BadNodeIdUnknown};
      return dv;
    }
    const ScriptedNode& node = found->second;
    const bool variable = node.nodeClass == NodeClass::Variable;
    switch (item.attributeId) {
      case opcua::attribute::NodeClass:
        // OPC UA transmits the NodeClass attribute as an Int32.
        dv.value = opcua::Variant::scalar(static_cast<std::int32_t>(node.nodeClass));
        break;
      case opcua::attribute::BrowseName:
        dv.value = opcua::Variant::scalar(
            opcua::QualifiedName{item.nodeId.namespaceIndex, node.name, false});
        break;
      case opcua::attribute::DisplayName:
        dv.value = opcua::Variant::scalar(opcua::LocalizedText{{}, node.name});
        break;
      case opcua::attribute::DataType:
        if (variable) dv.value = opcua::Variant::scalar(node.dataType);
        break;
      case opcua::attribute::ValueRank:
        // -1 is the value rank of a scalar, which the listing shows as "Skalar".
        if (variable) dv.value = opcua::Variant::scalar(std::int32_t{-1});
        break;
      case opcua::attribute::AccessLevel:
        if (variable) dv.value = opcua::Variant::scalar(node.accessLevel);
        break;
      case opcua::attribute::UserAccessLevel:
        if (variable) dv.value = opcua::Variant::scalar(node.userAccessLevel);
        break;
      case opcua::attribute::Value:
        if (variable) dv.value = opcua::Variant::scalar(std::int32_t{42});
        break;
      default:
        break;
    }
    // Cases that set no value end here, for example DataType asked of a folder, or an attribute
    // the switch does not know.
    if (!dv.value) dv.status = opcua::StatusCode{opcua::status::BadAttributeIdInvalid};
    return dv;
  }

  BadReply read(const opcua::ReadRequest& request, const RequestFrame& frame) {
    opcua::ReadResponse response;
    for (const auto& item : request.nodesToRead) response.results.push_back(attribute(item));
    return reply(responseBody(response, frame), frame);
  }

  mutable std::mutex mutex_;
  std::map<std::string, ScriptedNode> nodes_;
  // From the point's text to its node's id and the offset of the next reference; after the first
  // page of Objects it holds "cp1" with "i=85" and 2.
  std::map<std::string, std::pair<std::string, std::size_t>> points_;
  int issued_ = 0;
  int released_ = 0;
};

// Sends nothing and closes the connection, so a request that ends up here fails at once instead of
// waiting for a timeout.
BadReply unscripted(const RequestFrame&) { return BadReply{{}, AfterReply::Close}; }

class BrowseFaultTest : public ::testing::Test {
 protected:
  // The sizes are chosen for pages of two: five folders need three pages and two points, three
  // variables need two pages and one point.
  BrowseFaultTest() {
    // Objects: five folders; the first holds three variables, one of a type of the server's.
    for (const char* name : {"A", "B", "C", "D", "E"}) {
      space_.add(std::string("ns=1;s=") + name, node(NodeClass::Object, name));
      space_.organize("i=85", std::string("ns=1;s=") + name);
    }
    space_.add("ns=1;i=3001", node(NodeClass::DataType, "Temperatur"));
    space_.add("ns=1;s=A.Soll", variable("Soll", NodeId(0, 6u), 3));
    space_.add("ns=1;s=A.Ist", variable("Ist", NodeId(1, 3001u), 3));
    space_.add("ns=1;s=A.Nur", variable("Nur", NodeId(0, 6u), 1));
    for (const char* name : {"A.Soll", "A.Ist", "A.Nur"}) {
      space_.organize("ns=1;s=A", std::string("ns=1;s=") + name);
    }
  }

  opcua::services::BrowseTree browse(int depth, opcua::services::BrowseLimits limits = {}) {
    return client_.browse(server_.url(), "i=85", depth, limits);
  }

  // One line per node, indented by a space per depth, so comparing the vectors checks order, depth
  // and repeat marks together.
  static std::vector<std::string> names(const opcua::services::BrowseTree& tree) {
    std::vector<std::string> out;
    for (const auto& node : tree.nodes) {
      out.push_back(std::string(static_cast<std::size_t>(node.depth), ' ') + node.browseName.name +
                    (node.seenBefore ? " (oben)" : ""));
    }
    return out;
  }

  // The order of these members matters: they are destroyed in reverse, so the client goes first,
  // then the server, and the space its intercept calls outlives both.
  ScriptedSpace space_;
  // The lambda refers to the space through this; the space itself cannot be copied into the
  // intercept because it holds a mutex.
  BadServer server_{unscripted,
                    Behaviour{.intercept = [this](const Request& r) { return space_(r); }}};
  opcua::client::Client client_{[] {
    auto o = clientOptions();
    o.connectTimeout = 2000ms;
    o.callTimeout = 2000ms;
    o.holdOff = 0ms;
    return o;
  }()};
};

TEST_F(BrowseFaultTest, FollowsContinuationPointsToTheirEndInTreeOrder) {
  const auto tree = browse(2);
  EXPECT_EQ(names(tree), (std::vector<std::string>{"Objects", " A", "  Soll", "  Ist", "  Nur",
                                                   " B", " C", " D", " E"}));
  // Two points come from Objects, at offsets 2 and 4, and one from A at offset 2.
  EXPECT_GE(space_.issued(), 3);
  EXPECT_EQ(space_.open(), 0u);
  // A point followed to its last page is already gone on the server, so a complete walk has
  // nothing to release.
  EXPECT_EQ(space_.released(), 0);
  EXPECT_FALSE(tree.stoppedBelow);
  // Setup read, one Browse per level, BrowseNext per page, the variables' and types' reads.
  EXPECT_LE(tree.roundTrips, 9u);
}

TEST_F(BrowseFaultTest, TypesAccessValuesAndPasteLines) {
  const auto listing = opcua::com::listingOf(browse(2), 10'000);
  std::map<std::string, opcua::com::BrowseLine> byName;
  // Keying by display name works because the names in this space are unique; a repeated one would
  // overwrite the earlier line.
  for (const auto& line : listing.lines) byName[line.displayName] = line;
  EXPECT_EQ(byName["A"].nodeId, "nsu=urn:tervalo:bad-server;s=A");
  EXPECT_EQ(byName["A"].nodeClass, "Objekt");
  EXPECT_EQ(byName["Soll"].dataType, "Int32");
  // A type from the server's own namespace is shown with its node id, while a standard type such
  // as Int32 appears by name alone.
  EXPECT_EQ(byName["Ist"].dataType, "Temperatur (nsu=urn:tervalo:bad-server;i=3001)");
  EXPECT_EQ(byName["Soll"].shape, "Skalar");
  EXPECT_EQ(byName["Soll"].access, "lesen, schreiben");
  EXPECT_EQ(byName["Nur"].access, "lesen (Knoten: lesen, schreiben)");
  EXPECT_EQ(byName["Soll"].value, opcua::com::Variant(42));
  EXPECT_EQ(byName["Soll"].pasteLine, "NodeId=nsu=urn:tervalo:bad-server;s=A.Soll");
  // The counter write knows no type of the server's, and this user may not write "Nur".
  EXPECT_EQ(byName["Ist"].pasteLine, "");
  EXPECT_EQ(byName["Nur"].pasteLine, "");
}

TEST_F(BrowseFaultTest, StopsAtTheNodeLimitAndReleasesWhatItLeaves) {
  const auto tree = browse(2, {.maxNodes = 4});
  // The root counts towards the limit. The walk goes level by level, so the folders use up the
  // four places before A's variables get a turn.
  EXPECT_EQ(names(tree), (std::vector<std::string>{"Objects", " A", " B", " C"}));
  ASSERT_TRUE(tree.stoppedBelow);
  EXPECT_EQ(opcua::formatExpandedNodeId(*tree.stoppedBelow), "i=85");
  EXPECT_EQ(space_.open(), 0u);
  // The first page gives A and B, the second C and D. C is the fourth node, so the point issued
  // with the second page, at offset 4, is the one left to release.
  EXPECT_EQ(space_.released(), 1);
}

TEST_F(BrowseFaultTest, AnInvalidContinuationPointCostsOnlyItsNode) {
  space_.losesPointsOf = {"i=85"};
  const auto tree = browse(2);
  // Objects' first page came; its point was declared invalid, so C to E are missing.
  EXPECT_EQ(names(tree),
            (std::vector<std::string>{"Objects", " A", "  Soll", "  Ist", "  Nur", " B"}));
  ASSERT_TRUE(tree.nodes.front().browseStatus);
  // The status sits on the node whose references are incomplete, here the root; A's own point
  // still worked, which is why "Nur" is listed.
  EXPECT_EQ(tree.nodes.front().browseStatus->value, opcua::status::BadContinuationPointInvalid);
  EXPECT_EQ(space_.open(), 0u);
}

TEST_F(BrowseFaultTest, ACycleIsShownOnce) {
  space_.organize("ns=1;s=B", "ns=1;s=C");
  space_.organize("ns=1;s=C", "ns=1;s=B");
  space_.organize("ns=1;s=C", "i=85");
  // Large enough that each reference list fits in one page, which keeps continuation points out of
  // this test.
  space_.perResult = 10;
  // Depth 6 is more than the tree needs: the output ends at depth 2 because nodes seen before are
  // not expanded again.
  const auto tree = browse(6);
  // C is met first under Objects, so it is listed there in full and under B only once.
  EXPECT_EQ(names(tree), (std::vector<std::string>{"Objects", " A", "  Soll", "  Ist", "  Nur",
                                                   " B", "  C (oben)", " C", "  B (oben)",
                                                   "  Objects (oben)", " D", " E"}));
}

TEST_F(BrowseFaultTest, AFailureInTheWalkReleasesItsPointsAndNamesTheCall) {
  space_.faultOnFirstFollow = opcua::status::BadTooManyOperations;
  try {
    browse(2);
    FAIL() << "no failure";
  } catch (const opcua::client::ClientError& e) {
    EXPECT_EQ(e.status(), opcua::status::BadTooManyOperations);
    EXPECT_NE(std::string(e.what()).find("Durchsuchen von i=85 auf " + server_.url()),
              std::string::npos)
        << e.what();
  }
  EXPECT_EQ(space_.open(), 0u);
  // Only the first point of Objects had been issued when the BrowseNext failed, so exactly one
  // release is due.
  EXPECT_EQ(space_.released(), 1);
  // The next call works again.
  EXPECT_EQ(browse(1).nodes.size(), 6u);
}

// A discovery server whose FindServers names another server, whose endpoints are then asked.
TEST(DiscoveryFaultTest, ADiscoveryServerLeadsToTheServersItNames) {
  // Declared before the discovery server because the lambda below holds a reference to it and must
  // not outlive it.
  BadServer real(unscripted);
  const auto discovery = [&real](const Request& request) -> std::optional<BadReply> {
    opcua::ApplicationDescription self;
    self.applicationUri = std::string("urn:tervalo:lds");
    self.applicationType = opcua::ApplicationType::DiscoveryServer;
    if (request.typeId == opcua::GetEndpointsRequest::kEncodingId) {
      opcua::EndpointDescription endpoint;
      endpoint.endpointUrl = std::string("opc.tcp://127.0.0.1:4840/");
      endpoint.server = self;
      endpoint.securityMode = opcua::MessageSecurityMode::None;
      endpoint.securityPolicyUri = std::string("http://opcfoundation.org/UA/SecurityPolicy#None");
      endpoint.userIdentityTokens.push_back({"a", opcua::UserTokenType::Anonymous, {}, {}, {}});
      opcua::GetEndpointsResponse response;
      response.endpoints.push_back(endpoint);
      return BadReply{{msgChunk(request.frame, responseBody(response, request.frame))}};
    }
    if (request.typeId == opcua::FindServersRequest::kEncodingId) {
      opcua::ApplicationDescription named;
      named.applicationUri = std::string("urn:tervalo:bad-server");
      named.applicationName = {{}, std::string("Anlage")};
      named.applicationType = opcua::ApplicationType::Server;
      // The only link between the two servers: the client can learn the real server's address from
      // nowhere else.
      named.discoveryUrls.push_back(real.url());
      opcua::FindServersResponse response;
      // The discovery server lists itself first, and the checks on servers[0] and servers[1]
      // depend on this order.
      response.servers = {self, named};
      return BadReply{{msgChunk(request.frame, responseBody(response, request.frame))}};
    }
    return std::nullopt;
  };
  BadServer lds(unscripted, Behaviour{.intercept = discovery});
  opcua::client::Client client(clientOptions());
  const auto servers = client.discover(lds.url());
  ASSERT_EQ(servers.size(), 2u);
  EXPECT_EQ(servers[0].applicationType, opcua::ApplicationType::DiscoveryServer);
  const auto& second = servers[1];
  EXPECT_EQ(second.url, real.url());
  EXPECT_EQ(second.failure, "");
  ASSERT_EQ(second.endpoints.size(), 1u);
  const auto& endpoint = second.endpoints.front();
  EXPECT_TRUE(endpoint.chosen) << endpoint.verdict;
  EXPECT_EQ(endpoint.userTokens, std::vector<std::string>{"Anonym"});
  // The port is taken from the running server's URL, so the expected line does not rest on a fixed
  // number.
  const std::string port = std::to_string(opcua::transport::parseEndpointUrl(real.url()).port);
  EXPECT_EQ(endpoint.iniLines,
            (std::vector<std::string>{"Host=127.0.0.1", "Port=" + port, "Server_Endpunkt=bad",
                                      "Sicherheit=None"}));
  // Endpoints are asked for without a session.
  EXPECT_EQ(real.counts().createSession, 0);
  EXPECT_EQ(lds.counts().createSession, 0);
}

}  // namespace
}  // namespace testsupport
