#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "bytes.h"
#include "opcua/encoding/cursor.h"
#include "opcua/encoding/writer.h"

namespace testsupport {

// One row of a codec table: a value and its exact UA Binary bytes.
struct CodecCase {
  std::string name;
  Bytes bytes;
  // Decodes the whole of bytes, checks the value and the cursor position,
  // and re-encodes; returns the re-encoded bytes.
  std::function<Bytes(const Bytes&)> decodeCheckEncode;
  // Decodes from bytes and lets DecodeError through.
  std::function<void(const Bytes&)> decodeOnly;
};

template <class T>
CodecCase codecCase(std::string name, T expected, Bytes bytes) {
  auto decodeOnly = [](const Bytes& in) {
    opcua::Cursor c(in);
    T value{};
    decode(c, value);
  };
  auto check = [expected](const Bytes& in) {
    opcua::Cursor c(in);
    T value{};
    decode(c, value);
    EXPECT_TRUE(value == expected);
    EXPECT_EQ(c.position(), in.size());
    EXPECT_TRUE(c.atEnd());
    opcua::Writer w;
    encode(w, value);
    return std::move(w).take();
  };
  return CodecCase{std::move(name), std::move(bytes), check, decodeOnly};
}

// Every strict prefix of a valid encoding must fail with DecodeError.
inline void expectEveryPrefixFails(const CodecCase& c) {
  for (std::size_t n = 0; n < c.bytes.size(); ++n) {
    // A copy of exactly n bytes, so AddressSanitizer sees any over-read.
    const Bytes prefix(c.bytes.begin(), c.bytes.begin() + static_cast<std::ptrdiff_t>(n));
    EXPECT_THROW(c.decodeOnly(prefix), opcua::DecodeError)
        << c.name << " prefix of " << n << " bytes";
  }
}

inline std::string caseName(const ::testing::TestParamInfo<CodecCase>& info) {
  std::string out;
  for (char ch : info.param.name) out += std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
  return out;
}

}  // namespace testsupport
