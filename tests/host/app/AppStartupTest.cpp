/*
 * Checks a program start from outside and from inside. The first test launches the built program
 * as a child process on a temporary folder named by environment variables, waits for it to end,
 * then reads the files it left. The second runs the startup object in this process with a splash
 * that records what it is told, then looks at the host struct and the preferences it filled. In
 * both, the environment has to be in place before the code that reads it runs.
 */
#include "app/AppStartup.h"

#include "app/LogMessage.h"
#include "prefs/CPreferences.h"
#include "settings/SettingsStore.h"
#include "version/CVersionInfo.h"
#include "ChildProgram.h"
#include "SqliteTool.h"
#include "TestEnv.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <utility>
#include <vector>

namespace fs = std::filesystem;
using halvane::settings::SettingsStore;
using halvane::test::ScopedEnv;
using halvane::test::TempDir;

namespace
{
// Without the variable the path is relative, so the tests then have to run from the folder that
// holds bin.
fs::path binDir()
{
    const char* dir = std::getenv("HALVANE_BIN_DIR");
    return dir ? fs::path(dir) : fs::path("bin");
}

fs::path fixtureDir()
{
    return binDir() / ".." / "tests" / "fixture_plugins" / "plugins";
}

// Keeps the descriptions in the order they came, so a test can compare the sequence of steps after
// the run.
class RecordingSplash : public halvane::StartupSplash
{
  public:
    std::vector<std::pair<std::string, std::string>> lines;
    void SetDescription(const std::string& title, const std::string& detail) override
    {
        lines.emplace_back(title, detail);
    }
};

// Reads one value back through a store of its own. A missing file or value comes back as a marker
// text instead of an error, so a failed comparison shows which of the two was absent.
std::string storedText(const fs::path& file, const char* name)
{
    if (!fs::is_regular_file(file))
        return "(no file)";
    SettingsStore store(file);
    auto value = store.value(halvane::kProgramKey, name);
    return value ? value->text : "(missing)";
}
} // namespace

TEST(HalvaneProgram, StartsRecordsItselfAndEndsCleanly)
{
    struct Case
    {
        const char* what;
        bool machineWritable;
        // Null means the request to quit goes through the environment instead of the command line.
        const char* argument;
        bool userWritable = true;
    };
    const Case cases[] = {
        {"machine key writable", true, "--quit-after-start"},
        {"machine key not writable: the user's key", false, "--quit-after-start"},
        {"asked by the environment", true, nullptr},
        {"neither key writable: nothing said, the start goes on", false, "--quit-after-start", false},
    };
    // Resolved to an absolute path without links or "..", because the same text is compared with
    // the stored AppLocation below. It throws if the program does not exist.
    const fs::path program = fs::canonical(binDir() / "Halvane");
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        // A folder for each case, so that a store written by one case cannot satisfy the checks of
        // the next.
        TempDir temp;
        const fs::path config = temp.path() / "config";
        const fs::path data = temp.path() / "data";
        // Just the config folder is made here; the data folder is left absent, and the checks at
        // the end expect files in it.
        fs::create_directories(config);
        if (!c.machineWritable) // a folder where the store's file goes: every write of it fails
            fs::create_directories(config / "settings-machine.xml");
        if (!c.userWritable)
            fs::create_directories(config / "settings-user.xml");

        halvane::test::ChildEnvironment env = {{"HALVANE_CONFIG_DIR", config.string()},
                                               {"HALVANE_DATA_DIR", data.string()},
                                               {"HALVANE_PORT_DIR", (temp.path() / "ports").string()},
                                               {"QT_QPA_PLATFORM", "offscreen"}};
        // Set only when there is no argument, so each case proves one way of asking on its own.
        if (!c.argument)
            env.emplace_back("HALVANE_QUIT_AFTER_START", "1");
        std::vector<std::string> command = {program.string()};
        if (c.argument)
            command.emplace_back(c.argument);
        halvane::test::Child run(command, env);
        // The exit code and the files tell nothing until the child has ended, so a timeout stops
        // the test here.
        ASSERT_TRUE(run.waitForExit(std::chrono::minutes(1))) << run.output();
        EXPECT_TRUE(run.exitedNormally()) << "ended by signal " << run.endingSignal() << ": " << run.output();
        EXPECT_EQ(run.exitCode(), 0) << run.output();

        const fs::path machine = config / "settings-machine.xml";
        const fs::path user = config / "settings-user.xml";
        if (c.userWritable)
        {
            // With the machine store blocked the values must land in the user's: the second case
            // expects them in settings-user.xml, the first in settings-machine.xml.
            const fs::path written = c.machineWritable ? machine : user;
            EXPECT_EQ(storedText(written, "AppLocation"), program.string());
            EXPECT_EQ(storedText(written, "Version"), halvane::ProductVersionText());
        }
        else
        {
            // A start that removed the folder to put a file in its place would fail here.
            EXPECT_TRUE(fs::is_directory(user)) << "the blocked user store stays as it was";
        }
        if (!c.machineWritable)
        {
            EXPECT_TRUE(fs::is_directory(machine)) << "the blocked machine store stays as it was";
        }
        // Holds in the case with both stores blocked too, since the preferences lie in the data
        // folder, not among the settings.
        EXPECT_TRUE(fs::is_regular_file(data / "prefs.xml")) << "the preferences are written at the end";

        // The fresh data folder got the shipped databases, which the engine's own tool reads.
        for (const auto& [file, tables] : {std::pair{"datalogging.db", "nodes session trigger"},
                                           std::pair{"NodeConfigBackup.db", "restore_points"}})
        {
            ASSERT_TRUE(fs::is_regular_file(data / file)) << file;
            std::istringstream listed(halvane::test::SqliteQuery(data / file, ".tables"));
            std::string names, name;
            // The tool pads the names into columns; splitting at white space and joining with
            // single spaces makes the comparison independent of their width.
            while (listed >> name)
                names += (names.empty() ? "" : " ") + name;
            EXPECT_EQ(names, tables) << file;
        }
    }
}

