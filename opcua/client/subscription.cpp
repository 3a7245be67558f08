/*
 * Runs one subscription in steps: attach() binds it to a connection by creating, continuing or
 * transferring it, and serve() then takes Publish answers, recreates, republishes and refills the
 * requests in flight. An answer with a message goes through handle() to handleMessage(), where
 * book_ judges its number before the data becomes events. The events collect in events_, which
 * take() hands out and the next beginStep() clears. detach() keeps grant_, so that a later
 * attach() can go on with the same subscription.
 */
#include "opcua/client/subscription.h"

#include <algorithm>

#include "opcua/channel/refused_answer.h"
#include "opcua/client/client_error.h"
#include "opcua/client/connection.h"
#include "opcua/client/connection_lost.h"

namespace opcua::client {
namespace {

using transport::Clock;
using Kind = SubscriptionEvent::Kind;

// How long a step waits for the rest of an answer whose first bytes have come: the rest
// wakes the caller again, so a step never waits for a server that holds its answer.
constexpr std::chrono::milliseconds kTakeSlice{2};

// std::to_string writes six decimals; the trailing zeros go and the point stops the trimming, so
// that 100.000000 gives 100 and 0.500000 gives 0.5.
std::string figure(double value) {
  std::string text = std::to_string(value);
  text.erase(text.find_last_not_of('0') + 1);
  if (text.back() == '.') text.pop_back();
  return text;
}

// "Intervall 100 ms (erbeten 50 ms)": what the server granted beside what was asked.
std::string asked(const char* name, double revised, double requested, const char* unit = "") {
  return std::string(name) + " " + figure(revised) + unit + " (erbeten " + figure(requested) +
         unit + ")";
}

std::string numbers(const std::vector<std::uint32_t>& list) {
  std::string text;
  for (const std::uint32_t n : list) text += (text.empty() ? "" : " ") + std::to_string(n);
  return "[" + text + "]";
}

}  // namespace

// Keeps a reference to options, which must outlive the subscription. The interval serves as both
// publishing and sampling interval, and the vectors reserve room up front so that a usual step
// does not grow them.
Subscription::Subscription(std::string url, std::string nodeText,
                           std::chrono::milliseconds interval, const ClientOptions& options)
    : url_(std::move(url)), nodeText_(std::move(nodeText)), options_(options) {
  wish_.publishingIntervalMs = static_cast<double>(interval.count());
  wish_.samplingIntervalMs = static_cast<double>(interval.count());
  wish_.maxKeepAliveCount = kMaxKeepAliveCount;
  wish_.lifetimeCount = kLifetimeCount;
  wish_.queueSize = kQueueSize;
  wish_.clientHandle = kClientHandle;
  inFlight_.reserve(kMostPublishesInFlight);
  events_.reserve(2 * kMaxAnswersPerStep);
}

bool Subscription::runsOn(const Connection& connection) const {
  return connectionNumber_ != 0 && connection.trace().connection() == connectionNumber_ &&
         connection.state() == ConnectionState::SessionActive;
}

// The reference points into events_ and holds only until the next add(), which may move the
// elements; callers finish one event before adding another.
SubscriptionEvent& Subscription::add(Kind kind, Clock::time_point at) {
  SubscriptionEvent& event = events_.emplace_back();
  event.kind = kind;
  event.arrivedAt = at;
  return event;
}

void Subscription::beginStep() {
  if (!handedOut_) return;
  events_.clear();
  handedOut_ = false;
}

std::span<const SubscriptionEvent> Subscription::take() {
  handedOut_ = true;
  return events_;
}

// The longest quiet time the grant allows, plus one requested interval as slack: a keep-alive
// count of 10 at 100 ms, with 100 ms requested, gives 1100 ms. Without a grant only the requested
// interval is left.
Clock::duration Subscription::silenceLimit() const {
  const double keepAlive =
      grant_ ? grant_->revisedMaxKeepAliveCount * grant_->revisedPublishingIntervalMs : 0.0;
  return std::chrono::duration_cast<Clock::duration>(
      std::chrono::duration<double, std::milli>(keepAlive + wish_.publishingIntervalMs));
}

std::chrono::milliseconds Subscription::publishTimeoutHint() const {
  // Long enough for every request in flight to be answered by a keep-alive in turn.
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             silenceLimit() * static_cast<int>(kMostPublishesInFlight + 1)) +
         options_.callTimeout;
}

