// A response decoded into kept storage: the same outcome and the same trace lines as decoding
// it afresh, for good bodies and for every way a body fails, and no allocation once the
// storage has grown.
#include <gtest/gtest.h>

#include <optional>
#include <span>
#include <string>
#include <vector>

#include "allocation_probe.h"
#include "opcua/channel/service_call.h"
#include "opcua/encoding/writer.h"
#include "opcua/transport/trace.h"

namespace opcua::channel {
namespace {

template <class Message>
std::vector<std::uint8_t> body(const Message& message) {
  Writer w;
  encodeMessage(w, message);
  return std::move(w).take();
}

// Handle and timestamp are fixed, so two calls with the same arguments compare equal. A bad
// serviceResult leaves the results in place: the body is complete and must be refused for its
// header alone.
ReadResponse readResponse(std::int32_t value, std::uint32_t serviceResult = 0) {
  ReadResponse response;
  response.responseHeader.serviceResult = StatusCode{serviceResult};
  response.responseHeader.requestHandle = 7;
  DataValue result;
  result.value = Variant::scalar(value);
  result.status = StatusCode{};
  result.sourceTimestamp = DateTime{133'000'000'000'000'000};
  response.results.push_back(result);
  return response;
}

ServiceFault fault(std::uint32_t serviceResult) {
  ServiceFault f;
  f.responseHeader.serviceResult = StatusCode{serviceResult};
  return f;
}

// What a decode gave: the response, or the status and text it threw; and the lines it traced,
// each "step: text".
template <class Response>
struct Outcome {
  // Empty when the decode threw; status and text then say why.
  std::optional<Response> response;
  std::uint32_t status = 0;
  std::string text;
  std::vector<std::string> trace;
  // Compares all four members, so one EXPECT_EQ covers result, error and trace together.
  bool operator==(const Outcome&) const = default;
};

// Runs decode with a trace that is on.
template <class Response, class Decode>
Outcome<Response> outcomeOf(Decode decode) {
  Outcome<Response> outcome;
  const transport::Trace trace(
      [&](const transport::TraceEntry& entry) {
        // Copied into strings of its own, so the outcome does not depend on the entry after the
        // callback.
        outcome.trace.push_back(std::string(entry.step) + ": " + std::string(entry.text));
      },
      1);
  // Only StackError counts as an outcome; another exception passes through and fails the test.
  try {
    outcome.response = decode(&trace);
  } catch (const StackError& e) {
    outcome.status = e.status();
    outcome.text = e.what();
  }
  return outcome;
}

// Decoded afresh, and into kept storage.
template <class Response>
Outcome<Response> freshOutcome(std::span<const std::uint8_t> bytes) {
  return outcomeOf<Response>(
      [&](const transport::Trace* trace) { return decodeResponse<Response>(bytes, trace); });
}
template <class Response>
Outcome<Response> keptOutcome(std::span<const std::uint8_t> bytes, Response& kept) {
  return outcomeOf<Response>([&](const transport::Trace* trace) {
    // When this throws, the return is not reached: the outcome has no response, and whatever is
    // left in kept is not compared.
    decodeResponseInto(bytes, kept, trace);
    return kept;
  });
}

TEST(ServiceCallTest, DecodingIntoKeptStorageEndsAsDecodingAfresh) {
  std::vector<std::uint8_t> truncated = body(readResponse(5));
  // Three bytes short, so the type id is intact and the decode fails only further in.
  truncated.resize(truncated.size() - 3);
  std::vector<std::uint8_t> stringTypeId;
  {
    Writer w;
    encode(w, NodeId(1, std::string("keine Antwort")));
    stringTypeId = std::move(w).take();
  }
  struct Case {
    const char* name;
    std::vector<std::uint8_t> bytes;
    std::uint32_t status;  // 0: decodes
  };
  const Case cases[] = {
      {"read response", body(readResponse(42)), 0},
      {"bad service result", body(readResponse(1, status::BadTooManyOperations)),
       status::BadTooManyOperations},
      {"service fault", body(fault(status::BadSessionIdInvalid)), status::BadSessionIdInvalid},
      {"fault with a good result", body(fault(0)), status::BadUnexpectedError},
      {"another response", body(WriteResponse{}), status::BadUnknownResponse},
      {"truncated", truncated, status::BadDecodingError},
      {"unknown type id", {0x01, 0x00, 0x99, 0x99}, status::BadDecodingError},
      {"string type id", stringTypeId, status::BadDecodingError},
      {"empty", {}, status::BadDecodingError},
  };
  // One kept response through all cases: what a case left behind must not show in the next.
  ReadResponse kept = readResponse(-1);
  // Starting from -1, the first case must replace the old value with 42; the failing cases then
  // run over storage that held a good answer.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto fresh = freshOutcome<ReadResponse>(c.bytes);
    const auto into = keptOutcome(c.bytes, kept);
    EXPECT_EQ(into, fresh);
    // Agreement alone would also pass if both ways were wrong alike, so the fresh decode is
    // checked against a fixed status.
    EXPECT_EQ(fresh.status, c.status) << fresh.text;
    if (c.status == 0) {
      ASSERT_TRUE(fresh.response);
      EXPECT_EQ(*fresh.response, readResponse(42));
      // A good decode traces nothing, while a failed one leaves exactly one line.
      EXPECT_TRUE(fresh.trace.empty());
    } else {
      EXPECT_FALSE(fresh.text.empty());
      EXPECT_EQ(fresh.trace.size(), 1u);
    }
  }
}

WriteResponse writeResponse(std::uint32_t serviceResult = 0) {
  WriteResponse response;
  response.responseHeader.serviceResult = StatusCode{serviceResult};
  response.results.push_back(StatusCode{});
  return response;
}

// The line a faulted Read or Write leaves in the trace, decoded into a kept response that
// held a good answer before, and afresh.
template <class Response>
void expectFaultTraced(const std::vector<std::uint8_t>& bytes, const Response& good,
                       std::uint32_t status, const std::string& line) {
  Response kept;
  // Fills kept with a good answer first, so the failing decode meets grown storage and old
  // results. This call passes no trace, so its work cannot add to the lines checked below.
  decodeResponseInto(body(good), kept);
  const auto into = keptOutcome(bytes, kept);
  EXPECT_EQ(into.status, status) << into.text;
  EXPECT_EQ(into.trace, std::vector<std::string>{line});
  // Also compares the error text, which the checks above leave out.
  EXPECT_EQ(into, freshOutcome<Response>(bytes));
}

TEST(ServiceCallTest, AFaultedReadOrWriteIntoKeptStorageTracesTheFault) {
  struct Case {
    const char* name;
    // Chooses the response type at run time, since expectFaultTraced takes it as a template
    // argument.
    bool write;
    std::vector<std::uint8_t> bytes;
    std::uint32_t status;
    // The whole trace line as outcomeOf joins it, step first and then text.
    const char* line;
  };
  // A fault with result 0 would read as success, so it is expected to surface as
  // BadUnexpectedError. The other cases keep the status they were sent with.
  const Case cases[] = {
      {"read, service fault", false, body(fault(status::BadSessionIdInvalid)),
       status::BadSessionIdInvalid, "ServiceFault: ReadResponse: BadSessionIdInvalid (0x80250000)"},
      {"read, fault with a good result", false, body(fault(0)), status::BadUnexpectedError,
       "ServiceFault: ReadResponse: BadUnexpectedError (0x80010000)"},
      {"read, bad service result", false, body(readResponse(1, status::BadTooManyOperations)),
       status::BadTooManyOperations,
       "Dienstergebnis: ReadResponse: BadTooManyOperations (0x80100000)"},
      {"write, service fault", true, body(fault(status::BadUserAccessDenied)),
       status::BadUserAccessDenied,
       "ServiceFault: WriteResponse: BadUserAccessDenied (0x801F0000)"},
      {"write, bad service result", true, body(writeResponse(status::BadTooManyOperations)),
       status::BadTooManyOperations,
       "Dienstergebnis: WriteResponse: BadTooManyOperations (0x80100000)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.write) {
      expectFaultTraced(c.bytes, writeResponse(), c.status, c.line);
    } else {
      expectFaultTraced(c.bytes, readResponse(42), c.status, c.line);
    }
  }
}

TEST(ServiceCallTest, AResponseOfTheShapeOfTheOneBeforeAllocatesNothing) {
  // Both bodies are encoded before counting starts, so the writer's allocations stay out of the
  // difference.
  const std::vector<std::uint8_t> first = body(readResponse(1));
  const std::vector<std::uint8_t> second = body(readResponse(2));
  ReadResponse kept;
  // This decode may allocate: it grows the storage that the second one has to manage with. Both
  // responses hold one result with a 32-bit integer, so the second needs no more room.
  decodeResponseInto(first, kept);
  const std::uint64_t before = testsupport::allocationCount();
  decodeResponseInto(second, kept);
  EXPECT_EQ(testsupport::allocationCount() - before, 0u);
  // Shows that the second decode really replaced the value; one that did nothing would allocate
  // nothing either.
  EXPECT_EQ(kept, readResponse(2));
}

}  // namespace
}  // namespace opcua::channel
