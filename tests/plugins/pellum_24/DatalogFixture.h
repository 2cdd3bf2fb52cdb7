#pragma once
// A simulated node behind the loaded plug-ins, with a data folder and the shipped datalog database set in the
// preferences: what the node plug-in's downloads and the trigger windows work on.
#include <algorithm>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include "NodeSimFixture.h"
#include "PellumHost.h"
#include "ScriptedProgress.h"
#include "ScriptedPrompt.h"
#include "db/ShippedDatabases.h"
#include "prefs/CPreferences.h"
#include "strings/StringTable.h"

namespace pellumtest
{
class DatalogFixture : public NodeSimFixture
{
  protected:
    void SetUp() override
    {
        NodeSimFixture::SetUp();
        loadStationPlugin();
        halvane::InstallShippedDatabases(std::getenv("HALVANE_BIN_DIR"), m_dirs.data());
        std::filesystem::create_directories(m_dirs.data() / "Data");
        prefs.m_baseDir = (m_dirs.data() / "Data").string();
        prefs.m_datalogDatabase = (m_dirs.data() / halvane::kDatalogDatabaseFile).string();
        prefs.m_resourceModule = &halvane::HostStringTable();
        m_host.prefs = &prefs;
        pellum::SetHost(&m_host);
    }
    void TearDown() override
    {
        pellum::SetHost(nullptr);
        NodeSimFixture::TearDown();
    }

    // Every file below the data folder's "Downloaded Triggers", sorted.
    std::vector<std::filesystem::path> files() const
    {
        std::vector<std::filesystem::path> found;
        const std::filesystem::path root = m_dirs.data() / "Data" / "Downloaded Triggers";
        if (std::filesystem::exists(root))
            for (const auto& entry : std::filesystem::recursive_directory_iterator(root))
                if (entry.is_regular_file())
                    found.push_back(entry.path());
        std::sort(found.begin(), found.end());
        return found;
    }

    // A folder where the first trigger file of a download of this node would go, for every name the next seconds
    // can give its session and its file; the node's folder is returned.
    std::filesystem::path blockFirstTriggerFile(std::uint16_t address) const
    {
        auto stamp = [](std::time_t t)
        {
            std::tm utc{};
            gmtime_r(&t, &utc);
            char text[32];
            std::strftime(text, sizeof text, "%m-%d-%Y T%H_%M_%S", &utc);
            return std::string(text);
        };
        const std::filesystem::path nodeFolder = std::filesystem::path(prefs.m_baseDir) / "Downloaded Triggers" /
                                                 ("Com_" + std::to_string(simulator->comNumber())) /
                                                 ("Node" + std::to_string(address));
        const std::time_t now = std::time(nullptr);
        for (std::time_t session = now; session < now + 6; ++session)
            for (std::time_t file = session; file < now + 6; ++file)
                std::filesystem::create_directories(nodeFolder / stamp(session) /
                                                    ("Trigger01_" + stamp(file) + ".csv"));
        return nodeFolder;
    }

    CPreferences prefs;
    halvane::test::ScriptedPrompt prompt;
    halvane::test::ScopedScriptedProgress progress;
};
} // namespace pellumtest
