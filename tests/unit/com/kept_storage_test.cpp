// What the object model keeps from call to call: the texts' UTF-8 forms, and the memory of
// the attribute data Read hands out.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "allocation_probe.h"
#include "opcua/com/attribute_data.h"
#include "opcua/com/recycled_blocks.h"
#include "opcua/com/utf16.h"
#include "opcua/com/utf8_texts.h"

namespace opcua::com {
namespace {

// The first pass fills the store, the second must find every text again without allocating. Both
// passes compare with toUtf8, so a text mistaken for another of the same length would show.
TEST(Utf8TextsTest, GivesWhatToUtf8GivesAndConvertsEachTextOnce) {
  // On a little-endian machine U+0100 is stored as 00 01 and U+00FF as FF 00, so comparing bytes
  // puts them in the opposite order to comparing code units. A lookup that mixed the two orders
  // could miss a kept text.
  const std::u16string texts[] = {
      u"nsu=Local Items;s=Local Items.QMR_Test1.QMR_Testwert1_I4",
      u"opc.tcp://127.0.0.1:4840/Tervalo",
      u"ns=2;s=Ölstand °C",
      u"ns=2;s=\U0001F600",
      // Of one length, and ordered otherwise by their bytes than by their code units.
      u"ns=2;s=\u0100",
      u"ns=2;s=\u00FF",
      u"ns=2;s=\u01FF",
      u"ns=2;s=",
      std::u16string(u"ns=2;s=") + char16_t{0xD800},  // a lone surrogate becomes U+FFFD
      u"",
  };
  Utf8Texts kept;
  for (const auto& text : texts) EXPECT_EQ(kept.of(text), toUtf8(text));
  for (const auto& text : texts) {
    const std::uint64_t before = testsupport::allocationCount();
    const std::string& utf8 = kept.of(text);
    // Checked before toUtf8 runs below, because the string it returns may allocate and would spoil
    // the count.
    EXPECT_EQ(testsupport::allocationCount() - before, 0u);
    EXPECT_EQ(utf8, toUtf8(text));
  }
}

// 3000 different texts through one store: however it finds its entries, none may be answered with
// the form of another.
TEST(Utf8TextsTest, ManyDifferentTextsStillEachGiveTheirOwn) {
  Utf8Texts kept;
  for (int i = 0; i < 3000; ++i) {
    const std::u16string text = toUtf16("ns=2;i=" + std::to_string(i));
    ASSERT_EQ(kept.of(text), toUtf8(text));
  }
}

// allocate_shared puts the object and its reference counts into one piece of memory from the
// recycling allocator, so a result costs a single request to the blocks.
std::shared_ptr<UAAttributeData> made(const std::shared_ptr<RecycledBlocks>& blocks,
                                      std::int32_t value) {
  auto data = std::allocate_shared<UAAttributeData>(RecyclingAllocator<UAAttributeData>(blocks));
  data->value = Variant(value);
  return data;
}

TEST(RecycledBlocksTest, AResultLetGoLendsItsMemoryToTheNext) {
  auto blocks = std::make_shared<RecycledBlocks>();
  // The result is dropped at once, which leaves its memory in the store for the loop below.
  made(blocks, 1);
  const std::uint64_t before = testsupport::allocationCount();
  // Each result dies at the end of its statement, before the next is made, so one block is enough
  // for all ten.
  for (int i = 0; i < 10; ++i) EXPECT_EQ(made(blocks, i)->value, Variant(i));
  EXPECT_EQ(testsupport::allocationCount() - before, 0u);
}

TEST(RecycledBlocksTest, EachResultIsAnObjectOfItsOwn) {
  auto blocks = std::make_shared<RecycledBlocks>();
  std::vector<std::shared_ptr<UAAttributeData>> kept;
  for (int i = 0; i < 12; ++i) kept.push_back(made(blocks, i));
  for (int i = 0; i < 12; ++i) EXPECT_EQ(kept[i]->value, Variant(i));

  // A weak pointer keeps the reference counts alive, and with them the shared piece of memory. The
  // block can therefore not be lent to the next result while watched exists, and expired() stays
  // true.
  std::weak_ptr<UAAttributeData> watched = kept.front();
  kept.erase(kept.begin());
  EXPECT_TRUE(watched.expired());
  const auto next = made(blocks, 99);
  EXPECT_TRUE(watched.expired());
  EXPECT_EQ(next->value, Variant(99));
}

TEST(RecycledBlocksTest, AResultOutlivesWhoeverMadeIt) {
  std::shared_ptr<UAAttributeData> kept;
  {
    auto blocks = std::make_shared<RecycledBlocks>();
    made(blocks, 1);
    // The result has to keep the blocks alive by itself: its memory goes back to them when kept is
    // destroyed, after the local pointer is gone.
    kept = made(blocks, 2);
  }
  EXPECT_EQ(kept->value, Variant(2));
}

TEST(RecycledBlocksTest, ARequestLargerThanABlockGetsMemoryOfItsOwnSize) {
  constexpr std::size_t kBig = 4 * RecycledBlocks::kBlockSize;
  RecycledBlocks blocks;
  // Puts one block in the store, so that the big request below has a block it could wrongly be
  // given.
  blocks.give(blocks.take(8), 8);
  const std::uint64_t before = testsupport::allocationCount();
  void* big = blocks.take(kBig);
  EXPECT_EQ(testsupport::allocationCount() - before, 1u);
  std::memset(big, 0xA5, kBig);  // AddressSanitizer sees a block too small for it
  // The size given back must be the size taken, as it tells a request of its own size from an
  // ordinary block.
  blocks.give(big, kBig);
  void* small = blocks.take(8);  // the kept block, still there
  EXPECT_EQ(testsupport::allocationCount() - before, 1u);
  blocks.give(small, 8);
}

}  // namespace
}  // namespace opcua::com
