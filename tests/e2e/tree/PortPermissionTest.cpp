// A port whose device exists but that this user may not open: the log and a message name the fix. As root every
// device opens, so the test runs itself again as the user "nobody" against a pseudo-terminal only root may open.
#include "TreeFixture.h"

#include <fcntl.h>
#include <grp.h>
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
