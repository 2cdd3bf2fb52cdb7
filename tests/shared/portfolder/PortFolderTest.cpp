// The port folder's links are only followed while their owner serves them,
// and a folder in the shared temporary folder only while it is ours alone.
#include "PortFolder.h"
#include "TestEnv.h"
#include "WaitUntil.h"

#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <functional>
#include <pty.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;
namespace pf = halvane::portfolder;
using halvane::test::ScopedEnv;
using halvane::test::TempDir;

namespace
{
// A pseudo-terminal the test holds: one that is live whoever links to it.
struct Terminal
{
    int master = -1, slave = -1;
    fs::path device;
    Terminal()
    {
        // openpty is told no length for the name, so the buffer must be larger than any terminal
        // path it can write.
        char name[128];
        if (::openpty(&master, &slave, name, nullptr, nullptr) != 0)
            throw std::runtime_error("openpty");
        device = name;
    }
    ~Terminal()
    {
        ::close(master);
        ::close(slave);
    }
};

// Creating a link fails where the name is taken, so a new link is made beside the old one and
// renamed over it. The port's link therefore exists at every moment.
void relink(const fs::path& link, const fs::path& target)
{
    fs::path fresh = link;
    fresh += ".new";
    fs::create_symlink(target, fresh);
    fs::rename(fresh, link);
}

struct PortFolderTest : ::testing::Test
{
    // Declared before ports because members are built in order and the variable's value is made
    // from this path.
    TempDir root;
    ScopedEnv ports{"HALVANE_PORT_DIR", (root.path() / "ports").string()};
    fs::path link(int n) const { return pf::folder() / ("COM" + std::to_string(n)); }
};

// Each row sets up its own port number and says whether the link may be followed and whether it is
// stale. The two are not opposites: a link led elsewhere while its owner lives is neither live nor
// stale, so it is not followed, yet its number stays taken.
TEST_F(PortFolderTest, ALinkIsFollowedOnlyWhileItsOwnerServesThatDevice)
{
    Terminal first, other;
    struct Case
    {
        const char* name;
        std::function<void(int n)> make;
        bool live;
        // Stale: nobody holds its lock. Only then is the link removed and its number free.
        bool stale;
    };
    const std::vector<Case> cases = {
        {"claimed and served", [&](int n) { ASSERT_TRUE(pf::claimNumber(n, first.device)); }, true, false},
        {"made by hand, with no owner", [&](int n)
         {
             pf::ensureFolder();
             fs::create_symlink(first.device, link(n));
         },
         false, true},
        {"its owner let the lock go", [&](int n)
         {
             ASSERT_TRUE(pf::claimNumber(n, first.device));
             // What a killed owner leaves: the link and an unlocked lock file.
             fs::path lock = pf::folder() / (".COM" + std::to_string(n) + ".lock");
             // The lock file is copied before the release and put back after it. The copy is a new
             // file on which nobody holds a lock, which is the state a dead owner leaves behind.
             fs::path kept = lock;
             kept += ".kept";
             fs::copy_file(lock, kept);
             pf::release(n, first.device);
             fs::create_symlink(first.device, link(n));
             fs::rename(kept, lock);
         },
         false, true},
        {"led to another device while the owner lives", [&](int n)
         {
             // The claim stays in force and only the link changes, so the link and its owner now
             // disagree about the device.
             ASSERT_TRUE(pf::claimNumber(n, first.device));
             relink(link(n), other.device);
         },
         false, false},
    };
    int n = 1;
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        c.make(n);
        // A fatal assertion inside make leaves only that lambda, so the set-up is confirmed here
        // before anything is concluded from it.
        ASSERT_TRUE(fs::is_symlink(fs::symlink_status(link(n))));
        bool listed = false;
        for (const auto& l : pf::list())
            listed = listed || l.number == n;
        EXPECT_EQ(listed, c.live);
        EXPECT_EQ(pf::resolve(n).has_value(), c.live);
        // Checked after the listing and the lookup, since those are what remove a stale link.
        EXPECT_EQ(fs::is_symlink(fs::symlink_status(link(n))), !c.stale) << "only a stale link is removed";
        if (!c.stale && !c.live)
            EXPECT_FALSE(pf::claimNumber(n, other.device)) << "its owner still holds the number";
        if (c.stale)
        {
            // Its number is free for the next claim.
            EXPECT_TRUE(pf::claimNumber(n, other.device));
            EXPECT_EQ(pf::resolve(n), other.device);
        }
        ++n;
    }
}

