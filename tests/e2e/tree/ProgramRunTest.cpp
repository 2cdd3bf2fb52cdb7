// The built program with the simulated base station beside it: the base station is found at start, written to
// the profile at exit, and comes back from the profile on the next start, verified again: the run of scripts/run.
#include "TreeFixture.h"

#include <QProcess>
#include <QProcessEnvironment>
#include <csignal>
#include <regex>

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
