/*
 * Turns status codes into names or hex for messages. Lookups run a binary search over a table
 * generated from the status code list, and codes it does not hold fall back to their hex form.
 */
#include "opcua/encoding/status_code.h"

#include <algorithm>
#include <array>

namespace opcua {

namespace {

struct Entry {
  std::uint32_t code;
  std::string_view name;
};

// Built and sorted at compile time; find relies on the ascending order whatever the order of the
// list.
constexpr auto kTable = [] {
  std::array entries{
#define TERVALO_STATUS_CODE(name, value) Entry{value, #name},
#include "opcua/encoding/status_code_list.h"
#undef TERVALO_STATUS_CODE
  };
  std::sort(entries.begin(), entries.end(),
            [](const Entry& a, const Entry& b) { return a.code < b.code; });
  return entries;
}();

const Entry* find(std::uint32_t code) {
  // Info bits are dropped first, so 0x80340001 is looked up as 0x80340000.
  const std::uint32_t key = codeBits(code);
  const auto* it = std::lower_bound(kTable.begin(), kTable.end(), key,
                                    [](const Entry& e, std::uint32_t k) { return e.code < k; });
  // lower_bound gives the first entry not below key, which may be a different code or the end.
  return it != kTable.end() && it->code == key ? it : nullptr;
}

}  // namespace

std::string statusCodeHex(std::uint32_t code) {
  constexpr char kHex[] = "0123456789ABCDEF";
  std::string out = "0x";
  for (int shift = 28; shift >= 0; shift -= 4) out += kHex[(code >> shift) & 0xF];
  return out;
}

std::string statusCodeName(std::uint32_t code) {
  const Entry* e = find(code);
  return e ? std::string(e->name) : statusCodeHex(code);
}

std::string formatStatusCode(std::uint32_t code) {
  const Entry* e = find(code);
  if (!e) return statusCodeHex(code);
  return std::string(e->name) + " (" + statusCodeHex(code) + ")";
}

}  // namespace opcua
