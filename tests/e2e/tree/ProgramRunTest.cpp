// The built program with the simulated base station beside it: the base station is found at start, written to
// the profile at exit, and comes back from the profile on the next start, verified again: the run of scripts/run.
#include "TreeFixture.h"

#include <csignal>
#include <fcntl.h>
#include <pty.h>
#include <functional>
#include <regex>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <termios.h>

#include "ChildProgram.h"
#include "PortFolder.h"
#include "util/AtomicFile.h"

using namespace halvane;
using namespace halvane::test;

namespace
{
class ProgramRun : public TreeEndToEnd
{
  protected:
    static std::string binary(const char* name) { return std::string(std::getenv("HALVANE_BIN_DIR")) + "/" + name; }

    // The program's environment in the test's folders.
    ChildEnvironment programEnvironment(bool withPortFolder = true) const
    {
        ChildEnvironment env = {{"QT_QPA_PLATFORM", "offscreen"},
                                {"HALVANE_CONFIG_DIR", dirs.config().string()},
                                {"HALVANE_DATA_DIR", dirs.data().string()}};
        if (withPortFolder)
            env.emplace_back("HALVANE_PORT_DIR", (portRoot.path() / "ports").string());
        return env;
    }

    // Starts Halvane, which ends once its main window is shown (or, with --quit-after-profile, once the profile
    // has been read and placed and the start's checks are over); true when it ended by itself with 0.
    bool runProgram(std::string* output, bool withPortFolder = true, const char* until = "--quit-after-start")
    {
        Child program({binary("Halvane"), until}, programEnvironment(withPortFolder));
        const bool finished = program.waitForExit(std::chrono::minutes(2));
        if (!finished)
            program.kill();
        *output = program.output();
        return finished && program.exitedNormally() && program.exitCode() == 0;
    }
};
} // namespace

TEST_F(ProgramRun, TheSimulatedBaseStationIsFoundKeptAndRestored)
{
    // The base station that scripts/run starts beside the program.
    auto& sim = startSim(sim::loadDescription(HALVANE_RUN_SIMULATION));
    const std::string port = "<Port>" + std::to_string(sim.comNumber()) + "</Port>";
    std::string output;

    ASSERT_TRUE(runProgram(&output)) << output;
    std::string text = profileText();
    EXPECT_NE(text.find(port), std::string::npos) << text;
    EXPECT_NE(text.find("<BaudRate>921600</BaudRate>"), std::string::npos) << text;
    EXPECT_NE(text.find("<Model>2201</Model>"), std::string::npos) << "identified: " << text;
    const auto pingsOfFirstRun = sim.counters().count(sim::CommandKind::Ping);
    EXPECT_GT(pingsOfFirstRun, 0u);

    // A label only the profile knows shows where the second run's base station came from.
    const std::string labelled =
        std::regex_replace(text, std::regex("<Label\\s*/>|<Label></Label>"), "<Label>Bench unit</Label>");
    ASSERT_NE(labelled, text);
    ASSERT_TRUE(tryWriteFileAtomically(dirs.data() / "profiles" / "localhost" / "config.xml", labelled).empty());

    ASSERT_TRUE(runProgram(&output)) << output;
    text = profileText();
    EXPECT_NE(text.find(port), std::string::npos) << text;
    EXPECT_NE(text.find("<Label>Bench unit</Label>"), std::string::npos) << text;
    EXPECT_NE(text.find("<Model>2201</Model>"), std::string::npos) << text;
    EXPECT_GT(sim.counters().count(sim::CommandKind::Ping), pingsOfFirstRun) << "verified again on the second start";
}

