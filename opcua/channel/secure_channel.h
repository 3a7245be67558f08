#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "opcua/channel/asymmetric_security.h"
#include "opcua/channel/channel_security.h"
#include "opcua/channel/chunk_codec.h"
#include "opcua/channel/refused_answer.h"
#include "opcua/channel/symmetric_security.h"
#include "opcua/messages/headers.h"
#include "opcua/transport/engine_clock.h"
#include "opcua/transport/ua_tcp_connection.h"

namespace opcua::channel {

// A request sent on the channel: the request id of its chunks' sequence header, by which its
// answer is found (OPC 10000-6, 6.7.2.4), and the request handle its header was stamped with
// last (stampRequestHeader), which the answer's response header repeats.
struct SentRequest {
  std::uint32_t requestId = 0;
  std::uint32_t requestHandle = 0;
};

// An answer awaitAnyResponse() took: whose it is, its encoded body (empty when the server
// aborted it, abortStatus then says why), and when its last bytes were read from the socket.
struct TakenAnswer {
  std::uint32_t requestId = 0;
  std::span<const std::uint8_t> body;
  std::uint32_t abortStatus = 0;
  transport::Clock::time_point arrivedAt{};
};

// Which opening exchange an OPN is (OPC 10000-6, 6.7.4).
enum class TokenRequest : std::uint8_t { Issue, Renew };

// A secure channel over one UA TCP connection (OPC 10000-6, 6.7), with SecurityPolicy None
// or secured as configure() says. Several requests may be in flight: sendRequest() sends one,
// awaitResponse() waits for the answer to its id, and an answer to another pending request
// that arrives meanwhile is kept for its owner. call() is both for one request. Its buffers
// are kept from call to call, so a call allocates nothing once they have grown (beyond what
// OpenSSL needs to secure a chunk); only an answer kept for another request is copied.
//
// Every chunk is checked in the order it arrives, whoever it is for: its channel, its token
// and security, its sequence number (one per chunk, rising by one across all messages). The
// request id then names the message it belongs to; the chunks of one message come one after
// another, as they are sent.
class SecureChannel {
 public:
  static constexpr std::uint32_t kRequestedLifetimeMs = 3'600'000;
  // Requests in flight at once; answers kept for their owners take at most the largest
  // message we accept, in all.
  static constexpr std::size_t kMaxPendingRequests = 16;
  static constexpr std::size_t kMaxKeptBytes = transport::UaTcpConnection::kMaxMessageSize;
  // Requests whose wait ended by its deadline, remembered so that their late answers are
  // dropped rather than refused.
  static constexpr std::size_t kMaxAbandonedRequests = 16;

  // clock: when a token is due for renewal.
  explicit SecureChannel(transport::UaTcpConnection& connection, transport::EngineClock clock = {})
      : connection_(connection),
        clock_(std::move(clock)),
        assembler_(transport::UaTcpConnection::kMaxMessageSize,
                   transport::UaTcpConnection::kMaxChunkCount) {
    pending_.reserve(kMaxPendingRequests + 1);
    abandoned_.reserve(kMaxAbandonedRequests);
  }

  // The clock the channel's deadlines are read on.
  const transport::EngineClock& clock() const { return clock_; }

  // The security of the channels open() opens from now on; the default is SecurityPolicy
  // None. Throws StackError(BadConfigurationError) for a secured mode without a secured
  // policy, certificates or key, or the other way round, and StackError(BadInvalidState)
  // while a channel is open.
  void configure(ChannelSecurity security);

  // Opens a new channel on the connection, just after its HEL/ACK.
  void open(transport::Clock::time_point deadline);
  // Readies the channel for the next call, before its request header is stamped: throws
  // transport::ClosedWhileIdle when the server has ended the idle connection, and renews the
  // token once three quarters of its lifetime have passed.
  void prepareCall(transport::Clock::time_point deadline);
  // Sends an encoded service request (type id and body) and returns the encoded response
  // of the same request id, valid until the next call or awaitResponse(): sendRequest() and
  // awaitResponse() in one. Readies the channel first unless prepareCall() did since the last
  // call. A deadline that passes closes the channel, as no answer came.
  std::span<const std::uint8_t> call(std::span<const std::uint8_t> request,
                                     transport::Clock::time_point deadline);

