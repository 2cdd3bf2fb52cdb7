#pragma once
// Runs another program (a tool that reads what our code wrote, or the built program itself) and gives its exit code
// and output. Started with posix_spawn, not QProcess: Qt's start shares the caller's memory with the child until it
// runs the program, and the thread checker's state of the calling thread comes out of it with that thread's locks
// no longer seen, so every test after it in the process reported races on data its locks guard.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "SanitizerReport.h"

extern char** environ;

namespace halvane::test
{
struct ChildResult
{
    bool ran = false;      // started and ended within the time given
    int exitCode = -1;     // its exit status when it exited, else -1
    std::string out, err;
};

// Variables the child gets in place of this process's own; a value left empty removes the variable.
using ChildEnvironment = std::vector<std::pair<std::string, std::optional<std::string>>>;

// A child that runs while the test goes on: its output (standard error with it) is read as it comes, it can be
// signalled, and it is killed if the test leaves before it ended.
class Child
{
  public:
    explicit Child(const std::vector<std::string>& command, const ChildEnvironment& environment = {},
                   const std::filesystem::path& workingDirectory = {})
    {
        int pipeEnds[2];
        if (command.empty() || ::pipe2(pipeEnds, O_CLOEXEC) != 0)
            return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_adddup2(&actions, pipeEnds[1], 1);
        posix_spawn_file_actions_adddup2(&actions, pipeEnds[1], 2);
        if (!workingDirectory.empty())
            posix_spawn_file_actions_addchdir_np(&actions, workingDirectory.c_str());
        std::vector<std::string> variables;
        for (char** e = environ; *e; ++e)
        {
            const std::string entry = *e;
            const std::string name = entry.substr(0, entry.find('='));
            bool replaced = false;
            for (const auto& [n, v] : environment)
                replaced = replaced || n == name;
            if (!replaced)
                variables.push_back(entry);
        }
        for (const auto& [n, v] : environment)
            if (v)
                variables.push_back(n + "=" + *v);
        std::vector<char*> argv, envp;
        for (const std::string& a : command)
            argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        for (const std::string& v : variables)
            envp.push_back(const_cast<char*>(v.c_str()));
        envp.push_back(nullptr);
        const int spawned = ::posix_spawnp(&m_pid, argv[0], &actions, nullptr, argv.data(), envp.data());
        posix_spawn_file_actions_destroy(&actions);
        ::close(pipeEnds[1]);
        if (spawned != 0)
        {
            ::close(pipeEnds[0]);
            m_pid = -1;
            return;
        }
        m_out = pipeEnds[0];
        m_program = command.front();
    }
    ~Child()
    {
        if (running())
        {
            ::kill(m_pid, SIGKILL);
            reap(std::chrono::milliseconds(0));
        }
        drain();
        if (m_out >= 0)
            ::close(m_out);
        ExpectNoSanitizerReport(m_output, m_program);
    }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    bool started() const { return m_pid > 0; }
    pid_t pid() const { return m_pid; }
    bool running() const { return started() && !m_ended; }
    void signal(int number) const
    {
        if (running())
            ::kill(m_pid, number);
    }

    // Everything it wrote so far, whole lines or not.
    const std::string& output() const { return m_output; }

    // The next line it writes, without its line end; empty once it ended or the time ran out first.
    std::optional<std::string> readLine(std::chrono::milliseconds limit)
    {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        for (;;)
        {
            const std::size_t end = m_output.find('\n', m_lineStart);
            if (end != std::string::npos)
            {
                std::string line = m_output.substr(m_lineStart, end - m_lineStart);
                m_lineStart = end + 1;
                return line;
            }
            if (m_out < 0 || m_ended)
                return std::nullopt;
            // What came in with its end is looked at once more.
            if (!readSome(deadline) && m_output.find('\n', m_lineStart) == std::string::npos)
                return std::nullopt;
        }
    }

    // Reads its output until it ends; true when it ended within the time given. Its output is read to the end of
    // what it wrote even where a program it started keeps the pipe open.
    bool waitForExit(std::chrono::milliseconds limit)
    {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (m_out >= 0 && readSome(deadline))
        {
        }
        if (!reap(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now())))
            return false;
        drain();
        return true;
    }

    // Ends it by force and waits for it.
    void kill()
    {
        signal(SIGKILL);
        reap(std::chrono::seconds(30));
        drain();
    }

    bool exitedNormally() const { return m_ended && WIFEXITED(m_status); }
    int exitCode() const { return exitedNormally() ? WEXITSTATUS(m_status) : -1; }
    // The signal that ended it, else 0.
    int endingSignal() const { return m_ended && WIFSIGNALED(m_status) ? WTERMSIG(m_status) : 0; }