TEST_F(ProgramRun, TerminationSignalsEndTheProgramAsClosingItDoes)
{
    auto& sim = startSim(sim::loadDescription(HALVANE_RUN_SIMULATION));
    const std::string port = "<Port>" + std::to_string(sim.comNumber()) + "</Port>";
    for (int signalNumber : {SIGTERM, SIGINT, SIGHUP})
    {
        SCOPED_TRACE(signalNumber);
        std::filesystem::remove_all(dirs.data() / "profiles");
        std::filesystem::remove(dirs.data() / "prefs.xml");
        const auto pingsBefore = sim.counters().count(sim::CommandKind::Ping);
        Child program({binary("Halvane")}, programEnvironment());
        ASSERT_TRUE(program.started());
        // Running with its tree up: the base station was asked for.
        const bool found = WaitUntil([&] { return sim.counters().count(sim::CommandKind::Ping) > pingsBefore; },
                                     std::chrono::seconds(60));
        program.signal(signalNumber);
        const bool finished = program.waitForExit(std::chrono::minutes(1));
        if (!finished)
            program.kill();
        const std::string output = program.output();
        ASSERT_TRUE(found) << output;
        ASSERT_TRUE(finished) << output;
        EXPECT_TRUE(program.exitedNormally()) << "ended by signal " << program.endingSignal() << ": " << output;
        EXPECT_EQ(program.exitCode(), 0) << output;
        const std::string text = profileText();
        EXPECT_NE(text.find(port), std::string::npos) << "the profile is written on the way out: " << text;
        EXPECT_TRUE(std::filesystem::exists(dirs.data() / "prefs.xml")) << "the preferences too";
    }
}

// A FIFO named as the file to open held the start before its window, deaf to a stop signal: it is named and
// refused at once, and the program starts as without it.
TEST_F(ProgramRun, AFileArgumentThatIsNotARegularFileIsRefusedAtOnce)
{
    const auto fifo = portRoot.path() / "not-a-file";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    Child program({binary("Halvane"), "--quit-after-start", fifo.string()}, programEnvironment());
    const bool finished = program.waitForExit(std::chrono::seconds(60));
    if (!finished)
        program.kill();
    const std::string output = program.output();
    ASSERT_TRUE(finished) << "held by the FIFO: " << output;
    EXPECT_NE(output.find(fifo.string() + " is not a regular file (a FIFO)"), std::string::npos) << output;
}

// No inotify instance left (the limit is the user namespace's own, set to none here): the port folder cannot be
// watched, and the program says so once, with the reason, instead of finding new ports late without a word.
TEST_F(ProgramRun, APortFolderThatCannotBeWatchedIsSaidWithItsReason)
{
    if (std::system("unshare -r true 2>/dev/null") != 0)
        GTEST_SKIP() << "no user namespaces here";
    Child program({"unshare", "-r", "sh", "-c",
                   "echo 0 > /proc/sys/user/max_inotify_instances && exec \"$0\" --quit-after-start",
                   binary("Halvane")},
                  programEnvironment());
    const bool finished = program.waitForExit(std::chrono::minutes(2));
    if (!finished)
        program.kill();
    const std::string output = program.output();
    ASSERT_TRUE(finished) << output;
    EXPECT_TRUE(program.exitedNormally() && program.exitCode() == 0) << output;
    const std::string said = "is not watched (inotify: Too many open files): a port that appears there is found within";
    const auto first = output.find(said);
    EXPECT_NE(first, std::string::npos) << output;
    EXPECT_EQ(output.find(said, first + 1), std::string::npos) << "said once: " << output;
    EXPECT_NE(output.find("The port folder " + (portRoot.path() / "ports").string()), std::string::npos) << output;
}

