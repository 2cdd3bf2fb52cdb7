/*
 * Runs the plug-in loader over small fixture libraries and checks what it returns, logs, shows on
 * the splash and leaves mapped in the process. Most tests take their host record from makeHost,
 * whose log callback appends to two file-wide vectors, so making a host also empties the log left
 * by the test before. Lookups go through descriptionOf, which tells two plug-ins of one name apart
 * by their descriptions. The last test leaves the loader aside and runs nm over the built
 * libraries to compare the symbols they export.
 */
#include "ChildProgram.h"
#include "plugin/PluginHost.h"
#include "plugin/PluginLoader.h"

#include "tests/plugin_fixtures/FixtureOps.h"

#include <QStringList>

#include <dlfcn.h>
#include <sys/stat.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <set>
#include <sstream>
#include <utility>
#include <vector>

namespace fs = std::filesystem;
using halvane::PluginLoadOutcome;

namespace
{
// Without HALVANE_BIN_DIR the path is relative, so the tests then find their fixtures only when
// started from the folder that holds bin.
fs::path binDir()
{
    const char* dir = std::getenv("HALVANE_BIN_DIR");
    return dir ? fs::path(dir) : fs::path("bin");
}

// Built by tests/plugin_fixtures into the build tree beside bin/.
fs::path fixtureDir()
{
    // The ".." is left for the system to resolve, so the bin folder itself has to exist for the
    // fixtures beside it to be found.
    return binDir() / ".." / "tests" / "fixture_plugins" / "plugins";
}

// The host is given recordLog as a plain function with no object to write to, so the lines land in
// file-wide vectors. Entry i of both vectors comes from the same call.
std::vector<std::string> g_logLines;
std::vector<std::pair<int, int>> g_logLevelsAndKinds;
void recordLog(int level, int kind, std::string text)
{
    g_logLines.push_back(std::move(text));
    g_logLevelsAndKinds.emplace_back(level, kind);
}

// Only the log callback is set; the other five members stay null. Calling this in the middle of a
// test drops the lines recorded so far.
SPluginHost makeHost()
{
    g_logLines.clear();
    g_logLevelsAndKinds.clear();
    return SPluginHost{nullptr, &recordLog, nullptr, nullptr, nullptr, nullptr};
}

// Keeps title and detail in call order, so one vector comparison checks the number, order and text
// of the splash lines.
class RecordingSplash : public halvane::StartupSplash
{
  public:
    std::vector<std::pair<std::string, std::string>> lines;
    void SetDescription(const std::string& title, const std::string& detail) override
    {
        lines.emplace_back(title, detail);
    }
};

// RTLD_NOLOAD yields a handle only for a library that is already mapped and loads nothing itself,
// so asking does not change the answer.
bool stillLoaded(const fs::path& file)
{
    void* handle = dlopen(file.c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (handle)
        dlclose(handle); // drops only the count RTLD_NOLOAD added
    return handle != nullptr;
}

struct TempFolder
{
    fs::path path;
    TempFolder()
    {
        // mkdtemp writes the final name over the X characters, so it needs a writable buffer, and
        // path takes its copy before that buffer goes away.
        std::string pattern = (fs::temp_directory_path() / "halvane-plugins-XXXXXX").string();
        path = mkdtemp(pattern.data());
    }
    // remove_all deletes symbolic links without following them, so fixtures linked into the folder
    // survive it.
    ~TempFolder() { fs::remove_all(path); }
};

// Returns a readable "(none)" for a missing plug-in, so a failed comparison prints text and a
// lookup that finds nothing needs no null check in the tests.
const char* descriptionOf(const PluginRegistry& registry, const char* name)
{
    PXChPlugin* plugin = registry.FindPlugin("Fixture", name);
    return plugin ? plugin->description : "(none)";
}
} // namespace

// One registry serves all rows, so a row can depend on those before it. A library whose entry was
// reached is expected to stay mapped even when the load fails, as with EntryRefused and
// BadDescriptor, while one with no entry is unloaded again.
TEST(PluginLoader, EachKindOfFileGetsItsOutcome)
{
    struct Case
    {
        const char* file;
        PluginLoadOutcome outcome;
        bool loadedAfterwards;
    };
    // In this order: the good one takes the name before its namesake comes.
    const Case cases[] = {
        {"fixture_good.so", PluginLoadOutcome::Stored, true},
        {"fixture_second.so", PluginLoadOutcome::Stored, true},
        {"fixture_same_name.so", PluginLoadOutcome::NameTaken, true},
        {"fixture_no_entry.so", PluginLoadOutcome::NoEntry, false},
        {"fixture_refuses.so", PluginLoadOutcome::EntryRefused, true},
        {"fixture_no_descriptor.so", PluginLoadOutcome::BadDescriptor, true},
        {"fixture_text.so", PluginLoadOutcome::NotALibrary, false},
        {"fixture_folder.so", PluginLoadOutcome::NotALibrary, false},
        {"no_such_file.so", PluginLoadOutcome::NotALibrary, false},
    };
    PluginRegistry registry;
    SPluginHost host = makeHost();
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.file);
        // The host is shared by the rows, so the log is emptied here; otherwise the check for
        // exactly one line would also count lines of earlier rows.
        g_logLines.clear();
        g_logLevelsAndKinds.clear();
        const fs::path path = fixtureDir() / c.file;
        halvane::PluginLoadResult result = halvane::LoadPluginFileWithResult(&registry, &host, path.string());
        EXPECT_EQ(result.outcome, c.outcome) << result.reason;
        EXPECT_EQ(stillLoaded(path), c.loadedAfterwards);
        if (c.outcome == PluginLoadOutcome::Stored)
        {
            EXPECT_TRUE(result.reason.empty());
            EXPECT_TRUE(g_logLines.empty());
        }
        else
        {
            // Fatal, because the checks below index the first element.
            ASSERT_EQ(g_logLines.size(), 1u);
            EXPECT_NE(g_logLines[0].find(path.string()), std::string::npos) << g_logLines[0];
            EXPECT_NE(g_logLines[0].find(result.reason), std::string::npos) << g_logLines[0];
            EXPECT_EQ(g_logLevelsAndKinds[0], std::make_pair(0, 1)) << "a failure line";
        }
    }

    // Both stored plug-ins share the category's one record; the first keeps the name.
    ASSERT_EQ(registry.Categories().size(), 1u);
    _VEXAInterface* record = registry.FindCategory("Fixture");
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record->category, "Fixture");
    EXPECT_EQ(record->reserved, 0);
    EXPECT_TRUE(record->reservedMap.empty());
    EXPECT_STREQ(descriptionOf(registry, "Fixture"), "good");
    EXPECT_STREQ(descriptionOf(registry, "Fixture Second"), "second of the category");
    // Two modules, not three: the fixture refused for its taken name leaves no entry here.
    ASSERT_EQ(record->modules.size(), 2u);
    // For a library already mapped, dlopen hands back the same handle the loader got, so the
    // stored module can be compared by pointer. The extra count it takes is given back below.
    void* goodModule = dlopen((fixtureDir() / "fixture_good.so").c_str(), RTLD_NOW | RTLD_NOLOAD);
    EXPECT_EQ(record->modules.at("Fixture"), goodModule);
    dlclose(goodModule);
}

