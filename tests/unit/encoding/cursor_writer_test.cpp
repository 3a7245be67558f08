/*
 * Pins the byte layout, the bounds checks and the buffer handling of Cursor, which reads from
 * given bytes, and Writer, which appends to a buffer it owns. The Cursor tests feed hand-written
 * bytes and check values, positions and the DecodeError raised when too few bytes remain. The
 * Writer tests compare the output with literal or separately built bytes, and check that a buffer
 * can leave through take() and come back through the constructor. One test joins both sides by
 * decoding an array and encoding it to the same bytes.
 */
#include <gtest/gtest.h>

#include <limits>

#include "allocation_probe.h"
#include "codec_check.h"
#include "opcua/encoding/array.h"
#include "opcua/encoding/primitives.h"
#include "opcua/encoding/status_code.h"
#include "thrown.h"

namespace opcua {
namespace {

using testsupport::Bytes;

TEST(Cursor, ReadsLittleEndianAndTracksPosition) {
  const Bytes b{0x01, 0x34, 0x12, 0x78, 0x56, 0x34, 0x12, 0xAA, 0xBB, 0xCC};
  Cursor c(b);
  EXPECT_TRUE(c.readBoolean());
  EXPECT_EQ(c.position(), 1u);
  EXPECT_EQ(c.readUInt16(), 0x1234);
  EXPECT_EQ(c.readUInt32(), 0x12345678u);
  // The three reads took 1 + 2 + 4 bytes, which leaves 3 of the 10.
  EXPECT_EQ(c.position(), 7u);
  EXPECT_EQ(c.remaining(), 3u);
  const auto view = c.bytes(2);
  ASSERT_EQ(view.size(), 2u);
  EXPECT_EQ(view[0], 0xAA);
  EXPECT_EQ(view[1], 0xBB);
  EXPECT_EQ(view.data(), b.data() + 7) << "bytes() must be a view, not a copy";
  EXPECT_EQ(c.remaining(), 1u);
  EXPECT_FALSE(c.atEnd());
}

TEST(Cursor, ShortReadFailsWithOffsetAndLeavesPositionAlone) {
  const Bytes b{0x01, 0x02, 0x03};
  Cursor c(b);
  // Moves to offset 1 first, so the error has to report where the failed read began and not simply
  // 0.
  c.readByte();
  try {
    c.readUInt32();
    ADD_FAILURE() << "read past the end";
  } catch (const DecodeError& e) {
    EXPECT_STREQ(e.what(), "Dekodieren von UInt32 bei Offset 1: 4 Bytes nötig, 2 übrig");
    EXPECT_EQ(e.status(), status::BadDecodingError);
    // A layer above adds its context; the status stays.
    const DecodeError seenAbove = e.withContext("Antwort nicht lesbar: ");
    EXPECT_EQ(seenAbove.status(), status::BadDecodingError);
    EXPECT_STREQ(
        seenAbove.what(),
        "Antwort nicht lesbar: Dekodieren von UInt32 bei Offset 1: 4 Bytes nötig, 2 übrig");
  }
  // The failed read consumed nothing, so the two bytes left are still readable: 0x02, 0x03 gives
  // 0x0302.
  EXPECT_EQ(c.position(), 1u);
  EXPECT_THROW(c.bytes(3), DecodeError);
  EXPECT_EQ(c.readUInt16(), 0x0302);
  EXPECT_TRUE(c.atEnd());
  EXPECT_THROW(c.readByte(), DecodeError);
}

TEST(Cursor, LengthPrefixesAreCheckedAgainstWhatRemains) {
  // minElement is the least number of bytes one encoded element takes. An array length is checked
  // as count times minElement against the bytes after the prefix, a byte length as the count
  // alone, which is why the fourth row passes one check and fails the other.
  struct Row {
    Bytes bytes;
    std::size_t minElement;
    bool arrayOk;
    bool byteLengthOk;
  };
  const std::vector<Row> rows{
      {{0xFF, 0xFF, 0xFF, 0xFF}, 1, true, true},          // -1: null
      {{0x00, 0x00, 0x00, 0x00}, 1, true, true},          // empty
      {{0x02, 0x00, 0x00, 0x00, 1, 2}, 1, true, true},    // exactly fits
      {{0x02, 0x00, 0x00, 0x00, 1, 2}, 4, false, true},   // two Int32 need 8 bytes
      {{0x03, 0x00, 0x00, 0x00, 1, 2}, 1, false, false},  // one short
      {{0xFE, 0xFF, 0xFF, 0xFF}, 1, false, false},        // -2
      {{0x00, 0x00, 0x00, 0x80}, 1, false, false},        // INT32_MIN
  };
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const Row& r = rows[i];
    Cursor a(r.bytes);
    if (r.arrayOk) {
      EXPECT_NO_THROW(a.readArrayLength("row", r.minElement)) << i;
    } else {
      EXPECT_THROW(a.readArrayLength("row", r.minElement), DecodeError) << i;
    }
    // A fresh cursor, since reading the array length may have moved the first one past the prefix.
    Cursor s(r.bytes);
    if (r.byteLengthOk) {
      EXPECT_NO_THROW(s.readByteLength("row")) << i;
    } else {
      EXPECT_THROW(s.readByteLength("row"), DecodeError) << i;
    }
  }
}

TEST(Cursor, ArrayOfInt32ClaimingMoreThanTheBytesLeftFails) {
  // Three Int32 need 12 bytes, but only 8 follow the count.
  const Bytes b{0x03, 0, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0};
  Cursor c(b);
  std::vector<std::int32_t> out;
  EXPECT_THROW(decodeArray(c, out, "Int32 array"), DecodeError);
  const Bytes ok{0x02, 0, 0, 0, 1, 0, 0, 0, 0xFE, 0xFF, 0xFF, 0xFF};
  Cursor d(ok);
  // out is reused after the failed decode and must hold just these two elements, with nothing left
  // over from the first attempt.
  decodeArray(d, out, "Int32 array");
  EXPECT_EQ(out, (std::vector<std::int32_t>{1, -2}));
  Writer w;
  encodeArray(w, out);
  EXPECT_EQ(Bytes(w.data().begin(), w.data().end()), ok);
}

TEST(Writer, WritesLittleEndianAndPatchesSizes) {
  Writer w;
  w.writeUInt32(0);  // size placeholder
  w.writeInt16(-2);
  w.writeDouble(1.0);
  // Negative zero differs from zero only in its sign bit, the 0x80 in the expected bytes.
  w.writeFloat(-0.0f);
  w.writeInt64(std::numeric_limits<std::int64_t>::min());
  // The size includes the placeholder itself: 4 + 2 + 8 + 4 + 8 = 26.
  w.patchUInt32(0, static_cast<std::uint32_t>(w.size()));
  const Bytes expected{26,   0, 0, 0, 0xFE, 0xFF, 0, 0, 0, 0, 0, 0, 0xF0,
                       0x3F, 0, 0, 0, 0x80, 0,    0, 0, 0, 0, 0, 0, 0x80};
  EXPECT_EQ(std::move(w).take(), expected);
}

TEST(Writer, PatchOutsideTheWrittenBytesThrows) {
  Writer w;
  w.writeUInt16(1);
  w.writeUInt16(2);
  // With four bytes written, offset 0 is the only place where a UInt32 fits.
  EXPECT_NO_THROW(w.patchUInt32(0, 7));
  // Offset 1 would touch bytes 1 to 4 where only 0 to 3 exist. For the largest offset, a check
  // written as offset + 4 <= size would wrap round to 3 and pass. The expected text assumes a
  // 64-bit size_t.
  const struct {
    std::size_t offset;
    const char* text;
  } cases[] = {
      {1, "Writer::patchUInt32: offset 1 beyond the 4 bytes written"},
      {std::numeric_limits<std::size_t>::max(),
       "Writer::patchUInt32: offset 18446744073709551615 beyond the 4 bytes written"},
  };
  for (const auto& c : cases) {
    const auto e = testsupport::thrownBy<StackError>([&] { w.patchUInt32(c.offset, 7); });
    EXPECT_EQ(e.status(), status::BadInternalError) << c.offset;
    EXPECT_STREQ(e.what(), c.text);
  }
}

TEST(Writer, ReusesATakenBuffer) {
  Bytes buffer;
  buffer.reserve(256);
  buffer.assign({1, 2, 3});
  // Kept to prove at the end that take() returns the same allocation; one byte fits easily in the
  // 256 reserved.
  const auto* storage = buffer.data();
  Writer w(std::move(buffer));
  EXPECT_EQ(w.size(), 0u);
  w.writeByte(9);
  const Bytes out = std::move(w).take();
  EXPECT_EQ(out, Bytes{9});
  EXPECT_EQ(out.data(), storage);
}

// Every byte survives the buffer growing under it, whatever mix of widths grows it, and the
// bytes stay what one byte at a time would give.
TEST(Writer, KeepsEveryByteAsItsBufferGrows) {
  Writer w;
  Bytes expected;
  for (std::uint32_t i = 0; i < 700; ++i) {
    const auto v = static_cast<std::uint8_t>(i * 7);
    switch (i % 4) {
      case 0:
        w.writeByte(v);
        expected.push_back(v);
        break;
      case 1:
        // Adding v fills the zero low byte without a carry, so the little-endian output starts
        // with v.
        w.writeUInt32(0x01020300u + v);
        expected.insert(expected.end(), {v, 3, 2, 1});
        break;
      case 2: {
        // The length varies from 0 to 96, so empty runs occur too, for example at i = 194.
        const Bytes run(i % 97, v);
        w.writeBytes(run);
        expected.insert(expected.end(), run.begin(), run.end());
        break;
      }
      default:
        w.writeUInt64(0x0807060504030200ull + v);
        expected.insert(expected.end(), {v, 2, 3, 4, 5, 6, 7, 8});
    }
    ASSERT_EQ(w.size(), expected.size()) << i;
  }
  EXPECT_EQ(Bytes(w.data().begin(), w.data().end()), expected);
  EXPECT_EQ(std::move(w).take(), expected);
}

// A buffer taken back and handed in again holds the next message of that size without a
// new allocation, and a writer moved from is empty.
TEST(Writer, AKeptBufferTakesTheNextMessageWithoutAllocating) {
  const auto message = [](Writer& w) {
    for (std::uint32_t i = 0; i < 100; ++i) w.writeUInt32(i);
  };
  Writer first;
  message(first);
  Bytes kept = std::move(first).take();
  // Counted only from here, because the first message may allocate while its buffer grows to at
  // least 400 bytes.
  const std::uint64_t before = testsupport::allocationCount();
  for (int round = 0; round < 3; ++round) {
    Writer w(std::move(kept));
    message(w);
    kept = std::move(w).take();
  }
  EXPECT_EQ(testsupport::allocationCount() - before, 0u);
  EXPECT_EQ(kept.size(), 400u);
  // The last value, 99, starts at byte 99 * 4 = 396 with its low byte first.
  EXPECT_EQ(kept[396], 99);

  Writer from;
  from.writeUInt32(5);
  Writer to(std::move(from));
  EXPECT_EQ(to.size(), 4u);
  EXPECT_EQ(from.size(), 0u);  // what a move leaves behind
  EXPECT_TRUE(from.data().empty());
}

}  // namespace
}  // namespace opcua
