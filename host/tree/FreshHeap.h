#pragma once
// Placing a large profile's nodes takes fresh heap memory, and on a virtual machine the first touch of a page costs
// tens of microseconds: 20,000 nodes touched some 21,000 pages, half of what placing them took the window thread.
// While the nodes are placed, the heap they will take is taken ahead in blocks, touched on a thread of its own and
// given back for them, never more than they are expected to take: the program's peak memory stays what it was.
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace halvane
{
class FreshHeap
{
  public:
    // `expected`: about the bytes of fresh heap the work takes. `givenBack` (tests) hears of each block given back.
    explicit FreshHeap(std::size_t expected, std::function<void(void*, std::size_t)> givenBack = {});
    // What was taken and not given back yet goes back now.
    ~FreshHeap();
    FreshHeap(const FreshHeap&) = delete;
    FreshHeap& operator=(const FreshHeap&) = delete;

    // On the thread that does the work, between its pieces: the blocks touched meanwhile go back to the heap, and
    // more are taken while the thread has few to touch.
    void Turn();

  private:
    struct Block
    {
        void* at = nullptr;
        std::size_t size = 0;
    };
    void touchAll();
    void giveBack(const Block& block);

    std::size_t m_left;
    std::size_t m_blockSize;
    std::function<void(void*, std::size_t)> m_givenBack;
    // The block taken last stays taken until the next is: given back, it could join the heap's top, which malloc
    // hands back to the system, touched pages and all.
    Block m_last;
    Block m_kept; // the last block, touched
    std::mutex m_lock;
    std::condition_variable m_wake;
    std::deque<Block> m_toTouch;
    std::vector<Block> m_touched;
    bool m_stop = false;
    std::thread m_toucher;
};
} // namespace halvane