  // Sends an encoded service request and returns at once; its answer is awaitResponse()'s.
  // Readies the channel first unless prepareCall() did since the last request. Throws
  // StackError(BadTooManyOperations) with kMaxPendingRequests in flight.
  SentRequest sendRequest(std::span<const std::uint8_t> request,
                          transport::Clock::time_point deadline);
  // The encoded response to requestId (one sendRequest() returned), valid until the next
  // awaitResponse() or call(). Answers that arrive meanwhile for other pending requests are
  // kept for them; one for a request nobody waits for any more is dropped and counted
  // (droppedAnswers()); one for an id never sent, a second one for the same id, or kept
  // answers beyond kMaxKeptBytes refuse the channel (RefusedAnswer). An abort chunk throws
  // MessageAborted for its own request only. At deadline throws StackError(BadTimeout): the
  // request is abandoned, the channel stays open for the others.
  std::span<const std::uint8_t> awaitResponse(std::uint32_t requestId,
                                              transport::Clock::time_point deadline);
  // The first answer to any of requestIds (each one sendRequest() returned): a kept one
  // first, else the next one read that is theirs, the others kept as awaitResponse() keeps
  // them. The body is valid until the next awaitResponse(), awaitAnyResponse() or call(). At
  // deadline throws StackError(BadTimeout) and abandons none of them.
  TakenAnswer awaitAnyResponse(std::span<const std::uint32_t> requestIds,
                               transport::Clock::time_point deadline);
  // Gives up the wait for requestId: a kept answer to it goes, one that comes later is dropped
  // as one to a request whose wait ended.
  void abandon(std::uint32_t requestId);
  // Whether an answer to one of requestIds is kept, to be taken without reading.
  bool keeps(std::span<const std::uint32_t> requestIds) const;
  // Whether awaitResponse() could take something without waiting: a kept answer, or bytes
  // the server has sent and nobody has read. Never blocks; a server that has closed the
  // connection or sent ERR throws as in a receive.
  bool answerWaiting();
  // Requests sent whose answer nobody has taken yet, abandoned ones not counted.
  std::size_t pendingCount() const { return pending_.size(); }
  // Answers dropped since the channel was opened, as their request was abandoned.
  std::uint64_t droppedAnswers() const { return droppedAnswers_; }

  // CLO, without waiting for anything; the server closes the socket. Over a connection that
  // has gone, only marks the channel closed.
  void close(transport::Clock::time_point deadline) noexcept;

  bool isOpen() const { return open_ && connection_.isOpen(); }
  // The trace of the connection the channel runs on.
  const transport::Trace& trace() const { return connection_.trace(); }
  // The security token in use; it changes with each renewal.
  std::uint32_t tokenId() const { return symmetric_.currentTokenId(); }
  // Readies a request header for the next request on this channel: the next request
  // handle, the time and the timeout hint; the authentication token is the caller's.
  void stampRequestHeader(RequestHeader& header, std::chrono::milliseconds timeoutHint);
  // An answer's response header repeats its request's handle (OPC 10000-4, 7.33). One that
  // does not breaks a rule of form only, as the answer was found by its request id: the
  // connection warns once, and the answer stands.
  [[gnu::hot]] void checkAnswerHandle(std::uint32_t sent, std::uint32_t answered) {
    if (sent != answered) warnAnswerHandle(sent, answered);
  }

 private:
  // An answer read while another request's owner waited, held for its own.
  struct KeptAnswer {
    std::uint32_t requestId = 0;
    std::vector<std::uint8_t> body;
    // Set when the server aborted it: the status and text MessageAborted carries.
    std::uint32_t abortStatus = 0;
    std::string abortText;
    transport::Clock::time_point arrivedAt{};
  };