// The child claims the port and is killed without a chance to release it. The test itself keeps
// the terminal open, so the device stays valid and only the owner's death can make the link stale.
TEST_F(PortFolderTest, AKilledOwnersLinkIsStaleThoughItsTerminalIsThere)
{
    Terminal terminal;
    pf::ensureFolder();
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    pid_t owner = ::fork();
    if (owner == 0)
    {
        bool ok = pf::claimNumber(5, terminal.device);
        char c = ok ? '1' : '0';
        (void)!::write(ready[1], &c, 1);
        ::pause();
        ::_exit(0);
    }
    // The read blocks until the child has tried its claim, so the checks below cannot run ahead of
    // it.
    char c = 0;
    ASSERT_EQ(::read(ready[0], &c, 1), 1);
    ASSERT_EQ(c, '1');
    EXPECT_EQ(pf::resolve(5), terminal.device) << "served by a live owner";
    EXPECT_FALSE(pf::claimNumber(5, terminal.device));
    ::kill(owner, SIGKILL);
    ::waitpid(owner, nullptr, 0);
    // The child has been waited for, so the system has closed all it held. This lookup finds the
    // link without an owner and removes it.
    EXPECT_EQ(pf::resolve(5), std::nullopt);
    EXPECT_FALSE(fs::is_symlink(fs::symlink_status(link(5))));
    ::close(ready[0]);
    ::close(ready[1]);
}

// A process at its descriptor limit cannot open a port's lock file to look: that says nothing of its owner. The
// link is still listed and followed, never called stale or removed, and a claim says what was reached.
TEST_F(PortFolderTest, ALiveLinkSeenWithoutADescriptorLeftIsNotStale)
{
    Terminal terminal;
    ASSERT_TRUE(pf::claimNumber(3, terminal.device));
    // The child's standard error goes into this pipe, so its own report and anything else written
    // to standard error arrive in one text that can be searched for "stale".
    int out[2];
    ASSERT_EQ(::pipe(out), 0);
    pid_t looker = ::fork();
    if (looker == 0)
    {
        ::dup2(out[1], 2);
        // Every descriptor below the limit taken: the next open fails with EMFILE.
        rlimit r{};
        ::getrlimit(RLIMIT_NOFILE, &r);
        // A low limit keeps the loop that uses up the descriptors short.
        r.rlim_cur = 64;
        ::setrlimit(RLIMIT_NOFILE, &r);
        while (::open("/dev/null", O_RDONLY) >= 0)
        {
        }
        // The report is one word for each step, so a good run gives "listed followed
        // claim-EMFILE".
        std::string report;
        bool listed = false;
        for (const auto& l : pf::list())
            listed = listed || l.number == 3;
        report += listed ? "listed " : "unlisted ";
        report += pf::resolve(3) == terminal.device ? "followed " : "dropped ";
        try
        {
            // With descriptors to spare a claim on a held number returns false. Here it has to
            // throw instead, as the owner could not be looked at.
            pf::claimNumber(3, terminal.device);
            report += "claim-returned";
        }
        catch (const std::system_error& e)
        {
            report += e.code().value() == EMFILE ? "claim-EMFILE" : "claim-other";
        }
        (void)!::write(2, report.data(), report.size());
        ::_exit(0);
    }
    ::close(out[1]);
    // The child is waited for before its output is read, which works because the short report fits
    // into the pipe's buffer.
    int status = 0;
    ::waitpid(looker, &status, 0);
    std::string said;
    char buf[512];
    // The read reaches its end only because no write end is left: the parent closed its own above
    // and the child's went with its exit.
    for (ssize_t n; (n = ::read(out[0], buf, sizeof buf)) > 0;)
        said.append(buf, static_cast<size_t>(n));
    ::close(out[0]);
    EXPECT_EQ(said.find("stale"), std::string::npos) << said;
    EXPECT_NE(said.find("listed followed claim-EMFILE"), std::string::npos) << said;
    EXPECT_TRUE(fs::is_symlink(fs::symlink_status(link(3))));
    EXPECT_EQ(pf::resolve(3), terminal.device);
}

