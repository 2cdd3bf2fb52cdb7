#include "BridgeTestSupport.h"
#include "PortFolder.h"
#include "devices/DeviceListFile.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include <csignal>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <poll.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace
{
using namespace bridgetest;
namespace fs = std::filesystem;

void writeFile(const fs::path& p, const std::string& text)
{
    std::ofstream(p) << text;
}

std::string v2File(int port)
{
    return "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<brellin Version=\"2\"><device><label>Echo " +
           std::to_string(port) + "</label><br_host>127.0.0.1:" + std::to_string(port) +
           "</br_host><cp_host>http://127.0.0.1</cp_host></device></brellin>";
}



// Brellin searches the network at start-up, so it runs only in a namespace.
TEST(BrellinProgram, BridgesAFileTakesASecondStartsFileAndCleansUpOnSigterm)
{
    BRIDGE_TEST_IN_NET_NAMESPACE();
    IsolatedFolders folders;
    int portA = freeTcpPort();
    int portB = freeTcpPort();
    Child echoA(echoServer(portA));
    Child echoB(echoServer(portB));
    writeFile(folders.root / "a.brellin", v2File(portA));
    // The older format, as a second start hands it over.
    writeFile(folders.root / "b.brellin", "<brellin><device><wan_ip>127.0.0.1</wan_ip><port>" + std::to_string(portB) +
                                              "</port></device></brellin>");

    Child brellin({BRELLIN_EXE, (folders.root / "a.brellin").string()});
    std::string keyA = "127.0.0.1:" + std::to_string(portA);
    ASSERT_TRUE(brellin.waitForOutput("Brellin: " + keyA + " Established COM1")) << brellin.output();
    EXPECT_TRUE(echoesOn(1, allByteValues()));

    Child second({BRELLIN_EXE, (folders.root / "b.brellin").string()});
    EXPECT_EQ(second.stop(0, 10s), 0) << second.output();
    EXPECT_TRUE(second.waitForOutput("handed over"));
    std::string keyB = "127.0.0.1:" + std::to_string(portB);
    ASSERT_TRUE(brellin.waitForOutput("Brellin: " + keyB + " Established COM2")) << brellin.output();
    EXPECT_TRUE(echoesOn(2, "second"));

    // Opening a file whose device is listed and connected changes nothing.
    Child third({BRELLIN_EXE, (folders.root / "a.brellin").string()});
    EXPECT_EQ(third.stop(0, 10s), 0);
    EXPECT_TRUE(echoesOn(1, "still one"));

    EXPECT_EQ(brellin.stop(SIGTERM), 0) << brellin.output();
    EXPECT_FALSE(halvane::portfolder::resolve(1));
    EXPECT_FALSE(halvane::portfolder::resolve(2));
    // A clean stop closes each link without calling it an error.
    const std::string output = brellin.output();
    const std::string afterStop = output.substr(output.find("Brellin: stopping"));
    EXPECT_EQ(afterStop.find(" Error"), std::string::npos) << output;
    EXPECT_NE(afterStop.find("Brellin: " + keyA + " Disconnected"), std::string::npos) << output;
    // Each status is said once as it comes: a link that goes is not first called Established without its port, and
    // the start of a connection is not said twice.
    std::vector<std::string> linesOfA;
    std::istringstream lines(output);
    for (std::string line; std::getline(lines, line);)
        if (line.rfind("Brellin: " + keyA + " ", 0) == 0)
            linesOfA.push_back(line.substr(("Brellin: " + keyA + " ").size()));
    for (std::size_t i = 1; i < linesOfA.size(); ++i)
        EXPECT_NE(linesOfA[i], linesOfA[i - 1]) << output;
    for (const std::string& line : linesOfA)
        EXPECT_NE(line, "Established") << "Established without its port\n" << output;

    std::vector<std::shared_ptr<ZUPH>> saved;
    DeviceListFile((folders.config / "Brellin" / "Devices.xml").string()).Load(saved);
    ASSERT_EQ(saved.size(), 2u);
    // In key order, each with its own name.
    auto& a = saved[0]->DeviceKey() == keyA ? saved[0] : saved[1];
    auto& b = saved[0]->DeviceKey() == keyA ? saved[1] : saved[0];
    EXPECT_EQ(a->Name(), "Echo " + std::to_string(portA));
    EXPECT_EQ(b->Name(), keyB);
    EXPECT_LT(saved[0]->DeviceKey(), saved[1]->DeviceKey());
}

// Each bridge holds four descriptors; the soft limit most sessions start with would end the bridges far below the
// 255 COM numbers.
TEST(BrellinProgram, RaisesItsDescriptorLimitToTheHardLimit)
{
    BRIDGE_TEST_IN_NET_NAMESPACE();
    IsolatedFolders folders;
    Child brellin({"prlimit", "--nofile=256:8192", BRELLIN_EXE});
    ASSERT_TRUE(brellin.waitForOutput("Brellin: running")) << brellin.output();
    std::ifstream limits("/proc/" + std::to_string(brellin.pid()) + "/limits");
    std::string line, files;
    while (std::getline(limits, line))
        if (line.rfind("Max open files", 0) == 0)
            files = line;
    std::istringstream fields(files.substr(std::string("Max open files").size()));
    long soft = 0, hard = 0;
    fields >> soft >> hard;
    EXPECT_EQ(soft, 8192) << files;
    EXPECT_EQ(hard, 8192) << files;
    EXPECT_EQ(brellin.stop(SIGTERM), 0) << brellin.output();
}

// A window system that stops answering holds the window's thread for ever (so did a descriptor shortage, whose
// box never painted): a stop signal still ends the program, within seconds.
TEST(BrellinProgram, ASignalEndsItWhenTheWindowSystemStopsAnswering)
{
    BRIDGE_TEST_IN_NET_NAMESPACE();
    if (std::system("command -v Xvfb >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "no Xvfb";
    IsolatedFolders folders;
    std::unique_ptr<Child> x;
    int display = 0;
    // A display no one else holds: Xvfb ends at once on one whose lock another server has.
    for (int n = 300; n < 340 && !x; ++n)
    {
        auto c = std::make_unique<Child>(
            std::vector<std::string>{"Xvfb", ":" + std::to_string(n), "-nolisten", "tcp", "-screen", "0", "640x480x24"});
        const auto ours = [&]
        {
            std::ifstream lock("/tmp/.X" + std::to_string(n) + "-lock");
            long pid = 0;
            return (lock >> pid) && pid == c->pid() && fs::exists("/tmp/.X11-unix/X" + std::to_string(n));
        };
        if (waitUntil([&] { return ours() || !c->running(); }, 5s) && c->running())
        {
            x = std::move(c);
            display = n;
        }
    }
    ASSERT_TRUE(x) << "no free display from :300 to :339";
    Child brellin({BRELLIN_EXE}, {"DISPLAY=:" + std::to_string(display), "QT_QPA_PLATFORM=xcb"});
    ASSERT_TRUE(brellin.waitForOutput("Brellin: running")) << brellin.output();
    ASSERT_EQ(::kill(x->pid(), SIGSTOP), 0);
    std::this_thread::sleep_for(300ms);
    const auto start = std::chrono::steady_clock::now();
    const int rc = brellin.stop(SIGTERM, 12s);
    ::kill(x->pid(), SIGCONT);
    EXPECT_NE(rc, -1000) << "still running 12 s after the signal: " << brellin.output();
    EXPECT_LT(std::chrono::steady_clock::now() - start, 8s);
    EXPECT_TRUE(brellin.waitForOutput("Brellin: no stop within 5 s of the signal; ending now", 1s)) << brellin.output();
}

TEST(BrellinProgram, MissingFileStartsWithTheSavedDevices)
{
    BRIDGE_TEST_IN_NET_NAMESPACE();
    IsolatedFolders folders;
    int port = freeTcpPort();
    fs::create_directories(folders.config / "Brellin");
    writeFile(folders.config / "Brellin" / "Devices.xml", v2File(port));
    Child brellin({BRELLIN_EXE, (folders.root / "none.brellin").string()});
    EXPECT_TRUE(brellin.waitForOutput("Brellin: running")) << brellin.output();
    EXPECT_EQ(brellin.stop(SIGTERM), 0) << brellin.output();
    // Saved devices are listed, not connected by themselves.
    EXPECT_EQ(brellin.output().find("Established"), std::string::npos);
}

TEST(BrellinProgram, TwoStartsAtTheSameMomentLeaveOneInstance)
{
    BRIDGE_TEST_IN_NET_NAMESPACE();
    IsolatedFolders folders;
    // The race is narrow: several tries give it room to show.
    for (int attempt = 0; attempt < 10; ++attempt)
    {
        SCOPED_TRACE(attempt);
        Child a({BRELLIN_EXE});
        Child b({BRELLIN_EXE});
        Child* second = nullptr;
        ASSERT_TRUE(waitUntil(
            [&]
            {
                second = a.output().find("handed over") != std::string::npos   ? &a
                         : b.output().find("handed over") != std::string::npos ? &b
                                                                                : nullptr;
                return second != nullptr;
            },
            20s))
            << a.output() << "\n--\n" << b.output();
        Child& first = second == &a ? b : a;
        EXPECT_EQ(second->stop(0, 10s), 0) << second->output();
        ASSERT_TRUE(first.waitForOutput("Brellin: running")) << first.output();
        EXPECT_TRUE(first.running());
        EXPECT_EQ(first.stop(SIGTERM), 0) << first.output();
    }
}

// The moment between taking the instance and listening, held open: a start
// then must wait for the listener, not make a second instance of its own.
TEST(BrellinProgram, AStartWaitsForTheInstanceThatHoldsTheLockToListen)
{
    BRIDGE_TEST_IN_NET_NAMESPACE();
    IsolatedFolders folders;
    const fs::path socketPath = folders.config / "Brellin" / "instance.sock";
    fs::create_directories(socketPath.parent_path());
    int lock = ::open((socketPath.string() + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(lock, 0);
    ASSERT_EQ(::flock(lock, LOCK_EX), 0);
    writeFile(folders.root / "a.brellin", v2File(freeTcpPort()));

    Child late({BRELLIN_EXE, (folders.root / "a.brellin").string()});
    // It is still waiting: it made no socket of its own.
    EXPECT_FALSE(late.waitForOutput("Brellin: running", 1s)) << late.output();
    EXPECT_FALSE(fs::exists(socketPath));

    int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, socketPath.c_str(), sizeof addr.sun_path - 1);
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_EQ(::listen(listener, 4), 0);
    pollfd p{listener, POLLIN, 0};
    ASSERT_EQ(::poll(&p, 1, 10000), 1);
    int c = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    ASSERT_GE(c, 0);
    std::string got;
    char buf[512];
    for (ssize_t n; (n = ::recv(c, buf, sizeof buf, 0)) > 0;)
        got.append(buf, static_cast<size_t>(n));
    EXPECT_EQ(got, (folders.root / "a.brellin").string() + std::string(1, '\0'));
    EXPECT_EQ(late.stop(0, 10s), 0) << late.output();
    EXPECT_TRUE(late.waitForOutput("handed over")) << late.output();
    ::close(c);
    ::close(listener);
    ::close(lock);
}

// Without a runtime folder the instance socket lies in the shared temporary
// folder, where another user could be first to make its folder and then hear
// the file of every start.
TEST(BrellinProgram, AnInstanceFolderNotOursAloneIsRefused)
{
    BRIDGE_TEST_IN_NET_NAMESPACE();
    IsolatedFolders folders;
    struct Case
    {
        const char* name;
        std::function<void(const fs::path& folder, const fs::path& elsewhere)> make;
        const char* says;
    };
    const std::vector<Case> cases = {
        {"another user's", [](const fs::path& f, const fs::path&)
         {
             fs::create_directory(f);
             ASSERT_EQ(::chown(f.c_str(), 4242, 4242), 0);
             fs::permissions(f, fs::perms::owner_all | fs::perms::others_all);
         },
         "belongs to another user"},
        {"open to others", [](const fs::path& f, const fs::path&)
         {
             fs::create_directory(f);
             fs::permissions(f, fs::perms::all);
         },
         "is open to other users"},
        {"a link", [](const fs::path& f, const fs::path& elsewhere)
         {
             fs::create_directory(elsewhere);
             fs::permissions(elsewhere, fs::perms::owner_all);
             fs::create_directory_symlink(elsewhere, f);
         },
         "is not a folder of its own"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        TempDir tmp;
        const fs::path folder = tmp / ("Brellin-" + std::to_string(::getuid()));
        c.make(folder, tmp / "elsewhere");
        // The other user's socket, waiting for what a start hands over.
        const fs::path socketPath = folder / "1666C2A0-F9EE-41e8-8099-2C2C79E21C77.sock";
        int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::strncpy(addr.sun_path, socketPath.c_str(), sizeof addr.sun_path - 1);
        ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0) << socketPath;
        ASSERT_EQ(::listen(listener, 4), 0);
        const std::vector<std::string> env = {"HALVANE_CONFIG_DIR", "XDG_RUNTIME_DIR",
                                              "XDG_CONFIG_HOME=" + (tmp / "xdg").string(),
                                              "TMPDIR=" + tmp.path().string()};
        writeFile(tmp / "a.brellin", v2File(freeTcpPort()));
        Child brellin({BRELLIN_EXE, (tmp / "a.brellin").string()}, env);
        EXPECT_TRUE(brellin.waitForOutput(c.says)) << brellin.output();
        EXPECT_TRUE(brellin.waitForOutput("Brellin: running")) << brellin.output();
        pollfd p{listener, POLLIN, 0};
        EXPECT_EQ(::poll(&p, 1, 0), 0) << "nothing was handed to the other user's socket";
        EXPECT_EQ(brellin.stop(SIGTERM), 0) << brellin.output();
        ::close(listener);
    }
}

TEST(BrellinProgram, TheFallbackInstanceFolderIsMadeOursAlone)
{
    BRIDGE_TEST_IN_NET_NAMESPACE();
    IsolatedFolders folders;
    TempDir tmp;
    const std::vector<std::string> env = {"HALVANE_CONFIG_DIR", "XDG_RUNTIME_DIR",
                                          "XDG_CONFIG_HOME=" + (tmp / "xdg").string(),
                                          "TMPDIR=" + tmp.path().string()};
    Child brellin({BRELLIN_EXE}, env);
    ASSERT_TRUE(brellin.waitForOutput("Brellin: running")) << brellin.output();
    const fs::path folder = tmp / ("Brellin-" + std::to_string(::getuid()));
    EXPECT_EQ(fs::status(folder).permissions(), fs::perms::owner_all);
    Child second({BRELLIN_EXE}, env);
    EXPECT_EQ(second.stop(0, 10s), 0) << second.output();
    EXPECT_TRUE(second.waitForOutput("handed over")) << second.output();
    EXPECT_EQ(brellin.stop(SIGTERM), 0) << brellin.output();
}

std::string nested(int depth)
{
    std::string text = "<brellin Version=\"2\">";
    for (int i = 0; i < depth; ++i)
        text += "<device>";
    for (int i = 0; i < depth; ++i)
        text += "</device>";
    return text + "</brellin>";
}

std::string readAll(const fs::path& p)
{
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Files the bridge takes up at start that would end it or hold it for ever: each is refused with a line that
// says why, the program runs, and at the first save what the user had is kept aside.
TEST(BrellinProgram, StartUpFilesItCannotReadAreRefusedAndKept)
{
    BRIDGE_TEST_IN_NET_NAMESPACE();
    struct Case
    {
        const char* name;
        std::function<void(const fs::path& folder)> make;
        const char* says;
        // The file that keeps what the user had, with what it holds (a FIFO holds nothing).
        const char* keptAs;
        std::string keptText;
    };
    const std::string deep = nested(50000);
    const std::vector<Case> cases = {
        {"a device list nested 50,000 deep", [&](const fs::path& f) { writeFile(f / "Devices.xml", deep); },
         "elements nested deeper than 256", "Devices.xml.unreadable", deep},
        {"a device list that is not XML", [&](const fs::path& f) { writeFile(f / "Devices.xml", "<brellin><device>"); },
         "is not a device list", "Devices.xml.unreadable", "<brellin><device>"},
        {"a FIFO in place of the device list", [&](const fs::path& f) { ASSERT_EQ(::mkfifo((f / "Devices.xml").c_str(), 0600), 0); },
         "is not a regular file (a FIFO)", "Devices.xml.unreadable", ""},
        {"a link to an endless device", [&](const fs::path& f) { fs::create_symlink("/dev/zero", f / "Devices.xml"); },
         "is not a regular file (a character device)", "Devices.xml.unreadable", ""},
        {"settings nested 50,000 deep", [&](const fs::path& f) { writeFile(f / "Settings.xml", deep); },
         "elements nested deeper than 256", nullptr, ""},
        {"a FIFO in place of the settings", [&](const fs::path& f) { ASSERT_EQ(::mkfifo((f / "Settings.xml").c_str(), 0600), 0); },
         "is not a regular file (a FIFO)", nullptr, ""},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        IsolatedFolders folders;
        const fs::path folder = folders.config / "Brellin";
        fs::create_directories(folder);
        c.make(folder);
        int port = freeTcpPort();
        Child echo(echoServer(port));
        writeFile(folders.root / "a.brellin", v2File(port));
        Child brellin({BRELLIN_EXE, (folders.root / "a.brellin").string()});
        EXPECT_TRUE(brellin.waitForOutput(c.says, 20s)) << brellin.output();
        // Running, and bridging the file it was given.
        ASSERT_TRUE(brellin.waitForOutput("Established COM1", 20s)) << brellin.output();
        EXPECT_TRUE(echoesOn(1, "alive"));
        EXPECT_EQ(brellin.stop(SIGTERM), 0) << brellin.output();
        if (c.keptAs)
        {
            const fs::path kept = folder / c.keptAs;
            EXPECT_TRUE(fs::exists(fs::symlink_status(kept))) << brellin.output();
            if (!c.keptText.empty())
            {
                EXPECT_EQ(readAll(kept), c.keptText);
            }
            EXPECT_NE(brellin.output().find("kept as " + kept.string()), std::string::npos) << brellin.output();
            std::vector<std::shared_ptr<ZUPH>> saved;
            DeviceListFile((folder / "Devices.xml").string()).Load(saved);
            EXPECT_EQ(saved.size(), 1u) << "the list written after it is whole";
        }
    }
}

TEST(BrellinProgram, AHandedOverFileNestedTooDeepIsRefusedByTheRunningInstance)
{
    BRIDGE_TEST_IN_NET_NAMESPACE();
    IsolatedFolders folders;
    int port = freeTcpPort();
    Child echo(echoServer(port));
    writeFile(folders.root / "a.brellin", v2File(port));
    writeFile(folders.root / "deep.brellin", nested(50000));
    Child brellin({BRELLIN_EXE, (folders.root / "a.brellin").string()});
    ASSERT_TRUE(brellin.waitForOutput("Established COM1")) << brellin.output();
    Child second({BRELLIN_EXE, (folders.root / "deep.brellin").string()});
    EXPECT_EQ(second.stop(0, 10s), 0) << second.output();
    EXPECT_TRUE(brellin.waitForOutput("deep.brellin is not a device list (elements nested deeper than 256); no "
                                      "devices are read from it"))
        << brellin.output();
    EXPECT_TRUE(brellin.running());
    EXPECT_TRUE(echoesOn(1, "the bridge stays up"));
    EXPECT_EQ(brellin.stop(SIGTERM), 0) << brellin.output();
}

TEST(BrellinProgram, SavingTheDeviceListKeepsItsModeItsLinkAndNoLeftovers)
{
    BRIDGE_TEST_IN_NET_NAMESPACE();
    struct Case
    {
        const char* name;
        bool linked;
        mode_t mode;
    };
    for (const Case& c : {Case{"a private file", false, 0600}, Case{"a link to a file elsewhere", true, 0640}})
    {
        SCOPED_TRACE(c.name);
        IsolatedFolders folders;
        const fs::path folder = folders.config / "Brellin";
        fs::create_directories(folder);
        const fs::path real = c.linked ? folders.root / "kept" / "Devices.xml" : folder / "Devices.xml";
        fs::create_directories(real.parent_path());
        writeFile(real, "<brellin Version=\"2\"/>");
        ASSERT_EQ(::chmod(real.c_str(), c.mode), 0);
        if (c.linked)
            fs::create_symlink(real, folder / "Devices.xml");
        // What a save cut short by a kill leaves.
        const fs::path stale = real.parent_path() / ".Devices.xml.Ab12Cd";
        writeFile(stale, std::string(100000, '<'));
        int port = freeTcpPort();
        writeFile(folders.root / "a.brellin", v2File(port));
        Child brellin({BRELLIN_EXE, (folders.root / "a.brellin").string()});
        ASSERT_TRUE(brellin.waitForOutput("Brellin: running")) << brellin.output();
        EXPECT_EQ(brellin.stop(SIGTERM), 0) << brellin.output();
        EXPECT_FALSE(fs::exists(stale)) << brellin.output();
        EXPECT_NE(brellin.output().find("removed " + stale.string()), std::string::npos) << brellin.output();
        EXPECT_EQ(fs::is_symlink(fs::symlink_status(folder / "Devices.xml")), c.linked);
        struct stat st{};
        ASSERT_EQ(::stat(real.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, c.mode);
        std::vector<std::shared_ptr<ZUPH>> saved;
        DeviceListFile(real.string()).Load(saved);
        EXPECT_EQ(saved.size(), 1u) << readAll(real);
    }
}
} // namespace

namespace
{
// 250 aggregators under a limit of 256 open files: the bridges that fit are made, each other one is refused with
// the limit it met, and the program keeps running (the toolkit aborted it when one of its threads found no
// descriptor left) until it is stopped.
TEST(BrellinProgram, KeepsRunningAtItsDescriptorLimitAndSaysWhyABridgeIsRefused)
{
    BRIDGE_TEST_IN_NET_NAMESPACE();
    IsolatedFolders folders;
    std::string file = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<brellin Version=\"2\">";
    // Nothing listens there: each bridge holds its port and retries.
    for (int i = 1; i <= 250; ++i)
        file += "<device><br_host>127.0.0." + std::to_string(i) + ":9</br_host><cp_host>http://127.0.0." +
                std::to_string(i) + "</cp_host></device>";
    file += "</brellin>";
    writeFile(folders.root / "many.brellin", file);
    Child brellin({"prlimit", "--nofile=256:256", BRELLIN_EXE, (folders.root / "many.brellin").string()});
    ASSERT_TRUE(brellin.waitForOutput("Brellin: running", 30s)) << brellin.output();
    ASSERT_TRUE(brellin.waitForOutput("open files (ulimit -n) leaves no room", 30s)) << brellin.output();
    // Retries, boxes and second starts go on beside the bridges for a while.
    std::this_thread::sleep_for(5s);
    Child second({BRELLIN_EXE, (folders.root / "many.brellin").string()});
    EXPECT_EQ(second.stop(0, 20s), 0) << second.output();
    EXPECT_TRUE(brellin.running()) << brellin.output();
    const std::string out = brellin.output();
    EXPECT_EQ(out.find("GLib-ERROR"), std::string::npos) << out;
    std::size_t ports = 0;
    for (const auto& l : halvane::portfolder::list())
        ports += l.number > 0;
    EXPECT_GT(ports, 10u) << "the bridges that fit are made";
    EXPECT_LT(ports, 250u);
    // The refused rows say why, in the row and once in the log.
    EXPECT_NE(out.find(" Error: this program's limit of 256 open files (ulimit -n) leaves no room"), std::string::npos)
        << out;
    EXPECT_EQ(brellin.stop(SIGTERM), 0) << out;
}
} // namespace
