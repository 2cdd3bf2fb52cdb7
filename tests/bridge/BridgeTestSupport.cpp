/*
 * Gives the bridge tests their surroundings: temporary folders, child processes with captured
 * output, raw terminal I/O, certificates and a network namespace. Child is the centre: its
 * constructor spawns a program on two pipes, a reader thread gathers the output under a lock, and
 * the wait functions poll that text through waitUntil. The command builders for node and socat
 * return argument lists in the form Child takes. A rerun in a namespace is itself a Child that
 * starts this same test binary for one test, with an environment variable telling the inner run to
 * execute the test body.
 */
#include "BridgeTestSupport.h"
#include "PortFolder.h"
#include "SanitizerReport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <netinet/in.h>
#include <poll.h>
#include <sstream>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

extern char** environ;

namespace fs = std::filesystem;

namespace bridgetest
{
bool waitUntil(const std::function<bool()>& pred, std::chrono::milliseconds timeout)
{
    auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;)
    {
        // Tested before the clock, so even a zero timeout checks the condition once, and a
        // condition that comes true during the last sleep still counts.
        if (pred())
            return true;
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(5ms);
    }
}

TempDir::TempDir()
{
    std::string t = (fs::temp_directory_path() / "brellin-test-XXXXXX").string();
    // mkdtemp replaces the X's inside t itself, so t holds the real folder name only after this
    // call.
    if (!::mkdtemp(t.data()))
        throw std::runtime_error("mkdtemp");
    m_path = t;
}

TempDir::~TempDir()
{
    // The error_code overload reports a failed removal here instead of throwing out of the
    // destructor.
    std::error_code ec;
    fs::remove_all(m_path, ec);
}

IsolatedFolders::IsolatedFolders()
{
    config = root / "config";
    ports = root / "ports";
    // The config and port folders exist before their variables name them; the data folder is only
    // named, not created. Child copies the environment when it spawns, so children started later
    // see the same folders.
    fs::create_directories(config);
    fs::create_directories(ports);
    ::setenv("HALVANE_CONFIG_DIR", config.c_str(), 1);
    ::setenv("HALVANE_PORT_DIR", ports.c_str(), 1);
    ::setenv("HALVANE_DATA_DIR", (root / "data").c_str(), 1);
}

