// Encoding one ReadRequest and decoding one ReadResponse as the client does for each Read:
// one Int32 node with a string identifier, the response with value, status and both timestamps.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "opcua/channel/service_call.h"
#include "opcua/messages/attribute_messages.h"

namespace {

using namespace opcua;

const NodeId kNode(2, std::string("Local Items.QMR_Test1.QMR_Testwert1_I4"));
const NodeId kAuthenticationToken(1, 0x5e55'1011u);
constexpr std::int64_t kTicks = 134'103'744'000'000'000;  // 2025-12-16 in 100 ns since 1601

void encodeReadRequest(benchmark::State& state) {
  std::uint32_t handle = 0;
  // The request and the Writer are made anew in each round, so the time includes building the
  // request and the buffer's allocations, not just the encoding.
  for (auto _ : state) {
    ReadRequest request;
    request.requestHeader.authenticationToken = kAuthenticationToken;
    request.requestHeader.timestamp = DateTime{kTicks};
    // Counted up so that each round encodes a different handle, as successive requests of a client
    // do.
    request.requestHeader.requestHandle = ++handle;
    request.requestHeader.timeoutHint = 5000;
    request.nodesToRead.push_back(ReadValueId{kNode, attribute::Value, {}, {}});
    Writer w;
    encodeMessage(w, request);
    // Keeps the compiler from dropping the encoding because nobody reads its result.
    benchmark::DoNotOptimize(w.data().data());
  }
}
BENCHMARK(encodeReadRequest);

// Encodes the response with the same library that decodes it, so the benchmark needs neither a
// server nor a recorded message.
std::vector<std::uint8_t> readResponseBytes() {
  ReadResponse response;
  response.responseHeader.timestamp = DateTime{kTicks};
  response.responseHeader.requestHandle = 7;
  DataValue value;
  value.value = Variant::scalar<std::int32_t>(4711);
  value.status = StatusCode{};
  // 10'000 ticks of 100 ns: the source timestamp lies 1 ms before the server's, so the two differ.
  value.sourceTimestamp = DateTime{kTicks - 10'000};
  value.serverTimestamp = DateTime{kTicks};
  response.results.push_back(value);
  Writer w;
  encodeMessage(w, response);
  return std::move(w).take();
}

void decodeReadResponse(benchmark::State& state) {
  // Built once outside the loop, so only the decoding is timed.
  const std::vector<std::uint8_t> bytes = readResponseBytes();
  for (auto _ : state) {
    ReadResponse response = channel::decodeResponse<ReadResponse>(bytes);
    benchmark::DoNotOptimize(response.results.data());
  }
  // Rounds times message size, from which the library reports bytes per second.
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(bytes.size()));
}
BENCHMARK(decodeReadResponse);

}  // namespace

BENCHMARK_MAIN();
