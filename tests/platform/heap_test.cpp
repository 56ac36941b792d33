#include <gtest/gtest.h>

#include <cstdint>
#include <numeric>
#include <vector>

#include "platform/heap.h"

namespace tickreel::platform {
namespace {

constexpr std::uintptr_t kHugePage = std::uintptr_t{2} << 20;

// A list grows from the heap into large blocks and back: every move keeps its values, and each block goes
// back to where it came from (a mix-up would crash or corrupt the heap).
TEST(LargeArrayAllocator, ListsKeepTheirValuesAcrossHeapAndLargeBlocks) {
    std::vector<std::uint64_t, LargeArrayAllocator<std::uint64_t>> list;
    for (std::uint64_t i = 0; i < 1'000'000; ++i) list.push_back(i * 3);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(list.data()) % kHugePage, 0u);
    EXPECT_EQ(list.back(), 2'999'997u);
    auto copy = list;
    list.resize(10);
    list.shrink_to_fit();
    EXPECT_EQ(list, (std::vector<std::uint64_t, LargeArrayAllocator<std::uint64_t>>{0, 3, 6, 9, 12, 15, 18, 21, 24, 27}));
    EXPECT_EQ(copy[999'999], 2'999'997u);
}

TEST(LargeBlock, IsAlignedToAHugePageAndWritableToItsEnd) {
    const std::size_t bytes = (std::size_t{3} << 20) + 5;
    auto* block = static_cast<unsigned char*>(take_large_block(bytes));
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(block) % kHugePage, 0u);
    block[0] = 1;
    block[bytes - 1] = 2;
    EXPECT_EQ(block[0] + block[bytes - 1], 3);
    give_back_large_block(block, bytes);
}

// What outgrows the arena's first block comes from the heap, and all of it stays until the arena goes.
TEST(FillArena, HoldsMoreThanItsFirstBlock) {
    FillArena arena(kLargeBlockFrom);
    FillArena small(1024);
    std::pmr::vector<char> few(100, 'x', small.memory());
    EXPECT_EQ(few.back(), 'x');
    std::pmr::vector<std::pmr::vector<int>> lists(arena.memory());
    for (int i = 0; i < 8; ++i) {
        auto& list = lists.emplace_back(std::size_t{1} << 16);
        std::iota(list.begin(), list.end(), i);
    }
    for (int i = 0; i < 8; ++i) {
        EXPECT_EQ(lists[i].front(), i);
        EXPECT_EQ(lists[i].back(), i + (1 << 16) - 1);
    }
}

}  // namespace
}  // namespace tickreel::platform