TEST(AppStartup, RunsItsStepsInOrderAndLoadsThePlugins)
{
    TempDir temp;
    // Declared after the folder and before the preferences, so the variables are set while the
    // preferences live and are destroyed before the folder.
    ScopedEnv dataDir("HALVANE_DATA_DIR", (temp.path() / "data").string());
    ScopedEnv configDir("HALVANE_CONFIG_DIR", (temp.path() / "config").string());
    fs::create_directories(temp.path() / "data");
    // The stream is a temporary: it is flushed and closed at the end of this statement, before the
    // startup reads the file.
    std::ofstream(temp.path() / "data" / "prefs.xml")
        << "<?xml version=\"1.0\" encoding=\"utf-8\" ?>\n<Preferences><General><LoggingLevel>6</LoggingLevel>"
           "</General></Preferences>\n";

    CPreferences prefs; // reads the data folder from the environment set above
    // Everything starts as null, so a pointer found set after the run was put there by it.
    SPluginHost host{nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
    halvane::AppStartup startup(host, prefs, {binDir() / "Halvane", fixtureDir(), std::chrono::milliseconds(0)});
    RecordingSplash splash;
    startup.Run(&splash);

    ASSERT_GE(splash.lines.size(), 4u);
    // The first four lines are the fixed steps; results for single plug-ins follow under the title
    // of the last one.
    const std::vector<std::pair<std::string, std::string>> steps(splash.lines.begin(), splash.lines.begin() + 4);
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"Verifying Halvane state...", ""},
        {"Loading Halvane Configuration...", ""},
        {"Creating Plug-in Universe...", ""},
        {"Loading Plugins...", ""},
    };
    EXPECT_EQ(steps, expected);
    EXPECT_EQ(splash.lines[4],
              std::make_pair(std::string("Loading Plugins..."), std::string("Successfully loaded fixture_good")));

    EXPECT_EQ(prefs.m_loggingLevel, 6);
    // The host points at the caller's own object, so changes made to it later are seen through the
    // host as well.
    EXPECT_EQ(host.prefs, &prefs);
    EXPECT_EQ(host.log, &LogMessage);
    EXPECT_EQ(host.reserved, nullptr);
    ASSERT_NE(host.registry, nullptr);
    EXPECT_NE(host.registry->FindPlugin("Fixture", "Fixture"), nullptr);
    EXPECT_NE(host.registry->FindPlugin("Fixture", "Fixture Second"), nullptr);

    // The file held 6, so a 7 read back by a separate object can come only from the save made
    // during the shutdown.
    prefs.m_loggingLevel = 7;
    ASSERT_TRUE(startup.Shutdown());
    CPreferences reread;
    reread.Load();
    EXPECT_EQ(reread.m_loggingLevel, 7);
}