// Picks one of three ways: no grant_ means create(); the same session token means the subscription
// lives on and only needs new Publish requests; another token means a transfer, with create() when
// that is refused. Book and grant stay as they are when it goes on or is transferred, so numbers
// skipped meanwhile show up as a gap.
void Subscription::attach(Connection& connection, const NodeId& node, Clock::time_point deadline) {
  node_ = node;
  // The requests of the channel before are gone, and the ids start afresh on this one.
  inFlight_.clear();
  staleUpTo_ = 0;
  const transport::Trace& trace = connection.trace();
  const auto identity = connection.sessionIdentity();
  const NodeId token = identity ? identity->authenticationToken : NodeId{};
  if (!grant_) {
    create(connection, node, deadline, createdOnce_ ? recreateWhy_ : std::string());
  } else if (sessionToken_ && *sessionToken_ == token) {
    if (trace.on()) {
      trace.note("Abonnement", "Abonnement " + std::to_string(grant_->subscriptionId) +
                                   " läuft in derselben Sitzung auf dem neuen Kanal weiter");
    }
  } else {
    std::uint32_t refusal = 0;
    try {
      const TransferResult& result =
          calls_.transfer(connection.session(), grant_->subscriptionId, deadline);
      refusal = isBad(result.statusCode.value) ? result.statusCode.value : 0;
      if (trace.on()) {
        trace.note("TransferSubscriptions", "Abonnement " + std::to_string(grant_->subscriptionId) +
                                                ": " + formatStatusCode(result.statusCode.value) +
                                                ", verfügbar " +
                                                numbers(result.availableSequenceNumbers));
      }
    } catch (const StackError& e) {
      // Only with the session still active does the error concern the transfer alone; otherwise
      // the connection itself failed and the caller has to know.
      if (connection.state() != ConnectionState::SessionActive) throw;
      refusal = e.status();
    }
    const Clock::time_point now = options_.clock.steadyNow();
    if (refusal == 0) {
      ++counts_.transferred;
      add(Kind::Transferred, now).text = "Abonnement " + std::to_string(grant_->subscriptionId) +
                                         " in die neue Sitzung übernommen";
    } else {
      SubscriptionEvent& event = add(Kind::TransferRefused, now);
      event.status = StatusCode{refusal};
      event.text =
          withStatus("Server lehnte die Übernahme des Abonnements in die neue Sitzung ab", refusal);
      create(connection, node, deadline,
             "nach abgelehnter Übernahme (" + statusCodeName(refusal) + ")");
    }
  }
  // Set only after the steps above went through: if one throws while grant_ is held, the old token
  // stays and the next attach() on a new session tries the transfer again.
  connectionNumber_ = trace.connection();
  sessionToken_ = token;
  topUp(connection);
}

