/*
 * Walks a server's address space breadth first from a start node and returns what it met as a
 * depth-first list. One Read first fetches the namespace table, the server's limits and the start
 * node; then each level is browsed in batches, with continuation points followed or released. Once
 * the walk is over, variables get their attributes and data type names. Nodes refer to each other
 * by index into one growing vector, and only the last step moves them into the result.
 */
#include "opcua/services/browse_service.h"

#include <algorithm>
#include <map>

#include "opcua/encoding/node_id_text.h"

namespace opcua::services {
namespace {

using transport::Clock;

constexpr std::uint32_t kNamespaceArrayId = 2255;
// Server.ServerCapabilities.OperationLimits (OPC 10000-5, 6.3.11).
constexpr std::uint32_t kMaxNodesPerReadId = 11705;
constexpr std::uint32_t kMaxNodesPerBrowseId = 11710;

// The attributes read of each variable, in this order.
constexpr std::uint32_t kVariableAttributes[] = {attribute::DataType,        attribute::ValueRank,
                                                 attribute::ArrayDimensions, attribute::AccessLevel,
                                                 attribute::UserAccessLevel, attribute::Value};
// Also the stride of the results in readVariables, which picks each attribute by its position, so
// a change to the list must be matched there.
constexpr std::size_t kAttributesPerVariable = std::size(kVariableAttributes);

ReadValueId readOf(const NodeId& node, std::uint32_t attributeId) {
  return ReadValueId{node, attributeId, {}, QualifiedName{0, {}, true}};
}

// Null stands for a bad status, a missing value and another type alike; callers then leave their
// field at its default.
template <class T>
const T* scalarOf(const DataValue& dv) {
  if (isBad(dv.status.value_or(StatusCode{}).value) || !dv.value) return nullptr;
  return dv.value->scalarIf<T>();
}

// Callers index the results by the position of what they asked for, so a response of another
// length has to be refused before the first access.
template <class Results>
void expectResults(const Results& results, std::size_t asked, const char* service) {
  if (results.size() != asked) {
    throw StackError(status::BadUnknownResponse, std::string(service) + "-Antwort mit " +
                                                     std::to_string(results.size()) + " statt " +
                                                     std::to_string(asked) + " Ergebnissen");
  }
}

// A node while the walk runs, with its local id and its children.
struct Found {
  BrowsedNode node;
  // Stays at its default for a remote node, which is neither browsed nor read.
  NodeId local;
  // Indexes into the walk's found_, in the order the server gave the references.
  std::vector<std::size_t> children;
};

// A continuation point and the node whose references it continues.
struct Pending {
  // An index into found_.
  std::size_t parent;
  UaByteString point;
};

class Walk {
 public:
  Walk(session::Session& session, std::chrono::milliseconds perRequest, BrowseLimits limits,
       BrowseTree& tree)
      : session_(session), perRequest_(perRequest), limits_(limits), tree_(tree) {}

  // A depth of 0 gives the start node alone, though its attributes are still read if it is a
  // variable. The order of the steps matters: type names need the data types read before them, and
  // inTreeOrder empties found_ and so comes last.
  void run(const NodeId& root, int depth) {
    start(root);
    std::vector<std::size_t> level{0};
    for (int d = 0; d < depth && !level.empty() && !full(); ++d) {
      std::vector<std::size_t> next;
      // With 25 nodes and 10 per Browse the batches are 0 to 9, 10 to 19 and 20 to 24.
      for (std::size_t i = 0; i < level.size() && !full(); i += limits_.nodesPerBrowse) {
        const auto end = std::min(level.size(), i + limits_.nodesPerBrowse);
        browse({level.begin() + static_cast<std::ptrdiff_t>(i),
                level.begin() + static_cast<std::ptrdiff_t>(end)},
               next, true);
      }
      // Holds only nodes met for the first time, so a cycle in the references cannot keep the walk
      // going.
      level = std::move(next);
    }
    readVariables();
    nameDataTypes();
    inTreeOrder();
  }

