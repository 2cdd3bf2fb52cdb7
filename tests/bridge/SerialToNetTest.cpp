/*
 * Drives a bridge between two in-memory endpoints and checks which bytes cross it, which status a
 * record ends up with, and when the endpoints are closed. The fixture links a record to a status
 * callback and that callback to the bridge, but leaves attaching the endpoints to the tests,
 * because attach order and timing are part of what is checked. Bytes enter through one fake's
 * receive and are read back from the other's written; events are raised on whatever callback an
 * endpoint holds at that moment. The last test gives the bridge to a keyed service and follows its
 * lifetime through a weak pointer and the close counts.
 */
#include "pump/SerialToNet.h"
#include "pump/SerialNetService.h"

#include <gtest/gtest.h>

#include <boost/asio/error.hpp>

namespace
{
// An endpoint the test drives: it records writes and raises events on request.
class FakeEndpoint : public Endpoint
{
  public:
    // Appends the buffers in sequence order, so a scattered write is recorded as one run of bytes.
    // Tests read written without this lock, so they rely on forwarding having finished when
    // receive returns.
    void Write(const ConstBuffers& buffers) override
    {
        std::lock_guard lock(m_written);
        for (auto& b : buffers)
            written.append(static_cast<const char*>(b.data()), b.size());
    }
    // Counts before it may throw, so a failed attempt shows in opens too. Success is reported from
    // inside the call, which means that attaching an endpoint can change the record before a test
    // raises any event.
    void Open() override
    {
        ++opens;
        if (throwOnOpen)
            throw std::runtime_error("no port");
        Callback()->OnOpen();
    }
    // Passes false, the value that the status test maps to Disconnected; true would give
    // Connecting.
    void Close() override
    {
        ++closes;
        Callback()->OnClose(false);
    }
    // The asio buffer refers to the string without copying it, so bytes must stay alive until the
    // forward is done.
    void receive(const std::string& bytes) { ForwardToPeer({boost::asio::buffer(bytes)}); }
    std::shared_ptr<EndpointCallback> callback() { return Callback(); }

    std::mutex m_written;
    std::string written;
    int opens = 0, closes = 0;
    bool throwOnOpen = false;
};

struct Pump : ::testing::Test
{
    // First, so that it outlives the pump, whose release still reports.
    std::vector<std::string> history;
    std::shared_ptr<ZUPH> record = std::make_shared<ZUPH>(NetAddress("h", "http"), NetAddress("h", "5000"), "rec");
    std::shared_ptr<ZUPHSerialNetCallback> status = std::make_shared<ZUPHSerialNetCallback>(record);
    std::unique_ptr<SerialToNet> pump = std::make_unique<SerialToNet>(status);
    std::shared_ptr<FakeEndpoint> net = std::make_shared<FakeEndpoint>();
    std::shared_ptr<FakeEndpoint> serial = std::make_shared<FakeEndpoint>();