// Twelve base stations under a limit of 64 open files: the program runs until it is stopped (its toolkit aborted
// it when a thread found no descriptor), and no live port is called stale or removed.
TEST_F(ProgramRun, TwelveBaseStationsUnderALowDescriptorLimitRunUntilStopped)
{
    for (int i = 0; i < 12; ++i)
    {
        auto d = sim::loadDescription(HALVANE_RUN_SIMULATION);
        d.serial += static_cast<std::uint32_t>(i);
        startSim(d);
    }
    Child program({"prlimit", "--nofile=64:64", binary("Halvane")}, programEnvironment());
    ASSERT_TRUE(program.started());
    // Running with its tree up: the base stations that fit are asked for, the others refused.
    const auto askedOrRefused = [&]
    {
        int asked = 0;
        for (const auto& s : sims)
            asked += s->counters().count(sim::CommandKind::Ping) > 0;
        return asked;
    };
    WaitUntil([&] { return !program.running() || askedOrRefused() == 12; }, std::chrono::seconds(30));
    program.signal(SIGTERM);
    const bool finished = program.waitForExit(std::chrono::minutes(1));
    if (!finished)
        program.kill();
    const std::string output = program.output();
    ASSERT_TRUE(finished) << output;
    EXPECT_TRUE(program.exitedNormally()) << "ended by signal " << program.endingSignal() << ": " << output;
    EXPECT_EQ(program.exitCode(), 0) << output;
    EXPECT_EQ(output.find("GLib-ERROR"), std::string::npos) << output;
    EXPECT_EQ(output.find("is stale"), std::string::npos) << output;
    for (const auto& s : sims)
        EXPECT_TRUE(std::filesystem::is_symlink(std::filesystem::symlink_status(
            portRoot.path() / "ports" / ("COM" + std::to_string(s->comNumber())))));
}

// A simulator killed as a crash ends it leaves its COM link behind; once the pseudo-terminal's number is reused,
// the link leads to somebody else's terminal. The program must not open it, nor keep it as a base station.
TEST_F(ProgramRun, ALinkLeftByAKilledSimulatorIsNeverOpened)
{
    const auto ports = portRoot.path() / "ports";
    const auto description = portRoot.path() / "sim.xml";
    ASSERT_TRUE(tryWriteFileAtomically(description, "<simulation><basestation com=\"3\"/></simulation>").empty());
    Child sim({binary("halvane-sim"), "--config", description.string()}, {{"HALVANE_PORT_DIR", ports.string()}});
    const auto announced = sim.readLine(std::chrono::seconds(10));
    ASSERT_TRUE(announced) << sim.output();
    ASSERT_EQ(announced->rfind("COM3 ", 0), 0u) << *announced;
    sim.signal(SIGKILL);
    ASSERT_TRUE(sim.waitForExit(std::chrono::seconds(10)));
    ASSERT_EQ(sim.endingSignal(), SIGKILL);
    ASSERT_TRUE(std::filesystem::is_symlink(std::filesystem::symlink_status(ports / "COM3")));

    // The unrelated terminal that now has the number (one this test holds, so that it stays the same).
    int master = -1, slave = -1;
    char name[128];
    ASSERT_EQ(::openpty(&master, &slave, name, nullptr, nullptr), 0);
    termios before{};
    ASSERT_EQ(::tcgetattr(slave, &before), 0);
    std::filesystem::create_symlink(name, ports / "COM3.new");
    std::filesystem::rename(ports / "COM3.new", ports / "COM3");

    std::string output;
    ASSERT_TRUE(runProgram(&output)) << output;
    EXPECT_NE(output.find("COM3 -> " + std::string(name) + " is stale"), std::string::npos) << output;
    EXPECT_FALSE(std::filesystem::is_symlink(std::filesystem::symlink_status(ports / "COM3")));
    termios after{};
    ASSERT_EQ(::tcgetattr(slave, &after), 0);
    EXPECT_EQ(::cfgetospeed(&after), ::cfgetospeed(&before)) << "its line speed is left alone";
    EXPECT_EQ(after.c_lflag, before.c_lflag) << "and its mode";
    ::fcntl(master, F_SETFL, O_NONBLOCK);
    char byte;
    EXPECT_LT(::read(master, &byte, 1), 0) << "nothing was written to it";
    EXPECT_EQ(profileText().find("<Port>3</Port>"), std::string::npos) << profileText();
    ::close(master);
    ::close(slave);
}

namespace
{
void clearFolder(const std::filesystem::path& folder)
{
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        std::filesystem::remove_all(entry.path());
}

std::string nestedKeys(int depth)
{
    std::string text = "<?xml version=\"1.0\" encoding=\"utf-8\" ?>\n<Settings>";
    for (int i = 0; i < depth; ++i)
        text += "<Key name=\"k\">";
    for (int i = 0; i < depth; ++i)
        text += "</Key>";
    return text + "</Settings>\n";
}

mode_t modeOf(const std::filesystem::path& p)
{
    struct stat st{};
    return ::stat(p.c_str(), &st) == 0 ? (st.st_mode & 07777) : 07777;
}
} // namespace