// The same file goes into two registries. The library is mapped once, so the second load runs the
// same entry again and has to yield the same descriptor pointer.
TEST(PluginLoader, EntryKeepsTheHostRecordAndGivesTheSameDescriptorAgain)
{
    PluginRegistry first, second;
    SPluginHost host = makeHost();
    const std::string path = (fixtureDir() / "fixture_good.so").string();
    ASSERT_TRUE(LoadPluginFile(&first, &host, path));
    ASSERT_TRUE(LoadPluginFile(&second, &host, path));
    PXChPlugin* a = first.FindPlugin("Fixture", "Fixture");
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(second.FindPlugin("Fixture", "Fixture"), a);
    auto* ops = static_cast<const SFixturePluginOps*>(a->functions);
    EXPECT_EQ(ops->keptHost(), &host);
    // At least two rather than exactly two: the library stays mapped after a load, so earlier
    // tests in the same process may already have raised its count.
    EXPECT_GE(ops->entryCalls(), 2);
    EXPECT_EQ(a->versionMajor, 1);
    EXPECT_EQ(a->versionMinor, 2);
}

TEST(PluginLoader, FolderIsReadInNameOrderWithOneSplashLinePerFile)
{
    PluginRegistry registry;
    SPluginHost host = makeHost();
    RecordingSplash splash;
    halvane::LoadPluginFolder(&splash, &registry, &host, fixtureDir(), std::chrono::milliseconds(0));

    // Name order decides one outcome here: fixture_good sorts before fixture_same_name, takes the
    // shared name, and the later file fails. fixture_folder.so, which the first test also tries,
    // is expected to get no line.
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"Loading Plugins...", "Successfully loaded fixture_good"},
        {"Loading Plugins...", "Failed to load fixture_no_descriptor"},
        {"Loading Plugins...", "Failed to load fixture_no_entry"},
        {"Loading Plugins...", "Failed to load fixture_refuses"},
        {"Loading Plugins...", "Failed to load fixture_same_name"},
        {"Loading Plugins...", "Successfully loaded fixture_second"},
        {"Loading Plugins...", "Failed to load fixture_text"},
    };
    EXPECT_EQ(splash.lines, expected);
    EXPECT_STREQ(descriptionOf(registry, "Fixture"), "good");
    EXPECT_STREQ(descriptionOf(registry, "Fixture Second"), "second of the category");
}

