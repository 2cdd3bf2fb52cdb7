/*
 * Stands in for a serial transport by serving reads from a queue of byte blocks and keeping what
 * is written. The static slots in ops work on g_current, except that a started reader finds its
 * fake through the port handle. Command reads and the reader thread take from the same queue, so a
 * block goes to just one of them. m_mutex guards the queue, the ports and the recorded names and
 * writes, while the counters are atomic. The fake must outlive its readers, which use its queue
 * and counters until they stop.
 */
#include "FakeTransport.h"

#include <algorithm>
#include <cstring>
#include <thread>

#include "model/CComm.h"
#include "model/ReaderThread.h"

namespace halvane::test
{
namespace
{
FakeTransport* g_current = nullptr;
}

// What a CommPortHandle really points to here; callers only pass the pointer back. The owner ties
// a reader to the fake that opened its port.
struct FakeTransport::Port
{
    FakeTransport* owner;
    bool open = true;
};

FakeTransport::FakeTransport()
{
    g_current = this;
    ops.StartReader = &FakeTransport::startReader;
    ops.OpenPort = &FakeTransport::open;
    ops.Read = &FakeTransport::read;
    ops.Write = &FakeTransport::write;
    ops.Purge = &FakeTransport::purge;
    ops.SetReadTimeout = &FakeTransport::setTimeout;
    ops.ClosePort = &FakeTransport::close;
}

FakeTransport::~FakeTransport()
{
    // Ports are freed only here. Closing one merely clears its flag, so PortOpen can still walk
    // the whole list afterwards.
    for (Port* port : m_ports)
        delete port;
    if (g_current == this)
        g_current = nullptr;
}

FakeTransport* FakeTransport::Current()
{
    return g_current;
}

void FakeTransport::QueueIncoming(std::vector<std::uint8_t> bytes)
{
    std::lock_guard lock(m_mutex);
    m_incoming.push_back(std::move(bytes));
}

std::size_t FakeTransport::PendingIncoming() const
{
    std::lock_guard lock(m_mutex);
    return m_incoming.size();
}

bool FakeTransport::PortOpen() const
{
    std::lock_guard lock(m_mutex);
    return std::any_of(m_ports.begin(), m_ports.end(), [](const Port* p) { return p->open; });
}

std::vector<std::string> FakeTransport::OpenedNames() const
{
    std::lock_guard lock(m_mutex);
    return openedNames;
}

bool FakeTransport::popIncoming(std::vector<std::uint8_t>& out)
{
    std::lock_guard lock(m_mutex);
    if (m_incoming.empty())
        return false;
    out = std::move(m_incoming.front());
    m_incoming.pop_front();
    return true;
}

int FakeTransport::open(const char* name, CommPortHandle** handle, int, void*)
{
    FakeTransport* self = g_current;
    self->opens++;
    auto* port = new Port{self};
    {
        std::lock_guard lock(self->m_mutex);
        self->openedNames.emplace_back(name);
        self->m_ports.push_back(port);
    }
    // A failed open is still counted and its name recorded. With leaveHandleOnFailedOpen set, the
    // caller gets both an error and a handle that counts as open until it is closed.
    if (self->openResult != 0)
    {
        port->open = self->leaveHandleOnFailedOpen;
        *handle = self->leaveHandleOnFailedOpen ? reinterpret_cast<CommPortHandle*>(port) : nullptr;
        return self->openResult;
    }
    *handle = reinterpret_cast<CommPortHandle*>(port);
    return 0;
}

int FakeTransport::read(CommPortHandle* handle, void* buffer, std::uint32_t count, std::uint32_t* received)
{
    FakeTransport* self = g_current;
    self->reads++;
    *received = 0;
    if (!handle)
        return 519;
    std::vector<std::uint8_t> bytes;
    // An empty queue is no error: the result is 0 with *received at 0, as when a read times out
    // with no data.
    if (!self->popIncoming(bytes))
        return 0;
    // The block has already left the queue, so bytes beyond count are dropped: a block of 10 read
    // with count 4 gives 4, and the next read starts with the next block.
    std::uint32_t n = std::min<std::uint32_t>(count, static_cast<std::uint32_t>(bytes.size()));
    std::memcpy(buffer, bytes.data(), n);
    *received = n;
    return 0;
}

int FakeTransport::write(CommPortHandle* handle, const void* buffer, std::uint32_t count, std::uint32_t* written)
{
    FakeTransport* self = g_current;
    self->writes++;
    if (!handle)
        return 519;
    const auto* bytes = static_cast<const std::uint8_t*>(buffer);
    {
        std::lock_guard lock(self->m_mutex);
        self->written.emplace_back(bytes, bytes + count);
    }
    *written = count;
    return 0;
}

int FakeTransport::purge(CommPortHandle* handle)
{
    g_current->purges++;
    return handle ? 0 : 515;
}

int FakeTransport::setTimeout(CommPortHandle* handle, int ms)
{
    if (!handle)
        return 531;
    g_current->lastTimeout = ms;
    return 0;
}

int FakeTransport::close(CommPortHandle* handle)
{
    FakeTransport* self = g_current;
    self->closes++;
    // A refused close leaves the port marked open, so PortOpen stays true.
    if (self->closeResult != 0)
        return self->closeResult;
    std::lock_guard lock(self->m_mutex);
    reinterpret_cast<Port*>(handle)->open = false;
    return 0;
}

ReaderThread* FakeTransport::startReader(int request, SReaderStartBlock* block)
{
    // The block isn't freed on this path; it still belongs to the caller.
    if (request != COMM_START_READER)
        return nullptr;
    FakeTransport* self = reinterpret_cast<Port*>(block->handle)->owner;
    self->readerStarts++;
    return new SuspendedThread(
        [self, block]
        {
            // Once the thread body runs it owns the block: it copies the fields, frees the block
            // and works from the copy. The pointers inside, such as running and the locks, must
            // stay valid until the loop ends.
            SReaderStartBlock copy = *block;
            delete block;
            return self->runReader(copy);
        });
}

int FakeTransport::runReader(SReaderStartBlock block)
{
    readersRunning++;
    while (block.running->load())
    {
        std::vector<std::uint8_t> frame;
        bool got = false;
        // The pop happens inside the callback, so a frame leaves the queue only while the port
        // lock is held. A missed lock takes nothing and the loop tries again.
        if (!CComm::ReadUnderPortLock(*block.portLock, [&] { got = popIncoming(frame); }))
        {
            readerLockMisses++;
            continue;
        }
        if (!got)
        {
            std::this_thread::sleep_for(std::chrono::microseconds(200)); // a silent port's read time-out
            continue;
        }
        readerOffers++;
        // Called after ReadUnderPortLock has returned, with the listeners' own lock passed along.
        // The frame lives only for this round of the loop.
        CComm::OfferPacket(*block.listenerLock, *block.listeners, frame.data(), static_cast<int>(frame.size()));
    }
    readersRunning--;
    return 0;
}
} // namespace halvane::test
