/*
 * Rewrites one value inside a decoded message in place, with each decision drawn from the shared
 * Choices. mutateOne walks the message twice, first to count the places and then to reach the
 * chosen one, and mutate picks a replacement there by static type, taking new values from number,
 * text and status. Reordering cases or draws changes what the same input bytes produce.
 */
#pragma once

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <type_traits>
#include <vector>

#include "choices.h"
#include "opcua/encoding/status_code.h"
#include "opcua/messages/messages.h"

namespace fuzz {

// Changes fields of a decoded answer before it is encoded, so that a mutation keeps the
// framing and the rest of the message intact: one field, counted in walk order over every
// structure, array and value, gets a value a server could put there.
class FieldMutation {
 public:
  explicit FieldMutation(Choices& choices) : choices_(choices) {}

  // Mutates one field of message; which one comes from the choices.
  template <class T>
  void mutateOne(T& message) {
    // The walk counts the message itself, so the modulus is at least 1. For a structure holding
    // one vector of two integers the count is 4, and a draw of 6 gives target 2, the first
    // element.
    std::uint32_t fields = 0;
    walk(message, [&fields](auto&) { ++fields; });
    std::uint32_t target = choices_.u32() % fields;
    walk(message, [&](auto& field) {
      // After the hit the unsigned target wraps to 4294967295, so the rest of the walk changes
      // nothing more.
      if (target-- == 0) mutate(field);
    });
  }

  // A status a server may answer with, or any other number.
  static std::uint32_t status(Choices& choices) {
    static constexpr std::uint32_t kStatuses[] = {
        opcua::status::Good,
        opcua::status::BadTimeout,
        opcua::status::BadSessionIdInvalid,
        opcua::status::BadSessionClosed,
        opcua::status::BadSecureChannelIdInvalid,
        opcua::status::BadNodeIdUnknown,
        opcua::status::BadTooManyOperations,
        opcua::status::BadContinuationPointInvalid,
        opcua::status::BadNoContinuationPoints,
        opcua::status::BadServerHalted,
        opcua::status::BadRequestTooLarge,
        0x40000000u,  // Uncertain
        0x00000400u,  // Good with info bits
    };
    // A byte of 0 to 12 picks from the table; 13 and above draws a whole number instead.
    const std::uint32_t pick = choices.byte();
    return pick < std::size(kStatuses) ? kStatuses[pick] : choices.u32();
  }

 private:
  template <class>
  struct IsVector : std::false_type {};
  template <class E>
  struct IsVector<std::vector<E>> : std::true_type {};

  // Calls f on v, then on every field within it.
  template <class T, class F>
  static void walk(T& v, F&& f) {
    // Visiting a vector before its elements lets mutate resize it safely, since the loop below
    // takes its iterators only afterwards.
    f(v);
    if constexpr (opcua::Structure<T>) {
      std::apply([&f](auto&... field) { (walk(field, f), ...); }, v.fields());
    } else if constexpr (IsVector<T>::value) {
      for (auto& element : v) walk(element, f);
    }
  }

  // Arithmetic is unsigned and wraps: 0 minus 1 gives 4294967295, and that plus 1 gives 0.
  std::uint32_t number(std::uint32_t current) {
    switch (choices_.below(7)) {
      case 0:
        return 0;
      case 1:
        return current + 1;
      case 2:
        return current - 1;
      case 3:
        return std::numeric_limits<std::uint32_t>::max();
      case 4:
        return current ^ (1u << choices_.below(32));
      case 5:
        return 0x80000000u;
      default:
        return choices_.u32();
    }
  }

  std::string text(std::string current) {
    switch (choices_.below(5)) {
      case 0:
        return {};
      case 1:
        // Halving counts bytes, not characters, so it can cut a multi-byte UTF-8 sequence in two.
        return current.substr(0, current.size() / 2);
      case 2:
        // Adds 1 to 16321 bytes; a draw of 2 adds 129.
        return current + std::string(choices_.byte() * 64u + 1, 'x');
      case 3:
        return current + "\xff\xfe\xc3";  // not UTF-8
      default:
        // The emptiness check also keeps the modulus from being zero. Flipping 0x20 swaps the case
        // of an ASCII letter, so A becomes a.
        if (!current.empty()) current[choices_.below(255) % current.size()] ^= 0x20;
        return current;
    }
  }