Child::Child(std::vector<std::string> argv, std::vector<std::string> env, const fs::path& cwd)
{
    // A peer that goes away must fail our writes, not end the test process.
    std::signal(SIGPIPE, SIG_IGN);
    int in[2], out[2];
    // Close-on-exec keeps these descriptors out of every spawned program; the copies made by dup2
    // below lack the flag and survive. Without it, a second child could hold the first one's input
    // open and the first would never see its end.
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe");
    // Spawned, not forked: under the thread checker a forked copy of this many-threaded process can hang before it
    // runs the program (its runtime's state copied mid-change), and a test then waits for output that never comes.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    // Standard error shares the output pipe, so waits and the sanitizer check see both streams.
    posix_spawn_file_actions_adddup2(&actions, out[1], 2);
    if (!cwd.empty())
        posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    // With group 0 the child leads a new process group whose id is its own pid. The destructor
    // relies on this when it signals -m_pid.
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attributes, 0);
    // As putenv takes them: "NAME=value" sets a variable, a bare "NAME" removes it.
    const auto nameOf = [](const std::string& entry) { return entry.substr(0, entry.find('=')); };
    std::vector<std::string> variables;
    // An inherited variable is dropped when env mentions its name in either form. With "A=1"
    // inherited and "A=2" in env, the child gets only "A=2"; with a bare "A" it gets none.
    for (char** e = environ; *e; ++e)
        if (std::none_of(env.begin(), env.end(), [&](const std::string& v) { return nameOf(v) == nameOf(*e); }))
            variables.emplace_back(*e);
    std::copy_if(env.begin(), env.end(), std::back_inserter(variables),
                 [](const std::string& v) { return v.find('=') != std::string::npos; });
    // These arrays point into the strings of argv and variables, so neither vector may change
    // before the spawn. Both lists must end in a null pointer.
    std::vector<char*> args, envp;
    for (auto& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    for (auto& v : variables)
        envp.push_back(const_cast<char*>(v.c_str()));
    envp.push_back(nullptr);
    // The error number is the return value, not errno. The program is looked up in PATH, and argv
    // must hold at least its name.
    const int spawned = ::posix_spawnp(&m_pid, args[0], &actions, &attributes, args.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    if (spawned != 0)
    {
        for (int fd : {in[0], in[1], out[0], out[1]})
            ::close(fd);
        m_pid = -1;
        throw std::runtime_error("cannot start " + argv[0] + ": " + std::strerror(spawned));
    }
    ::close(in[0]);
    ::close(out[1]);
    m_in = in[1];
    m_out = out[0];
    m_program = argv[0];
    // Started last, once m_out is set and this process has closed its copy of the write end. The
    // read reports the end only when every holder of that end is gone.
    m_reader = std::thread(
        [this]
        {
            char buf[4096];
            for (;;)
            {
                ssize_t n = ::read(m_out, buf, sizeof buf);
                if (n <= 0)
                {
                    if (n < 0 && errno == EINTR)
                        continue;
                    return;
                }
                // Held for the append alone, so output() never waits behind a blocking read.
                std::lock_guard lock(m_lock);
                m_output.append(buf, static_cast<size_t>(n));
            }
        });
}

Child::~Child()
{
    // The order matters: end the child, then its group, so that the last writers of the pipe go
    // away and the reader can finish.
    if (running())
        stop(SIGTERM, 3s);
    if (running())
        stop(SIGKILL, 3s);
    if (m_in >= 0)
        ::close(m_in);
    // Grandchildren may hold the pipe; their group goes with the child.
    if (m_pid > 0)
        ::kill(-m_pid, SIGKILL);
    // The reader uses m_out until it returns, so the descriptor is closed after the join; the
    // output is then complete and can be read without the lock.
    if (m_reader.joinable())
        m_reader.join();
    ::close(m_out);
    halvane::test::ExpectNoSanitizerReport(m_output, m_program);
}

std::string Child::output() const
{
    std::lock_guard lock(m_lock);
    return m_output;
}

bool Child::waitForOutput(const std::string& text, std::chrono::milliseconds timeout) const
{
    return waitUntil([&] { return output().find(text) != std::string::npos; }, timeout);
}

std::string Child::waitForLine(const std::string& prefix, std::chrono::milliseconds timeout) const
{
    std::string found;
    waitUntil(
        [&]
        {
            std::istringstream in(output());
            std::string line;
            while (std::getline(in, line))
            {
                // getline sets eof when the text ends without a newline, so good() rejects a line
                // still arriving. With prefix "port " and "port COM1" received so far, it waits,
                // and returns "COM12" once "port COM12\n" is there. A timeout gives an empty
                // string.
                if (line.rfind(prefix, 0) == 0 && in.good())
                {
                    found = line.substr(prefix.size());
                    return true;
                }
            }
            return false;
        },
        timeout);
    return found;
}

void Child::writeInput(const std::string& s)
{
    (void)!::write(m_in, s.data(), s.size());
}

bool Child::running()
{
    if (m_ended)
        return false;
    int st = 0;
    // A successful waitpid reaps the child, and its status can be had only once. It is stored, and
    // m_ended stops later calls from waiting on a pid that may be reused.
    if (::waitpid(m_pid, &st, WNOHANG) == m_pid)
    {
        m_ended = true;
        m_status = st;
        return false;
    }
    return true;
}

int Child::stop(int signal, std::chrono::milliseconds timeout)
{
    // A child that has already ended gets no signal; its stored status is returned.
    if (running())
        ::kill(m_pid, signal);
    waitUntil([&] { return !running(); }, timeout);
    // Still running at the deadline: -1000 lies outside both exit codes (0 to 255) and negated
    // signals. An exit with 3 gives 3, an end by SIGTERM gives -15.
    if (!m_ended)
        return -1000;
    return WIFEXITED(m_status) ? WEXITSTATUS(m_status) : -WTERMSIG(m_status);
}

fs::path nodeDir()
{
    return fs::path(BRIDGE_TEST_NODE_DIR);
}

std::vector<std::string> nodeScript(const std::string& script, std::vector<std::string> args)
{
    std::vector<std::string> argv{"node", (nodeDir() / script).string()};
    argv.insert(argv.end(), args.begin(), args.end());
    return argv;
}

int freeTcpPort()
{
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    // The port stays zero, which makes bind pick a free one; getsockname then writes that choice
    // back into the structure.
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    ::close(fd);
    return ntohs(a.sin_port);
}

int openRaw(const fs::path& device)
{
    // O_NOCTTY keeps the device from becoming the controlling terminal. Being non-blocking, the
    // descriptor suits readExactly and writeAll, which wait in poll.
    int fd = ::open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return -1;
    termios t{};
    // Raw mode stops the terminal from holding input until a newline, echoing it or translating
    // bytes. A device without terminal settings is used as it is.
    if (::tcgetattr(fd, &t) == 0)
    {
        ::cfmakeraw(&t);
        ::tcsetattr(fd, TCSANOW, &t);
    }
    return fd;
}

std::string readExactly(int fd, size_t n, std::chrono::milliseconds timeout)
{
    std::string got;
    auto deadline = std::chrono::steady_clock::now() + timeout;
    char buf[65536];
    while (got.size() < n)
    {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            break;
        pollfd p{fd, POLLIN, 0};
        // A timeout or an interrupted poll goes back to the deadline check, which decides whether
        // to stop.
        if (::poll(&p, 1, static_cast<int>(left.count())) <= 0)
            continue;
        // Never asks for more than is still missing, so bytes beyond n stay queued for the next
        // call.
        ssize_t r = ::read(fd, buf, std::min(sizeof buf, n - got.size()));
        if (r > 0)
            got.append(buf, static_cast<size_t>(r));
        else if (r == 0 || (errno != EAGAIN && errno != EINTR))
            break;
    }
    return got;
}

bool writeAll(int fd, const std::string& bytes)
{
    size_t done = 0;
    auto deadline = std::chrono::steady_clock::now() + 5s;
    while (done < bytes.size() && std::chrono::steady_clock::now() < deadline)
    {
        ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n > 0)
            done += static_cast<size_t>(n);
        else if (n < 0 && errno != EAGAIN && errno != EINTR)
            return false;
        else
        {
            // Waits in slices of 100 ms so that the five-second deadline is looked at again.
            pollfd p{fd, POLLOUT, 0};
            ::poll(&p, 1, 100);
        }
    }
    return done == bytes.size();
}