 private:
  // Counts a round trip as well, so it is to be called exactly once for each request sent.
  Clock::time_point deadline() {
    ++tree_.roundTrips;
    return Clock::now() + perRequest_;
  }

  // The count includes the start node, remote nodes and repeated ones. The start node is added
  // without asking, so the result has at least one node whatever the limit.
  bool full() const { return found_.size() >= limits_.maxNodes; }

  ReadResponse read(std::vector<ReadValueId> nodes) {
    ReadRequest request;
    request.timestampsToReturn = TimestampsToReturn::Neither;
    request.nodesToRead = std::move(nodes);
    auto response = session_.call<ReadResponse>(request, deadline());
    expectResults(response.results, request.nodesToRead.size(), "Read");
    return response;
  }

  // The namespace table, the server's operation limits and the start node, in one Read.
  void start(const NodeId& root) {
    const auto r = read({readOf(NodeId(0, kNamespaceArrayId), attribute::Value),
                         readOf(NodeId(0, kMaxNodesPerReadId), attribute::Value),
                         readOf(NodeId(0, kMaxNodesPerBrowseId), attribute::Value),
                         readOf(root, attribute::NodeClass), readOf(root, attribute::BrowseName),
                         readOf(root, attribute::DisplayName)});
    const auto& results = r.results;
    const DataValue& uris = results[0];
    // An unreadable table does not end the walk: ids then keep their namespace index, and targets
    // given by URI count as remote.
    if (!isBad(uris.status.value_or(StatusCode{}).value) && uris.value) {
      if (const auto* names = uris.value->arrayIf<UaString>()) {
        for (const UaString& uri : *names) namespaces_.push_back(uri.value_or(""));
      }
    }
    // The server can only tighten our limit: with 100 of ours, 40 from the server gives 40, while
    // 0 or an unreadable value leaves 100.
    const auto lower = [](std::size_t& ours, const DataValue& limit) {
      const auto* value = scalarOf<std::uint32_t>(limit);
      if (value && *value > 0) ours = std::min<std::size_t>(ours, *value);
    };
    std::size_t reads = limits_.attributesPerRead;
    lower(reads, results[1]);
    // Never below the attributes of one variable; otherwise the division in readVariables would
    // give 0 and its loop would not advance.
    limits_.attributesPerRead = std::max(reads, kAttributesPerVariable);
    lower(limits_.nodesPerBrowse, results[2]);
    // For the same reason the batch in run must be at least 1.
    limits_.nodesPerBrowse = std::max<std::size_t>(limits_.nodesPerBrowse, 1);
    // The node class stands for the whole start node: if it cannot be read there is nothing to
    // walk. A missing browse or display name is tolerated.
    const std::uint32_t rootStatus = results[3].status.value_or(StatusCode{}).value;
    if (isBad(rootStatus)) {
      throw StackError(rootStatus, "Startknoten " + formatNodeId(root) +
                                       " nicht lesbar: " + formatStatusCode(rootStatus));
    }
    Found first;
    first.local = root;
    // Needs the namespace table filled above.
    first.node.id = expanded(root);
    if (const auto* c = scalarOf<std::int32_t>(results[3])) {
      first.node.nodeClass = static_cast<NodeClass>(*c);
    }
    if (const auto* name = scalarOf<QualifiedName>(results[4])) first.node.browseName = *name;
    if (const auto* text = scalarOf<LocalizedText>(results[5])) first.node.displayName = *text;
    // Registered so that a reference leading back to the start node is recognised as a repeat.
    seen_.emplace(formatNodeId(root), 0);
    found_.push_back(std::move(first));
  }

  // The id as the namespace URI form; ns=0 and an index the table lacks stay as they are.
  ExpandedNodeId expanded(const NodeId& local) const {
    // With "urn:b" at index 2 of the table, an id in namespace 2 gets that URI and index 0.
    // localOf goes the opposite way.
    ExpandedNodeId id{local, {}, 0};
    if (local.namespaceIndex != 0 && local.namespaceIndex < namespaces_.size()) {
      id.namespaceUri = namespaces_[local.namespaceIndex];
      id.nodeId.namespaceIndex = 0;
    }
    return id;
  }

