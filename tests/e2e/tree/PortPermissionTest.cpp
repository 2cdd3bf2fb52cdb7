// A port whose device exists but that this user may not open: the log and a message name the fix. As root every
// device opens, so the test runs itself again as the user "nobody" against a pseudo-terminal only root may open.
#include "TreeFixture.h"

#include <fcntl.h>
#include <grp.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <optional>

#include "RunAgain.h"
#include "portfolder/PortFolder.h"

using namespace halvane;
using namespace halvane::test;

namespace
{
constexpr char kChildPorts[] = "HALVANE_TEST_LOCKED_PORT_DIR";
constexpr char kChildTerminal[] = "HALVANE_TEST_LOCKED_TERMINAL";
constexpr uid_t kNobody = 65534;

// A pseudo-terminal that nothing answers on, held open for the test.
struct LockedTerminal
{
    int master = -1;
    std::string slave;
    LockedTerminal()
    {
        master = ::posix_openpt(O_RDWR | O_NOCTTY);
        if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0)
            return;
        slave = ::ptsname(master);
    }
    ~LockedTerminal()
    {
        if (master >= 0)
            ::close(master);
    }
};
} // namespace

class PortPermission : public TreeEndToEnd
{
  protected:
    // The check as the user meets it: Add Com Port on the locked port.
    void expectTheFixIsNamed(int com)
    {
        prompt.expect("install-udev-rule", PromptAnswer::Ok);
        makePage(false);
        page->AddBasestation(com);
        CBasestation* base = page->FindBasestationByPort(com);
        ASSERT_NE(base, nullptr);
        EXPECT_FALSE(base->m_verified);
        EXPECT_TRUE(page->Item(base->m_treeItem)->grey);
        EXPECT_TRUE(TreeLog::instance().contains("exists but this user may not open it"));
        EXPECT_TRUE(TreeLog::instance().contains("sudo scripts/install-udev-rule"));
        ASSERT_EQ(prompt.asked().size(), 1u);
        EXPECT_EQ(prompt.asked()[0].title, "Permission denied");
        EXPECT_NE(prompt.asked()[0].text.find("COM" + std::to_string(com)), std::string::npos);
        EXPECT_NE(prompt.asked()[0].text.find("udev rule"), std::string::npos);
    }
};

TEST_F(PortPermission, APortThisUserMayNotOpenNamesTheFix)
{
    if (const char* folder = std::getenv(kChildPorts))
    {
        // The run as "nobody" links the root-owned terminal itself: a claim of root's, behind its private lock
        // file, is not live to another user.
        ScopedEnv ports("HALVANE_PORT_DIR", std::string(folder));
        const std::string terminal = std::getenv(kChildTerminal);
        const int com = portfolder::claim(terminal);
        expectTheFixIsNamed(com);
        portfolder::release(com, terminal);
        ReportChecksPassed();
        return;
    }

    LockedTerminal terminal;
    ASSERT_FALSE(terminal.slave.empty()) << "no pseudo-terminal";
    if (::geteuid() != 0)
    {
        const int com = portfolder::claim(terminal.slave);
        ASSERT_EQ(::chmod(terminal.slave.c_str(), 0), 0);
        expectTheFixIsNamed(com);
        portfolder::release(com, terminal.slave);
        return;
    }

    // The folders this process was given may be closed to "nobody" (a TMPDIR
    // of root's own): the child gets its temporary, settings, data and port
    // folders in the system's shared temporary folder, which every user may use.
    std::optional<TempDir> shared;
    {
        ScopedEnv systemTemp("TMPDIR", std::string("/tmp"));
        shared.emplace();
    }
    ASSERT_EQ(::chown(shared->path().c_str(), kNobody, kNobody), 0);
    const auto ports = shared->path() / "ports";
    std::filesystem::create_directories(ports);
    ASSERT_EQ(::chown(ports.c_str(), kNobody, kNobody), 0);
    ASSERT_EQ(::chmod(terminal.slave.c_str(), 0600), 0);
    ASSERT_EQ(::chown(terminal.slave.c_str(), 0, 0), 0);
    RunThisTestAgain(
        {.giveUpPrivilege = []
         { return ::setgroups(0, nullptr) == 0 && ::setgid(kNobody) == 0 && ::setuid(kNobody) == 0; },
         .unset = {"HALVANE_CONFIG_DIR", "HALVANE_DATA_DIR", "HALVANE_PORT_DIR"},
         .set = {{"TMPDIR", shared->path().string()}, {kChildPorts, ports.string()}, {kChildTerminal, terminal.slave}},
         .resultFile = (shared->path() / "result").string(),
         .skipReason = "this process may not become another user, and as root every device opens",
         .childName = "the run as nobody"});
}

// No descriptor left for the port: the base station is refused with the system's reason, and comes in once the
// program has descriptors again.
TEST_F(PortPermission, APortRefusedForWantOfDescriptorsSaysWhy)
{
    auto& sim = startSim(usbBasestation());
    const int com = sim.comNumber();
    prompt.answerOthersWith(PromptAnswer::Ok);
    makePage(false);
    rlimit before{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &before), 0);
    int open = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd"))
        ++open;
    rlimit low = before;
    // The iterator's own descriptor is closed again: every one left is in use.
    low.rlim_cur = static_cast<rlim_t>(open - 1);
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
    page->AddBasestation(com);
    ::setrlimit(RLIMIT_NOFILE, &before);
    CBasestation* base = page->FindBasestationByPort(com);
    ASSERT_NE(base, nullptr);
    EXPECT_FALSE(base->m_verified);
    EXPECT_TRUE(page->Item(base->m_treeItem)->grey);
    EXPECT_TRUE(TreeLog::instance().contains("this program's limit of " + std::to_string(low.rlim_cur) +
                                             " open files (ulimit -n) leaves no room"))
        << TreeLog::instance().text();
    EXPECT_TRUE(TreeLog::instance().contains("Error: Com " + std::to_string(com) + " failed to open"));
    EXPECT_EQ(sim.counters().count(sim::CommandKind::Ping), 0u);

    page->VerifyCommand(base->m_treeItem);
    EXPECT_TRUE(pumpUntil([&] { return base->m_verified; })) << TreeLog::instance().text();
    EXPECT_FALSE(page->Item(base->m_treeItem)->grey);
}
