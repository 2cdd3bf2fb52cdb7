#pragma once
// Helpers of the bridge tests: temporary folders, outside peers run as child
// processes, waits with deadlines, and the network namespace that every test
// which sends multicast runs in.
#include <chrono>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace bridgetest
{
using namespace std::chrono_literals;

// Waits for pred with a deadline; true when it held.
bool waitUntil(const std::function<bool()>& pred, std::chrono::milliseconds timeout);

class TempDir
{
  public:
    TempDir();
    ~TempDir();
    const std::filesystem::path& path() const { return m_path; }
    std::filesystem::path operator/(const std::string& s) const { return m_path / s; }

  private:
    std::filesystem::path m_path;
};

// Points the config and port folders of this test process at temporary folders.
class IsolatedFolders
{
  public:
    IsolatedFolders();
    TempDir root;
    std::filesystem::path config, ports;
};

// A child process with its output collected; ended (SIGTERM, then SIGKILL) when destroyed.
class Child
{
  public:
    Child(std::vector<std::string> argv, std::vector<std::string> env = {}, const std::filesystem::path& cwd = {});
    ~Child();
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    std::string output() const;
    bool waitForOutput(const std::string& text, std::chrono::milliseconds timeout = 10s) const;
    // The first line that starts with prefix, without it, once it has come.
    std::string waitForLine(const std::string& prefix, std::chrono::milliseconds timeout = 10s) const;
    void writeInput(const std::string& s);
    bool running();
    // Sends the signal and waits for the end; the exit status or -signal.
    int stop(int signal, std::chrono::milliseconds timeout = 10s);
    int pid() const { return m_pid; }

  private:
    int m_pid = -1;
    int m_in = -1;
    int m_out = -1;
    int m_status = 0;
    bool m_ended = false;
    mutable std::mutex m_lock;
    std::string m_output;
    std::thread m_reader;
    std::string m_program;
};

// Where the npm test peers live (tests/bridge/node).
std::filesystem::path nodeDir();
// A node script of that folder with arguments.
std::vector<std::string> nodeScript(const std::string& script, std::vector<std::string> args = {});

// A TCP port on loopback that was free a moment ago.
int freeTcpPort();

// Opens a pseudo-terminal slave (or any tty) raw, non-blocking; -1 on failure.
int openRaw(const std::filesystem::path& device);
// Reads exactly n bytes with a deadline; fewer when it ran out.
std::string readExactly(int fd, size_t n, std::chrono::milliseconds timeout = 5s);
bool writeAll(int fd, const std::string& bytes);
// Every byte value once, 0x00 to 0xFF.
std::string allByteValues();

// socat echoing whatever it gets on a TCP port of loopback.
std::vector<std::string> echoServer(int port);
// Writes the bytes to the port folder's COM<com> and reads them back.
bool echoesOn(int com, const std::string& bytes);

// Certificates made with openssl req in a folder: a test CA, a server
// certificate for localhost and 127.0.0.1 that it signed, one it signed for
// another host name, one it signed for localhost that has expired, and a self-signed one for localhost.
struct TestCertificates
{
    explicit TestCertificates(const std::filesystem::path& dir);
    std::filesystem::path caCert, goodCert, goodKey, wrongHostCert, wrongHostKey, selfCert, selfKey, expiredCert,
        expiredKey;
    std::string selfSha256;
};

// True inside the namespace that ReRunInNetNamespace made.
bool insideNetNamespace();
// Runs the current test again in a new network namespace with multicast on
// loopback; the outcome becomes this test's. False (and a skip) when no
// namespace can be made.
bool reRunInNetNamespace();
// The same in namespaces of unshare's flags besides the network one (-U -r: a
// user namespace of its own, whose limits the shell command `setup` may
// lower before the test runs).
bool reRunInNamespace(const std::vector<std::string>& unshareFlags, const std::string& setup);
} // namespace bridgetest

// The first line of a test that sends or receives multicast.
#define BRIDGE_TEST_IN_NET_NAMESPACE()                                                                                 \
    do                                                                                                                 \
    {                                                                                                                  \
        if (!::bridgetest::insideNetNamespace())                                                                       \
        {                                                                                                              \
            if (!::bridgetest::reRunInNetNamespace())                                                                  \
                GTEST_SKIP() << "no network namespace can be made here (unshare -n failed)";                           \
            return;                                                                                                    \
        }                                                                                                              \
    } while (0)

// The first line of a test that runs in a user and network namespace of its
// own, after the shell command `setup` (which may lower its limits).
#define BRIDGE_TEST_IN_LIMITED_NAMESPACE(setup)                                                                        \
    do                                                                                                                 \
    {                                                                                                                  \
        if (!::bridgetest::insideNetNamespace())                                                                       \
        {                                                                                                              \
            if (!::bridgetest::reRunInNamespace({"-U", "-r", "-n"}, setup))                                            \
                GTEST_SKIP() << "no user namespace can be made here (unshare -U -r -n failed)";                       \
            return;                                                                                                    \
        }                                                                                                              \
    } while (0)