// Without HALVANE_PORT_DIR and XDG_RUNTIME_DIR the folder lies in the shared
// temporary folder, where another user may have made it first.
TEST(PortFolderFallback, AFolderNotOursAloneIsRefused)
{
    TempDir tmp;
    ScopedEnv noPorts{"HALVANE_PORT_DIR", std::nullopt};
    ScopedEnv noRuntime{"XDG_RUNTIME_DIR", std::nullopt};
    ScopedEnv tmpdir{"TMPDIR", tmp.path().string()};
    // The checks apply to this parent folder as well as to the ports folder in it, so the rows
    // below tamper with one or the other.
    const fs::path top = pf::folder().parent_path();
    ASSERT_EQ(top.parent_path(), tmp.path());
    EXPECT_EQ(pf::ensureFolder(), pf::folder());
    EXPECT_EQ(fs::status(top).permissions(), fs::perms::owner_all);
    EXPECT_EQ(fs::status(pf::folder()).permissions(), fs::perms::owner_all);
    // Removed so that each row builds the folders anew.
    fs::remove_all(top);

    Terminal terminal;
    struct Case
    {
        const char* name;
        std::function<void()> make;
        const char* says;
    };
    // The first row needs the right to give files away, so its assertion fails for an ordinary
    // user. Each text in the last column must appear in the exception's message.
    const std::vector<Case> cases = {
        {"another user's", [&] { ASSERT_EQ(::chown(top.c_str(), 4242, 4242), 0); }, "belongs to another user"},
        {"open to others", [&] { fs::permissions(top, fs::perms::all); }, "is open to other users"},
        {"its ports folder open to others", [&] { fs::permissions(pf::folder(), fs::perms::all); },
         "is open to other users"},
        {"a link", [&]
         {
             // The contents stay the same and only the top folder becomes a link, so it is the
             // link alone that gets refused.
             fs::rename(top, tmp.path() / "elsewhere");
             fs::create_directory_symlink(tmp.path() / "elsewhere", top);
         },
         "is not a folder of its own"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        // A live link the other user placed there.
        fs::create_directories(pf::folder());
        // The permissions are set outright because those of newly made folders depend on the
        // umask, and the claim below needs folders open to the owner alone.
        fs::permissions(top, fs::perms::owner_all);
        fs::permissions(pf::folder(), fs::perms::owner_all);
        ASSERT_TRUE(pf::claimNumber(1, terminal.device));
        c.make();
        // Looking and using differ: listing and resolving quietly find nothing, while ensureFolder
        // and a claim throw.
        EXPECT_TRUE(pf::list().empty());
        EXPECT_EQ(pf::resolve(1), std::nullopt);
        try
        {
            pf::ensureFolder();
            ADD_FAILURE() << "the folder was used";
        }
        catch (const std::system_error& e)
        {
            EXPECT_NE(std::string(e.what()).find(c.says), std::string::npos) << e.what();
        }
        EXPECT_THROW(pf::claimNumber(2, terminal.device), std::system_error);
        ::chown(top.c_str(), ::getuid(), ::getgid());
        // The folder was given back to this user just before, so that the port can be released and
        // the folders removed.
        pf::release(1, terminal.device);
        // Removes only the link; the folder it led to goes with the next line, which does nothing
        // in the other rows.
        if (fs::is_symlink(fs::symlink_status(top)))
            fs::remove(top);
        fs::remove_all(tmp.path() / "elsewhere");
        fs::remove_all(top);
    }
}
} // namespace
