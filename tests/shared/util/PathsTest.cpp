/*
 * Tests how folders are chosen: the configuration and data folders from environment variables, and
 * the plug-in and shipped data folders from the place of the executable. The environment cases set
 * their variables through ScopedEnv and the layout cases build small trees under a TempDir, so
 * neither depends on the machine's real setup.
 */
#include "TestEnv.h"
#include "util/Paths.h"

#include <fstream>
#include <gtest/gtest.h>
#include <optional>
#include <unistd.h>

using halvane::test::ScopedEnv;

namespace
{

struct FolderCase
{
    const char* name;
    std::optional<std::string> moved; // HALVANE_..._DIR
    std::optional<std::string> xdg;   // XDG_..._HOME
    std::string home;
    std::string expectedConfig;
    std::string expectedData;
};

} // namespace

TEST(Paths, FoldersFollowTheEnvironment)
{
    // The rows give the precedence: a non-empty HALVANE variable is used as it stands, then an
    // absolute XDG path, then the defaults under HOME. Below XDG or HOME the folder Tessivo is
    // appended, and for data also Halvane, so /x gives /x/Tessivo and /x/Tessivo/Halvane.
    const FolderCase cases[] = {
        {"moved", "/m", "/x", "/h", "/m", "/m"},
        {"empty move ignored", "", "/x", "/h", "/x/Tessivo", "/x/Tessivo/Halvane"},
        {"xdg", std::nullopt, "/x", "/h", "/x/Tessivo", "/x/Tessivo/Halvane"},
        {"relative xdg ignored", std::nullopt, "rel", "/h", "/h/.config/Tessivo", "/h/.local/share/Tessivo/Halvane"},
        {"home only", std::nullopt, std::nullopt, "/h", "/h/.config/Tessivo", "/h/.local/share/Tessivo/Halvane"},
    };
    for (const FolderCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        ScopedEnv home("HOME", c.home);
        ScopedEnv config("HALVANE_CONFIG_DIR", c.moved);
        ScopedEnv data("HALVANE_DATA_DIR", c.moved);
        ScopedEnv xdgConfig("XDG_CONFIG_HOME", c.xdg);
        ScopedEnv xdgData("XDG_DATA_HOME", c.xdg);
        EXPECT_EQ(std::filesystem::path(c.expectedConfig), halvane::configDir());
        EXPECT_EQ(std::filesystem::path(c.expectedData), halvane::dataDir());
    }
}

TEST(Paths, ExecutableDirHoldsThisTest)
{
    char buffer[4096];
    ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    ASSERT_GT(n, 0);
    // readlink writes no terminating NUL, so the string is built from the returned length.
    std::filesystem::path self(std::string(buffer, static_cast<size_t>(n)));
    EXPECT_EQ(self.parent_path(), halvane::executableDir());
    EXPECT_TRUE(std::filesystem::exists(halvane::executableDir() / self.filename()));
}

// The build runs with its plug-ins and data beside the program; an install finds them from the program's own
// place, under whatever prefix it went.
TEST(Paths, PluginsAndShippedDataBesideTheProgramElseInTheInstalledLayout)
{
    halvane::test::TempDir root;
    const auto buildBin = root.path() / "build" / "bin";
    std::filesystem::create_directories(buildBin / "plugins");
    EXPECT_EQ(halvane::pluginDirOf(buildBin), buildBin / "plugins");
    EXPECT_EQ(halvane::shippedDataDirOf(buildBin), buildBin);

    const auto prefix = root.path() / "opt" / "suite";
    std::filesystem::create_directories(prefix / "bin");
    const std::filesystem::path lib = HALVANE_INSTALL_PRIVATE_LIBDIR;
    ASSERT_EQ(lib.filename(), "halvane");
    // A first component of lib shows that the path is relative; an absolute one would make prefix
    // / lib drop the prefix.
    ASSERT_EQ(*lib.begin(), "lib");
    EXPECT_EQ(halvane::pluginDirOf(prefix / "bin"), prefix / lib / "plugins");
    EXPECT_EQ(halvane::shippedDataDirOf(prefix / "bin"), prefix / "share" / "halvane");
    // A plugins file (not a folder) beside an installed program changes nothing.
    std::ofstream(prefix / "bin" / "plugins") << "x";
    EXPECT_EQ(halvane::pluginDirOf(prefix / "bin"), prefix / lib / "plugins");
}