std::string allByteValues()
{
    std::string s;
    // An int counter can reach 256 and end the loop, which an 8-bit one could not. The first byte
    // is zero, so use the string's size, not its C string.
    for (int i = 0; i < 256; ++i)
        s += static_cast<char>(i);
    return s;
}

namespace
{
void run(const std::string& cmd)
{
    if (std::system((cmd + " >/dev/null 2>&1").c_str()) != 0)
        throw std::runtime_error("failed: " + cmd);
}
} // namespace

TestCertificates::TestCertificates(const fs::path& dir)
{
    auto p = [&](const char* n) { return (dir / n).string(); };
    caCert = p("ca.pem");
    goodCert = p("good.pem");
    goodKey = p("good.key");
    wrongHostCert = p("wrong.pem");
    wrongHostKey = p("wrong.key");
    selfCert = p("self.pem");
    selfKey = p("self.key");
    expiredCert = p("expired.pem");
    expiredKey = p("expired.key");
    // -nodes leaves the keys unencrypted, so openssl asks for no passphrase.
    const std::string ec = "-newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes";
    run("openssl req -x509 " + ec + " -days 2 -subj /CN=Brellin-Test-CA -keyout " + p("ca.key") + " -out " +
        caCert.string());
    auto signedFor = [&](const std::string& cn, const std::string& san, const fs::path& cert, const fs::path& key)
    {
        // The temporary stream closes at the end of this statement, so the file is complete before
        // openssl reads it. Each call overwrites ext.cnf and req.csr, so certificates are made one
        // after another.
        std::ofstream(p("ext.cnf")) << "subjectAltName=" << san << "\nbasicConstraints=CA:FALSE\n";
        run("openssl req " + ec + " -subj /CN=" + cn + " -keyout " + key.string() + " -out " + p("req.csr"));
        run("openssl x509 -req -in " + p("req.csr") + " -CA " + caCert.string() + " -CAkey " + p("ca.key") +
            " -CAcreateserial -days 2 -extfile " + p("ext.cnf") + " -out " + cert.string());
    };
    signedFor("localhost", "DNS:localhost,IP:127.0.0.1", goodCert, goodKey);
    signedFor("wrong.example", "DNS:wrong.example", wrongHostCert, wrongHostKey);
    // Its end a day before its start: expired since it was made.
    std::ofstream(p("ext.cnf")) << "subjectAltName=DNS:localhost,IP:127.0.0.1\nbasicConstraints=CA:FALSE\n";
    run("openssl req " + ec + " -subj /CN=localhost -keyout " + expiredKey.string() + " -out " + p("req.csr"));
    run("openssl x509 -req -in " + p("req.csr") + " -CA " + caCert.string() + " -CAkey " + p("ca.key") +
        " -CAcreateserial -days -1 -extfile " + p("ext.cnf") + " -out " + expiredCert.string());
    // Carries the same names as the good certificate, so only its missing CA signature tells them
    // apart.
    run("openssl req -x509 " + ec +
        " -days 2 -subj /CN=localhost -addext subjectAltName=DNS:localhost,IP:127.0.0.1 "
        "-keyout " +
        selfKey.string() + " -out " + selfCert.string());
    FILE* f = ::popen(("openssl x509 -noout -fingerprint -sha256 -in " + selfCert.string()).c_str(), "r");
    char line[512] = {};
    if (f && std::fgets(line, sizeof line, f))
    {
        std::string s = line;
        // The fingerprint follows the equals sign: "Fingerprint=AB:CD\n" becomes "AB:CD", colons
        // kept.
        auto eq = s.find('=');
        selfSha256 = s.substr(eq + 1);
        while (!selfSha256.empty() && (selfSha256.back() == '\n' || selfSha256.back() == '\r'))
            selfSha256.pop_back();
    }
    if (f)
        ::pclose(f);
}

