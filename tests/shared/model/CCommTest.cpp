/*
 * Checks CComm, which puts a serial port, an optional reader thread and a list of packet listeners
 * behind one object, using a FakeTransport as its function table. Commands go through the wrappers
 * to the fake, while incoming bytes are queued in the fake and come out either through Read or
 * through the reader, which offers them to the listeners in turn. The port lock decides between
 * these two paths: while a command holds it, the reader leaves the bytes alone. Tests that involve
 * the reader wait for a condition, because its work happens on another thread. CComm owns its
 * listeners, which the tests follow through counters raised in the destructors.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "FakeTransport.h"
#include "TestRegistry.h"
#include "WaitUntil.h"
#include "model/CComm.h"
#include "model/Pause.h"

using halvane::test::FakeTransport;
using halvane::test::WaitUntil;

namespace
{
// A listener that records the first payload byte (a sequence number) of every frame it is offered.
class RecordingRule : public CMonitorRule
{
  public:
    // The counter is optional and atomic, because rules may be destroyed on a thread other than
    // the one that reads the count.
    RecordingRule(int key, bool consume, std::atomic<int>* destroyed = nullptr)
        : CMonitorRule(key), m_consume(consume), m_destroyed(destroyed)
    {
    }
    ~RecordingRule() override
    {
        if (m_destroyed)
            ++*m_destroyed;
    }
    bool OfferPacket(const std::uint8_t* packet, int length) override
    {
        // Offers can come from the reader thread while the test looks at the list, so both sides
        // take the mutex.
        std::lock_guard lock(mutex);
        // Index 6 is where Frame puts the sequence number. A packet of six bytes or fewer has none
        // and is noted as -1, so it cannot pass for a real number.
        seen.push_back(length > 6 ? packet[6] : -1);
        return m_consume;
    }
    std::vector<int> Seen()
    {
        std::lock_guard lock(mutex);
        // Returns a copy made under the lock, so the caller can compare it while more packets
        // arrive.
        return seen;
    }

    std::mutex mutex;
    std::vector<int> seen;

  private:
    bool m_consume;
    std::atomic<int>* m_destroyed;
};

// Builds an 11-byte frame in which only the byte at index 6 varies, so a listener can tell which
// frame it got and in what order.
std::vector<std::uint8_t> Frame(std::uint8_t sequence)
{
    return {0xAA, 0x07, 0x00, 0x00, 0x05, 0x01, sequence, 0x00, 0x00, 0x00, 0x0D};
}

// The transport comes first so that it outlives the CComm, whose destructor still ends the reader
// and closes the port through this table.
struct BoundComm
{
    FakeTransport transport;
    CComm comm;
    BoundComm() { comm.m_pluginOps = &transport.ops; }
};
} // namespace

// A missing table gives 1025 from each wrapper, while a missing slot gives a code of its own for
// most operations; Purge and SetReadTimeout share 1032. In neither case may the transport be
// reached.
TEST(CComm, WrappersAnswerBindingCodesWithoutTableOrSlot)
{
    enum Op
    {
        Open,
        Read,
        Write,
        Purge,
        Timeout,
        Close
    };
    auto call = [](CComm& comm, Op op)
    {
        std::uint8_t buffer[4] = {};
        std::uint32_t got = 0;
        switch (op)
        {
        case Open:
            return comm.OpenPort("\\\\.\\COM3", 9600);
        case Read:
            return comm.Read(buffer, 4, &got);
        case Write:
            return comm.Write(buffer, 4);
        case Purge:
            return comm.Purge();
        case Timeout:
            return comm.SetReadTimeout(20);
        case Close:
            return comm.ClosePort();
        }
        return 0;
    };
    // Empties one slot and leaves the others in place, so the code returned belongs to the
    // operation under test and not to a table that is bare altogether.
    auto empty = [](SCommPluginOps& ops, Op op)
    {
        switch (op)
        {
        case Open:
            ops.OpenPort = nullptr;
            break;
        case Read:
            ops.Read = nullptr;
            break;
        case Write:
            ops.Write = nullptr;
            break;
        case Purge:
            ops.Purge = nullptr;
            break;
        case Timeout:
            ops.SetReadTimeout = nullptr;
            break;
        case Close:
            ops.ClosePort = nullptr;
            break;
        }
    };
    const struct
    {
        Op op;
        int emptySlot;
    } cases[] = {{Open, 1028}, {Read, 1031}, {Write, 1030}, {Purge, 1032}, {Timeout, 1032}, {Close, 1029}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(static_cast<int>(c.op));
        CComm unbound;
        EXPECT_EQ(1025, call(unbound, c.op));

        BoundComm bound;
        empty(bound.transport.ops, c.op);
        EXPECT_EQ(c.emptySlot, call(bound.comm, c.op));
        EXPECT_EQ(0, bound.transport.reads + bound.transport.writes + bound.transport.purges);
    }
}

// A second open while a handle is held succeeds without reaching the transport, so callers need
// not keep track of whether the port is already open.
TEST(CComm, OpenIsIdempotentWhileAHandleIsHeld)
{
    BoundComm b;
    EXPECT_EQ(0, b.comm.OpenPort("\\\\.\\COM3", 9600));
    EXPECT_EQ(0, b.comm.OpenPort("\\\\.\\COM3", 9600));
    EXPECT_EQ(1, b.transport.opens);
    ASSERT_EQ(0, b.comm.ClosePort());
    EXPECT_EQ(nullptr, b.comm.m_handle);
    EXPECT_FALSE(b.transport.PortOpen());
}

// A close the transport could not do leaves the port held, so that the next close tries again, yet the caller is
// told of no failure.
TEST(CComm, AFailedCloseKeepsTheHandleForTheNextClose)
{
    BoundComm b;
    ASSERT_EQ(0, b.comm.OpenPort("\\\\.\\COM3", 9600));
    b.transport.closeResult = 528;
    EXPECT_EQ(0, b.comm.ClosePort());
    EXPECT_NE(nullptr, b.comm.m_handle);
    // The handle is still there, so this open returns 0 without a call to the transport, and the
    // open count stays at 1.
    EXPECT_EQ(0, b.comm.OpenPort("\\\\.\\COM3", 9600)) << "still open";
    EXPECT_EQ(1, b.transport.opens);
    b.transport.closeResult = 0;
    EXPECT_EQ(0, b.comm.ClosePort());
    EXPECT_EQ(nullptr, b.comm.m_handle);
    EXPECT_FALSE(b.transport.PortOpen());
    // Both the failed and the successful close reached the transport, which shows that the second
    // one was a real new attempt.
    EXPECT_EQ(2, b.transport.closes);
}

TEST(CComm, FailedOpenLeavesNoHalfOpenHandle)
{
    for (bool withReader : {false, true})
    {
        SCOPED_TRACE(withReader);
        BoundComm b;
        b.transport.openResult = 518;
        // The fake reports error 518 but hands out a handle all the same. CComm has to get rid of
        // it; otherwise the next open would take the port for open, return 0 and leave the count
        // of opens at 1.
        b.transport.leaveHandleOnFailedOpen = true;
        // Both ways of opening share the rule but report differently: OpenWithReader just says
        // false, while OpenPort passes on the transport's code.
        if (withReader)
            EXPECT_FALSE(b.comm.OpenWithReader(4, 9600));
        else
            EXPECT_EQ(518, b.comm.OpenPort("\\\\.\\COM4", 9600));
        EXPECT_EQ(nullptr, b.comm.m_handle);
        EXPECT_FALSE(b.transport.PortOpen());
        // The next open really tries again and reports what the transport says.
        EXPECT_EQ(518, b.comm.OpenPort("\\\\.\\COM4", 9600));
        EXPECT_EQ(2, b.transport.opens);
    }
}

TEST(CComm, ReadTimeoutIsStoredOnlyWhenTheTransportAcceptsIt)
{
    BoundComm b;
    // 1000 is the value before any successful call. The refused call must not change it, or the
    // field would claim a time-out that the port does not have.
    EXPECT_EQ(1000, b.comm.m_readTimeout);
    EXPECT_EQ(531, b.comm.SetReadTimeout(20)); // no port open
    EXPECT_EQ(1000, b.comm.m_readTimeout);
    ASSERT_EQ(0, b.comm.OpenPort("\\\\.\\COM3", 9600));
    EXPECT_EQ(0, b.comm.SetReadTimeout(750));
    EXPECT_EQ(750, b.comm.m_readTimeout);
    EXPECT_EQ(750, b.transport.lastTimeout);
}

TEST(CComm, WriteAndReadPassThroughTheOpenPort)
{
    BoundComm b;
    ASSERT_EQ(0, b.comm.OpenPort("\\\\.\\COM3", 9600));
    const std::uint8_t ping = 0x01;
    EXPECT_EQ(0, b.comm.Write(&ping, 1));
    ASSERT_EQ(1u, b.transport.written.size());
    EXPECT_EQ(std::vector<std::uint8_t>{0x01}, b.transport.written[0]);
    b.transport.QueueIncoming({0x01});
    std::uint8_t reply[8] = {};
    // Starts at a wrong value on purpose, so a Read that forgot to set the count would be noticed.
    std::uint32_t got = 99;
    EXPECT_EQ(0, b.comm.Read(reply, 8, &got));
    EXPECT_EQ(1u, got);
    EXPECT_EQ(0x01, reply[0]);
    EXPECT_EQ(0, b.comm.Read(reply, 8, &got)); // a silent port: 0 with nothing read
    EXPECT_EQ(0u, got);
}

// The rest of a reply that came in part may still be on its way when the next request goes out, after the purge:
// it is taken off the line first, so that the next reply is read whole. A read that got nothing owes nothing: what
// comes before the next request is that request's own.
TEST(CComm, TheRestOfAReplyThatCameInPartIsTakenOffBeforeTheNextRequest)
{
    using Bytes = std::vector<std::uint8_t>;
    const Bytes reply{0x73, 0x11, 0x01, 0x00, 0x12};
    struct Case
    {
        const char* what;
        Bytes firstPart;
        Bytes afterThePurge; // before the next request, followed by the next reply
    };
    const Case cases[] = {
        {"a reply in part", {0x73}, {0x11, 0x00, 0x00, 0x11}},
        {"no reply", {}, {}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        BoundComm b;
        ASSERT_EQ(0, b.comm.OpenPort("\\\\.\\COM3", 921600));
        ASSERT_EQ(0, b.comm.SetReadTimeout(20));
        const std::uint8_t request[5] = {0x73, 0x00, 0xC8, 0x00, 0xC8};
        ASSERT_EQ(0, b.comm.Write(request, 5));
        if (!c.firstPart.empty())
            b.transport.QueueIncoming(c.firstPart);
        std::uint8_t got[5] = {};
        std::uint32_t count = 99;
        ASSERT_EQ(0, b.comm.Read(got, 5, &count));
        EXPECT_EQ(c.firstPart.size(), count);

        // The purge comes before the late bytes are queued, so it cannot be what removes them;
        // that is left to the Write.
        ASSERT_EQ(0, b.comm.Purge());
        if (!c.afterThePurge.empty())
            b.transport.QueueIncoming(c.afterThePurge);
        b.transport.QueueIncoming(reply);
        ASSERT_EQ(0, b.comm.Write(request, 5));
        // Taking the rest off the line may need a different time-out, so the 20 set by the caller
        // has to be back in place once the Write returns.
        EXPECT_EQ(20, b.transport.lastTimeout) << "the port keeps its time-out";
        ASSERT_EQ(0, b.comm.Read(got, 5, &count));
        EXPECT_EQ(reply, Bytes(got, got + count));
    }
}

// A node that does not answer leaves the base station's acknowledgement alone, which looks like a reply in part:
// once such a rest has not come, the requests after it do not wait for one, until a reply comes whole again.
TEST(CComm, ARestThatDidNotComeIsNotWaitedForAgainUntilAReplyComesWhole)
{
    BoundComm b;
    ASSERT_EQ(0, b.comm.OpenPort("\\\\.\\COM3", 921600));
    ASSERT_EQ(0, b.comm.SetReadTimeout(20));
    const std::uint8_t request[5] = {0x73, 0x00, 0xC8, 0x00, 0xC8};
    std::uint8_t got[5] = {};
    std::uint32_t count = 0;
    // Delivers a single byte for a read of five, then sends a request. The count is taken after
    // that read, so the result holds just the reads that the Write made on its own to wait for the
    // rest.
    auto partThenRequest = [&]
    {
        b.transport.QueueIncoming({0xAA});
        EXPECT_EQ(0, b.comm.Read(got, 5, &count));
        EXPECT_EQ(1u, count);
        const int before = b.transport.reads;
        EXPECT_EQ(0, b.comm.Write(request, 5));
        return b.transport.reads - before; // reads the request waited on
    };
    EXPECT_GE(partThenRequest(), 1) << "the first rest is waited for";
    // The rest did not come the first time, so this request goes out without a single read.
    // Otherwise each command to a silent node would pay for the wait again.
    EXPECT_EQ(0, partThenRequest()) << "it did not come";
    // Five bytes for a read of five make a whole reply, which turns the waiting back on for the
    // next reply that comes in part.
    b.transport.QueueIncoming({0x73, 0x11, 0x01, 0x00, 0x12});
    ASSERT_EQ(0, b.comm.Read(got, 5, &count));
    ASSERT_EQ(5u, count);
    EXPECT_GE(partThenRequest(), 1) << "after a whole reply, a rest is waited for again";
}

// A pump that ran the window's work for most of a slice is followed by what is left of the slice, not a whole one
// more: the window turns every slice. A pump that took 4 ms used to be 9 ms from the next: a read of a silent port
// then waits 1 ms before it pumps again, and a pause pumps about every slice.
TEST(CComm, APumpedWaitPumpsOnceASliceFromWhereTheLastPumpBegan)
{
    BoundComm b;
    ASSERT_EQ(0, b.comm.OpenPort("\\\\.\\COM3", 9600));
    // The time-out has to be set through CComm, because a read is only cut into slices when CComm
    // knows the time-out; 150 leaves room for many pumps.
    ASSERT_EQ(0, b.comm.SetReadTimeout(150));
    std::vector<std::chrono::steady_clock::time_point> began;
    std::vector<int> readFor; // the time-out of the read before each pump
    // Notes when it began and how long the last read was allowed to wait, then uses up 4 ms as a
    // busy window would. Returning true means go on.
    auto slowPump = [&]
    {
        began.push_back(std::chrono::steady_clock::now());
        readFor.push_back(b.transport.lastTimeout);
        std::this_thread::sleep_for(std::chrono::milliseconds(4));
        return true;
    };
    auto previous = halvane::SetWaitPump(slowPump);
    std::uint8_t reply[1] = {};
    std::uint32_t got = 0;
    EXPECT_EQ(0, b.comm.Read(reply, 1, &got));
    // A fatal check, since the lines below index into the list and skip its first two entries.
    ASSERT_GE(readFor.size(), 5u);
    // The first read comes before any pump of this wait.
    EXPECT_TRUE(std::all_of(readFor.begin() + 2, readFor.end(), [](int ms) { return ms >= 1 && ms <= 2; }))
        << "a read after a 4 ms pump waited " << readFor[2] << " ms";

    // The same pump stays installed for the pause, so the starting times from the read have to be
    // cleared first.
    began.clear();
    halvane::ModelPause(std::chrono::milliseconds(150));
    halvane::SetWaitPump(std::move(previous));
    ASSERT_GE(began.size(), 5u);
    std::vector<double> apart;
    // Measures from start to start and not from end to start, because the rule is one pump per
    // slice however long the pump itself takes.
    for (std::size_t i = 1; i < began.size(); ++i)
        apart.push_back(std::chrono::duration<double, std::milli>(began[i] - began[i - 1]).count());
    std::sort(apart.begin(), apart.end());
    // The median: a loaded machine oversleeps now and then.
    EXPECT_LE(apart[apart.size() / 2], halvane::kWaitPumpSlice.count() + 1.5);
}

// A shown progress window's pump runs between slices of a read's time-out; the read still waits its whole time-out
// and hands over what came meanwhile, and the transport gets its own time-out back.
TEST(CComm, ReadUnderAShownProgressWindowPumpsBetweenSlicesOfItsTimeOut)
{
    BoundComm b;
    ASSERT_EQ(0, b.comm.OpenPort("\\\\.\\COM3", 9600));
    std::uint8_t reply[4] = {};
    std::uint32_t got = 0;
    int pumps = 0;
    auto previous = halvane::SetWaitPump([&] { return ++pumps, true; });
    int readsBefore = b.transport.reads;
    EXPECT_EQ(0, b.comm.Read(reply, 1, &got));
    EXPECT_EQ(b.transport.reads - readsBefore, 1) << "a time-out the transport had of its own is not sliced";
    EXPECT_EQ(pumps, 0);
    halvane::SetWaitPump(std::move(previous));

    ASSERT_EQ(0, b.comm.SetReadTimeout(200));
    readsBefore = b.transport.reads;
    EXPECT_EQ(0, b.comm.Read(reply, 1, &got));
    EXPECT_EQ(b.transport.reads - readsBefore, 1) << "without a window the read is one read";

    int longestSlice = 0;
    bool answer = true;
    // Looks at the time-out in force at each pump, to find the longest slice, and makes a byte
    // arrive during the third one. The next slice then picks it up, so the read ends with the pump
    // count at 3.
    previous = halvane::SetWaitPump(
        [&]
        {
            longestSlice = std::max<int>(longestSlice, b.transport.lastTimeout);
            if (++pumps == 3 && answer)
                b.transport.QueueIncoming({0x7E});
            return true;
        });
    EXPECT_EQ(0, b.comm.Read(reply, 1, &got));
    EXPECT_EQ(1u, got);
    EXPECT_EQ(0x7E, reply[0]);
    EXPECT_EQ(3, pumps);
    EXPECT_LE(longestSlice, static_cast<int>(halvane::kWaitPumpSlice.count()));
    // Slices change the transport's time-out for a while. If the 200 were not put back, later
    // reads would give up after a single slice.
    EXPECT_EQ(200, b.transport.lastTimeout);

    // The pump reads both variables by reference, so resetting them reuses it for a port where
    // nothing arrives.
    pumps = 0;
    answer = false;
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(0, b.comm.Read(reply, 1, &got)); // a silent port
    EXPECT_EQ(0u, got);
    // Cutting the read into slices must not shorten it: with no data it still lasts the full 200
    // ms and then returns 0 with nothing read.
    EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(200));
    EXPECT_GT(pumps, 1);
    EXPECT_EQ(200, b.transport.lastTimeout);
    halvane::SetWaitPump(std::move(previous));
}

TEST(CComm, OpenWithReaderStartsOneReaderAndKeepsThePortOpenAcrossClose)
{
    BoundComm b;
    EXPECT_TRUE(b.comm.OpenWithReader(7, 921600));
    // The second call finds a port and a reader already there and reports success; a second thread
    // on the same port would compete for its bytes.
    EXPECT_TRUE(b.comm.OpenWithReader(7, 921600));
    EXPECT_EQ(1, b.transport.opens);
    EXPECT_EQ(1, b.transport.readerStarts);
    EXPECT_EQ(std::vector<std::string>{"\\\\.\\COM7"}, b.transport.OpenedNames());
    // The thread begins to run some time after the call has returned, so the test has to wait for
    // it.
    ASSERT_TRUE(WaitUntil([&] { return b.transport.readersRunning == 1; }));

    // While a reader is running, ClosePort answers 0 but leaves the port alone, so a command that
    // closes after its work does not take the port from the listeners. StopReader is what ends the
    // thread and closes the port.
    EXPECT_EQ(0, b.comm.ClosePort());
    EXPECT_NE(nullptr, b.comm.m_handle);
    EXPECT_TRUE(b.transport.PortOpen());
    EXPECT_EQ(0, b.transport.closes);

    EXPECT_EQ(0, b.comm.StopReader());
    EXPECT_EQ(0, b.transport.readersRunning);
    EXPECT_EQ(nullptr, b.comm.m_readerThread);
    EXPECT_FALSE(b.transport.PortOpen());
    EXPECT_EQ(nullptr, b.comm.m_handle);
}

TEST(CComm, ReaderThatCannotStartLeavesNoRunningFlag)
{
    BoundComm b;
    // With this slot empty the port can open but no thread can start. The running flag has to be
    // taken back, or CComm would go on as if a reader existed.
    b.transport.ops.StartReader = nullptr;
    EXPECT_FALSE(b.comm.OpenWithReader(5, 9600));
    EXPECT_FALSE(b.comm.m_readerRunning);
    EXPECT_EQ(nullptr, b.comm.m_readerThread);
}

TEST(CComm, HandleRequestOpensWithReaderOnTheLowByteOfThePort)
{
    BoundComm b;
    EXPECT_EQ(0, b.comm.HandleRequest(23000, 9600, 3)); // not ours
    EXPECT_EQ(0, b.transport.opens);
    // Only the low byte of the last argument is the port number: 0x0107 & 0xFF = 7, so COM7 is
    // opened. Success is 0, the same answer as for a request it does not handle, and a failed open
    // gives -1.
    EXPECT_EQ(0, b.comm.HandleRequest(COMM_OPEN_WITH_READER, 9600, 0x0107));
    EXPECT_EQ(std::vector<std::string>{"\\\\.\\COM7"}, b.transport.OpenedNames());
    EXPECT_EQ(0, b.comm.StopReader());

    BoundComm failing;
    failing.transport.openResult = 513;
    EXPECT_EQ(-1, failing.comm.HandleRequest(COMM_OPEN_WITH_READER, 9600, 2));
}

// StopReader closes the port only if there is a reader to stop. A port opened with plain OpenPort
// stays with whoever opened it.
TEST(CComm, StopReaderWithoutReaderLeavesThePortOpen)
{
    BoundComm b;
    ASSERT_EQ(0, b.comm.OpenPort("\\\\.\\COM3", 9600));
    EXPECT_EQ(0, b.comm.StopReader());
    EXPECT_TRUE(b.transport.PortOpen());
}

TEST(CComm, DuplicateKeyIsRefusedAndOnlyTheFirstListenerIsOffered)
{
    BoundComm b;
    std::atomic<int> destroyed{0};
    auto* first = new RecordingRule(RULE_KEY_NODE_DISCOVERY, false, &destroyed);
    b.comm.AddListener(first);
    // AddListener takes ownership even when it refuses: the second rule with this key is destroyed
    // inside the call, so the caller must not use the pointer afterwards.
    b.comm.AddListener(new RecordingRule(RULE_KEY_NODE_DISCOVERY, false, &destroyed));
    EXPECT_EQ(1, destroyed);
    ASSERT_EQ(1u, b.comm.m_listeners.size());
    EXPECT_EQ(first, b.comm.m_listeners[0]);
    auto frame = Frame(9);
    EXPECT_FALSE(b.comm.OfferPacket(frame.data(), static_cast<int>(frame.size())));
    EXPECT_EQ(std::vector<int>{9}, first->Seen());
}

TEST(CComm, OffersStopAtTheFirstListenerThatConsumes)
{
    struct Case
    {
        bool firstConsumes;
        std::vector<int> firstSees;
        std::vector<int> secondSees;
        bool consumed;
    };
    // Listeners are offered a packet in the order in which they were added. One that returns true
    // ends the round, so the second sees nothing in that case, and the result tells whether anyone
    // took the packet.
    const Case cases[] = {{false, {3}, {3}, false}, {true, {3}, {}, true}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.firstConsumes);
        CComm comm;
        auto* first = new RecordingRule(RULE_KEY_NODE_DISCOVERY, c.firstConsumes);
        auto* second = new RecordingRule(RULE_KEY_LOW_DUTY_CYCLE, false);
        comm.AddListener(first);
        comm.AddListener(second);
        auto frame = Frame(3);
        EXPECT_EQ(c.consumed, comm.OfferPacket(frame.data(), static_cast<int>(frame.size())));
        EXPECT_EQ(c.firstSees, first->Seen());
        EXPECT_EQ(c.secondSees, second->Seen());
    }
}

TEST(CComm, RemovingListenersStopsTheReaderOnlyWhenNoneIsLeft)
{
    BoundComm b;
    std::atomic<int> destroyed{0};
    ASSERT_TRUE(b.comm.OpenWithReader(6, 9600));
    b.comm.AddListener(new RecordingRule(RULE_KEY_NODE_DISCOVERY, false, &destroyed));
    b.comm.AddListener(new RecordingRule(RULE_KEY_LOW_DUTY_CYCLE, false, &destroyed));

    // An unknown key returns false and changes nothing as long as other listeners remain.
    EXPECT_FALSE(b.comm.RemoveListener(RULE_KEY_SYNC_START_RESPONSE));
    EXPECT_EQ(2u, b.comm.m_listeners.size());
    EXPECT_NE(nullptr, b.comm.m_readerThread);

    EXPECT_TRUE(b.comm.RemoveListener(RULE_KEY_NODE_DISCOVERY));
    EXPECT_EQ(1, destroyed);
    EXPECT_NE(nullptr, b.comm.m_readerThread);
    EXPECT_TRUE(b.transport.PortOpen());

    // Removing the last listener also stops the reader and closes the port, since nobody is left
    // to receive packets. The thread is already gone when the call returns.
    EXPECT_TRUE(b.comm.RemoveListener(RULE_KEY_LOW_DUTY_CYCLE));
    EXPECT_EQ(2, destroyed);
    EXPECT_EQ(nullptr, b.comm.m_readerThread);
    EXPECT_EQ(0, b.transport.readersRunning);
    EXPECT_FALSE(b.transport.PortOpen());
}

TEST(CComm, RemovingFromAnEmptyArrayStopsARunningReader)
{
    BoundComm b;
    ASSERT_TRUE(b.comm.OpenWithReader(6, 9600));
    // The result is false because there was nothing to remove, yet the reader is stopped all the
    // same. The rule is that no reader remains once the list is empty, not that a removal took
    // place.
    EXPECT_FALSE(b.comm.RemoveListener(RULE_KEY_NODE_DISCOVERY));
    EXPECT_EQ(nullptr, b.comm.m_readerThread);
    EXPECT_FALSE(b.transport.PortOpen());
}

// The destructor has to wait for the thread, since the reader works with the CComm's own lock and
// listeners. The transport sits in the outer scope so that it can be examined afterwards.
TEST(CComm, DestroyingEndsReaderClosesPortAndDestroysListeners)
{
    FakeTransport transport;
    std::atomic<int> destroyed{0};
    {
        CComm comm;
        comm.m_pluginOps = &transport.ops;
        ASSERT_TRUE(comm.OpenWithReader(8, 9600));
        comm.AddListener(new RecordingRule(RULE_KEY_NODE_DISCOVERY, false, &destroyed));
        comm.AddListener(new RecordingRule(RULE_KEY_LOW_DUTY_CYCLE, false, &destroyed));
        ASSERT_TRUE(WaitUntil([&] { return transport.readersRunning == 1; }));
    }
    EXPECT_EQ(0, transport.readersRunning);
    EXPECT_FALSE(transport.PortOpen());
    EXPECT_EQ(2, destroyed);
}

TEST(CComm, ReaderDeliversQueuedFramesInOrder)
{
    BoundComm b;
    auto* rule = new RecordingRule(RULE_KEY_LOW_DUTY_CYCLE, true);
    // The listener is in place before the reader starts, so no frame can be read while there is
    // nobody to offer it to.
    b.comm.AddListener(rule);
    ASSERT_TRUE(b.comm.OpenWithReader(6, 9600));
    for (std::uint8_t i = 1; i <= 5; ++i)
        b.transport.QueueIncoming(Frame(i));
    // Delivery happens on the reader thread, so the test waits for the count before it compares
    // the order.
    ASSERT_TRUE(WaitUntil([&] { return rule->Seen().size() == 5; }));
    EXPECT_EQ((std::vector<int>{1, 2, 3, 4, 5}), rule->Seen());
}

// Holding the port lock over a whole exchange keeps the reader away from the reply: the command
// reads the frame itself and the listener sees none of it.
TEST(CComm, ACommandHoldingThePortLockOwnsTheReply)
{
    BoundComm b;
    auto* rule = new RecordingRule(RULE_KEY_LOW_DUTY_CYCLE, true);
    b.comm.AddListener(rule);
    ASSERT_TRUE(b.comm.OpenWithReader(6, 9600));
    ASSERT_TRUE(WaitUntil([&] { return b.transport.readersRunning == 1; }));
    {
        std::scoped_lock exchange(b.comm.m_portLock);
        int missesBefore = b.transport.readerLockMisses;
        b.transport.QueueIncoming(Frame(42));
        // The reader keeps trying while the command holds the port, and must give up each time.
        ASSERT_TRUE(WaitUntil([&] { return b.transport.readerLockMisses >= missesBefore + 3; }));
        std::uint8_t reply[16] = {};
        std::uint32_t got = 0;
        ASSERT_EQ(0, b.comm.Read(reply, sizeof reply, &got));
        ASSERT_EQ(11u, got);
        EXPECT_EQ(42, reply[6]);
    }
    EXPECT_TRUE(rule->Seen().empty());
}

// The reader must not block on the port lock. If it did, it could not see the stop flag until the
// command was finished, and a stop would take as long as the command.
TEST(CComm, ReaderStopsWhileAnotherThreadHoldsThePortLock)
{
    BoundComm b;
    ASSERT_TRUE(b.comm.OpenWithReader(6, 9600));
    ASSERT_TRUE(WaitUntil([&] { return b.transport.readersRunning == 1; }));
    std::atomic<bool> held{false};
    std::atomic<bool> release{false};
    std::thread command(
        [&]
        {
            std::scoped_lock exchange(b.comm.m_portLock);
            held = true;
            while (!release)
                std::this_thread::sleep_for(std::chrono::microseconds(100));
        });
    // Waits until the other thread really has the lock; otherwise the reader might end before the
    // situation under test has come about.
    ASSERT_TRUE(WaitUntil([&] { return held.load(); }));
    b.comm.m_readerRunning = false; // the reader must notice this without ever getting the lock
    EXPECT_TRUE(WaitUntil([&] { return b.transport.readersRunning == 0; }));
    release = true;
    command.join();
    // Clearing the flag only ended the loop. This call still has to clean up the thread and close
    // the port.
    EXPECT_EQ(0, b.comm.StopReader());
}

// A thread that holds the port lock gets a logic_error from these calls instead of a change. The
// same calls work once the lock is released, so a command has to finish its exchange first.
TEST(CComm, ListenerChangesAndStopAreRefusedUnderThePortLock)
{
    BoundComm b;
    ASSERT_TRUE(b.comm.OpenWithReader(6, 9600));
    std::atomic<int> destroyed{0};
    {
        std::scoped_lock exchange(b.comm.m_portLock);
        EXPECT_THROW(b.comm.AddListener(new RecordingRule(RULE_KEY_NODE_DISCOVERY, false, &destroyed)),
                     std::logic_error);
        // Ownership passes even when AddListener throws: the rule has already been destroyed, so
        // the caller must not delete it.
        EXPECT_EQ(1, destroyed);
        EXPECT_THROW(b.comm.RemoveListener(RULE_KEY_NODE_DISCOVERY), std::logic_error);
        EXPECT_THROW(b.comm.StopReader(), std::logic_error);
        EXPECT_NE(nullptr, b.comm.m_readerThread);
    }
    EXPECT_TRUE(b.comm.m_listeners.empty());
    EXPECT_EQ(0, b.comm.StopReader());
}

// Puts the listener list under load: one thread queues frames, another adds and removes rules, and
// the reader offers packets all the while. No frame may be lost, repeated or reordered for the
// listener that stays.
TEST(CComm, ListenersComeAndGoWhileTheReaderOffers)
{
    BoundComm b;
    // A permanent listener keeps the reader alive and counts every frame once.
    auto* permanent = new RecordingRule(RULE_KEY_SYNC_START_RESPONSE, false);
    b.comm.AddListener(permanent);
    ASSERT_TRUE(b.comm.OpenWithReader(6, 9600));

    constexpr int kFrames = 2000;
    std::atomic<bool> feeding{true};
    std::thread feeder(
        [&]
        {
            for (int i = 0; i < kFrames; ++i)
            {
                // The sequence is a single byte and wraps: frame 255 carries 255 and frame 256
                // carries 0 again. The check at the end applies the same mask.
                b.transport.QueueIncoming(Frame(static_cast<std::uint8_t>(i & 0xFF)));
                if (i % 64 == 0)
                    std::this_thread::yield();
            }
            feeding = false;
        });
    std::atomic<int> destroyed{0};
    // A plain int is enough, because only the churn thread writes it and the test reads it after
    // the join.
    int added = 0;
    std::thread churn(
        [&]
        {
            while (feeding)
            {
                b.comm.AddListener(new RecordingRule(RULE_KEY_NODE_DISCOVERY, false, &destroyed));
                b.comm.AddListener(new RecordingRule(RULE_KEY_LOW_DUTY_CYCLE, false, &destroyed));
                added += 2;
                b.comm.RemoveListener(RULE_KEY_NODE_DISCOVERY);
                b.comm.RemoveListener(RULE_KEY_LOW_DUTY_CYCLE);
            }
        });
    feeder.join();
    churn.join();
    // The feeder is finished once its frames are queued, but the reader may still be working
    // through them.
    ASSERT_TRUE(WaitUntil([&] { return permanent->Seen().size() == static_cast<std::size_t>(kFrames); }));
    // Every rule handed over was destroyed exactly once; a leak would make the count too low and a
    // double delete too high.
    EXPECT_EQ(added, destroyed);
    auto seen = permanent->Seen();
    for (int i = 0; i < kFrames; ++i)
        ASSERT_EQ(i & 0xFF, seen[i]) << "frame " << i;
    ASSERT_EQ(1u, b.comm.m_listeners.size());
    EXPECT_NE(nullptr, b.comm.m_readerThread);
}

TEST(CComm, BindsByCategoryAndNameAndClearsTheTableWhenEitherIsMissing)
{
    FakeTransport transport;
    halvane::test::TestRegistry plugins;
    PXChPlugin* serial = plugins.Add("Communications", "Serial", &transport.ops);
    // The same name in another category, so a lookup by name alone would have two candidates.
    plugins.Add("Node", "Serial", nullptr);

    CComm comm;
    ASSERT_TRUE(comm.BindPlugin("Communications", "Serial", &plugins.registry));
    EXPECT_EQ(serial, comm.m_pluginDescriptor);
    EXPECT_EQ(&transport.ops, comm.m_pluginOps);
    EXPECT_EQ("Communications", comm.m_pluginCategory);
    EXPECT_EQ("Serial", comm.m_pluginName);

    const struct
    {
        const char* category;
        const char* name;
        const PluginRegistry* registry;
    } misses[] = {{"Communications", "Parallel", &plugins.registry},
                  {"Transport", "Serial", &plugins.registry},
                  {"Communications", "Serial", nullptr}};
    for (const auto& miss : misses)
    {
        SCOPED_TRACE(std::string(miss.category) + "/" + miss.name);
        // Binds again before each miss, so that there is a table to clear and the null checks
        // below mean something.
        ASSERT_TRUE(comm.BindPlugin("Communications", "Serial", &plugins.registry));
        EXPECT_FALSE(comm.BindPlugin(miss.category, miss.name, miss.registry));
        EXPECT_EQ(nullptr, comm.m_pluginDescriptor);
        EXPECT_EQ(nullptr, comm.m_pluginOps);
        // 1025 is the answer for no table, so a failed binding leaves the CComm as if it had not
        // been bound.
        EXPECT_EQ(1025, comm.Purge());
    }
}

// From inside an offer a listener may add others but not remove any or stop the reader: removal
// could destroy the rule whose method is still running, and a stop would have the reader wait for
// itself.
TEST(CComm, AListenerCannotRemoveListenersFromItsOffer)
{
    struct Remover : CMonitorRule
    {
        Remover(CComm& comm) : CMonitorRule(RULE_KEY_NODE_DISCOVERY), m_comm(comm) {}
        bool OfferPacket(const std::uint8_t*, int) override
        {
            // The exceptions are caught here so that the offer carries on and the test can look at
            // the two flags afterwards.
            try
            {
                m_comm.RemoveListener(RULE_KEY_NODE_DISCOVERY);
            }
            catch (const std::logic_error&)
            {
                refusedRemove = true;
            }
            try
            {
                m_comm.StopReader();
            }
            catch (const std::logic_error&)
            {
                refusedStop = true;
            }
            // Adding during the round is allowed, so the loop over the listeners has to cope with
            // a list that grows under it. The new rule goes to the end and still gets its turn
            // with this packet.
            m_comm.AddListener(new RecordingRule(RULE_KEY_LOW_DUTY_CYCLE, false));
            return false;
        }
        CComm& m_comm;
        bool refusedRemove = false;
        bool refusedStop = false;
    };
    CComm comm;
    auto* remover = new Remover(comm);
    comm.AddListener(remover);
    auto frame = Frame(1);
    EXPECT_FALSE(comm.OfferPacket(frame.data(), static_cast<int>(frame.size())));
    EXPECT_TRUE(remover->refusedRemove);
    EXPECT_TRUE(remover->refusedStop);
    // The listener it added was offered the same packet, and both are still there.
    ASSERT_EQ(2u, comm.m_listeners.size());
    // The cast holds because the rule added during the offer, a RecordingRule, is the second
    // entry. It saw sequence number 1 from the round that was already under way.
    EXPECT_EQ(std::vector<int>{1}, static_cast<RecordingRule*>(comm.m_listeners[1])->Seen());
    EXPECT_TRUE(comm.RemoveListener(RULE_KEY_NODE_DISCOVERY)); // outside an offer it works
}
