// Records another thread made, let go on the release thread: each batch is destroyed there, all of them before the
// release ends, and the pages their heap took go back to the system.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <set>
#include <sys/mman.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "RunAgain.h"
#include "SanitizerReport.h"
#include "tree/ForeignHeapRelease.h"

using halvane::ForeignHeapRelease;

namespace
{
// Stands for one record and reports where it was destroyed. Construction raises the shared count;
// a move hands the duty to report to the new object, so one record is counted once however often a
// growing vector moves it.
struct Witness
{
    std::mutex* lock = nullptr;
    std::set<std::thread::id>* threads = nullptr;
    std::atomic<int>* alive = nullptr;
    Witness(std::mutex& l, std::set<std::thread::id>& t, std::atomic<int>& a) : lock(&l), threads(&t), alive(&a)
    {
        ++*alive;
    }
    Witness(Witness&& other) noexcept : lock(other.lock), threads(other.threads), alive(other.alive)
    {
        other.alive = nullptr;
    }
    Witness(const Witness&) = delete;
    ~Witness()
    {
        // A moved-from object has nothing to report. Without this return the husks that
        // emplace_back() leaves on the test's thread would put that thread's id into the set, and
        // it would hold two.
        if (!alive)
            return;
        std::lock_guard held(*lock);
        threads->insert(std::this_thread::get_id());
        --*alive;
    }
};

std::size_t pagesPresent(const std::vector<char*>& blocks, std::size_t size)
{
    const std::uintptr_t page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
    std::size_t present = 0;
    for (char* at : blocks)
    {
        // The start is rounded up and the end down, so that only pages wholly inside the block
        // count. With 4096-byte pages, 12288 bytes at 0x1010 run to 0x4010 and give the pages
        // 0x2000 and 0x3000: two, not three.
        const std::uintptr_t first = (reinterpret_cast<std::uintptr_t>(at) + page - 1) & ~(page - 1);
        const std::uintptr_t end = (reinterpret_cast<std::uintptr_t>(at) + size) & ~(page - 1);
        for (std::uintptr_t p = first; p < end; p += page)
        {
            unsigned char bits = 0;
            // mincore() fails for an address that is no longer mapped, so a page whose mapping is
            // gone counts as not present, the same as one whose memory was given back.
            if (mincore(reinterpret_cast<void*>(p), page, &bits) == 0 && (bits & 1))
                ++present;
        }
    }
    return present;
}
} // namespace

TEST(ForeignHeapRelease, EachBatchGoesOnItsOwnThreadAndAllBeforeTheEnd)
{
    std::mutex lock;
    std::set<std::thread::id> threads;
    std::atomic<int> alive{0};
    std::vector<std::size_t> heard;
    {
        ForeignHeapRelease release([&](std::size_t size) { heard.push_back(size); });
        for (int batch = 0; batch < 5; ++batch)
        {
            std::vector<Witness> records;
            // Each batch has another size, 100 to 104, so the list of sizes shows both that no
            // batch was lost and that they went in the order they were handed over.
            for (int i = 0; i < 100 + batch; ++i)
                records.emplace_back(lock, threads, alive);
            release.Release(std::move(records));
        }
        release.Release(std::vector<Witness>{}); // nothing to hand over
    }
    // Read after the block above has closed: the destructor of release has to wait for its thread,
    // and without that wait records could still be alive here.
    EXPECT_EQ(alive.load(), 0) << "every record is gone once the release has ended";
    ASSERT_EQ(threads.size(), 1u);
    EXPECT_NE(*threads.begin(), std::this_thread::get_id()) << "destroyed on the release thread";
    EXPECT_EQ(heard, (std::vector<std::size_t>{100, 101, 102, 103, 104}));
}

// What is measured is glibc's heap, which a sanitizer's allocator replaces. Measured in a fresh process: in one
// that ran other tests, their threads share the arenas and take the freed pages again.
TEST(ForeignHeapRelease, TheHeapAnotherThreadTookGoesBackToTheSystem)
{
    if (halvane::test::kUnderSanitizer)
        GTEST_SKIP() << "built with a sanitizer, whose allocator is not the heap measured here";
    if (!halvane::test::RunningAgain())
    {
        // The process id in the name keeps two runs of the tests at the same time from sharing one
        // result file.
        const auto result = std::filesystem::temp_directory_path() /
                            ("halvane-heap-release-" + std::to_string(::getpid()));
        halvane::test::RunThisTestAgain({.giveUpPrivilege = [] { return true; },
                                         .unset = {},
                                         .set = {},
                                         .resultFile = result.string(),
                                         .skipReason = "the test could not run itself again",
                                         .childName = "the run in a fresh process"});
        std::filesystem::remove(result);
        return;
    }
    constexpr std::size_t kSize = 3 * 4096, kCount = 4000; // below the size malloc maps by itself
    std::vector<std::vector<char>> records;
    std::vector<char*> blocks;
    // The blocks are allocated on a thread that has ended before they are released, as with a
    // reader thread's records. They come to 4000 times 12288 bytes, about 47 MB.
    std::thread reader(
        [&]
        {
            for (std::size_t i = 0; i < kCount; ++i)
            {
                records.emplace_back(kSize, static_cast<char>(i));
                // When the outer vector grows it moves the inner ones, and their buffers stay
                // where they are. After the release these pointers are only asked about through
                // mincore(), not read through.
                blocks.push_back(records.back().data());
            }
        });
    reader.join();
    const std::size_t before = pagesPresent(blocks, kSize);
    // A block of three pages holds at least two whole ones wherever it starts, so about 8000 are
    // expected and more than 4000 is a cautious floor.
    ASSERT_GT(before, kCount) << "the records' pages are in memory to begin with";
    {
        ForeignHeapRelease release;
        release.Release(std::move(records));
    }
    EXPECT_LT(pagesPresent(blocks, kSize), before / 10) << "of " << before << " pages";
    if (!::testing::Test::HasFailure())
        halvane::test::ReportChecksPassed();
}
