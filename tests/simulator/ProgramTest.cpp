// halvane-sim as a program: it reports its COM number, serves the port and
// ends cleanly on a signal, taking its link with it.
#include "PortFolder.h"
#include "SimFixture.h"

#include <csignal>
#include <fcntl.h>
#include <fstream>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>

// Starts the halvane-sim binary as a child process and checks what can be seen from outside: its
// first line of output, the replies on its port, its exit status and its link. Program spawns the
// child, reads that line through a pipe and waits for the end. A PortFolderScope precedes the
// children in each test, because it sets the environment variable they inherit. The last test goes
// through a shell script and popen instead of Program.
extern char** environ;

namespace halvane::simtest
{
namespace
{

// Owns one child and the read end of its output pipe. pid_ is positive until stopWith has reaped
// the child, then -1.
class Program
{
  public:
    explicit Program(std::vector<std::string> args)
    {
        int out[2];
        if (::pipe2(out, O_CLOEXEC) != 0)
            throw std::runtime_error("pipe");
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // The copy on descriptor 1 stays open in the child, while both original pipe ends close on
        // exec. Standard error is not redirected.
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        std::string exe = std::string(std::getenv("HALVANE_BIN_DIR")) + "/halvane-sim";
        args.insert(args.begin(), exe);
        std::vector<char*> argv;
        // argv points into the strings of args, so the path is inserted first; a later insert
        // could leave these pointers dangling.
        for (auto& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        int rc = posix_spawn(&pid_, exe.c_str(), &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        ::close(out[1]);
        out_ = out[0];
        if (rc != 0)
            throw std::runtime_error("posix_spawn " + exe);
    }
    ~Program()
    {
        // A test that fails early leaves no simulator running. Once reaped, the child's number may
        // belong to another process, hence the check.
        if (pid_ > 0)
        {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        ::close(out_);
    }
    // The first line it prints, within the deadline.
    std::string firstLine(std::chrono::milliseconds timeout)
    {
        std::string line;
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (line.find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline)
        {
            pollfd p{out_, POLLIN, 0};
            // Waits in slices of 50 ms, so the deadline is looked at again even when the child
            // prints nothing.
            if (::poll(&p, 1, 50) <= 0)
                continue;
            char buf[256];
            ssize_t n = ::read(out_, buf, sizeof buf);
            // Zero is end of file. The constructor closed the parent's write end, so the pipe ends
            // with the child, and a program that prints nothing gives an empty line without using
            // up the timeout.
            if (n <= 0)
                break;
            line.append(buf, static_cast<std::size_t>(n));
        }
        // Without a newline, find gives npos and substr returns everything read so far.
        return line.substr(0, line.find('\n'));
    }
    // Exit status after `signal`, or -1 when it did not end in time.
    int stopWith(int signal, std::chrono::milliseconds timeout)
    {
        ::kill(pid_, signal);
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (std::chrono::steady_clock::now() < deadline)
        {
            int status = 0;
            if (::waitpid(pid_, &status, WNOHANG) == pid_)
            {
                pid_ = -1;
                // Death by a signal is told apart from an exit: SIGTERM is 15 and gives 143.
                return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            }
            // No descriptor is watched; this is a 10 ms pause between two looks at the child.
            pollfd none{-1, 0, 0};
            ::poll(&none, 0, 10);
        }
        // pid_ is kept here, so the destructor still kills and reaps the child.
        return -1;
    }

  private:
    pid_t pid_ = -1;
    int out_ = -1;
};

class SimulatorProgramTest : public ::testing::TestWithParam<int>
{
  protected:
    PortFolderScope folder;
};

TEST_P(SimulatorProgramTest, ServesItsPortUntilSignalled)
{
    const std::string config = (folder.dir() / "base.xml").string();
    {
        // The inner scope closes the file, so its text is written out before the child reads it.
        std::ofstream f(config);
        f << R"(<simulation><basestation firmware="2.41" channel="18" com="4"/></simulation>)";
    }
    Program p({"--config", config});
    const std::string line = p.firstLine(5000ms);
    ASSERT_EQ(line.rfind("COM4 ", 0), 0u) << line;
    auto target = portfolder::resolve(4);
    ASSERT_TRUE(target.has_value());
    EXPECT_EQ(line.substr(5), target->string());
    {
        TermiosClient c(folder.dir() / "COM4", 921600);
        EXPECT_EQ(hex(c.exchange({0x01}, 1)), "01");
        // Firmware 2.41 comes back as 02 29 with the sum 2B, and below it channel 18 as 00 12.
        EXPECT_EQ(hex(c.exchange({0x73, 0x00, 0x6C, 0x00, 0x6C}, 5)), "73 02 29 00 2B");
        EXPECT_EQ(hex(c.exchange({0x73, 0x00, 0x5A, 0x00, 0x5A}, 5)), "73 00 12 00 12");
    }
    // Status 0 shows that the program handled the signal; the default action would give 143 or
    // 130.
    EXPECT_EQ(p.stopWith(GetParam(), 5000ms), 0);
    // is_symlink looks at the link itself. exists would follow it and miss a link whose target is
    // gone.
    EXPECT_FALSE(std::filesystem::is_symlink(folder.dir() / "COM4"));
}

INSTANTIATE_TEST_SUITE_P(Signals, SimulatorProgramTest, ::testing::Values(SIGTERM, SIGINT),
                         [](const auto& info) { return info.param == SIGTERM ? "Term" : "Int"; });

TEST(SimulatorProgram, TakesTheLowestFreeNumberAndRejectsBadInput)
{
    PortFolderScope folder;
    Program first({"--config", std::string(HALVANE_SOURCE_DIR) + "/tools/simulator/default.xml"});
    EXPECT_EQ(first.firstLine(5000ms).substr(0, 5), "COM1 ");
    Program second({"--com", "1"}); // taken
    EXPECT_EQ(second.firstLine(5000ms), "");
    // Signal 0 delivers nothing, so this only waits for the program to end by itself.
    EXPECT_EQ(second.stopWith(0, 5000ms), 1);
    Program third({"--config", "/nonexistent.xml"});
    EXPECT_EQ(third.stopWith(0, 5000ms), 1);
    Program fourth({"--com", "x"});
    // A malformed argument ends with 2, unlike the taken port and the missing file, which end with
    // 1.
    EXPECT_EQ(fourth.stopWith(0, 5000ms), 2);
    EXPECT_EQ(first.stopWith(SIGTERM, 5000ms), 0);
}

// scripts/run's start of the simulators: one that dies at start is named with its own words, and when none
// started the run stops there instead of opening the program beside nothing.
TEST(SimulatorProgram, TheRunStopsWithTheSimulatorsOwnError)
{
    PortFolderScope folder;
    const std::filesystem::path bad = folder.dir() / "broken.xml";
    // The temporary stream closes at the end of this statement, so the file is complete before the
    // script runs.
    std::ofstream(bad) << "<simulation><basestation baud=\"seven\"/></simulation>";
    const std::string good = std::string(HALVANE_SOURCE_DIR) + "/tools/simulator/streaming.xml";
    struct Case
    {
        std::vector<std::string> configs;
        int status;
        int started;
    };
    for (const Case& c : {Case{{bad.string()}, 1, 0}, Case{{bad.string(), good}, 0, 1}})
    {
        SCOPED_TRACE(c.configs.size());
        // The single quotes keep the variables from popen's shell. In bash the script is $0, and
        // the program with its configs is "$@". The status is saved in rc before the clean-up can
        // overwrite it.
        std::string command = "bash -c 'source \"$0\"; sim_pids=(); sim_outs=(); start_simulators \"$@\"; rc=$?; "
                              "echo started ${#sim_pids[@]}; kill ${sim_pids[@]-} 2>/dev/null; wait; "
                              "rm -f ${sim_outs[@]-}; exit $rc' " +
                              std::string(HALVANE_SOURCE_DIR) + "/scripts/simulators " +
                              std::getenv("HALVANE_BIN_DIR") + "/halvane-sim";
        for (const std::string& config : c.configs)
            command += " " + config;
        command += " 2>&1";
        FILE* pipe = ::popen(command.c_str(), "r");
        ASSERT_NE(pipe, nullptr);
        std::string output;
        char buffer[512];
        while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe))
            output.append(buffer, n);
        const int status = ::pclose(pipe);
        ASSERT_TRUE(WIFEXITED(status)) << output;
        EXPECT_EQ(WEXITSTATUS(status), c.status) << output;
        // Expected in both cases, since the broken description is in both lists.
        EXPECT_NE(output.find("halvane-sim did not start (" + bad.string() + "): halvane-sim: "), std::string::npos)
            << output;
        EXPECT_NE(output.find("started " + std::to_string(c.started)), std::string::npos) << output;
        EXPECT_EQ(output.find("No simulated base station started.") != std::string::npos, c.started == 0) << output;
    }
}

} // namespace
} // namespace halvane::simtest