// Makes the subscription and its item as a pair and fills a local grant, which becomes grant_ only
// near the end; on a throw grant_ is as the caller left it. An empty why gives the plain text of a
// first creation.
void Subscription::create(Connection& connection, const NodeId& node, Clock::time_point deadline,
                          std::string why) {
  session::Session& session = connection.session();
  const transport::Trace& trace = connection.trace();
  const Clock::time_point started = trace.start();
  const CreateSubscriptionResponse& created = calls_.create(session, wish_, deadline);
  // The engine's timers are made of these figures: an interval no server can mean (not a
  // number, below zero, beyond a day), or a keep-alive silence beyond 30 days, is refused,
  // and the subscription it came with deleted.
  const double interval = created.revisedPublishingInterval;
  const std::uint32_t keepAlive = created.revisedMaxKeepAliveCount;
  // Written as a negation because these comparisons are false for a NaN, which is thereby refused
  // too. An interval of a day with a keep-alive count of 30 just passes, with 31 it does not.
  if (!(interval >= 0 && interval <= kLongestIntervalMs &&
        interval * keepAlive <= 30 * kLongestIntervalMs)) {
    const std::uint32_t id = created.subscriptionId;
    try {
      calls_.remove(session, id, deadline);
    } catch (const StackError&) {
      // The server ends it at the end of its lifetime.
    }
    throw StackError(status::BadOutOfRange,
                     "CreateSubscription: Server nennt ein Veröffentlichungsintervall von " +
                         std::to_string(interval) + " ms bei Keep-Alive " +
                         std::to_string(keepAlive));
  }
  SubscriptionGrant grant;
  grant.subscriptionId = created.subscriptionId;
  grant.requestedPublishingIntervalMs = wish_.publishingIntervalMs;
  grant.revisedPublishingIntervalMs = created.revisedPublishingInterval;
  grant.requestedLifetimeCount = wish_.lifetimeCount;
  grant.revisedLifetimeCount = created.revisedLifetimeCount;
  grant.requestedMaxKeepAliveCount = wish_.maxKeepAliveCount;
  grant.revisedMaxKeepAliveCount = created.revisedMaxKeepAliveCount;
  if (trace.on()) {
    trace.step(
        "CreateSubscription",
        "Abonnement " + std::to_string(grant.subscriptionId) + ", " +
            asked("Intervall", grant.revisedPublishingIntervalMs,
                  grant.requestedPublishingIntervalMs, " ms") +
            ", " + asked("Lebensdauer", grant.revisedLifetimeCount, grant.requestedLifetimeCount) +
            ", " +
            asked("Keep-Alive", grant.revisedMaxKeepAliveCount, grant.requestedMaxKeepAliveCount),
        started);
  }
  const Clock::time_point monitorStarted = trace.start();
  try {
    const MonitoredItemCreateResult& item =
        calls_.monitor(session, grant.subscriptionId, node, wish_, deadline);
    grant.monitoredItemId = item.monitoredItemId;
    grant.requestedSamplingIntervalMs = wish_.samplingIntervalMs;
    grant.revisedSamplingIntervalMs = item.revisedSamplingInterval;
    grant.requestedQueueSize = wish_.queueSize;
    grant.revisedQueueSize = item.revisedQueueSize;
    if (trace.on()) {
      trace.step("CreateMonitoredItems",
                 nodeText_ + ": " + formatStatusCode(item.statusCode.value) + ", Element " +
                     std::to_string(grant.monitoredItemId) + ", " +
                     asked("Abtastintervall", grant.revisedSamplingIntervalMs,
                           grant.requestedSamplingIntervalMs, " ms") +
                     ", " +
                     asked("Warteschlange", grant.revisedQueueSize, grant.requestedQueueSize),
                 monitorStarted);
    }
    if (isBad(item.statusCode.value)) {
      SubscriptionEvent& event = add(Kind::ItemFailed, options_.clock.steadyNow());
      event.status = item.statusCode;
      event.text = withStatus("Server meldete für " + nodeText_ +
                                  " kein überwachtes Element, das Abonnement bleibt bestehen",
                              item.statusCode.value);
    }
  } catch (const StackError&) {
    // No subscription without its item: it would only keep the server busy.
    try {
      calls_.remove(session, grant.subscriptionId, deadline);
    } catch (const StackError&) {
      // The server ends it at the end of its lifetime.
    }
    throw;
  }
  grant_ = grant;
  // With requests 7 and 8 in flight this is 8: a BadNoSubscription to either is passed over in
  // handle(), while one to request 9 asks for a new subscription. Within attach() the list is
  // empty and the mark is 0.
  staleUpTo_ = inFlight_.empty() ? 0 : *std::max_element(inFlight_.begin(), inFlight_.end());
  // The new subscription numbers its messages afresh; measured against the old expectation they
  // would pass for duplicates or gaps.
  book_.reset();
  const Clock::time_point now = options_.clock.steadyNow();
  book_.answered(now, silenceLimit());
  SubscriptionEvent& event = add(Kind::Created, now);
  event.text = why.empty() ? "Abonnement " + std::to_string(grant.subscriptionId) + " angelegt"
                           : "Abonnement neu angelegt " + why;
  if (createdOnce_) ++counts_.recreated;
  createdOnce_ = true;
}

// Sends until wanted_ requests are out; when more are out than wanted it sends none, and the
// surplus runs down as answers come. Ids already listed stay if a later publish() throws.
void Subscription::topUp(Connection& connection) {
  if (!grant_) return;
  while (inFlight_.size() < wanted_) {
    inFlight_.push_back(calls_
                            .publish(connection.session(), publishTimeoutHint(),
                                     options_.clock.steadyNow() + options_.callTimeout)
                            .requestId);
  }
}