// Files the program takes up at start that would crash it, hold it for ever or be overwritten with defaults: each
// is refused with a line that says why, the program runs and ends as it should, and what the user had is kept.
TEST_F(ProgramRun, StartUpFilesItCannotReadAreRefusedAndKept)
{
    const auto profile = dirs.data() / "profiles" / "localhost";
    const std::string deepSettings = nestedKeys(30000);
    struct Case
    {
        const char* name;
        std::function<void()> make;
        std::string says;
        std::filesystem::path kept; // where what the user had is afterwards
        std::string keptText;       // what it holds, where it is a file
    };
    const std::string otherRoot = "<?xml version=\"1.0\"?>\n<Config><Settings><Mode>1</Mode></Settings></Config>\n";
    const auto node = [](int address, int port)
    {
        return "<Node><Address>" + std::to_string(address) + "</Address><Interface>Node</Interface><Plugin>pellum_24"
               "</Plugin><Tx_Basestation>" + std::to_string(port) + "</Tx_Basestation><Rx_Basestation>" +
               std::to_string(port) + "</Rx_Basestation></Node>";
    };
    const std::string interleaved = "<?xml version=\"1.0\"?>\n<Server><Basestation><Port>41</Port></Basestation>" +
                                    node(7, 41) + "<Basestation><Port>42</Port></Basestation>" + node(9, 42) +
                                    "</Server>\n";
    const std::vector<Case> cases = {
        {"settings nested 30,000 deep",
         [&] { ASSERT_TRUE(tryWriteFileAtomically(dirs.config() / "settings-user.xml", deepSettings).empty()); },
         "keys nested deeper than 512", dirs.config() / "settings-user.xml", deepSettings},
        {"preferences that are not XML",
         [&] { ASSERT_TRUE(tryWriteFileAtomically(dirs.data() / "prefs.xml", "<Preferences><General>").empty()); },
         "is not readable XML", dirs.data() / "prefs.xml.unreadable", "<Preferences><General>"},
        {"a FIFO in place of the preferences", [&] { ASSERT_EQ(::mkfifo((dirs.data() / "prefs.xml").c_str(), 0600), 0); },
         "is not a regular file (a FIFO)", dirs.data() / "prefs.xml.unreadable", ""},
        {"preferences linked to an endless device",
         [&] { std::filesystem::create_symlink("/dev/zero", dirs.data() / "prefs.xml"); },
         "is not a regular file (a character device)", dirs.data() / "prefs.xml.unreadable", ""},
        {"a profile that is not XML",
         [&]
         {
             std::filesystem::create_directories(profile);
             ASSERT_TRUE(tryWriteFileAtomically(profile / "config.xml", "<Profile><Basestation><Port>7").empty());
         },
         "is not readable XML", profile / "config.xml.unreadable", "<Profile><Basestation><Port>7"},
        {"a profile of another program",
         [&]
         {
             std::filesystem::create_directories(profile);
             ASSERT_TRUE(tryWriteFileAtomically(profile / "config.xml", otherRoot).empty());
         },
         "was not read whole: 0 nodes and 1 other element", profile / "config.xml.unreadable", otherRoot},
        {"a profile whose nodes stand after each base station",
         [&]
         {
             std::filesystem::create_directories(profile);
             ASSERT_TRUE(tryWriteFileAtomically(profile / "config.xml", interleaved).empty());
         },
         "was not read whole: 1 node and 0 other elements", profile / "config.xml.unreadable", interleaved},
        {"a profile link that leads outside the data folder, to nothing",
         [&]
         {
             std::filesystem::create_directories(profile);
             std::filesystem::create_symlink(portRoot.path() / "outside.xml", profile / "config.xml");
         },
         "config.xml is a link to " + (portRoot.path() / "outside.xml").string(), profile / "config.xml", ""},
        {"a FIFO in place of the profile",
         [&]
         {
             std::filesystem::create_directories(profile);
             ASSERT_EQ(::mkfifo((profile / "config.xml").c_str(), 0600), 0);
         },
         "is not a regular file (a FIFO)", profile / "config.xml.unreadable", ""},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        clearFolder(dirs.config());
        clearFolder(dirs.data());
        c.make();
        std::string output;
        // The profile is read beside the window: the first paint can come before what the reading found.
        ASSERT_TRUE(runProgram(&output, true, "--quit-after-profile")) << output;
        EXPECT_NE(output.find(c.says), std::string::npos) << output;
        ASSERT_TRUE(std::filesystem::exists(std::filesystem::symlink_status(c.kept))) << output;
        if (!c.keptText.empty())
        {
            std::string back;
            ASSERT_TRUE(readWholeFile(c.kept, back));
            EXPECT_TRUE(back == c.keptText) << "what the user had is kept whole";
        }
        if (c.kept.extension() == ".unreadable")
        {
            EXPECT_NE(output.find("kept as " + c.kept.string()), std::string::npos) << output;
            const auto replaced = c.kept.parent_path() / c.kept.stem();
            EXPECT_TRUE(std::filesystem::is_regular_file(std::filesystem::symlink_status(replaced)))
                << "the save at exit wrote a file of its own";
        }
    }
    EXPECT_TRUE(std::filesystem::is_character_file("/dev/zero"));
    EXPECT_FALSE(std::filesystem::exists(portRoot.path() / "outside.xml")) << "a file was made outside the data folder";
}

