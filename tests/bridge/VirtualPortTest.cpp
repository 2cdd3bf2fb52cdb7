#include "BridgeTestSupport.h"
#include "PortFolder.h"
#include "app/Brellin.h"
#include "endpoints/FabulaSerialEndpoint.h"
#include "pump/SerialToNet.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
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
    // The box says what the user can do about it, not to restart or reinstall.
    std::vector<std::string> told;
    Brellin app(BrellinSettings{}, (folders.root / "Devices.xml").string(),
                [&](const std::string& text) { told.push_back(text); });
    app.ConnectDevice(std::make_shared<ZUPH>(NetAddress("127.0.0.1", "http"), NetAddress("127.0.0.1", "9"), "x"));
    EXPECT_EQ(told, std::vector<std::string>{Brellin::kNoMoreComPortsText});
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

namespace
{
// Opens a bridged port as a program does (exclusively), then closes it; true
// when it could be opened.
bool openExclusivelyAndClose(const std::string& device)
{
    int fd = ::open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return false;
    ::ioctl(fd, TIOCEXCL);
    ::close(fd);
    return true;
}
} // namespace

// The user's inotify instances are few and shared by all of the user's programs: bridges must not use one each.
// In a user namespace of its own the limit is lowered to 8, and there its root lacks the power to open a terminal
// held exclusively, as any user does.
TEST_F(VirtualPort, TwoHundredBridgesShareOneInotifyInstanceAndEachPortOpensAgainAfterAClose)
{
    BRIDGE_TEST_IN_LIMITED_NAMESPACE("echo 8 > /proc/sys/user/max_inotify_instances");
    std::vector<std::shared_ptr<FabulaSerialEndpoint>> ports;
    for (int i = 0; i < 200; ++i)
    {
        auto e = std::make_shared<FabulaSerialEndpoint>();
        ASSERT_NO_THROW(e->Open()) << "bridge " << i;
        ports.push_back(e);
    }
    // Another inotify user of the same user still gets its instance.
    int other = ::inotify_init1(IN_CLOEXEC);
    EXPECT_GE(other, 0) << std::strerror(errno);
    if (other >= 0)
        ::close(other);
    for (int i : {0, 99, 199})
    {
        const std::string device = ports[i]->DevicePath();
        ASSERT_TRUE(openExclusivelyAndClose(device)) << device;
        EXPECT_TRUE(waitUntil([&] { return openExclusivelyAndClose(device); }, 5s))
            << "port " << i << " stays held after its program closed it";
    }
}

// When the limit is reached all the same (other programs of the user hold every instance), the failure names it.
TEST_F(VirtualPort, AnInotifyLimitReachedIsNamed)
{
    BRIDGE_TEST_IN_LIMITED_NAMESPACE("echo 0 > /proc/sys/user/max_inotify_instances");
    auto e = std::make_shared<FabulaSerialEndpoint>();
    try
    {
        e->Open();
        ADD_FAILURE() << "opened without a watch";
    }
    catch (const boost::system::system_error& x)
    {
        EXPECT_NE(std::string(x.what()).find("fs.inotify.max_user_instances"), std::string::npos) << x.what();
    }
    // The box says so too, instead of sending the user to restart or reinstall.
    std::vector<std::string> told;
    Brellin app(BrellinSettings{}, (folders.root / "Devices.xml").string(),
                [&](const std::string& text) { told.push_back(text); });
    auto record = std::make_shared<ZUPH>(NetAddress("127.0.0.1", "http"), NetAddress("127.0.0.1", "9"), "x");
    app.ConnectDevice(record);
    ASSERT_EQ(told.size(), 1u);
    EXPECT_NE(told[0].find("127.0.0.1:9 cannot be connected: pseudo-terminal watch: the limit of inotify instances"),
              std::string::npos)
        << told[0];
    EXPECT_EQ(told[0].find("reinstall"), std::string::npos) << told[0];
}

// With every descriptor taken, Connect says so in its box: the limit reached, not a restart or a reinstall.
TEST_F(VirtualPort, ADescriptorShortageIsNamedInTheBox)
{
    BRIDGE_TEST_IN_LIMITED_NAMESPACE("ulimit -n 128");
    std::vector<std::string> told;
    Brellin app(BrellinSettings{}, (folders.root / "Devices.xml").string(),
                [&](const std::string& text) { told.push_back(text); });
    auto record = std::make_shared<ZUPH>(NetAddress("127.0.0.1", "http"), NetAddress("127.0.0.1", "9"), "x");
    std::vector<int> held;
    for (int fd; (fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;)
        held.push_back(fd);
    app.ConnectDevice(record);
    for (int fd : held)
        ::close(fd);
    ASSERT_EQ(told.size(), 1u);
    EXPECT_NE(told[0].find("127.0.0.1:9 cannot be connected: this program's limit of 128 open files (ulimit -n) "
                           "leaves no room"),
              std::string::npos)
        << told[0];
}

namespace
{
// Connect acts on a disconnected record only: one that is connecting, established, in error or without a base
// station keeps its status and gets no port; a disconnected one gets its port and is connecting. Disconnect takes
// the port away again.
TEST_F(VirtualPort, ConnectActsOnADisconnectedRecordOnly)
{
    std::vector<std::string> told;
    Brellin app(BrellinSettings{}, (folders.root / "Devices.xml").string(),
                [&](const std::string& text) { told.push_back(text); });
    for (int status : {Connecting, Established, Error, NoBasestation})
    {
        SCOPED_TRACE(ZUPHStatusText(status));
        auto record = std::make_shared<ZUPH>(NetAddress("127.0.0.1", "http"), NetAddress("127.0.0.1", "9"), "x");
        record->SetStatus(status);
        app.ConnectDevice(record);
        EXPECT_EQ(record->Status(), status);
        EXPECT_EQ(record->PortText(), "");
        EXPECT_FALSE(halvane::portfolder::resolve(1)) << "no port was made";
    }
    auto record = std::make_shared<ZUPH>(NetAddress("127.0.0.1", "http"), NetAddress("127.0.0.1", "9"), "x");
    app.ConnectDevice(record);
    EXPECT_NE(record->Status(), Disconnected);
    EXPECT_EQ(record->PortText(), "COM1");
    EXPECT_TRUE(halvane::portfolder::resolve(1));
    app.DisconnectDevice(record);
    EXPECT_EQ(record->Status(), Disconnected);
    EXPECT_EQ(record->PortText(), "");
    EXPECT_FALSE(halvane::portfolder::resolve(1));
    EXPECT_TRUE(told.empty());
}
} // namespace