// The order matters: answers come first because they decide whether to recreate and what is
// missing. Republishing comes before topUp(), as OPC UA acknowledges messages inside Publish
// requests and the recovered ones can then go along. Silence is judged last, when the answers just
// taken have moved its deadline.
void Subscription::serve(Connection& connection) {
  channel::SecureChannel& channel = connection.session().channel();
  std::size_t taken = 0;
  while (!inFlight_.empty() && taken < kMaxAnswersPerStep && channel.answerWaiting()) {
    channel::TakenAnswer answer;
    try {
      answer = channel.awaitAnyResponse(inFlight_, options_.clock.steadyNow() + kTakeSlice);
    } catch (const StackError& e) {
      // The rest of the answer has not come yet: it wakes the caller again.
      if (e.status() == status::BadTimeout && !transport::saidByServer(e)) break;
      throw;
    }
    inFlight_.erase(std::find(inFlight_.begin(), inFlight_.end(), answer.requestId));
    ++taken;
    handle(connection, answer);
  }
  if (mustRecreate_ && node_ && options_.clock.steadyNow() >= retryAt_) {
    grant_.reset();
    // A failure leaves it to be made at the next step after the retry time (failed()).
    create(connection, *node_, options_.clock.steadyNow() + options_.callTimeout, recreateWhy_);
    mustRecreate_ = false;
  }
  republishMissing(connection);
  topUp(connection);
  const Clock::time_point now = options_.clock.steadyNow();
  if (grant_ && book_.silentNow(now)) {
    ++counts_.silences;
    add(Kind::Silent, now).text =
        "Server sandte weder Daten noch Keep-Alive binnen " +
        std::to_string(
            std::chrono::duration_cast<std::chrono::milliseconds>(silenceLimit()).count()) +
        " ms";
  }
}

// Sorts one answer: some are only traced and dropped, failures become Failed events, a vanished
// subscription sets mustRecreate_ for serve() to act on, and a lost connection is thrown on. A
// return without noteAnswer() leaves the silence deadline as it was, so such an answer does not
// pass for a sign of life.
void Subscription::handle(Connection& connection, const channel::TakenAnswer& answer) {
  const transport::Trace& trace = connection.trace();
  if (answer.abortStatus != 0) {
    if (trace.on()) {
      trace.note("Publish", withStatus("Antwort vom Server abgebrochen", answer.abortStatus));
    }
    return;
  }
  const PublishResponse* response = nullptr;
  try {
    response = &calls_.publishAnswer(answer.body, &trace);
  } catch (const channel::RefusedAnswer& e) {
    SubscriptionEvent& event = add(Kind::Failed, answer.arrivedAt);
    event.status = StatusCode{e.status()};
    event.text = withStatus(std::string("Publish-Antwort verworfen: ") + e.what(), e.status());
    return;
  } catch (const StackError& e) {
    const std::uint32_t code = codeBits(e.status());
    if (code == status::BadTooManyPublishRequests) {
      // Goes from 2 to 1 and no lower, and base_ is not raised again. With two requests in flight
      // the refused one is gone and wanted_ is 1, so topUp() sends no replacement.
      base_ = std::max<std::size_t>(1, base_ - 1);
      wanted_ = base_;
      if (trace.on()) {
        trace.note("Publish", "BadTooManyPublishRequests: künftig " + std::to_string(base_) +
                                  " Publish-Anfragen unterwegs");
      }
      return;
    }
    if (code == status::BadTimeout) return;  // the request's own time ran out: sent anew
    if (code == status::BadNoSubscription || code == status::BadSubscriptionIdInvalid) {
      // Sent before the subscription was made afresh, it speaks of the one before.
      if (answer.requestId <= staleUpTo_) return;
      noteAnswer(answer.arrivedAt);
      mustRecreate_ = true;
      recreateWhy_ = "nach " + statusCodeName(code) + " des Servers";
      return;
    }
    if (connectionLost(code)) throw;
    SubscriptionEvent& event = add(Kind::Failed, answer.arrivedAt);
    event.status = StatusCode{e.status()};
    event.text = withStatus(std::string("Publish fehlgeschlagen: ") + e.what(), e.status());
    return;
  }
  if (!grant_ || response->subscriptionId != grant_->subscriptionId) {
    if (trace.on()) {
      trace.note("Publish", "Antwort für Abonnement " + std::to_string(response->subscriptionId) +
                                ", das nie angelegt wurde: übergangen, nicht bestätigt");
    }
    return;
  }
  noteAnswer(answer.arrivedAt);
  const NotificationMessage& message = response->notificationMessage;
  if (trace.on()) {
    trace.note("Publish", "Abonnement " + std::to_string(response->subscriptionId) +
                              ", Folgenummer " + std::to_string(message.sequenceNumber) +
                              (message.notificationData.empty() ? " (Keep-Alive)" : "") +
                              ", verfügbar " + numbers(response->availableSequenceNumbers) +
                              (response->moreNotifications ? ", weitere folgen" : ""));
  }
  // While the server says it has more, one request above base_ is wanted, 3 for a base_ of 2; the
  // first answer without more brings it back to base_.
  wanted_ = response->moreNotifications ? std::min(kMostPublishesInFlight, base_ + 1) : base_;
  handleMessage(message, answer.arrivedAt, false);
}

