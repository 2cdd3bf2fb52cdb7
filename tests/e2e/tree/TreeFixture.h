#pragma once
// The device tree as the program runs it: the real serial and USB base-station plug-ins loaded from the build's
// plug-ins folder, the simulated base station on a pseudo-terminal with its COM link in this test's port folder,
// and the page made with the program's options. Progress windows are scripted; a message box fails the test.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "DeliveredLine.h"
#include "RecordedLog.h"
#include "ScriptedProgress.h"
#include "services/IProgress.h"
#include "ScriptedPrompt.h"
#include "SimTranscript.h"
#include "SimNode.h"
#include "Simulator.h"
#include "TestEnv.h"
#include "WaitUntil.h"
#include "model/CBasestation.h"
#include "plugin/PluginHost.h"
#include "plugin/PluginLoader.h"
#include "prefs/CPreferences.h"
#include "serial/ComPortEnumerator.h"
#include "serial/PortTable.h"
#include "strings/StringTable.h"
#include "tree/CServerPage.h"
#include "devices/PageStartup.h"
#include "util/AtomicFile.h"
#include "commands/NodeMap.h"
#include "model/CNode.h"
#include "model/CPXFormViewList.h"
#include "sampled/CDataCollectionContainer.h"
#include "sampled/CDataCollectorChildFrame.h"

#include <QApplication>
#include <QPointer>
#include <QWidget>

namespace halvane::test
{
// The program's own progress windows (offscreen) in place of the fixture's scripted ones.
class RealProgressWindows
{
  public:
    RealProgressWindows() : m_previous(SetProgressFactory({})) {}
    ~RealProgressWindows() { SetProgressFactory(std::move(m_previous)); }
    RealProgressWindows(const RealProgressWindows&) = delete;
    RealProgressWindows& operator=(const RealProgressWindows&) = delete;

