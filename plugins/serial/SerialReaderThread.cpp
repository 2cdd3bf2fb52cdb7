#include "SerialReaderThread.h"

#include <chrono>
#include <memory>
#include <poll.h>
#include <thread>

#include "NodePacketFraming.h"
#include "SerialTransport.h"
#include "model/CComm.h"
#include "model/ReaderThread.h"

namespace halvane::serial
{
namespace
{

constexpr std::chrono::milliseconds kPollWait{1};
// A failed read: the line has gone (it polls ready for ever) and only a reopen brings it back, so it is looked at
// again rarely; still often enough that stopping the reader is not held up.
constexpr std::chrono::milliseconds kFailedLineWait{20};
// How long a trickle of bytes may gather before the next read. A pause of
// this length fills well under the line's kernel buffer even at 921600 baud,
// and keeps the thread's share of a core small on a busy line.
constexpr std::chrono::milliseconds kGatherWait{4};
constexpr std::uint32_t kGatherBytes = 1024;

} // namespace

ReaderThread* StartReader(int request, SReaderStartBlock* block)
{
    if (request != COMM_START_READER || !block)
        return nullptr;
    // Until the thread runs, the block belongs to the thread object, so a
    // thread deleted without being resumed does not leak it.
    auto owned = std::make_shared<std::unique_ptr<SReaderStartBlock>>(block);
    return new SuspendedThread([owned] { return SerialReaderThread(owned->release()); });
}

int SerialReaderThread(SReaderStartBlock* blockPointer)
{
    std::unique_ptr<SReaderStartBlock> block(blockPointer);
    if (!block)
        return 0;
    CommPortHandle* const handle = block->handle;
    std::atomic<bool>& running = *block->running;
    PortLock& portLock = *block->portLock;
    ListenerLock& listenerLock = *block->listenerLock;
    std::vector<CMonitorRule*>& listeners = *block->listeners;
    block.reset();

    NodePacketScanner scanner;
    auto offer = [&](const std::uint8_t* frame, std::size_t length)
    { CComm::OfferPacket(listenerLock, listeners, frame, static_cast<int>(length)); };
    auto stillRunning = [&] { return running.load(std::memory_order_relaxed); };

    // The reader waits for bytes without the port lock and reads them at once
    // under it, so a command exchange waits at most one short read for the
    // lock. The port's own read time-out belongs to the command code and is
    // left alone.
    while (stillRunning())
    {
        pollfd pfd{handle ? handle->fd : -1, POLLIN, 0};
        int ready = handle && handle->fd >= 0 ? ::poll(&pfd, 1, static_cast<int>(kPollWait.count())) : -1;
        if (ready == 0)
            continue;
        if (ready < 0)
        {
            std::this_thread::sleep_for(kPollWait);
            continue;
        }
        std::uint32_t got = 0;
        int result = 0;
        bool read = CComm::ReadUnderPortLock(portLock,
                                             [&] {
                                                 result = ReadWithTimeout(
                                                     handle, scanner.freeSpace(),
                                                     static_cast<std::uint32_t>(scanner.freeBytes()), &got, 0);
                                             });
        if (!read)
            continue; // a command exchange owns the port; look at the flag again
        if (result != 0)
        {
            std::this_thread::sleep_for(kFailedLineWait);
            continue;
        }
        if (got == 0)
        {
            // A command took the bytes poll saw.
            std::this_thread::sleep_for(kPollWait);
            continue;
        }
        scanner.commit(got, offer, stillRunning);
        if (got < kGatherBytes && stillRunning())
            std::this_thread::sleep_for(kGatherWait);
    }
    return 0;
}

} // namespace halvane::serial