// An outage runs from the last answer before detach() to the first one after it: 10.0 s and 12.5 s
// give 2.5 s, whenever between them the loss was noticed. It must be measured before lastAnswerAt_
// is overwritten.
void Subscription::noteAnswer(Clock::time_point at) {
  if (outageRunning_ && lastAnswerAt_) {
    counts_.longestOutage =
        std::max(counts_.longestOutage,
                 std::chrono::duration_cast<std::chrono::microseconds>(at - *lastAnswerAt_));
  }
  outageRunning_ = false;
  lastAnswerAt_ = at;
  book_.answered(at, silenceLimit());
}

// A gap of 100 numbers with nothing missing before adds 100 to counts_.missing and 36 to
// counts_.lost at once; the 64 kept in the book are left to republishMissing().
void Subscription::noteGap(const SequenceBook::Verdict& verdict, Clock::time_point at) {
  if (verdict.arrival != SequenceBook::Arrival::Gap) return;
  counts_.missing += verdict.missingCount;
  SubscriptionEvent& event = add(Kind::Gap, at);
  event.sequenceNumber = verdict.firstMissing;
  event.count = verdict.missingCount;
  event.text = "Server ließ " + std::to_string(verdict.missingCount) +
               " Meldung(en) ab Folgenummer " + std::to_string(verdict.firstMissing) + " aus";
  // reset() does not clear the book's total, so only the difference to what was already said is
  // new, also after the subscription was recreated.
  const std::uint64_t givenUp = book_.givenUp() - givenUpSaid_;
  if (givenUp > 0) {
    givenUpSaid_ = book_.givenUp();
    counts_.lost += givenUp;
    SubscriptionEvent& lost = add(Kind::Lost, at);
    lost.count = static_cast<std::uint32_t>(givenUp);
    lost.text = std::to_string(givenUp) + " fehlende Meldung(en) nicht mehr nachgefordert";
  }
}

// Needs grant_ set, which both callers check. recovered is true for a message that
// republishMissing() fetched: it fills a known hole and so skips the check for order that live
// messages go through.
void Subscription::handleMessage(const NotificationMessage& message, Clock::time_point arrivedAt,
                                 bool recovered) {
  const std::uint32_t number = message.sequenceNumber;
  if (message.notificationData.empty()) {
    if (recovered) return;
    noteGap(book_.keepAlive(number), arrivedAt);
    ++counts_.keepAlives;
    add(Kind::KeepAlive, arrivedAt).sequenceNumber = number;
    return;
  }
  if (recovered) {
    book_.settle(number);
    ++counts_.recovered;
    add(Kind::Recovered, arrivedAt).sequenceNumber = number;
  } else {
    const SequenceBook::Verdict verdict = book_.notification(number);
    if (verdict.arrival == SequenceBook::Arrival::Duplicate) return;
    noteGap(verdict, arrivedAt);
  }
  // Comes before decoding, so a message that cannot be read is acknowledged as well and only
  // reported as Failed.
  calls_.acknowledge(grant_->subscriptionId, number);
  for (const ExtensionObject& data : message.notificationData) {
    try {
      if (services::decodeDataChange(data, dataChange_)) {
        for (MonitoredItemNotification& item : dataChange_.monitoredItems) {
          if (item.clientHandle != kClientHandle) continue;
          ++counts_.notifications;
          SubscriptionEvent& event = add(Kind::DataChange, arrivedAt);
          event.sequenceNumber = number;
          event.value = std::move(item.value);
        }
      } else if (const auto change = services::statusChangeOf(data)) {
        SubscriptionEvent& event = add(Kind::StatusChange, arrivedAt);
        event.sequenceNumber = number;
        event.status = *change;
        event.text =
            withStatus("Server meldete eine Zustandsänderung des Abonnements", change->value);
        // In OPC UA this status change means that the subscription's lifetime ran out and it is
        // gone; other codes are only reported.
        if (codeBits(change->value) == status::BadTimeout) {
          mustRecreate_ = true;
          recreateWhy_ = "nach BadTimeout des Servers (Lebensdauer abgelaufen)";
        }
      }
    } catch (const DecodeError& e) {
      SubscriptionEvent& event = add(Kind::Failed, arrivedAt);
      event.status = StatusCode{e.status()};
      event.text = withStatus(
          std::string("Meldung ") + std::to_string(number) + " nicht lesbar: " + e.what(),
          e.status());
    }
  }
}