// Saves follow the user's umask for new files, keep the mode of a file they replace, keep the settings store to its
// owner, clear what saves cut short left, and at exit write the device profile
// before the preferences.
TEST_F(ProgramRun, SavesKeepModesAndTheShutdownOrder)
{
    // A settings store the user had opened to others: rewritten at start (the program's location), it is narrowed
    // to its owner where any other replaced file keeps its mode.
    std::filesystem::create_directories(dirs.config());
    const auto store = dirs.config() / "settings-machine.xml";
    ASSERT_TRUE(tryWriteFileAtomically(store, "<?xml version=\"1.0\"?>\n<Settings />\n").empty());
    ASSERT_EQ(::chmod(store.c_str(), 0644), 0);
    const auto profile = dirs.data() / "profiles" / "localhost";
    std::filesystem::create_directories(profile);
    ASSERT_TRUE(tryWriteFileAtomically(profile / "config.xml", "").empty());
    ASSERT_EQ(::chmod((profile / "config.xml").c_str(), 0640), 0);
    const std::vector<std::filesystem::path> stale = {profile / ".config.xml.Qq1Ww2",
                                                      dirs.data() / ".prefs.xml.Zz9Yy8"};
    for (const auto& s : stale)
        ASSERT_TRUE(tryWriteFileAtomically(s, std::string(4500000, 'x')).empty());

    int watch = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    ASSERT_GE(watch, 0);
    ASSERT_GE(::inotify_add_watch(watch, profile.c_str(), IN_MOVED_TO), 0);
    ASSERT_GE(::inotify_add_watch(watch, dirs.data().c_str(), IN_MOVED_TO), 0);

    const mode_t old = ::umask(077);
    std::string output;
    const bool ran = runProgram(&output);
    ::umask(old);
    ASSERT_TRUE(ran) << output;

    std::vector<std::string> saved;
    alignas(inotify_event) char buffer[65536];
    for (ssize_t n; (n = ::read(watch, buffer, sizeof buffer)) > 0;)
        for (char* p = buffer; p < buffer + n;)
        {
            auto* e = reinterpret_cast<inotify_event*>(p);
            saved.emplace_back(e->len ? e->name : "");
            p += sizeof(inotify_event) + e->len;
        }
    ::close(watch);
    ASSERT_GE(saved.size(), 2u) << output;
    EXPECT_EQ(saved[saved.size() - 2], "config.xml") << "the device tree saves first";
    EXPECT_EQ(saved.back(), "prefs.xml") << "the preferences last";

    for (const auto& s : stale)
    {
        EXPECT_FALSE(std::filesystem::exists(s)) << s;
        EXPECT_NE(output.find("Removed " + s.string()), std::string::npos) << output;
    }
    std::string text;
    ASSERT_TRUE(readWholeFile(profile / "config.xml", text));
    EXPECT_FALSE(text.empty()) << "the saved profile";
    EXPECT_EQ(modeOf(profile / "config.xml"), 0640u) << "a replaced file keeps its mode";
    EXPECT_EQ(modeOf(dirs.data() / "prefs.xml"), 0600u) << "a new file follows the umask";
    std::string stored;
    ASSERT_TRUE(readWholeFile(store, stored));
    EXPECT_NE(stored.find("AppLocation"), std::string::npos) << stored;
    EXPECT_EQ(modeOf(store), 0600u) << "the settings store is kept to its owner";
}

