/*
 * Shows which region a node is set to and writes another one, lowering the stored transmit power
 * where the new region allows less. RegionChoices fixes the order of the regions, and an index
 * into that list is what Load stores, the combo box shows and Write takes. Load first finds out
 * whether the node supports the options at all, and -1 stands for a region that is not known. The
 * window stays open after a write, until it is closed.
 */
#include "config/models/LockOptionsConfig.h"

#include <QComboBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>
#include <chrono>

#include "EepromRetry.h"
#include "config/models/DialogWidgets.h"
#include "config/models/ModelConfiguration.h"
#include "model/CNode.h"
#include "model/FeatureSet.h"
#include "model/Pause.h"
#include "services/IProgress.h"
#include "services/PromptService.h"
#include "tables/OptionTables.h"

namespace pellum::config
{
namespace
{
constexpr int kSteps = 6;
constexpr std::uint16_t kRegionWord = 280;
constexpr std::uint16_t kTxPowerWord = 94;
} // namespace

// The order is that of the names here, not of the table, and a name the table lacks is left out.
// Load, Write and the combo box each call this and exchange plain indexes, so the order must be
// the same on every call.
std::vector<RegionChoice> RegionChoices()
{
    std::vector<RegionChoice> list;
    for (const char* name : {"USA", "Europe", "Japan", "Brazil", "Other"})
        for (const SCodedOptionEx& r : REGION_OPTIONS)
            if (r.text == name)
                list.push_back({r.text, r.code});
    return list;
}

int RegionLock::Load(QWidget* parent)
{
    // Cleared first, so that a load that fails early does not leave the previous selection
    // standing.
    m_selected = -1;
    ModelLoad load(m_node, parent, "Loading...", kSteps, "Loading Node configuration");
    if (!load.Open("", "", 4))
        return -1;
    // Both branches take two progress steps, so the bar stands at the same place whichever way the
    // node was read.
    if (load.Page(0, 5))
        load.Step(""), load.Step("");
    else
    {
        // A cancel while the page would not come ends the load before the node is asked anything more.
        if (!load.Step(""))
            return -1;
        m_node->ReadModelInfo(10);
        if (load.Cancelled())
            return -1;
        load.Step("");
        if (!load.Read(108))
            return -1;
    }
    // The high byte and the low byte are the two parts of the version: 0x0A03 gives 10 and 3. The
    // version is set before the refresh, and the feature test below uses the refreshed set.
    m_node->SetFirmwareVersion(load.At(108) >> 8, load.At(108) & 0xFF);
    m_node->RefreshFeatureSet();
    FeatureSet* features = m_node->GetFeatureSet();
    // A node without a feature set is treated as one that lacks the support.
    if (!features || !features->SupportsEventDrivenSampling())
    {
        halvane::Prompt(parent, "This node does not support Lock Options.", "Not supported", halvane::PromptButtons::Ok,
                        halvane::PromptIcon::Warning);
        return -1;
    }
    // The page is asked for only where the node has it; otherwise, or when it does not come, the
    // region word is read alone.
    const bool paged = features->HasEepromPage2() && load.Page(1, 5);
    if (load.Cancelled())
        return -1;
    load.Step("");
    if (!paged && !load.Read(kRegionWord))
        return -1;
    const auto choices = RegionChoices();
    // Stops at the first match. A code that is not in the list leaves -1, which shows an empty
    // combo box and a disabled write button.
    for (std::size_t i = 0; i < choices.size() && m_selected < 0; ++i)
        if (choices[i].code == load.At(kRegionWord))
            m_selected = static_cast<int>(i);
    // The branches above can take different numbers of steps, so the bar is moved to its end here,
    // and the pause keeps it visible for a moment.
    load.Progress()->SetPos(kSteps);
    halvane::ModelPause(std::chrono::milliseconds(150));
    return load.Close("") ? 0 : -1;
}

// Returns 0 when the region was written, and -1 for an index outside the list or a failed save;
// m_selected then keeps its old value.
int RegionLock::Write(QWidget* parent, int choice)
{
    const auto choices = RegionChoices();
    // No region: nothing that could be written, and the tables take only the five codes.
    if (choice < 0 || choice >= static_cast<int>(choices.size()))
        return -1;
    const std::uint16_t region = choices[static_cast<std::size_t>(choice)].code;
    SaveSequence s;
    s.title = "Writing to Node...";
    s.text = "Applying configuration to the Node";
    s.upper = kSteps;
    s.openText.clear();
    s.verifyText.clear();
    s.cyclePower = false;
    s.closeText.clear();
    // The power is read as part of the save, so the comparison uses what the node holds now and
    // not a value from the load. If that read fails, nothing has been queued yet.
    s.prepare = [this, region](halvane::IProgress* progress, std::vector<SettingWrite>* writes)
    {
        std::uint16_t power = 0;
        if (ReadEepromWithRetry(m_node, kTxPowerWord, &power, progress) != 0)
            return false;
        // FirstPowerOptionOf gives an index into the power table, and the code in that row is the
        // limit for the region.
        const std::uint16_t limit = TX_POWER_OPTIONS[static_cast<std::size_t>(FirstPowerOptionOf(region))].code;
        // Codes fall with the power: a larger one is stronger than the region allows.
        if (power > limit)
        {
            SettingWrite w;
            w.location = kTxPowerWord;
            w.value = limit;
            w.notify = false;
            w.status = false;
            writes->push_back(w);
        }
        SettingWrite r;
        r.location = kRegionWord;
        r.value = region;
        r.notify = false;
        r.status = false;
        writes->push_back(r);
        return true;
    };
    s.doneWait = std::chrono::milliseconds(250);
    if (RunSave(m_node, parent, s) != 0)
        return -1;
    m_selected = choice;
    return 0;
}
} // namespace pellum::config

using namespace pellum::config;

LockOptionsConfig::LockOptionsConfig(CNode* node, QWidget* parent) : QDialog(parent), m_logic(node)
{
    setWindowTitle("Node Lock Configuration");
    m_region = new QComboBox(this);
    // Filled in list order, so the row number can go to Write as it is.
    for (const RegionChoice& r : RegionChoices())
        m_region->addItem(q(r.text), r.code);
    m_write = new QPushButton("Write to Node", this);
    m_close = new QPushButton("Close", this);
    // Enter therefore closes the window and does not start a write.
    m_write->setAutoDefault(false);
    m_close->setDefault(true);
    auto* form = new QFormLayout;
    form->addRow("Region:", m_region);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(m_write);
    buttons->addWidget(m_close);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addLayout(buttons);
    // Wide enough for the whole caption.
    setMinimumWidth(320);
    connect(m_region, &QComboBox::currentIndexChanged, this, [this](int index) { m_write->setEnabled(index >= 0); });
    connect(m_write, &QPushButton::clicked, this, [this] { WriteToNode(); });
    connect(m_close, &QPushButton::clicked, this, [this] { accept(); });
}

bool LockOptionsConfig::Initialize()
{
    if (m_logic.Load(nullptr) != 0)
        return false;
    m_region->setCurrentIndex(m_logic.Selected());
    // Set directly because setCurrentIndex sends no signal when the index stays the same, as with
    // region 0 in a freshly filled box.
    m_write->setEnabled(m_logic.Selected() >= 0);
    return true;
}

// The click handler drops this result; it is there for other callers.
int LockOptionsConfig::WriteToNode()
{
    return m_logic.Write(this, m_region->currentIndex());
}