// Asks for the oldest missing number until none is left. Each pass settles its number, in
// handleMessage() or in the catch, or else throws, so the loop ends.
void Subscription::republishMissing(Connection& connection) {
  while (grant_ && !book_.missing().empty()) {
    const std::uint32_t number = book_.missing().front();
    const transport::Trace& trace = connection.trace();
    try {
      const NotificationMessage& message =
          calls_.republish(connection.session(), grant_->subscriptionId, number,
                           options_.clock.steadyNow() + options_.callTimeout);
      if (trace.on()) {
        trace.note("Republish", "Folgenummer " + std::to_string(number) + " nachgeholt");
      }
      if (message.sequenceNumber != number || message.notificationData.empty()) {
        throw StackError(status::BadMessageNotAvailable,
                         "Republish brachte Folgenummer " + std::to_string(message.sequenceNumber) +
                             " statt " + std::to_string(number));
      }
      handleMessage(message, options_.clock.steadyNow(), true);
    } catch (const StackError& e) {
      // With the session gone nothing is settled: the number stays missing and is asked for again
      // if the same subscription goes on later.
      if (connection.state() != ConnectionState::SessionActive) throw;
      book_.settle(number);
      ++counts_.lost;
      SubscriptionEvent& event = add(Kind::Lost, options_.clock.steadyNow());
      event.sequenceNumber = number;
      event.count = 1;
      event.status = StatusCode{e.status()};
      event.text = withStatus(
          "Meldung " + std::to_string(number) + " verloren, Republish: " + e.what(), e.status());
    }
  }
}

// grant_, sessionToken_ and book_ stay, as attach() needs them to go on. lastAnswerAt_ stays too,
// being the start of the outage.
void Subscription::detach() {
  inFlight_.clear();
  connectionNumber_ = 0;
  outageRunning_ = true;
}

// Does not retry by itself: retryAt_ holds back the recreation in serve() and is the time dueAt()
// names while one is pending.
void Subscription::failed(std::uint32_t status, std::string text, Clock::time_point retryAt) {
  SubscriptionEvent& event = add(Kind::Failed, options_.clock.steadyNow());
  event.status = StatusCode{status};
  event.text = std::move(text);
  retryAt_ = retryAt;
}

// Asks the server only when the subscription runs on this connection; otherwise just the local
// state goes. A failed call still abandons the ids and clears the state. Abandoning comes before
// inFlight_ is cleared, since that list supplies the ids.
void Subscription::remove(Connection* connection, Clock::time_point deadline) noexcept {
  if (connection && grant_ && runsOn(*connection)) {
    try {
      const StatusCode result =
          calls_.remove(connection->session(), grant_->subscriptionId, deadline);
      if (connection->trace().on()) {
        connection->trace().note("DeleteSubscriptions", "Abonnement " +
                                                            std::to_string(grant_->subscriptionId) +
                                                            ": " + formatStatusCode(result.value));
      }
    } catch (const std::exception&) {
      // The server ends it with the session or at the end of its lifetime.
    }
    // Their answers, should they come, are no one's.
    for (const std::uint32_t id : inFlight_) connection->session().channel().abandon(id);
  }
  inFlight_.clear();
  grant_.reset();
  connectionNumber_ = 0;
}

// The cases go by rank: while not running or waiting to recreate, the retry time counts even if
// answers wait. Kept answers, as after the limit of 32 in one step, are due at once. Otherwise the
// silence deadline is next, and without a grant nothing is due.
Clock::time_point Subscription::dueAt(bool running, bool answersKept) const {
  if (!running || mustRecreate_) return retryAt_;
  if (answersKept) return Clock::time_point::min();
  return grant_ ? book_.silenceDueAt() : Clock::time_point::max();
}

}  // namespace opcua::client