std::vector<std::string> echoServer(int port)
{
    return {"socat", "TCP-LISTEN:" + std::to_string(port) + ",bind=127.0.0.1,reuseaddr,fork", "PIPE"};
}

bool echoesOn(int com, const std::string& bytes)
{
    int fd = openRaw(halvane::portfolder::folder() / ("COM" + std::to_string(com)));
    if (fd < 0)
        return false;
    // All bytes are written before any is read, so whatever echoes must be able to buffer them
    // meanwhile.
    bool ok = writeAll(fd, bytes) && readExactly(fd, bytes.size()) == bytes;
    ::close(fd);
    return ok;
}

bool insideNetNamespace()
{
    const char* v = std::getenv("BRELLIN_TEST_NETNS");
    return v && std::string(v) == "1";
}

bool reRunInNetNamespace()
{
    return reRunInNamespace({"-n"}, "true");
}

bool reRunInNamespace(const std::vector<std::string>& unshareFlags, const std::string& setup)
{
    std::string probe = "unshare";
    for (const auto& f : unshareFlags)
        probe += " " + f;
    // Tries the flags on a harmless command first, so that a refusal gives false, which the macros
    // turn into a skip instead of a failure.
    if (std::system((probe + " true >/dev/null 2>&1").c_str()) != 0)
        return false;
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string filter = std::string("--gtest_filter=") + info->test_suite_name() + "." + info->name();
    char exe[4096] = {};
    // readlink adds no terminator; the byte held back in the zeroed buffer supplies it.
    ssize_t n = ::readlink("/proc/self/exe", exe, sizeof exe - 1);
    if (n <= 0)
        return false;
    std::vector<std::string> argv{"unshare"};
    argv.insert(argv.end(), unshareFlags.begin(), unshareFlags.end());
    for (std::string a : {"--", "sh", "-c"})
        argv.push_back(a);
    // After -c the shell takes the next argument as $0, here the test binary, and the filter as
    // "$@". exec replaces the shell, so signals and the exit status belong to the test itself. The
    // flags must include -n, or these ip commands would act on the caller's network.
    argv.push_back("ip link set lo up multicast on && ip route add 224.0.0.0/4 dev lo && " + setup +
                   " && exec \"$0\" \"$@\"");
    argv.push_back(exe);
    argv.push_back(filter);
    Child child(argv, {"BRELLIN_TEST_NETNS=1"});
    bool ended = waitUntil([&] { return !child.running(); }, 200s);
    // After a normal end stop() only hands back the status; after the 200 seconds it kills.
    int rc = ended ? child.stop(SIGTERM) : child.stop(SIGKILL);
    std::cout << child.output();
    // Failures are reported as expectations and the result is still true, since false means that
    // no namespace could be made.
    EXPECT_TRUE(ended) << "the test in the namespace did not end in time";
    EXPECT_EQ(rc, 0) << "the test failed inside its namespace";
    return true;
}
} // namespace bridgetest
