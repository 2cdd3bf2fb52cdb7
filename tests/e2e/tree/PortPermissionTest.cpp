// A port whose device exists but that this user may not open: the log and a message name the fix. As root every
// device opens, so the test runs itself again as the user "nobody" against a pseudo-terminal only root may open.
#include "TreeFixture.h"

#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <optional>
#include <string_view>

#include "portfolder/PortFolder.h"

using namespace halvane;
using namespace halvane::test;

namespace
{
constexpr char kChildPorts[] = "HALVANE_TEST_LOCKED_PORT_DIR";
constexpr char kChildTerminal[] = "HALVANE_TEST_LOCKED_TERMINAL";
constexpr char kChildResult[] = "HALVANE_TEST_RESULT_FILE";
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
        if (!HasFailure())
            std::ofstream(std::getenv(kChildResult)) << "checked\n";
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
    const auto result = shared->path() / "result";

    // Everything the child needs is made before the fork: after it only async-signal-safe calls.
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e)
    {
        const std::string_view entry(*e);
        if (!entry.starts_with("TMPDIR=") && !entry.starts_with("HALVANE_CONFIG_DIR=") &&
            !entry.starts_with("HALVANE_DATA_DIR=") && !entry.starts_with("HALVANE_PORT_DIR="))
            env.emplace_back(entry);
    }
    env.push_back("TMPDIR=" + shared->path().string());
    env.push_back(std::string(kChildPorts) + "=" + ports.string());
    env.push_back(std::string(kChildTerminal) + "=" + terminal.slave);
    env.push_back(std::string(kChildResult) + "=" + result.string());
    std::vector<char*> envp;
    for (auto& e : env)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    std::string filter = "--gtest_filter=PortPermission.APortThisUserMayNotOpenNamesTheFix";
    char* argv[] = {self.data(), filter.data(), nullptr};

    int pipeFds[2];
    ASSERT_EQ(::pipe(pipeFds), 0);
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0)
    {
        ::close(pipeFds[0]);
        char failure = 0;
        if (::setgroups(0, nullptr) != 0 || ::setgid(kNobody) != 0 || ::setuid(kNobody) != 0)
            failure = 1;
        else
        {
            ::execve(self.c_str(), argv, envp.data());
            failure = 2;
        }
        (void)!::write(pipeFds[1], &failure, 1);
        ::_exit(127);
    }
    ::close(pipeFds[1]);
    int status = 0;
    ASSERT_TRUE(WaitUntil([&] { return ::waitpid(child, &status, WNOHANG) == child; }, std::chrono::seconds(120)));
    char failure = 0;
    const bool childFailed = ::read(pipeFds[0], &failure, 1) == 1;
    ::close(pipeFds[0]);
    if (childFailed && failure == 1)
        GTEST_SKIP() << "this process may not become another user, and as root every device opens";
    ASSERT_FALSE(childFailed) << "the test could not run itself again";
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_TRUE(std::filesystem::exists(result)) << "the run as nobody did not reach its checks";
}
