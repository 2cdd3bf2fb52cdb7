#pragma once
#include "NodeSimFixture.h"
#include "PellumHost.h"
#include "SimTranscript.h"
#include "db/ShippedDatabases.h"
#include "prefs/CPreferences.h"
#include "strings/StringTable.h"

namespace pellumtest
{
// The fixture with the USB base-station plug-in loaded, the shipped databases in the data folder and the node
// plug-in's host record holding preferences with the host's texts, as the dialogs find them in the program.
class PellumStationFixture : public NodeSimFixture
{
  protected:
    void SetUp() override
    {
        NodeSimFixture::SetUp();
        loadStationPlugin();
        halvane::InstallShippedDatabases(std::getenv("HALVANE_BIN_DIR"), m_dirs.data());
        m_prefs.m_resourceModule = &halvane::HostStringTable();
        m_host.prefs = &m_prefs;
        pellum::SetHost(&m_host);
    }
    void TearDown() override
    {
        pellum::SetHost(nullptr);
        NodeSimFixture::TearDown();
    }

    // For a failed test: the line's recent traffic and what the plug-ins logged lately.
    std::string lineReport() const
    {
        std::string text = halvane::test::transcriptText(*simulator);
        const auto lines = LogCapture::instance().lines();
        text += "plug-in log, last lines:\n";
        for (std::size_t i = lines.size() > 40 ? lines.size() - 40 : 0; i < lines.size(); ++i)
            text += std::to_string(lines[i].level) + " " + lines[i].text + "\n";
        return text;
    }

    CPreferences m_prefs;
};
} // namespace pellumtest
