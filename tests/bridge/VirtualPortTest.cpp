#include "BridgeTestSupport.h"
#include "PortFolder.h"
#include "endpoints/FabulaSerialEndpoint.h"
#include "pump/SerialToNet.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

namespace
{
using namespace bridgetest;
namespace fs = std::filesystem;

// Records what the port endpoint reports.
class Recorder : public EndpointCallback
{
  public:
    void OnOpen() override { add("open"); }
    void OnClose(bool r) override { add(r ? "close-reconnecting" : "close"); }
    void OnError(const boost::system::error_code&) override { add("error"); }
    std::vector<std::string> events()
    {
        std::lock_guard l(m);
        return e;
    }

  private:
    void add(const std::string& s)
    {
        std::lock_guard l(m);
        e.push_back(s);
    }
    std::mutex m;
    std::vector<std::string> e;
};

// A peer that collects what the port received from the program on it.
class Sink : public Endpoint
{
  public:
    void Write(const ConstBuffers& b) override
    {
        std::lock_guard l(m);
        for (auto& x : b)
            got.append(static_cast<const char*>(x.data()), x.size());
    }
    void Open() override {}
    void Close() override {}
    void send(const std::string& s) { ForwardToPeer({boost::asio::buffer(s)}); }
    std::string received()
    {
        std::lock_guard l(m);
        return got;
    }

  private:
    std::mutex m;
    std::string got;
};

// A live pseudo-terminal that another program serves, as a present COM port.
struct PresentPort
{
    int master = -1, slave = -1;
    int number;
    std::string device;
    PresentPort(int n) : number(n)
    {
        char name[128];
        if (::openpty(&master, &slave, name, nullptr, nullptr) != 0)
            throw std::runtime_error("openpty");
        device = name;
        if (!halvane::portfolder::claimNumber(n, device))
            throw std::runtime_error("COM" + std::to_string(n) + " is taken");
    }
    ~PresentPort()
    {
        halvane::portfolder::release(number, device);
        ::close(master);
        ::close(slave);
    }
};

struct VirtualPort : ::testing::Test
{
    IsolatedFolders folders;
};

TEST_F(VirtualPort, TakesTheLowestNumberThatIsNeitherPresentNorBridged)
{
    std::vector<std::unique_ptr<PresentPort>> present;
    for (int n = 1; n <= 4; ++n)
        present.push_back(std::make_unique<PresentPort>(n));
    // A stale link (no one serves its device) keeps nothing out of use.
    fs::create_symlink("/dev/pts/nonexistent-999", folders.ports / "COM10");

    auto first = std::make_shared<FabulaSerialEndpoint>();
    auto second = std::make_shared<FabulaSerialEndpoint>();
    first->Open();
    second->Open();
    EXPECT_EQ(first->PortName(), "COM5");
    EXPECT_EQ(second->PortName(), "COM6");
    EXPECT_EQ(halvane::portfolder::resolve(5), fs::path(first->DevicePath()));
    first.reset();
    EXPECT_FALSE(halvane::portfolder::resolve(5)) << "the link goes with the port";
    auto third = std::make_shared<FabulaSerialEndpoint>();
    third->Open();
    EXPECT_EQ(third->PortName(), "COM5");
}

TEST_F(VirtualPort, NoFreeNumberThrowsAndMakesNoPort)
{
    std::vector<std::unique_ptr<PresentPort>> present;
    for (int n = 1; n <= 255; ++n)
        present.push_back(std::make_unique<PresentPort>(n));
    auto e = std::make_shared<FabulaSerialEndpoint>();
    EXPECT_THROW(e->Open(), NoMoreComPortsError);
    EXPECT_EQ(e->Port(), nullptr);
}

TEST_F(VirtualPort, CloseAlwaysReportsAndReopenKeepsTheNumber)
{
    auto rec = std::make_shared<Recorder>();
    auto e = std::make_shared<FabulaSerialEndpoint>();
    e->SetCallback(rec);
    e->Close();
    EXPECT_EQ(rec->events(), std::vector<std::string>{"close"});
    e->Open();
    auto firstDevice = e->DevicePath();
    e->Open();
    EXPECT_EQ(rec->events(), (std::vector<std::string>{"close", "close", "open", "close", "open"}));
    EXPECT_EQ(e->PortName(), "COM1");
    EXPECT_EQ(halvane::portfolder::resolve(1), fs::path(e->DevicePath()));
}

TEST_F(VirtualPort, EveryByteValuePassesBothWaysInRawMode)
{
    auto sink = std::make_shared<Sink>();
    auto e = std::make_shared<FabulaSerialEndpoint>();
    e->SetPeer(sink);
    sink->SetPeer(e);
    e->Open();
    auto dev = halvane::portfolder::resolve(1);
    ASSERT_TRUE(dev);
    // The program on the port opens it by its COM link, as a serial port.
    int fd = openRaw(halvane::portfolder::folder() / "COM1");
    ASSERT_GE(fd, 0);
    std::string all = allByteValues();
    // Line endings, XON/XOFF and the interrupt character must all pass as data.
    std::string tricky = all + "\r\n\n\r\x11\x13\x03\x04\x1a";
    ASSERT_TRUE(writeAll(fd, tricky));
    EXPECT_TRUE(waitUntil([&] { return sink->received().size() >= tricky.size(); }, 5s));
    EXPECT_EQ(sink->received(), tricky);

    sink->send(tricky);
    EXPECT_EQ(readExactly(fd, tricky.size()), tricky);

    // The program may close and reopen the port; the bridge side stays.
    ::close(fd);
    fd = openRaw(halvane::portfolder::folder() / "COM1");
    ASSERT_GE(fd, 0);
    sink->send("again");
    EXPECT_EQ(readExactly(fd, 5), "again");
    ::close(fd);
}

TEST_F(VirtualPort, PumpNamesThePortInTheRecord)
{
    auto record = std::make_shared<ZUPH>(NetAddress("h", "http"), NetAddress("h", "1"), "r");
    std::vector<std::string> ports;
    record->AddChangeListener([&](const std::shared_ptr<ZUPH>& z) { ports.push_back(z->PortText()); });
    auto pump = std::make_unique<SerialToNet>(std::make_shared<ZUPHSerialNetCallback>(record));
    pump->SetSerial(std::make_shared<FabulaSerialEndpoint>());
    EXPECT_EQ(record->PortText(), "COM1");
    // Opening reports a close first, so the text is emptied and then set.
    EXPECT_EQ(ports, (std::vector<std::string>{"", "COM1"}));
    pump.reset();
    EXPECT_EQ(record->PortText(), "");
}
} // namespace
