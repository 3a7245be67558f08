#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <string_view>

#include "opcua/encoding/stack_error.h"

namespace opcua::channel {

// What an answer of the server failed when we checked it (OPC 10000-6, 6.7.2.4).
enum class RefusalKind : std::uint8_t { Security, SequenceNumber, RequestId, Decoding };
constexpr std::size_t kRefusalKinds = 4;
using RefusalCounts = std::array<std::uint32_t, kRefusalKinds>;

constexpr const char* refusalKindName(RefusalKind kind) {
  constexpr std::array<const char*, kRefusalKinds> names = {
      "Signatur/Entschlüsselung/Auffüllung", "Sequenznummer", "Anfrage-Id", "Dekodierung"};
  return names[static_cast<std::size_t>(kind)];
}

inline constexpr std::string_view kRefusedPrefix = "Antwort verworfen: ";

// An answer our own check of it discarded: the server refused nothing. what() says so in
// front of what failed, so that no layer above words it as the server's verdict.
class RefusedAnswer : public StackError {
 public:
  RefusedAnswer(RefusalKind kind, std::uint32_t status, const std::string& detail)
      : StackError(status, detail.find(kRefusedPrefix) != std::string::npos
                               ? detail
                               : std::string(kRefusedPrefix) + detail),
        kind_(kind) {}
  RefusalKind kind() const noexcept { return kind_; }

 private:
  RefusalKind kind_;
};

inline std::optional<RefusalKind> refusalOf(const std::exception& failure) {
  const auto* refused = dynamic_cast<const RefusedAnswer*>(&failure);
  return refused ? std::optional(refused->kind()) : std::nullopt;
}

// Throws detail with status, as the refusal cause was when it was one, so that context
// added above keeps the kind.
[[noreturn]] inline void throwAs(const std::exception& cause, std::uint32_t status,
                                 const std::string& detail) {
  if (const auto kind = refusalOf(cause)) throw RefusedAnswer(*kind, status, detail);
  throw StackError(status, detail);
}

}  // namespace opcua::channel