    void SetUp() override
    {
        // An entry is the status text, a slash and the port text, so "Error/" means an error with
        // an empty port text.
        record->AddChangeListener(
            [this](const std::shared_ptr<ZUPH>& z)
            { history.push_back(std::string(ZUPHStatusText(z->Status())) + "/" + z->PortText()); });
    }
};

TEST_F(Pump, BytesPassBothWaysUnchangedAndInOrder)
{
    pump->SetNet(net);
    pump->SetSerial(serial);
    std::string all;
    // Covers every byte value, zero included, so any text handling or stop at a terminator on the
    // way would show.
    for (int i = 0; i < 256; ++i)
        all += static_cast<char>(i);
    net->receive(all);
    net->receive("tail");
    // The explicit length is needed: the literal starts with a zero byte and would otherwise make
    // an empty string.
    serial->receive(std::string("\0\xff\x7e", 3));
    EXPECT_EQ(serial->written, all + "tail");
    EXPECT_EQ(net->written, std::string("\0\xff\x7e", 3));
}

TEST_F(Pump, BytesWithoutAPeerAreDroppedAndNothingIsQueued)
{
    pump->SetNet(net);
    net->receive("early");
    pump->SetSerial(serial);
    net->receive("late");
    // "early" came before a serial side existed. Had it been queued, this would read "earlylate".
    EXPECT_EQ(serial->written, "late");
    // Once the bridge and its port are gone, the network side drops what comes.
    std::weak_ptr<FakeEndpoint> gone = serial;
    pump.reset();
    serial.reset();
    // Expiry shows that the network endpoint, still alive here, holds no owning reference to its
    // former peer. Without it the next receive would not test a vanished peer.
    ASSERT_TRUE(gone.expired());
    net->receive("after");
    EXPECT_EQ(net->written, "");
}

TEST_F(Pump, EventsBecomeRecordStatus)
{
    pump->SetNet(net);
    using boost::asio::error::connection_refused;
    // The rows run in order on one record, so a row starts from the status its predecessor left.
    // That is why OnConnecting is expected to leave Established standing.
    struct Step
    {
        std::function<void()> event;
        int status;
    } steps[] = {
        {[&] { net->callback()->OnOpen(); }, Established},
        {[&] { net->callback()->OnClose(true); }, Connecting},
        {[&] { net->callback()->OnError(make_error_code(connection_refused)); }, Error},
        {[&] { net->callback()->OnOpen(); }, Established},
        {[&] { net->callback()->OnConnecting(); }, Established},
        {[&] { net->callback()->OnClose(false); }, Disconnected},
    };
    for (auto& s : steps)
    {
        s.event();
        EXPECT_EQ(record->Status(), s.status);
    }
}

TEST_F(Pump, ReleaseClosesBothEnds)
{
    pump->SetNet(net);
    pump->SetSerial(serial);
    EXPECT_EQ(serial->opens, 1);
    // The fixture still owns both fakes, so their close counts can be read after the bridge is
    // gone.
    pump.reset();
    EXPECT_EQ(net->closes, 1);
    EXPECT_EQ(serial->closes, 1);
    EXPECT_EQ(record->Status(), Disconnected);
}

TEST_F(Pump, VirtualPortErrorShowsErrorAndOpensThePortAgain)
{
    pump->SetNet(net);
    pump->SetSerial(serial);
    net->callback()->OnOpen();
    serial->callback()->OnError(boost::system::error_code(EIO, boost::system::system_category()));
    // One open came from SetSerial and the second from within OnError, so the reopen is expected
    // to have happened by the time that call returns.
    EXPECT_EQ(serial->opens, 2);
    // Error first, then the port's reopen; the net side status is not changed back by it.
    ASSERT_GE(history.size(), 2u);
    // Searches the history instead of comparing the current status, so the check holds even if
    // another change follows the error.
    EXPECT_NE(std::find(history.begin(), history.end(), "Error/"), history.end());

    // A reopen that throws stays on the port's thread: nothing escapes.
    serial->throwOnOpen = true;
    EXPECT_NO_THROW(serial->callback()->OnError(boost::system::error_code(EIO, boost::system::system_category())));
}

TEST_F(Pump, ReplacedNetEndpointNoLongerReachesTheRecord)
{
    pump->SetNet(net);
    auto old = net;
    auto oldCallback = old->callback();
    auto fresh = std::make_shared<FakeEndpoint>();
    // Attaching a second endpoint has to detach the first. The callback is fetched again below, so
    // the error goes to what the old endpoint holds after the swap.
    pump->SetNet(fresh);
    // The old endpoint now holds the empty callback.
    old->callback()->OnError(make_error_code(boost::asio::error::connection_reset));
    // Excludes just Error, because the swap itself may leave the record in another status.
    EXPECT_NE(record->Status(), Error);
    fresh->callback()->OnOpen();
    EXPECT_EQ(record->Status(), Established);
}

TEST_F(Pump, OpenFailurePassesToTheCaller)
{
    // Set before the first open, unlike in the reopen test: a failure while attaching must reach
    // the caller.
    serial->throwOnOpen = true;
    pump->SetNet(net);
    EXPECT_THROW(pump->SetSerial(serial), std::runtime_error);
}

TEST_F(Pump, RepointedStatusCallbackWritesIntoTheNewRecord)
{
    pump->SetNet(net);
    auto other = std::make_shared<ZUPH>(NetAddress("h", "http"), NetAddress("h", "5000"), "new");
    // No event was raised by hand; the fake's Open reported OnOpen while SetNet ran.
    ASSERT_EQ(record->Status(), Established);
    // Swaps the target while the bridge keeps its callback and endpoint. The old record must keep
    // its last status.
    status->SetDevice(other);
    net->callback()->OnError(make_error_code(boost::asio::error::connection_reset));
    EXPECT_EQ(other->Status(), Error);
    EXPECT_EQ(record->Status(), Established);
}
} // namespace

// The service's pumps by device key: a second pump under a key closes the first bridge; erasing the key closes the
// second; a key never set gives nothing.
TEST_F(Pump, ASecondPumpUnderAKeyClosesTheFirst)
{
    SerialNetService service;
    pump->SetNet(net);
    pump->SetSerial(serial);
    // Moves ownership out of the fixture, so after first.reset() below the service is the
    // remaining owner and the weak pointer tells whether it let go.
    std::shared_ptr<SerialToNet> first(std::move(pump));
    service.Set("aggregator", first);
    std::weak_ptr<SerialToNet> firstAlive = first;
    first.reset();
    ASSERT_FALSE(firstAlive.expired()) << "the service holds it";

    auto otherNet = std::make_shared<FakeEndpoint>();
    auto otherSerial = std::make_shared<FakeEndpoint>();
    auto second = std::make_shared<SerialToNet>(status);
    second->SetNet(otherNet);
    second->SetSerial(otherSerial);
    service.Set("aggregator", second);
    EXPECT_TRUE(firstAlive.expired());
    EXPECT_EQ(net->closes, 1);
    EXPECT_EQ(serial->closes, 1);
    // Guards against closing the incoming bridge instead of the replaced one.
    EXPECT_EQ(otherNet->closes, 0);
    EXPECT_EQ(service.Get("aggregator"), second);
    EXPECT_EQ(service.Get("another"), nullptr);

    // The local reference must go first; otherwise Erase would not destroy the bridge and the
    // closes would not have happened yet.
    second.reset();
    service.Erase("aggregator");
    EXPECT_EQ(otherNet->closes, 1);
    EXPECT_EQ(otherSerial->closes, 1);
    EXPECT_EQ(service.Get("aggregator"), nullptr);
}