// The two rows swap the same two libraries, so the winner can only come from the order of the file
// names and not from what a library holds.
TEST(PluginLoader, FirstOfTwoWithOneNameIsTheFirstByFileName)
{
    struct Case
    {
        const char* sortsFirst;
        const char* sortsSecond;
        const char* winner;
    };
    const Case cases[] = {
        {"fixture_same_name.so", "fixture_good.so", "same name"},
        {"fixture_good.so", "fixture_same_name.so", "good"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.winner);
        TempFolder folder;
        // The later name is created first, so creation order cannot pass for name order.
        fs::create_symlink(fixtureDir() / c.sortsSecond, folder.path / "b_plugin.so");
        // In the first row a_plugin.so leads to fixture_same_name.so, so the description "same
        // name" has to win although fixture_good.so was linked first.
        fs::create_symlink(fixtureDir() / c.sortsFirst, folder.path / "a_plugin.so");
        PluginRegistry registry;
        SPluginHost host = makeHost();
        RecordingSplash splash;
        halvane::LoadPluginFolder(&splash, &registry, &host, folder.path, std::chrono::milliseconds(0));
        EXPECT_STREQ(descriptionOf(registry, "Fixture"), c.winner);
        ASSERT_EQ(splash.lines.size(), 2u);
        // The splash shows the name of the link, not of the library it leads to.
        EXPECT_EQ(splash.lines[0].second, "Successfully loaded a_plugin");
        EXPECT_EQ(splash.lines[1].second, "Failed to load b_plugin");
    }
}

TEST(PluginLoader, MissingOrEmptyFolderLoadsNothingAndShowsNothing)
{
    TempFolder empty;
    // The second path does not exist. A missing folder counts as having no plug-ins, so not even a
    // log line is expected.
    for (const fs::path& folder : {empty.path, empty.path / "absent"})
    {
        PluginRegistry registry;
        SPluginHost host = makeHost();
        RecordingSplash splash;
        halvane::LoadPluginFolder(&splash, &registry, &host, folder, std::chrono::milliseconds(0));
        EXPECT_TRUE(splash.lines.empty());
        EXPECT_TRUE(registry.Categories().empty());
        EXPECT_TRUE(g_logLines.empty());
    }
}