  void openOrRenew(TokenRequest kind, transport::Clock::time_point deadline);
  std::uint32_t sendMessage(transport::MessageType messageType, std::span<const std::uint8_t> body,
                            transport::Clock::time_point deadline);
  std::uint32_t nextRequestId();
  // Whether an answer to requestId, not the awaited one, may come: it is pending with no
  // answer kept yet, or abandoned.
  bool awaitedElsewhere(std::uint32_t requestId) const;
  void send(transport::MessageType messageType, std::uint32_t requestId,
            std::span<const std::uint8_t> body, transport::Clock::time_point deadline);
  // The response to an OPN or a MSG request: a chunk of the same type is expected for it.
  // answered names which of requestIds it is, also when it throws MessageAborted.
  std::span<const std::uint8_t> receive(transport::MessageType messageType,
                                        std::span<const std::uint32_t> requestIds,
                                        std::uint32_t& answered,
                                        transport::Clock::time_point deadline);
  // The body of the kept answer at kept, moved out; throws MessageAborted for an aborted one.
  std::span<const std::uint8_t> takeKept(std::vector<KeptAnswer>::iterator kept);
  void warnAnswerHandle(std::uint32_t sent, std::uint32_t answered);
  // Keeps body among the spare bodies where there is room for it.
  void spare(std::vector<std::uint8_t>&& body);
  // The next chunk, checked in arrival order: its type, channel, security and sequence
  // number; a chunk of an OPN answer only while one is awaited.
  ReceivedChunk nextChecked(bool opening, transport::Clock::time_point deadline);
  // A whole message or abort for another request than the awaited one: kept, dropped or
  // refused.
  void settleOther(std::uint32_t requestId, const MessageAborted* aborted);
  // The sequence header and body of a received chunk, its security checked and removed.
  std::span<const std::uint8_t> unsecured(const transport::Chunk& raw, const ReceivedChunk& chunk);
  bool secured() const { return asymmetric_.has_value(); }
  bool forget(std::vector<std::uint32_t>& ids, std::uint32_t requestId);
  [[noreturn]] void fail(std::uint32_t status, const std::string& detail);
  // The same for an answer our check discarded, tagged with what it failed.
  [[noreturn]] void refuse(RefusalKind kind, std::uint32_t status, const std::string& detail);
  // Runs one check of a received chunk: a StackError it throws refuses the answer as kind,
  // or as Decoding when the bytes were unreadable.
  template <class Check>
  auto checked(RefusalKind kind, Check&& check) -> decltype(check());

  transport::UaTcpConnection& connection_;
  transport::EngineClock clock_;
  ChannelSecurity security_;
  std::optional<AsymmetricSecurity> asymmetric_;  // set for a secured policy
  SymmetricSecurity symmetric_;
  bool open_ = false;
  bool prepared_ = false;
  std::uint32_t channelId_ = 0;
  std::chrono::milliseconds lifetime_{0};
  transport::Clock::time_point renewAt_{};
  std::uint32_t sendSequence_ = 1;
  std::uint32_t lastRequestId_ = 0;
  std::uint32_t lastRequestHandle_ = 0;
  SequenceCheck receiveSequence_;
  std::vector<std::vector<std::uint8_t>> sendChunks_;
  MessageAssembler assembler_;
  std::uint32_t assembling_ = 0;          // the request id of the message assembler_ holds part of
  std::vector<std::uint32_t> pending_;    // sent, answer not taken, by request id
  std::vector<std::uint32_t> abandoned_;  // their wait ended; oldest first
  std::vector<KeptAnswer> kept_;
  std::size_t keptBytes_ = 0;
  std::vector<std::uint8_t> taken_;  // the body of the kept answer awaitResponse() last gave
  // Bodies of kept answers already taken, for the next ones to be kept in without allocating:
  // a few, each of a size such answers have (a Publish answer kept during a read, say).
  static constexpr std::size_t kSpareBodies = 4;
  static constexpr std::size_t kSpareBodyCapacity = 64 * 1024;
  std::vector<std::vector<std::uint8_t>> spareBodies_;
  std::uint64_t droppedAnswers_ = 0;
};

}  // namespace opcua::channel