  // The local id of a reference's target, if it is on this server and its namespace known.
  std::optional<NodeId> localOf(const ExpandedNodeId& target) const {
    if (target.serverIndex != 0) return std::nullopt;
    if (target.namespaceUri.empty()) return target.nodeId;
    const auto at = std::find(namespaces_.begin(), namespaces_.end(), target.namespaceUri);
    if (at == namespaces_.end()) return std::nullopt;
    NodeId local = target.nodeId;
    local.namespaceIndex = static_cast<std::uint16_t>(at - namespaces_.begin());
    return local;
  }

  // The references of one result as children of parent; continuation points to follow go to
  // pending, those no longer wanted to release.
  void take(std::size_t parent, BrowseResult& result, std::vector<std::size_t>& next,
            std::vector<Pending>& pending, std::vector<UaByteString>& release) {
    for (ReferenceDescription& reference : result.references) {
      if (full()) {
        // Only the first node whose references were cut short is kept.
        if (!tree_.stoppedBelow) tree_.stoppedBelow = found_[parent].node.id;
        break;
      }
      // Built apart and appended last, since growing found_ may move its elements; for that reason
      // parents are passed as indexes, not references.
      Found child;
      child.node.depth = found_[parent].node.depth + 1;
      child.node.browseName = std::move(reference.browseName);
      child.node.displayName = std::move(reference.displayName);
      child.node.nodeClass = reference.nodeClass;
      const std::optional<NodeId> local = localOf(reference.nodeId);
      const std::size_t index = found_.size();
      if (!local) {
        // The id stays as the server sent it, and the node goes neither into seen_ nor into the
        // next level.
        child.node.id = reference.nodeId;
        child.node.remote = true;
      } else {
        child.local = *local;
        child.node.id = expanded(*local);
        // The text of the local id is the key, so a target given by URI and the same one given by
        // index meet in one entry. A repeat is still listed under this parent, but as a leaf that
        // is not browsed again.
        const bool fresh = seen_.emplace(formatNodeId(*local), index).second;
        child.node.seenBefore = !fresh;
        if (fresh) next.push_back(index);
      }
      found_[parent].children.push_back(index);
      found_.push_back(std::move(child));
    }
    if (result.continuationPoint && !result.continuationPoint->empty()) {
      // More references were waiting, so the walk counts as stopped here even if the limit was
      // reached exactly with the last one taken. The point must be handed back, as it occupies the
      // server until then.
      if (full()) {
        if (!tree_.stoppedBelow) tree_.stoppedBelow = found_[parent].node.id;
        release.push_back(std::move(result.continuationPoint));
      } else {
        pending.push_back({parent, std::move(result.continuationPoint)});
      }
    }
  }

  // One Browse of parents, then BrowseNext until every continuation point is used up or
  // released. A node the server had no continuation point left for is browsed again on its
  // own once the others' are done.
  void browse(std::vector<std::size_t> parents, std::vector<std::size_t>& next, bool retry) {
    BrowseRequest request;
    request.requestedMaxReferencesPerNode = limits_.maxReferencesPerNode;
    for (std::size_t p : parents) {
      // Forward hierarchical references including subtypes; the 0 is the node class mask and lets
      // all classes through.
      request.nodesToBrowse.push_back({found_[p].local, BrowseDirection::Forward,
                                       NodeId(0, kHierarchicalReferencesId), true, 0,
                                       browse_result::All});
    }
    auto response = session_.call<BrowseResponse>(request, deadline());
    std::vector<Pending> pending;
    std::vector<UaByteString> release;
    std::vector<std::size_t> again;
    try {
      expectResults(response.results, parents.size(), "Browse");
      for (std::size_t i = 0; i < parents.size(); ++i) {
        BrowseResult& result = response.results[i];
        const std::uint32_t code = result.statusCode.value;
        // On the first try this is only a shortage that passes once the other nodes' points are
        // freed. On the second, with retry false, it is recorded as the node's status like any
        // other bad code.
        if (codeBits(code) == status::BadNoContinuationPoints && retry) {
          again.push_back(parents[i]);
        } else if (isBad(code)) {
          found_[parents[i]].node.browseStatus = result.statusCode;
        } else {
          take(parents[i], result, next, pending, release);
        }
      }
      follow(next, pending, release);
    } catch (const StackError&) {
      // Points collected so far are given back before the error goes on; follow keeps both lists
      // in a state that allows this.
      for (Pending& p : pending) release.push_back(std::move(p.point));
      releaseQuietly(release);
      throw;
    }
    for (std::size_t p : again) {
      // One node at a time and without a further retry, so the recursion goes one level deep at
      // most.
      if (!full()) browse({p}, next, false);
    }
  }