  private:
    // Waits up to the deadline for output and appends it; false once the pipe closed, the child ended with
    // nothing left to read, or the deadline passed.
    bool readSome(std::chrono::steady_clock::time_point deadline)
    {
        for (;;)
        {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0)
                return false;
            // Short turns: a child that ended while a program of its own holds the pipe is seen all the same.
            pollfd fd{m_out, POLLIN, 0};
            const int ready = ::poll(&fd, 1, static_cast<int>(std::min<long long>(left.count(), 100)));
            if (ready < 0 && errno != EINTR)
                return false;
            if (ready > 0)
            {
                char buffer[4096];
                const ssize_t n = ::read(m_out, buffer, sizeof buffer);
                if (n > 0)
                {
                    m_output.append(buffer, static_cast<std::size_t>(n));
                    return true;
                }
                if (n < 0 && errno == EINTR)
                    continue;
                ::close(m_out);
                m_out = -1;
                return false;
            }
            if (reap(std::chrono::milliseconds(0)))
            {
                drain();
                return false;
            }
        }
    }

    // What is in the pipe now, without waiting for more.
    void drain()
    {
        if (m_out < 0)
            return;
        const int flags = ::fcntl(m_out, F_GETFL);
        ::fcntl(m_out, F_SETFL, flags | O_NONBLOCK);
        char buffer[4096];
        ssize_t n;
        while ((n = ::read(m_out, buffer, sizeof buffer)) > 0)
            m_output.append(buffer, static_cast<std::size_t>(n));
        ::fcntl(m_out, F_SETFL, flags);
    }

    // True once it ended, waiting up to the time given.
    bool reap(std::chrono::milliseconds limit)
    {
        if (!started())
            return false;
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (!m_ended)
        {
            const pid_t r = ::waitpid(m_pid, &m_status, WNOHANG);
            if (r == m_pid)
                m_ended = true;
            else if (r < 0 && errno != EINTR)
                return false;
            else if (std::chrono::steady_clock::now() >= deadline)
                return false;
            else
                ::usleep(2000);
        }
        return true;
    }

    pid_t m_pid = -1;
    int m_out = -1;
    bool m_ended = false;
    int m_status = 0;
    std::string m_output;
    std::size_t m_lineStart = 0;
    std::string m_program;
};

inline ChildResult RunChild(const std::vector<std::string>& command, std::chrono::milliseconds limit,
                            const std::filesystem::path& workingDirectory = {})
{
    ChildResult result;
    int outPipe[2], errPipe[2];
    if (command.empty() || ::pipe(outPipe) != 0)
        return result;
    if (::pipe(errPipe) != 0)
    {
        ::close(outPipe[0]);
        ::close(outPipe[1]);
        return result;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, outPipe[1], 1);
    posix_spawn_file_actions_adddup2(&actions, errPipe[1], 2);
    posix_spawn_file_actions_addclose(&actions, outPipe[0]);
    posix_spawn_file_actions_addclose(&actions, errPipe[0]);
    if (!workingDirectory.empty())
        posix_spawn_file_actions_addchdir_np(&actions, workingDirectory.c_str());
    std::vector<char*> argv;
    for (const std::string& a : command)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = 0;
    const int spawned = ::posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(outPipe[1]);
    ::close(errPipe[1]);
    if (spawned != 0)
    {
        ::close(outPipe[0]);
        ::close(errPipe[0]);
        return result;
    }
    const auto deadline = std::chrono::steady_clock::now() + limit;
    pollfd fds[2] = {{outPipe[0], POLLIN, 0}, {errPipe[0], POLLIN, 0}};
    std::string* sinks[2] = {&result.out, &result.err};
    int open = 2;
    bool late = false;
    while (open > 0)
    {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
        {
            late = true;
            break;
        }
        if (::poll(fds, 2, static_cast<int>(left.count())) < 0)
            continue;
        for (int i = 0; i < 2; ++i)
        {
            if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR)))
                continue;
            char buffer[4096];
            const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
            if (n > 0)
                sinks[i]->append(buffer, static_cast<std::size_t>(n));
            else
            {
                ::close(fds[i].fd);
                fds[i].fd = -1;
                --open;
            }
        }
    }
    for (pollfd& p : fds)
        if (p.fd >= 0)
            ::close(p.fd);
    if (late)
        ::kill(pid, SIGKILL);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR)
    {
    }
    result.ran = !late;
    if (WIFEXITED(status))
        result.exitCode = WEXITSTATUS(status);
    ExpectNoSanitizerReport(result.err, command.front());
    return result;
}
} // namespace halvane::test