// Without a runtime folder the port folder lies in the shared temporary folder, where another user could make it
// first and place base stations in our tree. The program must refuse that folder and open nothing in it.
// What a download killed while it wrote leaves, a hidden part file beside the whole ones, is removed at the next
// start and the start says so; the whole files and anything else of the user's stay.
TEST_F(ProgramRun, PartFilesLeftByAKilledDownloadAreRemovedAtTheNextStart)
{
    const auto session = dirs.data() / "Data" / "Downloaded Triggers" / "Com_3" / "Node7" / "05-17-2011 T14_02_09";
    std::filesystem::create_directories(session);
    const auto whole = session / "Trigger01_05-17-2011 T14_02_10.csv";
    const auto part = session / ".Trigger02_05-17-2011 T14_02_11.csv.Ab12Cd";
    const auto own = session / ".notes.txt";
    for (const auto& file : {whole, part, own})
        ASSERT_TRUE(tryWriteFileAtomically(file, "rows\r\n").empty());
    std::string output;
    ASSERT_TRUE(runProgram(&output)) << output;
    EXPECT_FALSE(std::filesystem::exists(part)) << output;
    EXPECT_NE(output.find("Removed " + part.string() + ", left by a download that was cut short"), std::string::npos)
        << output;
    EXPECT_TRUE(std::filesystem::exists(whole));
    EXPECT_TRUE(std::filesystem::exists(own));
}

TEST_F(ProgramRun, APortFolderOfAnotherUserIsRefused)
{
    TempDir tmp;
    ScopedEnv noPorts{"HALVANE_PORT_DIR", std::nullopt};
    ScopedEnv noRuntime{"XDG_RUNTIME_DIR", std::nullopt};
    ScopedEnv tmpdir{"TMPDIR", tmp.path().string()};
    // The other user's base station: a live link, served (its lock held) by this test.
    int master = -1, slave = -1;
    char name[128];
    ASSERT_EQ(::openpty(&master, &slave, name, nullptr, nullptr), 0);
    ASSERT_TRUE(portfolder::claimNumber(4, name));
    const auto top = portfolder::folder().parent_path();
    ASSERT_EQ(::chown(top.c_str(), 4242, 4242), 0);
    termios before{};
    ASSERT_EQ(::tcgetattr(slave, &before), 0);

    std::string output;
    EXPECT_TRUE(runProgram(&output, false)) << output;
    EXPECT_NE(output.find(top.string() + " belongs to another user"), std::string::npos) << output;
    termios after{};
    ASSERT_EQ(::tcgetattr(slave, &after), 0);
    EXPECT_EQ(::cfgetospeed(&after), ::cfgetospeed(&before)) << "the other user's terminal is left alone";
    ::fcntl(master, F_SETFL, O_NONBLOCK);
    char byte;
    EXPECT_LT(::read(master, &byte, 1), 0) << "nothing was written to it";
    EXPECT_EQ(profileText().find("<Port>4</Port>"), std::string::npos) << profileText();
    ::chown(top.c_str(), ::getuid(), ::getgid());
    portfolder::release(4, name);
    ::close(master);
    ::close(slave);
}