  private:
    ProgressFactory m_previous;
};

inline QWidget* shownProgressWindow()
{
    for (QWidget* top : QApplication::topLevelWidgets())
        if (top->objectName() == "progressWindow" && top->isVisible())
            return top;
    return nullptr;
}


// The lines of a file, each with its CR when it has one.
inline std::vector<std::string> fileLines(const std::filesystem::path& p)
{
    std::ifstream in(p, std::ios::binary);
    std::vector<std::string> lines;
    std::string line;
    while (std::getline(in, line))
        lines.push_back(line);
    return lines;
}

// Whether the first row of a sampled-data file begins with a time of the form its "DateTimeFormat" line names, the
// pattern letters read as a spreadsheet reads them (d and M one or two digits, dd, MM, yy, HH, mm, ss two, yyyy
// four, n one fraction digit each, longer d and M runs a name, quoted text as it stands). Empty when it does, else
// what did not match.
inline std::string timeColumnMismatch(const std::vector<std::string>& lines, char separator)
{
    const std::string key = std::string("DateTimeFormat") + separator;
    std::string pattern;
    for (const std::string& line : lines)
        if (line.rfind(key, 0) == 0)
            pattern = line.substr(key.size(), line.find_last_not_of('\r') + 1 - key.size());
    if (pattern.empty())
        return "no DateTimeFormat line";
    auto start = std::find(lines.begin(), lines.end(), "DATA_START\r");
    if (start == lines.end() || lines.end() - start < 3)
        return "no data row";
    const std::string& row = *(start + 2);
    const std::string time = row.substr(0, row.find(separator));
    std::string expression;
    auto literal = [&expression](char c)
    { expression += std::isalnum(static_cast<unsigned char>(c)) ? std::string(1, c) : std::string("\\") + c; };
    for (std::size_t i = 0; i < pattern.size();)
    {
        const char c = pattern[i];
        if (c == '\'')
        {
            const std::size_t end = pattern.find('\'', i + 1);
            for (std::size_t k = i + 1; k < std::min(end, pattern.size()); ++k)
                literal(pattern[k]);
            i = end == std::string::npos ? pattern.size() : end + 1;
            continue;
        }
        std::size_t run = 1;
        while (i + run < pattern.size() && pattern[i + run] == c)
            ++run;
        const bool letter = std::string("dMyHmsn").find(c) != std::string::npos;
        if (!letter)
        {
            for (std::size_t k = 0; k < run; ++k)
                literal(c);
        }
        else if ((c == 'd' || c == 'M') && run >= 3)
            expression += "[^ ]+";
        else if ((c == 'd' || c == 'M') && run == 1)
            expression += "[0-9]{1,2}";
        else
            expression += "[0-9]{" + std::to_string(run) + "}";
        i += run;
    }
    if (std::regex_match(time, std::regex(expression)))
        return {};
    return "\"" + time + "\" is not of the form \"" + pattern + "\"";
}
using TreeLog = RecordedLog;

// The lines the action log shows: while the log is quiet it drops every line but those said past the quiet.
inline void recordAsTheActionLogShows(int level, int kind, std::string text)
{
    CPreferences* quiet = ThePluginHost()->prefs;
    if (quiet && LoadShared(quiet->m_suppressActionLog) != 0 && !LoggingUnsuppressed())
        return;
    TreeLog::record(level, kind, std::move(text));
}

class TreeEndToEnd : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        std::filesystem::create_directories(portRoot.path() / "ports");
        host = ThePluginHost();
        savedHost = *host;
        prefs.m_baseDir = dirs.data().string();
        // As the main frame does: the log a failing test prints shows each failure's text.
        prefs.m_resourceModule = &halvane::HostStringTable();
        host->prefs = &prefs;
        host->log = &TreeLog::record;
        host->registry = &registry;
        TreeLog::instance().clear();
        const char* bin = std::getenv("HALVANE_BIN_DIR");
        ASSERT_NE(bin, nullptr);
        for (const char* name : {"serial.so", "stationusb24.so"})
        {
            auto loaded = LoadPluginFileWithResult(&registry, host, std::string(bin) + "/plugins/" + name);
            ASSERT_EQ(loaded.outcome, PluginLoadOutcome::Stored) << name << ": " << loaded.reason;
        }
        ASSERT_NE(registry.FindPlugin("Basestation", kDefaultBasestationPlugin), nullptr);
        ASSERT_NE(registry.FindPlugin("Communications", "Serial"), nullptr);
        deliveredLine.emplace(registry,
                              [this](int com) -> sim::Simulator*
                              {
                                  for (const auto& sim : sims)
                                      if (sim->comNumber() == com)
                                          return sim.get();
                                  return nullptr;
                              });
    }

    void TearDown() override
    {
        page.reset();
        for (auto& sim : sims)
            sim->stop();
        deliveredLine.reset();
        *host = savedHost;
    }

    static sim::BaseStationDescription usbBasestation()
    {
        sim::BaseStationDescription d;
        d.model = 2201; // USB 2.4 Ghz
        d.serial = 0x00012345;
        d.firmwareMajor = 3;
        d.firmwareMinor = 3;
        d.channel = 17;
        return d;
    }

    sim::Simulator& startSim(sim::BaseStationDescription d)
    {
        sims.push_back(std::make_unique<sim::Simulator>(d));
        sims.back()->start();
        return *sims.back();
    }

    // The program's options, over this test's registry and data folder.
    CServerPage::Options pageOptions()
    {
        CServerPage::Options options = ProgramPageOptions();
        options.registry = &registry;
        options.dataFolder = dirs.data();
        return options;
    }

    // The program's start-up, kept to the port folder's links so that no device of the machine is touched. Each
    // simulated base station is listed as the USB base station it stands for, unless its port is among
    // `virtualPorts`, which stay links, as a bridge program's ports are.
    PageStartupOptions startupOptions()
    {
        PageStartupOptions options;
        auto lister = [this]
        {
            auto& table = serial::PortTable::instance();
            table.rescan();
            auto found = table.ports();
            std::erase_if(found, [](const serial::SerialPortInfo& port) { return !port.portFolderLink; });
            for (serial::SerialPortInfo& port : found)
                if (!virtualPorts.count(port.number))
                {
                    port.portFolderLink = false;
                    port.vendorId = 0x10C4;
                    port.productId = 0xEA60;
                    port.driver = "cp210x";
                }
            return found;
        };
        options.serialComm = [lister] { return serial::serialCommEntries(lister()); };
        options.lister = lister;
        return options;
    }
    std::set<int> virtualPorts;

    void makePage(bool start, bool watch = true)
    {
        page = std::make_unique<CServerPage>(pageOptions());
        if (start)
        {
            auto options = startupOptions();
            options.startWatcher = watch;
            StartPage(*page, std::move(options));
        }
    }

    // Runs the user-interface thread's queue until the condition holds.
    template <class Condition>
    bool pumpUntil(Condition condition, std::chrono::milliseconds deadline = std::chrono::seconds(20))
    {
        return WaitUntil(
            [&]
            {
                QCoreApplication::processEvents();
                return condition();
            },
            deadline);
    }

    // The profile once the page's coalesced save has run.
    std::string profileText()
    {
        if (page)
        {
            EXPECT_TRUE(pumpUntil([&] { return !page->ProfileChangePending(); }, std::chrono::seconds(5)));
        }
        std::string text;
        readWholeFile(dirs.data() / "profiles" / "localhost" / "config.xml", text);
        return text;
    }

    // What went over each simulated base station's line lately, for a failure to show.
    std::string simLines()
    {
        std::string text;
        for (const auto& sim : sims)
            text += transcriptText(*sim);
        return text;
    }

    IsolatedDirs dirs;
    TempDir portRoot;
    ScopedEnv portEnv{"HALVANE_PORT_DIR", (portRoot.path() / "ports").string()};
    ScopedScriptedProgress progress;
    ScriptedPrompt prompt;
    CPreferences prefs;
    PluginRegistry registry;
    SPluginHost* host = nullptr;
    SPluginHost savedHost{};
    std::vector<std::unique_ptr<sim::Simulator>> sims;
    // Each write is read by its simulator before it returns, as on a real line.
    std::optional<DeliveredLine> deliveredLine;
    std::unique_ptr<CServerPage> page; // goes before the simulators
};

