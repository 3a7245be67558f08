// A response decoded into kept storage: the same outcome as decoding it afresh, for good
// bodies and for every way a body fails, and no allocation once the storage has grown.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "allocation_probe.h"
#include "opcua/channel/service_call.h"
#include "opcua/encoding/writer.h"

namespace opcua::channel {
namespace {

template <class Message>
std::vector<std::uint8_t> body(const Message& message) {
  Writer w;
  encodeMessage(w, message);
  return std::move(w).take();
}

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

// What a decode gave: the response, or the status and text it threw.
struct Outcome {
  std::optional<ReadResponse> response;
  std::uint32_t status = 0;
  std::string text;
  bool operator==(const Outcome&) const = default;
};

template <class Decode>
Outcome outcomeOf(Decode decode) {
  Outcome outcome;
  try {
    outcome.response = decode();
  } catch (const StackError& e) {
    outcome.status = e.status();
    outcome.text = e.what();
  }
  return outcome;
}

TEST(ServiceCallTest, DecodingIntoKeptStorageEndsAsDecodingAfresh) {
  std::vector<std::uint8_t> truncated = body(readResponse(5));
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
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Outcome fresh = outcomeOf([&] { return decodeResponse<ReadResponse>(c.bytes); });
    const Outcome into = outcomeOf([&] {
      decodeResponseInto(c.bytes, kept);
      return kept;
    });
    EXPECT_EQ(into, fresh);
    EXPECT_EQ(fresh.status, c.status) << fresh.text;
    if (c.status == 0) {
      ASSERT_TRUE(fresh.response);
      EXPECT_EQ(*fresh.response, readResponse(42));
    } else {
      EXPECT_FALSE(fresh.text.empty());
    }
  }
}

TEST(ServiceCallTest, AResponseOfTheShapeOfTheOneBeforeAllocatesNothing) {
  const std::vector<std::uint8_t> first = body(readResponse(1));
  const std::vector<std::uint8_t> second = body(readResponse(2));
  ReadResponse kept;
  decodeResponseInto(first, kept);
  const std::uint64_t before = testsupport::allocationCount();
  decodeResponseInto(second, kept);
  EXPECT_EQ(testsupport::allocationCount() - before, 0u);
  EXPECT_EQ(kept, readResponse(2));
}

}  // namespace
}  // namespace opcua::channel