  // Each round sends all open points together and collects the new ones in still, until none are
  // left or the node limit is reached. Whatever remains goes to release.
  void follow(std::vector<std::size_t>& next, std::vector<Pending>& pending,
              std::vector<UaByteString>& release) {
    while (!pending.empty() && !full()) {
      BrowseNextRequest request;
      // Copied, not moved: if the call throws, browse still needs the points in pending to release
      // them.
      for (const Pending& p : pending) request.continuationPoints.push_back(p.point);
      auto response = session_.call<BrowseNextResponse>(request, deadline());
      expectResults(response.results, pending.size(), "BrowseNext");
      std::vector<Pending> still;
      for (std::size_t i = 0; i < pending.size(); ++i) {
        BrowseResult& result = response.results[i];
        // A bad result ends this node only; the children already taken from it stay.
        if (isBad(result.statusCode.value)) {
          found_[pending[i].parent].node.browseStatus = result.statusCode;
        } else {
          take(pending[i].parent, result, next, still, release);
        }
      }
      pending = std::move(still);
    }
    for (Pending& p : pending) release.push_back(std::move(p.point));
    // Emptied so that a failure of the release call below does not make browse pass on points
    // already moved away.
    pending.clear();
    if (release.empty()) return;
    BrowseNextRequest request;
    request.releaseContinuationPoints = true;
    request.continuationPoints = std::move(release);
    // Likewise, the points are handed in once: after a failure here releaseQuietly finds nothing
    // left and returns.
    release.clear();
    session_.call<BrowseNextResponse>(request, deadline());
  }

  // Frees the server's continuation points on the way out of a failure; the failure that got
  // us here is the one to report.
  void releaseQuietly(std::vector<UaByteString>& points) noexcept {
    if (points.empty()) return;
    try {
      BrowseNextRequest request;
      request.releaseContinuationPoints = true;
      request.continuationPoints = std::move(points);
      session_.call<BrowseNextResponse>(request, deadline());
    } catch (const std::exception&) {
      // A channel that failed takes its session's continuation points with it.
    }
  }

  std::vector<std::size_t> variables() const {
    std::vector<std::size_t> out;
    for (std::size_t i = 0; i < found_.size(); ++i) {
      const BrowsedNode& n = found_[i].node;
      // A repeated variable is left out, so only its first occurrence carries attributes.
      if (n.nodeClass == NodeClass::Variable && !n.seenBefore && !n.remote) out.push_back(i);
    }
    return out;
  }

