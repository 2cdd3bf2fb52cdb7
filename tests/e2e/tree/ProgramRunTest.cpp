// The built program with the simulated base station beside it: the base station is found at start, written to
// the profile at exit, and comes back from the profile on the next start, verified again: the run of scripts/run.
#include "TreeFixture.h"

#include <QProcess>
#include <QProcessEnvironment>
#include <csignal>
#include <fcntl.h>
#include <pty.h>
#include <regex>
#include <termios.h>

#include "util/AtomicFile.h"

using namespace halvane;
using namespace halvane::test;

namespace
{
class ProgramRun : public TreeEndToEnd
{
  protected:
    // Starts Halvane, which ends once its main window is shown; true when it ended by itself with 0.
    bool runProgram(std::string* output)
    {
        QProcess program;
        auto env = QProcessEnvironment::systemEnvironment();
        env.insert("QT_QPA_PLATFORM", "offscreen");
        env.insert("HALVANE_CONFIG_DIR", QString::fromStdString(dirs.config().string()));
        env.insert("HALVANE_DATA_DIR", QString::fromStdString(dirs.data().string()));
        env.insert("HALVANE_PORT_DIR", QString::fromStdString((portRoot.path() / "ports").string()));
        program.setProcessEnvironment(env);
        program.setProcessChannelMode(QProcess::MergedChannels);
        program.start(QString::fromStdString(std::string(std::getenv("HALVANE_BIN_DIR")) + "/Halvane"),
                      {"--quit-after-start"});
        const bool finished = program.waitForFinished(120000);
        *output = program.readAll().toStdString();
        if (!finished)
        {
            program.kill();
            program.waitForFinished();
            return false;
        }
        return program.exitStatus() == QProcess::NormalExit && program.exitCode() == 0;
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
        QProcess program;
        auto env = QProcessEnvironment::systemEnvironment();
        env.insert("QT_QPA_PLATFORM", "offscreen");
        env.insert("HALVANE_CONFIG_DIR", QString::fromStdString(dirs.config().string()));
        env.insert("HALVANE_DATA_DIR", QString::fromStdString(dirs.data().string()));
        env.insert("HALVANE_PORT_DIR", QString::fromStdString((portRoot.path() / "ports").string()));
        program.setProcessEnvironment(env);
        program.setProcessChannelMode(QProcess::MergedChannels);
        program.start(QString::fromStdString(std::string(std::getenv("HALVANE_BIN_DIR")) + "/Halvane"));
        ASSERT_TRUE(program.waitForStarted());
        // Running with its tree up: the base station was asked for.
        const bool found = WaitUntil([&] { return sim.counters().count(sim::CommandKind::Ping) > pingsBefore; },
                                     std::chrono::seconds(60));
        ::kill(static_cast<pid_t>(program.processId()), signalNumber);
        const bool finished = program.waitForFinished(60000);
        const std::string output = program.readAll().toStdString();
        if (!finished)
        {
            program.kill();
            program.waitForFinished();
        }
        ASSERT_TRUE(found) << output;
        ASSERT_TRUE(finished) << output;
        EXPECT_EQ(program.exitStatus(), QProcess::NormalExit) << output;
        EXPECT_EQ(program.exitCode(), 0) << output;
        const std::string text = profileText();
        EXPECT_NE(text.find(port), std::string::npos) << "the profile is written on the way out: " << text;
        EXPECT_TRUE(std::filesystem::exists(dirs.data() / "prefs.xml")) << "the preferences too";
    }
}

// A simulator killed as a crash ends it leaves its COM link behind; once the pseudo-terminal's number is reused,
// the link leads to somebody else's terminal. The program must not open it, nor keep it as a base station.
TEST_F(ProgramRun, ALinkLeftByAKilledSimulatorIsNeverOpened)
{
    const auto ports = portRoot.path() / "ports";
    const auto description = portRoot.path() / "sim.xml";
    ASSERT_TRUE(tryWriteFileAtomically(description, "<simulation><basestation com=\"3\"/></simulation>").empty());
    QProcess sim;
    auto env = QProcessEnvironment::systemEnvironment();
    env.insert("HALVANE_PORT_DIR", QString::fromStdString(ports.string()));
    sim.setProcessEnvironment(env);
    sim.start(QString::fromStdString(std::string(std::getenv("HALVANE_BIN_DIR")) + "/halvane-sim"),
              {"--config", QString::fromStdString(description.string())});
    ASSERT_TRUE(WaitUntil([&] { return sim.canReadLine() || sim.waitForReadyRead(100); }, std::chrono::seconds(10)));
    ASSERT_TRUE(sim.readLine().startsWith("COM3 "));
    ::kill(static_cast<pid_t>(sim.processId()), SIGKILL);
    ASSERT_TRUE(sim.waitForFinished(10000));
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
