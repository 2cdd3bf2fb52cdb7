// The heap taken ahead of a large profile's nodes: given back touched, no more than was expected, and all of it in
// the end, whether it was touched yet or not.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <malloc.h>
#include <sys/mman.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "SanitizerReport.h"
#include "tree/FreshHeap.h"

using halvane::FreshHeap;

namespace
{
// The block's whole pages that are not in memory.
std::size_t pagesNotPresent(void* at, std::size_t size)
{
    const std::uintptr_t page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
    const std::uintptr_t first = (reinterpret_cast<std::uintptr_t>(at) + page - 1) & ~(page - 1);
    const std::uintptr_t end = (reinterpret_cast<std::uintptr_t>(at) + size) & ~(page - 1);
    if (end <= first)
        return 0;
    std::vector<unsigned char> present((end - first) / page);
    if (mincore(reinterpret_cast<void*>(first), end - first, present.data()) != 0)
        return present.size();
    std::size_t missing = 0;
    for (unsigned char bits : present)
        missing += (bits & 1) ? 0 : 1;
    return missing;
}
// What is measured is glibc's heap, which a sanitizer's allocator replaces.
struct FreshHeapTest : ::testing::Test
{
    void SetUp() override
    {
        if (halvane::test::kUnderSanitizer)
            GTEST_SKIP() << "built with a sanitizer, whose allocator is not the heap measured here";
    }
};
} // namespace

TEST_F(FreshHeapTest, BlocksGoBackTouchedAndNoMoreThanExpected)
{
    constexpr std::size_t kExpected = std::size_t(24) << 20;
    std::size_t back = 0;
    std::size_t missing = 0;
    std::size_t blocks = 0;
    {
        FreshHeap heap(kExpected,
                       [&](void* at, std::size_t size)
                       {
                           back += size;
                           missing += pagesNotPresent(at, size);
                           ++blocks;
                       });
        // As the window thread's slices do, until nothing more is taken and all that was touched went back.
        const auto due = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (back + (std::size_t(1) << 20) < kExpected && std::chrono::steady_clock::now() < due)
        {
            heap.Turn();
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        EXPECT_GT(blocks, 1u);
        EXPECT_EQ(missing, 0u) << "pages given back that were never touched";
    }
    EXPECT_EQ(back, kExpected) << "all that was taken goes back, and no more than expected was taken";
}

TEST_F(FreshHeapTest, WhatWasTakenGoesBackWhenTheWorkEndsEarly)
{
    struct Case
    {
        const char* what;
        int turns;
    };
    for (const Case c : {Case{"never turned", 0}, Case{"turned once", 1}, Case{"turned twice at once", 2}})
    {
        // Blocks still to touch, touched and kept: a turn takes megabytes, none of which stays taken.
        const std::size_t before = mallinfo2().uordblks;
        std::size_t back = 0;
        {
            FreshHeap heap(std::size_t(64) << 20, [&](void*, std::size_t size) { back += size; });
            for (int i = 0; i < c.turns; ++i)
                heap.Turn();
        }
        const std::size_t after = mallinfo2().uordblks;
        EXPECT_LT(after, before + (std::size_t(1) << 20)) << c.what;
        EXPECT_EQ(back > 0, c.turns > 0) << c.what;
    }
}
