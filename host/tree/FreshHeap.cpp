#include "tree/FreshHeap.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <sys/mman.h>
#include <unistd.h>

#ifndef MADV_POPULATE_WRITE
#define MADV_POPULATE_WRITE 23
#endif

namespace halvane
{
namespace
{
// Blocks of this size come from the heap while malloc's threshold for a mapping of its own is above it, as it is
// once a large block was let go; below the threshold's first value they always do.
constexpr std::size_t kLargeBlock = std::size_t(1) << 20;
constexpr std::size_t kSmallBlock = 120 * 1024;
// What the toucher has before it at most: taken, not yet touched.
constexpr std::size_t kAhead = std::size_t(8) << 20;

// A block malloc mapped for itself is not the heap the work takes its memory from; given back, it is unmapped.
bool inTheHeap(const void* at, std::size_t size)
{
    return static_cast<const char*>(at) + size <= static_cast<const char*>(sbrk(0));
}

// The block's whole pages, made present and then read: on a virtual machine the first access from the program
// itself costs as much again as the kernel's part, and is not repeated for the thread that uses the memory later.
void touch(void* at, std::size_t size)
{
    static const std::uintptr_t page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
    const std::uintptr_t first = (reinterpret_cast<std::uintptr_t>(at) + page - 1) & ~(page - 1);
    const std::uintptr_t end = (reinterpret_cast<std::uintptr_t>(at) + size) & ~(page - 1);
    if (end <= first)
        return;
    const bool present = madvise(reinterpret_cast<void*>(first), end - first, MADV_POPULATE_WRITE) == 0;
    for (std::uintptr_t p = first; p < end; p += page)
        if (present)
            (void)*reinterpret_cast<volatile const char*>(p);
        else
            *reinterpret_cast<volatile char*>(p) = 0; // the block is taken: nothing else uses it
}
} // namespace

FreshHeap::FreshHeap(std::size_t expected, std::function<void(void*, std::size_t)> givenBack)
    : m_left(expected), m_blockSize(kLargeBlock), m_givenBack(std::move(givenBack))
{
    m_toucher = std::thread([this] { touchAll(); });
}

FreshHeap::~FreshHeap()
{
    {
        std::lock_guard lock(m_lock);
        m_stop = true;
    }
    m_wake.notify_all();
    m_toucher.join();
    for (const Block& block : m_touched)
        giveBack(block);
    for (const Block& block : m_toTouch)
        giveBack(block);
    if (m_kept.at)
        giveBack(m_kept);
}

void FreshHeap::giveBack(const Block& block)
{
    if (m_givenBack)
        m_givenBack(block.at, block.size);
    std::free(block.at);
}

void FreshHeap::Turn()
{
    std::vector<Block> touched;
    std::size_t waiting = 0;
    {
        std::lock_guard lock(m_lock);
        touched.swap(m_touched);
        for (const Block& block : m_toTouch)
            waiting += block.size;
    }
    for (const Block& block : touched)
        if (block.at == m_last.at)
            m_kept = block;
        else
            giveBack(block);
    std::vector<Block> taken;
    while (m_left > 0 && waiting < kAhead)
    {
        const std::size_t size = std::min(m_blockSize, m_left);
        void* at = std::malloc(size);
        if (!at)
            break;
        if (!inTheHeap(at, size))
        {
            std::free(at);
            if (m_blockSize == kSmallBlock)
                break;
            m_blockSize = kSmallBlock;
            continue;
        }
        taken.push_back({at, size});
        m_left -= size;
        waiting += size;
    }
    if (taken.empty())
    {
        if (m_left > 0 && waiting < kAhead)
            m_left = 0; // the heap gives no blocks: nothing more is tried
        return;
    }
    m_last = taken.back();
    {
        std::lock_guard lock(m_lock);
        m_toTouch.insert(m_toTouch.end(), taken.begin(), taken.end());
    }
    m_wake.notify_one();
    // Blocks were taken after it: the one kept is no longer next to the top.
    if (m_kept.at)
        giveBack(std::exchange(m_kept, {}));
}

void FreshHeap::touchAll()
{
    for (;;)
    {
        Block block;
        {
            std::unique_lock lock(m_lock);
            m_wake.wait(lock, [this] { return m_stop || !m_toTouch.empty(); });
            if (m_stop)
                return;
            block = m_toTouch.front();
            m_toTouch.pop_front();
        }
        touch(block.at, block.size);
        std::lock_guard lock(m_lock);
        m_touched.push_back(block);
    }
}
} // namespace halvane