  void readVariables() {
    const std::vector<std::size_t> all = variables();
    // Whole variables per request: a limit of 100 gives 16 variables, which are 96 attributes.
    const std::size_t perRead = limits_.attributesPerRead / kAttributesPerVariable;
    for (std::size_t i = 0; i < all.size(); i += perRead) {
      const std::size_t end = std::min(all.size(), i + perRead);
      std::vector<ReadValueId> nodes;
      for (std::size_t k = i; k < end; ++k) {
        for (std::uint32_t attributeId : kVariableAttributes) {
          nodes.push_back(readOf(found_[all[k]].local, attributeId));
        }
      }
      auto response = read(std::move(nodes));
      for (std::size_t k = i; k < end; ++k) {
        // Results lie in blocks of six in the order asked: the third variable of a batch starts at
        // 2 * 6 = 12.
        auto* r = &response.results[(k - i) * kAttributesPerVariable];
        // Set even if all the reads fail, so a variable that was asked can be told from a node
        // that was not.
        VariableAttributes& v = found_[all[k]].node.variable.emplace();
        if (const auto* type = scalarOf<NodeId>(r[0])) {
          v.dataType = *type;
          v.dataTypeId = expanded(*type);
        }
        if (const auto* rank = scalarOf<std::int32_t>(r[1])) v.valueRank = *rank;
        if (!isBad(r[2].status.value_or(StatusCode{}).value) && r[2].value) {
          if (const auto* dims = r[2].value->arrayIf<std::uint32_t>()) v.arrayDimensions = *dims;
        }
        if (const auto* level = scalarOf<std::uint8_t>(r[3])) v.accessLevel = *level;
        if (const auto* level = scalarOf<std::uint8_t>(r[4])) v.userAccessLevel = *level;
        // Moved whole, with its status, so a value that could not be read keeps its reason.
        v.value = std::move(r[5]);
      }
    }
  }

  // The BrowseName of each DataType node met, the server's own types as well.
  void nameDataTypes() {
    std::map<std::string, std::string> names;
    std::vector<NodeId> types;
    for (const Found& f : found_) {
      if (f.node.variable && f.node.variable->dataType &&
          names.emplace(formatNodeId(*f.node.variable->dataType), std::string()).second) {
        types.push_back(*f.node.variable->dataType);
      }
    }
    for (std::size_t i = 0; i < types.size(); i += limits_.attributesPerRead) {
      const std::size_t end = std::min(types.size(), i + limits_.attributesPerRead);
      std::vector<ReadValueId> nodes;
      for (std::size_t k = i; k < end; ++k)
        nodes.push_back(readOf(types[k], attribute::BrowseName));
      const auto response = read(std::move(nodes));
      for (std::size_t k = i; k < end; ++k) {
        if (const auto* name = scalarOf<QualifiedName>(response.results[k - i])) {
          names[formatNodeId(types[k])] = name->name;
        }
      }
    }
    for (Found& f : found_) {
      if (f.node.variable && f.node.variable->dataType) {
        f.node.variable->dataTypeName = names[formatNodeId(*f.node.variable->dataType)];
      }
    }
  }

  // Turns the breadth-first order of discovery into parent before children. If node 0 has children
  // 1 and 2, and 1 has child 3, the list becomes 0, 1, 3, 2.
  void inTreeOrder() {
    std::vector<std::size_t> stack{0};
    tree_.nodes.reserve(found_.size());
    while (!stack.empty()) {
      const std::size_t i = stack.back();
      stack.pop_back();
      tree_.nodes.push_back(std::move(found_[i].node));
      // Still intact, since only the node member was moved out.
      const auto& children = found_[i].children;
      // Pushed in reverse, so the first child is on top of the stack and comes out next.
      stack.insert(stack.end(), children.rbegin(), children.rend());
    }
  }

  session::Session& session_;
  std::chrono::milliseconds perRequest_;
  // A copy, because start lowers it to what the server allows.
  BrowseLimits limits_;
  BrowseTree& tree_;
  // The position is the server's namespace index.
  std::vector<std::string> namespaces_;
  // Only appended to during the walk, so an index stays valid; 0 is the start node.
  std::vector<Found> found_;
  // Every node met, by its local id's text.
  std::map<std::string, std::size_t> seen_;
};

}  // namespace

// perRequest limits each request, not the whole walk, which may take that long for every round
// trip. An exception discards what was found so far.
BrowseTree browseTree(session::Session& session, const NodeId& root, int depth,
                      std::chrono::milliseconds perRequest, const BrowseLimits& limits) {
  BrowseTree tree;
  Walk(session, perRequest, limits, tree).run(root, depth);
  return tree;
}

}  // namespace opcua::services
