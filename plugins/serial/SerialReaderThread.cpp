#include "SerialReaderThread.h"

#include <chrono>
#include <memory>
#include <poll.h>
#include <sys/eventfd.h>
#include <thread>
#include <unistd.h>

#include "NodePacketFraming.h"
#include "SerialTransport.h"
#include "model/CComm.h"
#include "model/ReaderThread.h"

namespace halvane::serial
{
namespace
{

// The wait where no wake-up could be made, and after a failed wait.
constexpr std::chrono::milliseconds kPollWait{1};
// A failed read: the line has gone (it polls ready for ever) and only a reopen brings it back, so it is looked at
// again rarely; still often enough that stopping the reader is not held up.
constexpr std::chrono::milliseconds kFailedLineWait{20};
// How long a trickle of bytes may gather before the next read. A pause of
// this length fills well under the line's kernel buffer even at 921600 baud,
// and keeps the thread's share of a core small on a busy line.
constexpr std::chrono::milliseconds kGatherWait{4};
constexpr std::uint32_t kGatherBytes = 1024;

// The port object waits for the reader's end only once it has cleared the running flag, so that wait also ends the
// reader's wait on a silent line: the reader needs no tick to see the flag.
class WakeableReader final : public ReaderThread
{
  public:
    WakeableReader(int wakeFd, std::function<int()> body) : m_wake(wakeFd), m_thread(std::move(body)) {}

    void Resume() override { m_thread.Resume(); }
    bool WaitForExit(std::chrono::milliseconds wait) override
    {
        const std::uint64_t one = 1;
        (void)!::write(m_wake.fd, &one, sizeof one);
        return m_thread.WaitForExit(wait);
    }
    int ExitCode() const override { return m_thread.ExitCode(); }

  private:
    struct Fd
    {
        int fd;
        ~Fd() { ::close(fd); }
    };
    Fd m_wake; // outlives the thread, which is joined first
    SuspendedThread m_thread;
};

} // namespace

ReaderThread* StartReader(int request, SReaderStartBlock* block)
{
    if (request != COMM_START_READER || !block)
        return nullptr;
    // Until the thread runs, the block belongs to the thread object, so a
    // thread deleted without being resumed does not leak it.
    auto owned = std::make_shared<std::unique_ptr<SReaderStartBlock>>(block);
    const int wakeFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wakeFd < 0)
        return new SuspendedThread([owned] { return SerialReaderThread(owned->release()); });
    return new WakeableReader(wakeFd, [owned, wakeFd] { return SerialReaderThread(owned->release(), wakeFd); });
}

int SerialReaderThread(SReaderStartBlock* blockPointer, int wakeFd)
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
    // left alone. On a silent line the wait ends only for bytes or for the owner's wake-up.
    while (stillRunning())
    {
        pollfd fds[2] = {{handle ? handle->fd : -1, POLLIN, 0}, {wakeFd, POLLIN, 0}};
        const int timeout = wakeFd >= 0 ? -1 : static_cast<int>(kPollWait.count());
        int ready = handle && handle->fd >= 0 ? ::poll(fds, wakeFd >= 0 ? 2 : 1, timeout) : -1;
        if (ready > 0 && (fds[1].revents & POLLIN))
        {
            std::uint64_t count = 0;
            (void)!::read(wakeFd, &count, sizeof count);
        }
        if (ready > 0 && fds[0].revents == 0)
            continue;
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