// The tree with the node plug-in loaded as well, and simulated nodes of an ordinary model.
class NodeTreeEndToEnd : public TreeEndToEnd
{
  protected:
    void SetUp() override
    {
        TreeEndToEnd::SetUp();
        auto loaded = LoadPluginFileWithResult(&registry, host,
                                               std::string(std::getenv("HALVANE_BIN_DIR")) + "/plugins/pellum_24.so");
        ASSERT_EQ(loaded.outcome, PluginLoadOutcome::Stored) << loaded.reason;
        ASSERT_NE(registry.FindPlugin("Node", "Pellum 2.4 Ghz"), nullptr);
        prompt.answerOthersWith(PromptAnswer::Yes);
    }

    std::shared_ptr<sim::SimNode> addSimNode(sim::Simulator& sim, std::uint16_t address, int channel)
    {
        auto node = sim::SimNode::addTo(sim, address, 3);
        node->setChannel(channel);
        node->setEepromWord(112, 2101);
        return node;
    }

    // The texts of an item's children: a node's information lines.
    std::vector<std::string> linesUnder(TreeItemId item)
    {
        std::vector<std::string> lines;
        const auto view = page->Item(item);
        for (TreeItemId child : view->children)
            lines.push_back(page->Item(child)->text);
        return lines;
    }

    CBasestation* addBasestation(sim::Simulator& sim)
    {
        makePage(false);
        page->AddBasestation(sim.comNumber());
        CBasestation* base = page->FindBasestationByPort(sim.comNumber());
        return base;
    }

    // Adds the nodes to the base station in the tree and reads each one's identity; an empty map when one fails.
    NodeMap addAndIdentify(CBasestation* base, const std::vector<std::uint16_t>& addresses)
    {
        NodeMap nodes;
        for (std::uint16_t address : addresses)
        {
            CNode* n = page->NodeOf(page->AddNodeToBasestation(base, address));
            EXPECT_NE(n, nullptr) << address;
            if (!n)
                return {};
            EXPECT_EQ(0, page->IdentifyNode(n)) << TreeLog::instance().text() << simLines();
            nodes[address] = n;
        }
        return nodes;
    }

    // A shown sampled-data window, listed as the one the base-station plug-in hands its sweeps to.
    CDataCollectionContainer* openSampledWindow(QPointer<CDataCollectorChildFrame>& frame, int width, int height)
    {
        frame = new CDataCollectorChildFrame;
        auto* view = new CDataCollectionContainer(frame);
        frame->setWidget(view);
        frame->m_view = view;
        view->SetChildFrame(frame);
        host->formViews->Add(view);
        view->m_viewList = host->formViews;
        frame->resize(width, height);
        frame->show();
        return view;
    }
};

} // namespace halvane::test
