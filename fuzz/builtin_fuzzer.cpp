// The built-in types that nest or carry lengths, each decoded on its own: the first byte picks
// the type, the rest is its encoding. What decodes is written back and decoded once more.
#include <cstddef>
#include <cstdint>

#include "opcua/encoding/builtin_types.h"
#include "round_trip.h"

namespace {

template <class T>
void run(std::span<const std::uint8_t> bytes) {
  opcua::Cursor c(bytes);
  T value{};
  try {
    decode(c, value);
  } catch (const opcua::DecodeError&) {
    return;
  }
  fuzz::checkRoundTrip(
      value,
      [](opcua::Cursor& again) {
        T v{};
        decode(again, v);
        return v;
      },
      [](opcua::Writer& w, const T& v) { encode(w, v); });
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::span<const std::uint8_t> rest(data + 1, size - 1);
  switch (data[0] % 8) {
    case 0:
      run<opcua::Variant>(rest);
      break;
    case 1:
      run<opcua::DataValue>(rest);
      break;
    case 2:
      run<opcua::DiagnosticInfo>(rest);
      break;
    case 3:
      run<opcua::ExtensionObject>(rest);
      break;
    case 4:
      run<opcua::NodeId>(rest);
      break;
    case 5:
      run<opcua::ExpandedNodeId>(rest);
      break;
    case 6:
      run<opcua::LocalizedText>(rest);
      break;
    default:
      run<opcua::QualifiedName>(rest);
      break;
  }
  return 0;
}