  // The first matching branch wins, so specific types must stay ahead of general ones. A structure
  // without a branch of its own is left as it is, because its fields are targets themselves.
  template <class T>
  void mutate(T& v) {
    // Must precede the integral branch, which bool would also match.
    if constexpr (std::is_same_v<T, bool>) {
      v = !v;
    } else if constexpr (std::is_enum_v<T>) {
      // The result need not be a named enumerator, and values from 0x80000000 up turn negative.
      v = static_cast<T>(static_cast<std::int32_t>(number(static_cast<std::uint32_t>(v))));
    } else if constexpr (std::is_integral_v<T>) {
      // Narrow fields keep only the low bits: in a 16-bit field 0x80000000 becomes 0. Wider ones
      // lose their upper half before the change.
      v = static_cast<T>(number(static_cast<std::uint32_t>(v)));
    } else if constexpr (std::is_floating_point_v<T>) {
      static constexpr double kDoubles[] = {0.0, -1.0, 1e300, 0.5};
      const std::uint32_t pick = choices_.below(6);
      v = pick < 4 ? kDoubles[pick]
                   : (pick == 4 ? std::numeric_limits<double>::quiet_NaN()
                                : static_cast<double>(choices_.u32()));
    } else if constexpr (std::is_same_v<T, opcua::StatusCode>) {
      v.value = status(choices_);
    } else if constexpr (std::is_same_v<T, opcua::DateTime>) {
      const std::uint32_t pick = choices_.below(3);
      v.ticks = pick == 0 ? 0 : (pick == 1 ? std::numeric_limits<std::int64_t>::max() : -1);
    } else if constexpr (std::is_same_v<T, opcua::UaString>) {
      if (choices_.below(4) == 0) {
        // Null is distinct from the present but empty string that text can return.
        v.reset();
      } else {
        v = text(v.value_or(std::string{}));
      }
    } else if constexpr (std::is_same_v<T, opcua::UaByteString>) {
      if (choices_.below(4) == 0) {
        v.reset();
      } else {
        const std::string s = text(v ? std::string(v->begin(), v->end()) : std::string{});
        v = std::vector<std::uint8_t>(s.begin(), s.end());
      }
    } else if constexpr (std::is_same_v<T, opcua::NodeId>) {
      switch (choices_.below(4)) {
        case 0:
          v = opcua::NodeId();
          break;
        case 1:
          v.namespaceIndex = static_cast<std::uint16_t>(number(v.namespaceIndex));
          break;
        case 2:
          v = opcua::NodeId(v.namespaceIndex, text("n"));
          break;
        default:
          v = opcua::NodeId(v.namespaceIndex, number(v.numeric()));
          break;
      }
    } else if constexpr (std::is_same_v<T, opcua::ExpandedNodeId>) {
      mutate(v.nodeId);
    } else if constexpr (std::is_same_v<T, opcua::QualifiedName>) {
      v.name = text(v.name);
    } else if constexpr (std::is_same_v<T, opcua::DataValue>) {
      switch (choices_.below(4)) {
        case 0:
          v.value.reset();
          break;
        case 1:
          v.status = opcua::StatusCode{status(choices_)};
          break;
        case 2:
          v.value = opcua::Variant::scalar(opcua::UaString(text("v")));
          break;
        default:
          v.value = opcua::Variant::scalar(static_cast<double>(choices_.u32()));
          break;
      }
    } else if constexpr (IsVector<T>::value) {
      switch (choices_.below(4)) {
        case 0:
          v.clear();
          break;
        case 1:
          // An empty vector stays empty here, as pop_back on one is undefined.
          if (!v.empty()) v.pop_back();
          break;
        case 2:
          if (!v.empty()) v.insert(v.end(), choices_.byte() + 1u, v.front());
          break;
        default:
          v.emplace_back();
          break;
      }
    } else if constexpr (!opcua::Structure<T>) {
      // Any other value (a Variant, a diagnostic, an extension object): its empty form.
      v = T{};
    }
  }

  // Held by reference, so the Choices must outlive this object.
  Choices& choices_;
};

}  // namespace fuzz