TEST(PluginLoader, SpecialFilesAndAMissingRegistryAreRefusedWithoutOpening)
{
    TempFolder folder;
    const fs::path fifo = folder.path / "waiting.so";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // The link itself exists but its target does not, so a check of the link alone would let it
    // through.
    const fs::path dangling = folder.path / "dangling.so";
    fs::create_symlink(folder.path / "absent.so", dangling);
    SPluginHost host = makeHost();
    PluginRegistry registry;
    // Opening the fifo would block until a writer came.
    EXPECT_EQ(halvane::LoadPluginFileWithResult(&registry, &host, fifo.string()).outcome,
              PluginLoadOutcome::NotALibrary);
    EXPECT_EQ(halvane::LoadPluginFileWithResult(&registry, &host, dangling.string()).outcome,
              PluginLoadOutcome::NotALibrary);
    // This library loads well in the other tests, so only the null registry can make the call
    // return false.
    EXPECT_FALSE(LoadPluginFile(nullptr, &host, (fixtureDir() / "fixture_good.so").string()));
    EXPECT_TRUE(registry.Categories().empty());
}

// Adding a category again does not merge: the registry leads to the second record, which starts
// with empty maps and takes the last argument as its reserved value. After the second call only
// the address of the first record is used.
TEST(PluginLoader, AddPluginInterfaceReplacesTheCategoryRecord)
{
    PluginRegistry registry;
    _VEXAInterface* first = AddPluginInterface(&registry, "Node", 0);
    _VEXAInterface* second = AddPluginInterface(&registry, "Node", 7);
    EXPECT_NE(first, second);
    EXPECT_EQ(registry.FindCategory("Node"), second);
    EXPECT_EQ(second->category, "Node");
    EXPECT_EQ(second->reserved, 7);
    EXPECT_TRUE(second->plugins.empty() && second->modules.empty() && second->reservedMap.empty());
}

namespace
{
// Lists the symbols a library defines for others; imported ones are left out by --defined-only.
// The posix format puts the name first, so "VEXA_LOAD_PLUGIN T 1139 20" is cut at its first space
// to VEXA_LOAD_PLUGIN.
std::set<std::string> definedDynamicSymbols(const fs::path& library)
{
    const halvane::test::ChildResult nm =
        halvane::test::RunChild({"nm", "-D", "--defined-only", "--format=posix", library.string()},
                                 std::chrono::seconds(30));
    EXPECT_TRUE(nm.ran);
    EXPECT_EQ(nm.exitCode, 0) << nm.err;
    std::set<std::string> names;
    std::istringstream lines(nm.out);
    for (std::string line; std::getline(lines, line);)
        if (!line.empty())
            names.insert(line.substr(0, line.find(' ')));
    return names;
}
} // namespace

TEST(PluginExports, EveryPluginShowsOnlyItsEntry)
{
    std::vector<fs::path> libraries;
    for (const fs::path& folder : {fixtureDir(), binDir() / "plugins"})
    {
        // With an error code, a folder that cannot be opened gives an empty iteration instead of
        // an exception. The assertion after the loop makes sure at least one library was found.
        std::error_code ec;
        for (const auto& entry : fs::directory_iterator(folder, ec))
            if (entry.is_regular_file() && entry.path().extension() == ".so" &&
                entry.path().filename() != "fixture_text.so")
                libraries.push_back(entry.path());
    }
    ASSERT_FALSE(libraries.empty());
    for (const fs::path& library : libraries)
    {
        SCOPED_TRACE(library.string());
        // Sets are compared whole, so an extra export fails as surely as a missing entry. For
        // fixture_no_entry.so the set stays empty.
        std::set<std::string> expected;
        if (library.filename() != "fixture_no_entry.so")
            expected.insert("VEXA_LOAD_PLUGIN");
        EXPECT_EQ(definedDynamicSymbols(library), expected);
    }
}
