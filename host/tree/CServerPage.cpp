#include "tree/CServerPage.h"
#include "tree/WindowTurns.h"
#include "tree/FreshHeap.h"
#include "tree/ForeignHeapRelease.h"

#include <QMetaObject>
#include <QWidget>
#include <QThread>
#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <mutex>
#include <sys/stat.h>
#include <iostream>
#include <malloc.h>
#include <thread>
#include <unistd.h>

#include "devices/BasestationVerifier.h"
#include "errors/ErrorText.h"
#include "messages/QueuedCall.h"
#include "model/CBasestation.h"
#include "model/CNode.h"
#include "model/DownloadedTriggers.h"
#include "model/Pause.h"
#include "model/ProbeScope.h"
#include "model/ProbeSettled.h"
#include "plugin/PluginHost.h"
#include "tables/BasestationModelTables.h"
#include "tables/NodeModelTables.h"
#include "devices/DeviceProfile.h"
#include "devices/PortDiscovery.h"
#include "devices/ProfileSaver.h"
#include "serial/ComPortEnumerator.h"
#include "services/IProgress.h"
#include "services/PromptService.h"
#include "util/AtomicFile.h"
#include "util/Paths.h"

CServerPage* g_pServerPage = nullptr;

namespace
{
// What placing a profile's node and making its row take of fresh heap: a little under what 20,000 took, since
// more taken ahead than is used would raise the program's peak.
constexpr std::size_t kFreshHeapPerNode = 4000;
// Placed records let go together: a few megabytes at a time.
constexpr std::size_t kSpentBatch = 4096;
} // namespace


CServerPage::CServerPage(Options options, QObject* parent) : QObject(parent), m_options(std::move(options))
{
    m_registry = m_options.registry ? m_options.registry : ThePluginRegistry();
    m_profileTimer = new QTimer(this);
    m_profileTimer->setSingleShot(true);
    m_profileTimer->setInterval(kProfileSaveDelayMs);
    connect(m_profileTimer, &QTimer::timeout, this, [this] { startSave(false); });
    // Made now, not in the turn of the first save: starting a thread is no small cost on a busy machine.
    m_saver = std::make_unique<halvane::ProfileSaver>(
        [this](std::uint64_t id, const halvane::ProfileSaver::Result& result)
        { halvane::QueueCall(this, [this, id, result] { saveEnded(id, result); }); });
    std::filesystem::path data = m_options.dataFolder.empty() ? halvane::dataDir() : m_options.dataFolder;
    m_profileFolder = ProfileFolderIn(data);
    std::error_code error;
    // Not made through a link: that would make the folder wherever it leads.
    if (refusedProfileLink().empty())
        std::filesystem::create_directories(m_profileFolder, error);
    if (error)
        Log(0, 1, "Cannot create the profile folder " + m_profileFolder.string() + ": " + error.message());
    m_callbacks.profileFolder = m_profileFolder.string();
    m_callbacks.SetItemImage = &cbSetItemImage;
    m_callbacks.ExpandItem = &cbExpandItem;
    m_callbacks.RemoveItem = &cbRemoveItem;
    m_callbacks.AddNode = &cbAddNode;
    m_callbacks.IdentifyNode = &cbIdentifyNode;
    m_callbacks.RefreshItem = &cbRefreshItem;
    m_callbacks.SetInfoLines = &cbSetInfoLines;
    g_pServerPage = this;
    if (m_options.loadProfile)
        LoadProfile(LoadMode::AtOnce);
}

CServerPage::~CServerPage()
{
    m_portWatcher.reset(); // no scan may post to a page that is going
    if (!m_exitSaveFailed)
        SaveAtExit(nullptr);
    m_saver.reset();
    g_pServerPage = nullptr;
    std::lock_guard lock(m_items.Lock());
    m_items.Clear();
    m_basestations.clear();
}

CServerPage* CServerPage::Instance()
{
    return g_pServerPage;
}

void CServerPage::Log(int level, int kind, const std::string& text) const
{
    if (auto* host = ThePluginHost(); host && host->log)
        host->log(halvane::ProbedLogLevel(level, kind), halvane::ProbedLogKind(kind), text);
}

void CServerPage::sleepFor(std::chrono::milliseconds time)
{
    if (m_options.sleep)
        m_options.sleep(time);
    else
        halvane::ModelPause(time); // keeps a shown progress window painted
}

// ---- item model ------------------------------------------------------------------------------------------------

std::vector<TreeItemId> CServerPage::RootItems() const
{
    std::lock_guard lock(m_items.Lock());
    return m_items.Roots();
}

std::size_t CServerPage::NodeItemCount() const
{
    // A base station's children are its node items: counted without a look at each of them, which held the
    // window for as long as a frame at 20,000 nodes.
    std::lock_guard lock(m_items.Lock());
    std::size_t nodes = 0;
    for (TreeItemId root : m_items.Roots())
        if (const auto* base = m_items.Find(root))
            nodes += base->view.children.size();
    return nodes;
}

std::optional<TreeItemView> CServerPage::Item(TreeItemId item) const
{
    std::lock_guard lock(m_items.Lock());
    auto* found = m_items.Find(item);
    if (!found)
        return std::nullopt;
    return found->view;
}

CBasestation* CServerPage::BasestationOf(TreeItemId item) const
{
    std::lock_guard lock(m_items.Lock());
    auto* found = m_items.Find(item);
    return !found ? nullptr : found->base;
}

CNode* CServerPage::NodeOf(TreeItemId item) const
{
    std::lock_guard lock(m_items.Lock());
    auto* found = m_items.Find(item);
    return !found ? nullptr : found->node;
}

std::vector<CBasestation*> CServerPage::Basestations() const
{
    std::lock_guard lock(m_items.Lock());
    std::vector<CBasestation*> out;
    for (auto id : m_items.Roots())
        if (auto* base = m_items.Records().at(id).base)
            out.push_back(base);
    return out;
}

CBasestation* CServerPage::FindBasestationByPort(int comPort) const
{
    std::lock_guard lock(m_items.Lock());
    for (auto id : m_items.Roots())
    {
        auto* base = m_items.Records().at(id).base;
        if (base && base->m_comPort == comPort)
            return base;
    }
    return nullptr;
}

TreeItemStore::ChangedParents CServerPage::TakeChangedParents()
{
    std::lock_guard lock(m_items.Lock());
    return m_items.TakeChangedParents();
}

std::vector<int> CServerPage::KnownPorts() const
{
    std::lock_guard lock(m_items.Lock());
    return m_knownPorts;
}

void CServerPage::queueChanged(TreeItemId item)
{
    queueChanged(std::vector<TreeItemId>{item});
}

void CServerPage::queueChanged(const std::vector<TreeItemId>& items)
{
    {
        std::lock_guard lock(m_changedLock);
        for (TreeItemId item : items)
            if (m_changedWaiting.insert(item).second)
                m_changedItems.push_back(item);
        if (m_changesTold || m_changedItems.empty())
            return;
        m_changesTold = true;
    }
    auto slices = [this] { halvane::WindowTurns::Run(this, [this](auto until) { return tellChanged(until); }); };
    if (QThread::currentThread() == thread())
        slices();
    else
        halvane::QueueCall(this, slices);
}

bool CServerPage::tellChanged(std::chrono::steady_clock::time_point until)
{
    for (;;)
    {
        if (m_nextChangeTaken == m_changesTaken.size())
        {
            m_changesTaken.clear();
            m_nextChangeTaken = 0;
            std::lock_guard lock(m_changedLock);
            if (m_changedItems.empty())
            {
                m_changesTold = false;
                return false;
            }
            m_changesTaken.swap(m_changedItems);
            m_changedWaiting.clear();
        }
        // At least one each slice, however late it starts.
        while (m_nextChangeTaken < m_changesTaken.size())
        {
            emit itemChanged(m_changesTaken[m_nextChangeTaken++]);
            if (std::chrono::steady_clock::now() >= until)
                return true;
        }
    }
}

void CServerPage::queueStructure()
{
    halvane::QueueCall(this, [this] { emit structureChanged(); });
}

void CServerPage::setItemText(TreeItemId item, const std::string& text)
{
    {
        std::lock_guard lock(m_items.Lock());
        auto* found = m_items.Find(item);
        if (!found)
            return;
        found->view.text = text;
    }
    queueChanged(item);
}

void CServerPage::greyItem(TreeItemId item)
{
    if (item != kNoTreeItem)
        ApplyItemImage(item, TREE_IMAGE_UNREACHABLE, true);
}

void CServerPage::ungreyItem(TreeItemId item, int image)
{
    if (item != kNoTreeItem)
        ApplyItemImage(item, image, false);
}

// ---- tree callbacks ----------------------------------------------------------------------------------------------

void CServerPage::cbSetItemImage(TreeItemId item, int kind, bool grey)
{
    if (auto* page = g_pServerPage)
        halvane::QueueCall(page, [page, item, kind, grey] { page->ApplyItemImage(item, kind, grey); });
}

void CServerPage::cbExpandItem(TreeItemId item, bool expand)
{
    auto* page = g_pServerPage;
    if (!page)
        return;
    {
        std::lock_guard lock(page->m_items.Lock());
        auto* found = page->m_items.Find(item);
        if (!found)
            return;
        found->view.expanded = expand && !found->view.children.empty();
    }
    page->queueChanged(item);
}

void CServerPage::cbRemoveItem(TreeItemId item)
{
    if (auto* page = g_pServerPage)
        halvane::QueueCall(page, [page, item] { page->RemoveTreeItem(item); });
}

TreeItemId CServerPage::cbAddNode(CNode* node)
{
    auto* page = g_pServerPage;
    return page ? page->AddExistingNode(node) : kNoTreeItem;
}

int CServerPage::cbIdentifyNode(CNode* node)
{
    auto* page = g_pServerPage;
    // Identification shows a progress window: only the user-interface thread may run it.
    if (!page || !node || QThread::currentThread() != page->thread())
        return -3;
    return page->IdentifyNode(node);
}

void CServerPage::cbRefreshItem(TreeItemId item)
{
    if (auto* page = g_pServerPage)
        halvane::QueueCall(page, [page, item] { page->RefreshItem(item); });
}

void CServerPage::cbSetInfoLines(TreeItemId item, const std::vector<STreeInfoLine>& lines)
{
    if (auto* page = g_pServerPage)
        halvane::QueueCall(page, [page, item, lines] { page->SetInfoLines(item, lines); });
}

void CServerPage::SetInfoLines(TreeItemId item, const std::vector<STreeInfoLine>& lines)
{
    {
        std::lock_guard lock(m_items.Lock());
        auto* found = m_items.Find(item);
        if (!found)
            return;
        for (TreeItemId child : std::vector<TreeItemId>(found->view.children))
            m_items.Erase(child);
        for (const STreeInfoLine& line : lines)
        {
            Record& record = m_items.Create(item);
            record.view.text = line.text;
            record.view.image = line.image;
            found->view.children.push_back(record.view.id);
        }
        m_items.MarkChildrenChanged(item);
        found->view.expanded = !lines.empty();
    }
    queueStructure();
}

void CServerPage::SetSelection(std::vector<TreeItemId> items)
{
    std::lock_guard lock(m_items.Lock());
    std::erase_if(items, [&](TreeItemId item) { return !m_items.Contains(item); });
    m_selection = std::move(items);
}

// Removed items leave the selection as they go.
std::vector<TreeItemId> CServerPage::SelectedItems() const
{
    std::lock_guard lock(m_items.Lock());
    std::vector<TreeItemId> live;
    for (TreeItemId item : m_selection)
        if (m_items.Contains(item))
            live.push_back(item);
    return live;
}

TreeItemId CServerPage::FirstSelectedItem() const
{
    const auto items = SelectedItems();
    return items.empty() ? kNoTreeItem : items.front();
}

std::size_t CServerPage::SelectedCount() const
{
    return SelectedItems().size();
}

void CServerPage::RefreshItem(TreeItemId item)
{
    RefreshItemLabel(item);
    refreshFirmwareLine(item);
    emit itemChanged(item);
}

// ---- base stations -----------------------------------------------------------------------------------------------

TreeItemId CServerPage::insertBasestationLocked(int comPort, const std::string& label, int image)
{
    auto position = m_items.Roots().begin();
    while (position != m_items.Roots().end())
    {
        auto* base = m_items.Records().at(*position).base;
        if (!base)
            return kNoTreeItem;
        if (base->m_comPort >= comPort)
            break;
        ++position;
    }
    if (position != m_items.Roots().end() && m_items.Records().at(*position).base->m_comPort == comPort)
        return kNoTreeItem;
    Record& record = m_items.Create(kNoTreeItem);
    record.view.text = label;
    record.view.image = image;
    record.view.grey = image == TREE_IMAGE_UNREACHABLE;
    record.view.colour = record.view.grey ? kGreyItemColour : 0;
    record.view.hasColour = true;
    m_items.Roots().insert(position, record.view.id);
    m_items.MarkChildrenChanged(kNoTreeItem);
    return record.view.id;
}

TreeItemId CServerPage::InsertBasestationItem(int comPort)
{
    TreeItemId id;
    {
        std::lock_guard lock(m_items.Lock());
        id = insertBasestationLocked(comPort, "Base Station Com " + std::to_string(comPort), TREE_IMAGE_UNREACHABLE);
    }
    if (id != kNoTreeItem)
        queueStructure();
    return id;
}

CBasestation* CServerPage::createBasestation(int comPort)
{
    auto base =
        std::make_unique<CBasestation>(static_cast<std::uint16_t>(comPort), BASESTATION_STATE_UNAVAILABLE, kNoTreeItem);
    auto* raw = base.get();
    std::lock_guard lock(m_items.Lock());
    m_basestations.push_back(std::move(base));
    return raw;
}

void CServerPage::attachBasestation(TreeItemId item, CBasestation* base)
{
    base->m_treeItem = item;
    std::lock_guard lock(m_items.Lock());
    if (auto* record = m_items.Find(item))
        record->base = base;
}

void CServerPage::bindDefaults(CBasestation* base)
{
    base->BindPlugin(halvane::kCategoryBasestation, kDefaultBasestationPlugin, m_registry);
    base->BindTransportPlugin(halvane::kCategoryCommunications, kDefaultTransportPlugin, m_registry);
    base->m_treeCallbacks = &m_callbacks;
}

void CServerPage::attachOwner(CBasestation* base)
{
    base->RunCommand(ID_ATTACH_OWNER, 0, 0, 0, &m_callbacks);
}

bool CServerPage::RegisterKnownPort(int comPort)
{
    std::lock_guard lock(m_items.Lock());
    if (std::find(m_knownPorts.begin(), m_knownPorts.end(), comPort) != m_knownPorts.end())
        return false;
    m_knownPorts.push_back(comPort);
    return true;
}

bool CServerPage::ForgetKnownPort(int comPort)
{
    std::lock_guard lock(m_items.Lock());
    auto found = std::find(m_knownPorts.begin(), m_knownPorts.end(), comPort);
    if (found == m_knownPorts.end())
        return false;
    m_knownPorts.erase(found);
    return true;
}

void CServerPage::AddBasestation(int comPort)
{
    Log(0, 0, "------- Basestation Add -------");
    TreeItemId item = InsertBasestationItem(comPort);
    if (item == kNoTreeItem)
        return;
    CBasestation* base = createBasestation(comPort);
    attachBasestation(item, base);
    bindDefaults(base);
    if (verifyWithRateSwitch(base, item, 2, 5))
        RegisterKnownPort(comPort);
}

void CServerPage::logOpenFailure(CBasestation* base, int code)
{
    Log(0, 1, GetErrorText(code));
    if (!m_options.portDevice)
        return;
    auto device = m_options.portDevice(base->m_comPort);
    if (!device || ::access(device->c_str(), F_OK) != 0)
        return;
    if (::access(device->c_str(), R_OK | W_OK) == 0 || errno != EACCES)
        return;
    std::string text = "COM" + std::to_string(base->m_comPort) + " (" + device->string() +
                       ") exists but this user may not open it. Install the base-station udev rule "
                       "(see README: sudo scripts/install-udev-rule) or add yourself to the dialout group "
                       "(sudo usermod -aG dialout $USER), then log in again.";
    Log(0, 1, text);
    // One add tries both rates: the user is told once, until the port opens.
    if (m_toldNoPermission.insert(base->m_comPort).second)
        halvane::Prompt(nullptr, text, "Permission denied", halvane::PromptButtons::Ok,
                        halvane::PromptIcon::Warning);
}

bool CServerPage::VerifyBasestation(CBasestation* base, TreeItemId item, int attempts, halvane::IProgress* progress)
{
    return verifyOnce(base, item, attempts, progress) == halvane::VerifyResult::Verified;
}

halvane::VerifyResult CServerPage::verifyOnce(CBasestation* base, TreeItemId item, int attempts,
                                              halvane::IProgress* progress)
{
    using halvane::VerifyResult;
    if (!base)
        return VerifyResult::OpenFailed;
    Log(0, 0, "------- Basestation Verify -------");
    emit checkingPort(base->m_comPort);
    // A COM number is the identity in the tree, but one the base station had may now lead to another device (a
    // bridge's number that a serial device took once the bridge had gone): nothing is sent to that one.
    const std::string deviceNow = m_options.portIdentity ? m_options.portIdentity(base->m_comPort) : std::string();
    if (!base->m_foundOnDevice.empty() && !deviceNow.empty() && deviceNow != base->m_foundOnDevice)
    {
        Log(0, 1,
            "Base Station Com " + std::to_string(base->m_comPort) + " was found on " + base->m_foundOnDevice +
                ", but COM" + std::to_string(base->m_comPort) + " is now " + deviceNow +
                ": it is not verified there. Remove it and add the port again to use that device.");
        greyItem(item);
        base->SetState(BASESTATION_STATE_UNAVAILABLE);
        base->m_verified = false;
        return VerifyResult::OpenFailed;
    }
    bindDefaults(base);
    attachOwner(base);
    halvane::VerifyHooks hooks;
    hooks.answered = [&]
    {
        if (base->GetModelIndex() == 0)
            ungreyItem(item, TREE_IMAGE_BASESTATION);
    };
    hooks.identified = [&](std::uint16_t model, std::uint16_t firmware)
    { SelectBasestationPlugin(item, base, model, firmware); };
    // The serial number the profile saved its nodes with, until this run has verified the base station again.
    const auto saved = m_savedSerials.find(base->m_comPort);
    const std::uint32_t serialBefore = saved != m_savedSerials.end() ? saved->second : base->m_serialNumber;
    const halvane::VerifyOutcome outcome = halvane::BasestationVerifier().Verify(*base, attempts, progress, hooks);
    if (outcome.result == halvane::VerifyResult::OpenFailed)
    {
        logOpenFailure(base, outcome.code);
        greyItem(item);
        // Not reached: a start's try stands for no later addition of the port, which comes when the device does.
        m_triedAtStart.erase(base->m_comPort);
        return outcome.result;
    }
    m_toldNoPermission.erase(base->m_comPort);
    if (outcome.result == halvane::VerifyResult::NoAnswer || outcome.result == halvane::VerifyResult::UnknownModel)
    {
        Log(0, 1, GetErrorText(outcome.code));
        greyItem(item);
    }
    const std::string station = "Base Station Com " + std::to_string(base->m_comPort);
    if (outcome.result == halvane::VerifyResult::Cancelled)
        Log(0, 0, "Verification of " + station + " cancelled");
    if (outcome.result != halvane::VerifyResult::Verified)
        return outcome.result;
    // The rate answered: a first rate's try is no probe any more, and what it found is said as it is.
    const halvane::ProbeSettled settled;
    Log(0, 5, station + " verified");
    if (!deviceNow.empty())
        base->m_foundOnDevice = deviceNow;
    // The COM number came back, but on another base station (another device took the number): the nodes it held
    // were heard through the one before, so they stay grey and the user is told.
    const bool otherBasestation = serialBefore != 0 && outcome.serial != 0 && outcome.serial != serialBefore;
    if (otherBasestation)
    {
        m_otherBasestation.insert(base->m_comPort);
        const bool pending = std::any_of(m_pendingNodes.begin() + static_cast<std::ptrdiff_t>(m_nextPendingNode),
                                         m_pendingNodes.end(), [base](const halvane::ProfileNode& entry)
                                         { return entry.txBasestation == base->m_comPort; });
        if (!base->NodeList().empty() || pending)
            Log(0, 1,
                station + " answered with serial number " + std::to_string(outcome.serial) +
                    ", not the base station of serial number " + std::to_string(serialBefore) +
                    " that its nodes were saved with: they may not be there, and are shown grey.");
    }
    else
        m_otherBasestation.erase(base->m_comPort);
    std::vector<TreeItemId> children;
    {
        std::lock_guard lock(m_items.Lock());
        if (auto* found = m_items.Find(item))
            children = found->view.children;
    }
    for (auto child : children)
        ApplyItemImage(child, TREE_IMAGE_NODE, m_otherBasestation.count(base->m_comPort) != 0);
    return VerifyResult::Verified;
}

void CServerPage::SelectBasestationPlugin(TreeItemId item, CBasestation* base, std::uint16_t modelNumber,
                                          std::uint16_t firmware)
{
    (void)firmware;
    const PXChPlugin* chosen = nullptr;
    int familyIndex = 0;
    if (base->HasTwoPartModel())
        GetBasestationModelIndexByFamily(base->m_modelNumber6xxx, base->m_modelClass, &familyIndex);
    if (auto* category = m_registry ? m_registry->FindCategory(halvane::kCategoryBasestation) : nullptr)
    {
        for (const auto& [name, plugin] : category->plugins)
        {
            auto* ops = static_cast<const SBasestationPluginOps*>(plugin->functions);
            std::uint16_t model = modelNumber;
            int answer =
                ops && ops->RunCommand ? ops->RunCommand(base, ID_BASE_IS_SUPPORTED_MODEL, 0, 0, 0, &model) : -1;
            if (answer == 0)
            {
                chosen = plugin;
                break;
            }
            base->m_modelNumber = modelNumber;
        }
        // A known two-part model is the default plug-in's family; taking whichever plug-in sorts first would hand
        // it to the analog one.
        if (!chosen && familyIndex != 0 && !category->plugins.empty())
        {
            auto it = category->plugins.find(kDefaultBasestationPlugin);
            chosen = it != category->plugins.end() ? it->second : category->plugins.begin()->second;
        }
    }
    if (!chosen)
    {
        ungreyItem(item, TREE_IMAGE_BASESTATION);
        base->BindPlugin(halvane::kCategoryBasestation, kDefaultBasestationPlugin, m_registry);
        return;
    }
    base->BindPlugin(halvane::kCategoryBasestation, chosen->name, m_registry);
    if (base->RunCommand(ID_BASE_READ_INFO, 0, 0, 0, nullptr) != 0)
    {
        greyItem(item);
        base->SetState(BASESTATION_STATE_UNAVAILABLE);
        base->m_verified = false;
        return;
    }
    int index = 0;
    if (base->HasTwoPartModel())
        GetBasestationModelIndexByFamily(base->m_modelNumber6xxx, base->m_modelClass, &index);
    else
    {
        GetBasestationModelIndex(modelNumber, &index);
        base->m_modelNumber = modelNumber;
    }
    if (item == kNoTreeItem)
        return;
    int image = TREE_IMAGE_BASESTATION;
    switch (index)
    {
    case 1:
    case 8:
        image = 9;
        break;
    case 3:
    case 5:
        image = 10;
        break;
    case 7:
        image = 12;
        break;
    case 9:
    case 10:
    case 11:
    case 12:
        image = 11;
        break;
    default:
        break;
    }
    base->m_isZuph = index >= 10 && index <= 12;
    ungreyItem(item, image);
    // The whole label: a collapsed base station keeps the count of the nodes it hides.
    RefreshItemLabel(item);
}

bool CServerPage::verifyWithRateSwitch(CBasestation* base, TreeItemId item, int attempts, int secondAttempts,
                                       halvane::IProgress* progress)
{
    return halvane::BasestationVerifier::VerifyAtEitherRate(
        *base, attempts, secondAttempts, halvane::RateSwitch::Always,
        [&](int tries) { return verifyOnce(base, item, tries, progress); });
}

void CServerPage::verifyAtStart(CBasestation* base, TreeItemId item, int attempts)
{
    if (m_options.verifyAtStartLater)
    {
        m_startupVerifications.push_back({base->m_comPort, attempts});
        return;
    }
    verifyAtStoredRate(base, item, attempts, nullptr);
}

bool CServerPage::verifyAtStoredRate(CBasestation* base, TreeItemId item, int attempts, halvane::IProgress* progress)
{
    // A rate the user set by hand is the only one tried.
    if (base->m_baudKnown && base->m_baudRate != 921600 && base->m_baudRate != 115200)
        return VerifyBasestation(base, item, attempts, progress);
    return verifyWithRateSwitch(base, item, attempts, attempts, progress);
}

void CServerPage::VerifyCommand(TreeItemId item)
{
    CBasestation* base = BasestationOf(item);
    if (!base)
        return;
    halvane::ProgressOptions options;
    options.title = "Verify Base Station";
    options.smooth = true;
    auto progress = halvane::CreateProgress(options);
    progress->SetRange(0, base->m_baudKnown ? 4 : 8, 1);
    progress->SetWindowSize(1, 390);
    progress->GoModal();
    halvane::BasestationVerifier::VerifyAtEitherRate(*base, 2, 5, halvane::RateSwitch::WhenRateUnknown, [&](int tries)
                                                     { return verifyOnce(base, item, tries, progress.get()); });
}

void CServerPage::ReverifyCommand(TreeItemId item)
{
    CBasestation* base = BasestationOf(item);
    if (!base)
        return;
    halvane::ProgressOptions options;
    options.title = "Reverify Base Station";
    options.smooth = true;
    auto progress = halvane::CreateProgress(options);
    progress->SetRange(0, 4, 1);
    progress->SetWindowSize(1, 390);
    progress->GoModal();
    VerifyBasestation(base, item, 10, progress.get());
}

void CServerPage::removeBasestationRecord(TreeItemId item, bool post)
{
    CBasestation* base = nullptr;
    {
        std::lock_guard lock(m_items.Lock());
        auto* found = m_items.Find(item);
        if (!found || !found->base)
            return;
        base = found->base;
    }
    eraseItem(item);
    if (post)
    {
        int port = base->m_comPort;
        QMetaObject::invokeMethod(
            this, [this, port] { OnAutoRemoveBasestation(port); }, Qt::QueuedConnection);
    }
}

void CServerPage::RemoveBasestation(TreeItemId item)
{
    CBasestation* base = BasestationOf(item);
    if (!base)
        return;
    Log(0, 0, "------- Basestation Remove -------");
    base->RunCommand(ID_BASE_STOP_MONITORING, 0, 0, 0, nullptr);
    // The object stays until the page goes: views may still hold its nodes.
    removeBasestationRecord(item, true);
    // Nothing is selected now: only the bar's first two buttons (add and scan) stay.
    emit toolbarStatesChanged({{halvane::kComPortBarKey, 3}});
}

void CServerPage::RemoveGreyedComPorts()
{
    for (auto id : RootItems())
        if (auto* base = BasestationOf(id); base && base->GetState() == BASESTATION_STATE_UNAVAILABLE)
            RemoveBasestation(id);
}

void CServerPage::ScanComPorts()
{
    Log(0, 0, "------- Scanning For Basestations -------");
    halvane::ProgressOptions options;
    options.title = "Scanning com ports";
    options.smooth = true;
    options.marquee = true;
    auto progress = halvane::CreateProgress(options);
    progress->SetWindowSize(2, 390);
    progress->SetText(std::string("Beginning com port scan"));
    progress->GoModal();
    std::vector<int> ports = m_options.listPorts ? m_options.listPorts() : std::vector<int>{};
    for (int port : ports)
    {
        progress->SetText("Scanning com port %i", port);
        if (!progress->PeekAndPump() || progress->Cancelled())
            break;
        if (CBasestation* existing = FindBasestationByPort(port))
        {
            TreeItemId item = existing->m_treeItem;
            int image = Item(item) ? Item(item)->image : TREE_IMAGE_BASESTATION;
            bool ok = VerifyBasestation(existing, item, 10, nullptr);
            ApplyItemImage(item, image, !ok);
            attachOwner(existing);
            if (!ok)
            {
                existing->SetState(BASESTATION_STATE_UNAVAILABLE);
                existing->m_verified = false;
            }
            continue;
        }
        TreeItemId item;
        {
            std::lock_guard lock(m_items.Lock());
            item = insertBasestationLocked(port, "Base Station Com " + std::to_string(port), TREE_IMAGE_BASESTATION);
        }
        if (item == kNoTreeItem)
            continue;
        queueStructure();
        CBasestation* base = createBasestation(port);
        bindDefaults(base);
        attachOwner(base);
        halvane::VerifyHooks hooks;
        hooks.identified = [&](std::uint16_t model, std::uint16_t firmware)
        {
            attachBasestation(item, base);
            SelectBasestationPlugin(item, base, model, firmware);
        };
        const halvane::VerifyOutcome outcome = halvane::BasestationVerifier().Probe(*base, progress.get(), hooks);
        if (outcome.result == halvane::VerifyResult::Cancelled)
        {
            eraseItem(item);
            break;
        }
        if (!outcome.ok())
        {
            Log(0, 1, GetErrorText(outcome.code));
            eraseItem(item);
            continue;
        }
        attachBasestation(item, base);
        RegisterKnownPort(port);
    }
    queueStructure();
}

// ---- port discovery ----------------------------------------------------------------------------------------------

void CServerPage::PostPortChanges(const std::vector<int>& found)
{
    std::vector<int> known = KnownPorts();
    for (int port : found)
        if (std::find(known.begin(), known.end(), port) == known.end())
            queuePortChange([this, port] { OnAutoAddBasestation(port); });
    for (int port : known)
        if (std::find(found.begin(), found.end(), port) == found.end())
            queuePortChange([this, port] { OnAutoRemoveBasestation(port); });
}

void CServerPage::queuePortChange(std::function<void()> change)
{
    ++m_portChangesQueued;
    if (!halvane::QueueCall(this,
                            [this, change = std::move(change)]
                            {
                                --m_portChangesQueued;
                                change();
                            }))
        --m_portChangesQueued;
}

bool CServerPage::StartupChecksPending() const
{
    return m_readingFile || m_verifyAfterReading || !m_startupVerifications.empty() || m_handlingPortChange ||
           !m_deferredPortChanges.empty() || m_portChangesQueued > 0 || (m_portWatcher && !m_portsLookedAt);
}

int CServerPage::OpenAndDetectRate(CBasestation* base, halvane::IProgress* progress)
{
    return halvane::BasestationVerifier().OpenAndDetectRate(*base, progress);
}

// One automatic addition or removal at a time; those that came meanwhile follow, in their order.
class PortChangeTurn
{
  public:
    explicit PortChangeTurn(CServerPage& page) : m_page(page) { m_page.m_handlingPortChange = true; }
    ~PortChangeTurn()
    {
        m_page.m_handlingPortChange = false;
        for (auto& change : std::exchange(m_page.m_deferredPortChanges, {}))
            m_page.queuePortChange(std::move(change));
    }
    PortChangeTurn(const PortChangeTurn&) = delete;
    PortChangeTurn& operator=(const PortChangeTurn&) = delete;
    // True when another change runs: this one is kept for later.
    static bool Defer(CServerPage& page, std::function<void()> change)
    {
        if (!page.m_handlingPortChange)
            return false;
        page.m_deferredPortChanges.push_back(std::move(change));
        return true;
    }

  private:
    CServerPage& m_page;
};

bool CServerPage::waitsForStart(int comPort, std::function<void()> change)
{
    // The start of a profile with a port that does not answer is not held by an addition either.
    const bool startWillTry = std::any_of(m_startupVerifications.begin(), m_startupVerifications.end(),
                                          [comPort](const StartupVerification& wait) { return wait.comPort == comPort; });
    if (startWillTry)
        m_deferredPortChanges.push_back(std::move(change));
    return startWillTry;
}

int CServerPage::OnAutoAddBasestation(int comPort)
{
    if (waitsForStart(comPort, [this, comPort] { OnAutoAddBasestation(comPort); }))
        return 0;
    if (PortChangeTurn::Defer(*this, [this, comPort] { OnAutoAddBasestation(comPort); }))
        return 0;
    PortChangeTurn turn(*this);
    std::lock_guard scan(m_scanMutex);
    auto* existing = FindBasestationByPort(comPort);
    // The start's try stands for the first addition only: a port that comes back later is tried again.
    const bool triedAtStart = m_triedAtStart.erase(comPort) != 0;
    if (existing && (existing->m_verified || triedAtStart))
    {
        RegisterKnownPort(comPort);
        return -3;
    }
    return addArrivedBasestation(comPort, true);
}

int CServerPage::AutoAddPort(const std::string& portName)
{
    const int comPort = halvane::ComNumberOf(portName);
    if (waitsForStart(comPort, [this, portName] { AutoAddPort(portName); }))
        return 0;
    if (PortChangeTurn::Defer(*this, [this, portName] { AutoAddPort(portName); }))
        return 0;
    PortChangeTurn turn(*this);
    std::lock_guard scan(m_scanMutex);
    Log(0, 0, "------- Basestation Auto-add -------");
    const auto map = SerialDeviceMap();
    const bool onDriver = std::any_of(map.begin(), map.end(), [&portName](const auto& entry)
                                      { return entry.second == portName && halvane::OnBasestationDriver(entry.first); });
    if (!onDriver || comPort == 0)
        return -3;
    return addArrivedBasestation(comPort, false);
}

std::vector<std::pair<std::string, std::string>> CServerPage::SerialDeviceMap() const
{
    return m_serialDeviceMap ? m_serialDeviceMap() : halvane::serial::serialCommEntries();
}

// The scan's addition (`known`: the port goes into the known-port list, and a verified base station is left alone)
// and a device arrival's, which verifies the base station of the port whatever it was.
int CServerPage::addArrivedBasestation(int comPort, bool known)
{
    emit checkingPort(comPort);
    halvane::ProgressOptions options;
    options.title = "Auto-adding Base Station";
    options.smooth = true;
    auto progress = halvane::CreateProgress(options);
    progress->SetRange(0, 20, 1);
    progress->SetWindowSize(1, 390);
    progress->SetText(std::string("Loading..."));
    progress->GoModal();
    progress->SetText(std::string("Creating Base Station"));
    progress->StepIt();
    progress->SetText(std::string("Opening com port"));
    progress->StepIt();
    sleepFor(std::chrono::milliseconds(350));
    TreeItemId item = InsertBasestationItem(comPort);
    const bool fresh = item != kNoTreeItem;
    CBasestation* base = nullptr;
    if (fresh)
    {
        base = createBasestation(comPort);
        bindDefaults(base);
        attachBasestation(item, base);
    }
    else
    {
        base = FindBasestationByPort(comPort);
        if (!base)
            return -3;
        item = base->m_treeItem;
    }
    // The window answers Cancel while a port that does not answer is tried: the base station then stays greyed.
    const auto cancelled = [&]
    {
        base->SetState(BASESTATION_STATE_UNAVAILABLE);
        base->m_verified = false;
        greyItem(item);
        if (known)
            RegisterKnownPort(comPort);
        Log(0, 0, "Basestation addition cancelled");
        return -1;
    };
    // A device arrival finds the rate before it says it identifies; the scan's addition after.
    if (!known && OpenAndDetectRate(base, progress.get()) == -1)
        return cancelled();
    progress->SetText(std::string("Attempting to identify Base Station"));
    progress->StepIt();
    if (fresh || !known || !base->m_verified)
    {
        const int attempts = fresh ? 5 : 10;
        if (!known || OpenAndDetectRate(base, progress.get()) != -1)
            VerifyBasestation(base, item, attempts, progress.get());
        if (progress->Cancelled())
            return cancelled();
    }
    if (known)
        RegisterKnownPort(comPort);
    Log(0, 0, "Basestation addition complete");
    return 0;
}

int CServerPage::OnAutoRemoveBasestation(int comPort)
{
    if (PortChangeTurn::Defer(*this, [this, comPort] { OnAutoRemoveBasestation(comPort); }))
        return 0;
    PortChangeTurn turn(*this);
    Log(0, 0, "------- Basestation Auto-remove -------");
    auto progress = autoDisablingWindow();
    progress->SetText(std::string("Removing Base Station"));
    progress->StepIt();
    disableBasestation(comPort);
    Log(0, 0, "Basestation removal complete");
    ForgetKnownPort(comPort);
    return 0;
}

int CServerPage::AutoRemovePort(const std::string& portName)
{
    if (PortChangeTurn::Defer(*this, [this, portName] { AutoRemovePort(portName); }))
        return 0;
    PortChangeTurn turn(*this);
    Log(0, 0, "------- Basestation Auto-remove -------");
    auto progress = autoDisablingWindow();
    progress->SetText(std::string("Finding Base Station"));
    progress->StepIt();
    const int comPort = halvane::ComNumberOf(portName);
    progress->SetText(std::string("Removing Base Station"));
    progress->StepIt();
    disableBasestation(comPort);
    Log(0, 0, "Basestation removal complete");
    return 0;
}

std::unique_ptr<halvane::IProgress> CServerPage::autoDisablingWindow()
{
    halvane::ProgressOptions options;
    options.title = "Auto-disabling Base Station";
    options.smooth = true;
    auto progress = halvane::CreateProgress(options);
    progress->SetRange(0, 2, 1);
    progress->SetWindowSize(1, 390);
    progress->SetText(std::string("Loading..."));
    progress->GoModal();
    return progress;
}

void CServerPage::disableBasestation(int comPort)
{
    m_triedAtStart.erase(comPort);
    CBasestation* base = FindBasestationByPort(comPort);
    if (!base)
        return;
    if (base->m_treeItem != kNoTreeItem)
        ApplyItemImage(base->m_treeItem, TREE_IMAGE_UNREACHABLE, true);
    int state = base->GetState();
    if (state == BASESTATION_STATE_MONITORING || state == BASESTATION_STATE_SAMPLING_NETWORK)
        base->RunCommand(ID_BASE_EXIT_MONITOR_CONTINUE, 0, 0, 0, nullptr);
    base->RunCommand(ID_BASE_STOP_MONITORING, 0, 0, 0, nullptr);
    base->SetState(BASESTATION_STATE_UNAVAILABLE);
    base->m_verified = false;
}

void CServerPage::VerifyStartupBasestations()
{
    // The profile's base stations are not in yet: they are verified once they are.
    if (m_reading)
    {
        m_verifyAfterReading = true;
        return;
    }
    if (m_startupVerifications.empty())
        return;
    if (PortChangeTurn::Defer(*this, [this] { VerifyStartupBasestations(); }))
        return;
    PortChangeTurn turn(*this); // the additions that waited for it follow
    const auto waiting = std::exchange(m_startupVerifications, {});
    for (const StartupVerification& wait : waiting)
        m_triedAtStart.insert(wait.comPort);
    halvane::ProgressOptions options;
    options.title = "Checking Base Station Communication";
    options.smooth = true;
    auto progress = halvane::CreateProgress(options);
    progress->SetRange(0, static_cast<int>(waiting.size()), 1);
    progress->SetWindowSize(1, 390);
    progress->GoModal();
    for (const StartupVerification& wait : waiting)
    {
        CBasestation* base = FindBasestationByPort(wait.comPort);
        if (!base || base->m_verified)
            continue; // removed, or the port discovery was first
        progress->SetText("Verifying Base Station Com %i", wait.comPort);
        if (!progress->PeekAndPump() || progress->Cancelled())
            break;
        verifyAtStoredRate(base, base->m_treeItem, wait.attempts, progress.get());
        if (progress->Cancelled())
            break;
        progress->StepIt();
    }
    if (progress->Cancelled())
        Log(0, 0, "Base station verification cancelled");
}

// ---- profile -----------------------------------------------------------------------------------------------------

std::vector<halvane::ProfileBasestation> CServerPage::snapshotBasestations(const std::vector<CBasestation*>& bases)
{
    std::vector<halvane::ProfileBasestation> out;
    out.reserve(bases.size());
    for (const CBasestation* base : bases)
    {
        out.push_back(halvane::SnapshotBasestation(*base));
        // The profile's nodes not placed yet are the base station's as much as those placed.
        auto& addresses = out.back().nodeAddresses;
        const std::size_t placed = addresses.size();
        for (std::size_t i = m_nextPendingNode; i < m_pendingNodes.size(); ++i)
            if (const auto& entry = m_pendingNodes[i];
                entry.txBasestation == base->m_comPort || entry.rxBasestation == base->m_comPort)
                addresses.push_back(static_cast<std::uint16_t>(entry.address));
        if (addresses.size() != placed)
        {
            std::sort(addresses.begin(), addresses.end());
            addresses.erase(std::unique(addresses.begin(), addresses.end()), addresses.end());
        }
        // Nodes shown as not there were saved with another base station: the profile keeps its serial number, so
        // that the next start says so again rather than taking them for this one's.
        if (const auto saved = m_savedSerials.find(base->m_comPort);
            saved != m_savedSerials.end() && m_otherBasestation.count(base->m_comPort) && !addresses.empty())
            out.back().serialNumber = saved->second;
    }
    return out;
}

// Where the nodes after the one a save copied last begin among a base station's children: where the last batch
// ended when nothing moved before it, else found again by address.
std::size_t CServerPage::resumePositionLocked(const std::vector<TreeItemId>& children, const SaveCursor& cursor) const
{
    if (cursor.lastAddress < 0)
        return 0;
    // -1 for a line without a node: lines do not keep the order of addresses.
    auto addressAt = [&](std::size_t i)
    {
        const auto* record = m_items.Find(children[i]);
        return record && record->node ? static_cast<int>(record->address) : -1;
    };
    const std::size_t at = cursor.resumeAt;
    if (at > 0 && at <= children.size())
    {
        const int before = addressAt(at - 1);
        const int after = at < children.size() ? addressAt(at) : 0x10000;
        if (before >= 0 && before <= cursor.lastAddress && after > cursor.lastAddress)
            return at;
    }
    for (std::size_t i = 0; i < children.size(); ++i)
        if (addressAt(i) > cursor.lastAddress)
            return i;
    return children.size();
}

// The next batch of a save's nodes, in the file's order, under the lock: each tree node to `onNode`, then when the
// items are done the profile's nodes still waiting for their turn to `onPending`, as they were read; items gone
// meanwhile are left out. At most `count`, and none more once `until` passed.
void CServerPage::walkSaveNodes(SaveCursor& cursor, std::size_t count, std::chrono::steady_clock::time_point until,
                                const std::function<void(CNode&)>& onNode,
                                const std::function<void(const halvane::ProfileNode&)>& onPending)
{
    std::size_t taken = 0;
    bool late = false;
    auto full = [&]
    {
        late = late || (until != std::chrono::steady_clock::time_point::max() &&
                        std::chrono::steady_clock::now() >= until);
        return taken >= count || late;
    };
    {
        std::lock_guard lock(m_items.Lock());
        while (!full() && cursor.nextRoot < cursor.roots.size())
        {
            const auto* root = m_items.Find(cursor.roots[cursor.nextRoot]);
            const std::vector<TreeItemId>* children = root && root->base ? &root->view.children : nullptr;
            std::size_t at = children ? resumePositionLocked(*children, cursor) : 0;
            if (!children || at >= children->size())
            {
                ++cursor.nextRoot;
                cursor.lastAddress = -1;
                cursor.resumeAt = 0;
                continue;
            }
            for (; at < children->size() && !full(); ++at)
                if (const auto* record = m_items.Find((*children)[at]); record && record->node)
                {
                    onNode(*record->node);
                    ++taken;
                    cursor.lastAddress = record->address;
                }
            cursor.resumeAt = at;
        }
    }
    while (!full() && cursor.nextPending < m_pendingNodes.size())
    {
        const halvane::ProfileNode& entry = m_pendingNodes[cursor.nextPending++];
        // Those their base stations will not take are not kept either.
        if (FindBasestationByPort(entry.txBasestation) && FindBasestationByPort(entry.rxBasestation) &&
            entry.address >= 0 && entry.address <= 0xFFFF)
        {
            onPending(entry);
            ++taken;
        }
    }
}

std::vector<halvane::ProfileNode> CServerPage::snapshotNodes(SaveCursor& cursor, std::size_t count,
                                                             std::chrono::steady_clock::time_point until)
{
    std::vector<halvane::ProfileNode> out;
    out.reserve(count);
    walkSaveNodes(
        cursor, count, until, [&](CNode& node) { out.push_back(halvane::SnapshotNode(node)); },
        [&](const halvane::ProfileNode& entry) { out.push_back(placedForm(entry)); });
    return out;
}

bool CServerPage::SaveCursor::done(const CServerPage& page) const
{
    return nextRoot >= roots.size() && nextPending >= page.m_pendingNodes.size();
}

// The base stations, in the order the file keeps them.
CServerPage::SaveCursor CServerPage::startCursor(std::vector<CBasestation*>& bases)
{
    SaveCursor cursor;
    std::lock_guard lock(m_items.Lock());
    for (auto id : m_items.Roots())
        if (const auto& record = m_items.Records().at(id); record.base)
        {
            bases.push_back(record.base);
            cursor.roots.push_back(id);
        }
    cursor.nextPending = m_nextPendingNode;
    return cursor;
}

std::uint64_t CServerPage::writeProfile(const halvane::FileSink* sink)
{
    std::vector<CBasestation*> bases;
    SaveCursor cursor = startCursor(bases);
    halvane::ProfileTextWriter writer(sink ? *sink : halvane::FileSink([](std::string_view) {}));
    for (const auto& base : snapshotBasestations(bases))
        writer.Basestation(base);
    while (!cursor.done(*this))
        for (const auto& node : snapshotNodes(cursor, kSaveBatch))
            writer.Node(node);
    writer.Finish();
    return writer.Fingerprint();
}

// What writeProfile would give, without the text: at exit it is all the user waits for.
std::uint64_t CServerPage::treeFingerprint()
{
    std::vector<CBasestation*> bases;
    SaveCursor cursor = startCursor(bases);
    const unsigned threads = std::min(8u, std::max(1u, std::thread::hardware_concurrency()) - 1);
    // The window thread waits here, so the tree keeps the nodes handed over until the fingerprint is made.
    return halvane::ProfileFingerprintOf(
        snapshotBasestations(bases),
        [&]
        {
            halvane::ProfileNodeBatch batch;
            if (!cursor.done(*this))
                walkSaveNodes(
                    cursor, kFingerprintBatch, std::chrono::steady_clock::time_point::max(),
                    [&](CNode& node) { batch.nodes.push_back(&node); },
                    [&](const halvane::ProfileNode& entry) { batch.records.push_back(placedForm(entry)); });
            return batch;
        },
        threads);
}

void CServerPage::SaveProfile()
{
    saveProfileNow();
}

namespace
{
constexpr char kProfileRoot[] = "Server";
constexpr char kNotSaved[] = "The device profile could not be saved; the previous one is kept: ";
} // namespace

std::string CServerPage::saveProfileNow()
{
    // The tree is filled on its own thread only: from another, the save follows the reading's end.
    if (m_readingFile && QThread::currentThread() != thread())
    {
        MarkProfileChanged();
        return {};
    }
    finishReading(false);
    // Nodes a reader handed over belong in the file even before their turn came.
    if (QThread::currentThread() == thread())
        takeHandedNodes();
    if (m_saver)
        m_saver->Abort();
    m_saveJob.reset();
    m_profileDirty = false;
    std::uint64_t fingerprint = 0;
    std::string error = refusedProfileLink();
    if (error.empty())
        error = halvane::tryWriteFileAtomicallyFrom(
            ProfilePath(), [&](const halvane::FileSink& sink) { fingerprint = writeProfile(&sink); });
    if (!error.empty())
    {
        Log(0, 1, kNotSaved + error);
        return error;
    }
    m_savedFingerprint = fingerprint;
    return {};
}

void CServerPage::MarkProfileChanged()
{
    m_profileDirty = true;
    // Not restarted by later changes: a discovery that goes on for minutes still saves every few hundred ms.
    if (QThread::currentThread() == thread())
    {
        if (!m_profileTimer->isActive())
            m_profileTimer->start();
        return;
    }
    halvane::QueueCall(m_profileTimer,
                       [timer = m_profileTimer]
                       {
                           if (!timer->isActive())
                               timer->start();
                       });
}

void CServerPage::RequestProfileSave()
{
    m_profileDirty = true;
    startSave(true);
}

bool CServerPage::ProfileChangePending() const
{
    return m_profileDirty || m_saveJob.has_value();
}

void CServerPage::startSave(bool now)
{
    if (QThread::currentThread() != thread())
    {
        halvane::QueueCall(this, [this, now] { startSave(now); });
        return;
    }
    takeHandedNodes();
    // Held until the file has been read: the reading's end starts the timer again.
    if (m_reading)
        return;
    // A burst of changes saves one at a time: those made meanwhile are saved when it ends. A save asked for now
    // starts copying the tree now, in place of one still running; it copies a batch a turn, so a node changed
    // before its turn comes is saved as changed.
    if ((m_saveJob && !now) || !m_profileDirty.exchange(false))
        return;
    if (const std::string refused = refusedProfileLink(); !refused.empty())
    {
        Log(0, 1, kNotSaved + refused);
        return;
    }
    std::vector<CBasestation*> bases;
    SaveJob job;
    job.cursor = startCursor(bases);
    job.bases = std::move(bases);
    job.id = m_saver->Begin(ProfilePath());
    m_saveJob = std::move(job);
    saveSlice();
}

void CServerPage::saveSlice()
{
    if (!m_saveJob)
        return;
    // A millisecond a turn, so that painting and input come between them; the worker's pace sets the rest.
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(1);
    // The base stations first, one at a time: each lists its nodes.
    auto& bases = m_saveJob->bases;
    while (m_saveJob->nextBase < bases.size() && std::chrono::steady_clock::now() < until)
        m_saver->Add(snapshotBasestations({bases[m_saveJob->nextBase++]}));
    while (m_saveJob->nextBase == bases.size() && !m_saveJob->cursor.done(*this) && m_saver->HasRoom() &&
           std::chrono::steady_clock::now() < until)
        m_saver->Add(snapshotNodes(m_saveJob->cursor, kSaveBatch, until));
    if (m_saveJob->nextBase == bases.size() && m_saveJob->cursor.done(*this))
    {
        if (!m_saveJob->ended)
            m_saver->End();
        m_saveJob->ended = true;
        return;
    }
    QTimer::singleShot(m_saver->HasRoom() ? 0 : 1, this, [this] { saveSlice(); });
}

void CServerPage::saveEnded(std::uint64_t id, const halvane::ProfileSaver::Result& result)
{
    if (!m_saveJob || m_saveJob->id != id)
        return;
    m_saveJob.reset();
    if (!result.error.empty())
        Log(0, 1, kNotSaved + result.error);
    else if (!result.aborted)
        m_savedFingerprint = result.fingerprint;
    if (m_profileDirty && !m_profileTimer->isActive())
        m_profileTimer->start();
}

void CServerPage::FlushProfile()
{
    if (QThread::currentThread() == thread())
    {
        finishReading(false);
        takeHandedNodes();
    }
    if (m_profileDirty || m_saveJob)
        SaveProfile();
}

void CServerPage::SaveAtExit(QWidget* window)
{
    const std::string error = saveAtExit();
    if (error.empty())
        return;
    m_exitSaveFailed = true;
    const std::string text =
        "The device profile could not be saved; the changes since its last save are lost.\n\n" + error;
    std::cerr << "Halvane: " << text << std::endl;
    if (window && window->isVisible())
        halvane::Prompt(window, text, "Error", halvane::PromptButtons::Ok, halvane::PromptIcon::Warning);
}

std::string CServerPage::saveAtExit()
{
    if (m_reading)
    {
        bool empty = false;
        {
            std::lock_guard lock(m_items.Lock());
            empty = m_items.Roots().empty();
        }
        // Nothing came meanwhile: the tree is the file, which stays as it is, however far the reading got.
        if (empty && !m_profileDirty)
        {
            abandonReading();
            return {};
        }
        // What came meanwhile is saved with the whole file: the nodes read wait as unplaced ones.
        finishReading(true);
    }
    m_profileTimer->stop();
    if (m_saver)
        m_saver->Abort();
    m_saveJob.reset();
    takeHandedNodes();
    // Only a tree that differs from the last file is written: one that merely started and ended saves nothing.
    if (m_profileDirty || !m_savedFingerprint || treeFingerprint() != *m_savedFingerprint)
        return saveProfileNow();
    return {};
}

void CServerPage::clearTree()
{
    std::lock_guard lock(m_items.Lock());
    m_items.Clear();
}

std::filesystem::path CServerPage::ProfileFolderIn(const std::filesystem::path& dataFolder)
{
    return dataFolder / "profiles" / "localhost";
}

std::string CServerPage::refusedProfileLink() const
{
    // The data folder is the user's choice and may be a link; below it, as for the downloads, none is followed.
    const std::filesystem::path data = m_profileFolder.parent_path().parent_path();
    std::filesystem::path at = data;
    for (const char* level : {"profiles", "localhost", "config.xml"})
    {
        at /= level;
        std::error_code ec;
        if (std::filesystem::is_symlink(std::filesystem::symlink_status(at, ec)))
            return halvane::RefusedLinkText(at) + " The device profile is not read through it either.";
    }
    return {};
}

namespace
{
// What a file was when it was looked at: one replaced or written since is another.
struct FileIdentity
{
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    std::int64_t modified = 0; // ns
    bool operator==(const FileIdentity&) const = default;

    static std::optional<FileIdentity> Of(const std::filesystem::path& path)
    {
        struct stat st{};
        if (::stat(path.c_str(), &st) != 0)
            return std::nullopt;
        return FileIdentity{st.st_dev, st.st_ino, st.st_size,
                            static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec};
    }
};

struct ProfileAhead
{
    std::filesystem::path path;
    std::mutex lock;
    std::condition_variable done;
    std::optional<halvane::ProfileFile> file; // once read
    std::optional<FileIdentity> identity;     // the file's, alike before and after the reading
};

std::shared_ptr<ProfileAhead>& profileAhead()
{
    static std::shared_ptr<ProfileAhead> ahead; // the window thread's
    return ahead;
}

// What was read ahead, where the file is still the one that was read.
std::optional<halvane::ProfileFile> takeAhead(ProfileAhead& ahead)
{
    std::unique_lock lock(ahead.lock);
    ahead.done.wait(lock, [&] { return ahead.file.has_value(); });
    if (!ahead.identity || FileIdentity::Of(ahead.path) != ahead.identity)
        return std::nullopt;
    return std::move(ahead.file);
}
} // namespace

void CServerPage::ReadProfileAhead(const std::filesystem::path& dataFolder)
{
    auto ahead = std::make_shared<ProfileAhead>();
    ahead->path = ProfileFolderIn(dataFolder) / "config.xml";
    profileAhead() = ahead;
    std::thread(
        [ahead]
        {
            const auto before = FileIdentity::Of(ahead->path);
            halvane::ProfileFile file;
            if (before)
                file = halvane::ReadProfileFile(ahead->path, nullptr);
            const auto after = FileIdentity::Of(ahead->path);
            std::lock_guard lock(ahead->lock);
            if (before && before == after)
                ahead->identity = before;
            ahead->file = std::move(file);
            ahead->done.notify_all();
        })
        .detach();
}

CServerPage::ProfileRead CServerPage::readProfile(const std::filesystem::path& path, const std::atomic<bool>* cancel)
{
    halvane::ProfileFile file = halvane::ReadProfileFile(path, cancel);
    return {std::move(file.read), file.fingerprint, std::move(file.contents)};
}

void CServerPage::LoadProfile(LoadMode mode, std::function<void()> then)
{
    abandonReading();
    FlushProfile();
    const auto path = ProfilePath();
    // What the start read ahead serves the first load only, of the same file.
    std::shared_ptr<ProfileAhead> ahead = std::exchange(profileAhead(), nullptr);
    if (ahead && ahead->path != path)
        ahead.reset();
    for (const auto& temp : halvane::removeStaleTemporaries(path))
    {
        // Also on the command line's error stream: this runs before the user can read the log.
        const std::string line = "Removed " + temp.string() + ", left by a save that was cut short";
        std::cerr << "Halvane: " << line << std::endl;
        Log(0, 1, line);
    }
    if (const std::string refused = refusedProfileLink(); !refused.empty())
    {
        std::cerr << "Halvane: " << refused << std::endl;
        Log(0, 1, refused);
        clearTree();
        setProfileNotice("The device profile was not read, and no node of it is shown: " + refused);
        if (then)
            then();
        return;
    }
    std::error_code error;
    if (mode != LoadMode::InBackground || !std::filesystem::exists(path, error))
    {
        applyRead(readProfile(path, nullptr), mode == LoadMode::InBackground ? LoadMode::InBatches : mode, true);
        if (then)
            then();
        return;
    }
    // What is added while the file is read stays: the tree is emptied now, not when the reading ends.
    clearTree();
    m_afterReading = std::move(then);
    auto reading = std::make_shared<Reading>();
    m_reading = reading;
    m_readingFile = true;
    // Detached: a page that ends unchanged meanwhile need not wait for a large file's parse.
    std::thread(
        [this, path, reading, ahead]
        {
            std::optional<halvane::ProfileFile> early = ahead ? takeAhead(*ahead) : std::nullopt;
            ProfileRead read = early ? ProfileRead{std::move(early->read), early->fingerprint, std::move(early->contents)}
                                     : readProfile(path, &reading->cancel);
            std::lock_guard lock(reading->lock);
            if (!reading->wanted)
                return;
            reading->result = std::move(read);
            reading->done.notify_all();
            halvane::QueueCall(this,
                               [this, reading]
                               {
                                   if (m_reading == reading)
                                       finishReading(false);
                               });
        })
        .detach();
}

void CServerPage::abandonReading()
{
    if (!m_reading)
        return;
    {
        std::lock_guard lock(m_reading->lock);
        m_reading->wanted = false;
        m_reading->cancel = true;
    }
    m_reading.reset();
    m_readingFile = false;
    m_afterReading = {};
    m_verifyAfterReading = false;
}

void CServerPage::finishReading(bool ending)
{
    if (!m_reading)
        return;
    ProfileRead read;
    {
        std::unique_lock lock(m_reading->lock);
        m_reading->done.wait(lock, [&] { return m_reading->result.has_value(); });
        read = std::move(*m_reading->result);
        m_reading->wanted = false;
    }
    m_reading.reset();
    m_readingFile = false;
    applyRead(std::move(read), LoadMode::InBatches, false);
    if (ending)
        return;
    if (auto then = std::exchange(m_afterReading, {}))
        then();
    if (std::exchange(m_verifyAfterReading, false))
        QMetaObject::invokeMethod(
            this, [this] { VerifyStartupBasestations(); }, Qt::QueuedConnection);
    // A change made while the file was read was held until the whole profile was in.
    if (m_profileDirty && !m_profileTimer->isActive())
        m_profileTimer->start();
}

void CServerPage::applyRead(ProfileRead read, LoadMode mode, bool clearFirst)
{
    const auto path = ProfilePath();
    auto say = [this](const std::string& line)
    {
        std::cerr << "Halvane: " << line << std::endl;
        Log(0, 1, line);
    };
    // The next save writes the tree over the file: what the user had is kept aside first.
    auto keepAside = [&](const std::string& why)
    {
        const std::string kept = halvane::keepAsideAndTell(path);
        say(why + "; the tree starts empty and " + kept);
        setProfileNotice("The device profile was not read, and no node of it is shown: " + why + "; " + kept + ".");
    };
    setProfileNotice({});
    if (read.read.outcome == halvane::FileRead::Outcome::Missing)
    {
        std::string error = halvane::tryWriteFileAtomically(path, "");
        if (!error.empty())
            Log(0, 1, "Cannot create the device profile: " + error);
        return;
    }
    if (read.read.outcome == halvane::FileRead::Outcome::Refused)
    {
        keepAside("The device profile cannot be read: " + read.read.why);
        return;
    }
    if (!read.contents)
    {
        keepAside("The device profile " + path.string() + " is not readable XML");
        return;
    }
    if (clearFirst)
        clearTree();
    m_savedFingerprint = read.fingerprint;
    if (!read.contents->ReadWhole())
    {
        const halvane::ProfileContents& c = *read.contents;
        const std::string what = "The device profile " + path.string() + " was not read whole: " +
                                 std::to_string(c.nodesNotRead) + (c.nodesNotRead == 1 ? " node" : " nodes") +
                                 " and " + std::to_string(c.othersNotRead) +
                                 (c.othersNotRead == 1 ? " other element" : " other elements") +
                                 " in it stand where the reader does not take them";
        // Saved over, the file would lose them: it is kept as it is, and the next save writes what was read.
        const std::string kept = halvane::keepAsideAndTell(path);
        say(what + "; " + kept);
        m_savedFingerprint.reset();
        setProfileNotice("Not every node of the device profile was read: " + std::to_string(c.nodesNotRead) +
                         (c.nodesNotRead == 1 ? " node was" : " nodes were") + " not read, and " +
                         std::to_string(c.othersNotRead) +
                         (c.othersNotRead == 1 ? " other element was" : " other elements were") + " not understood; " +
                         kept + ".");
    }
    applyProfile(*read.contents, mode);
}

void CServerPage::setProfileNotice(std::string notice)
{
    if (notice == m_profileNotice)
        return;
    m_profileNotice = std::move(notice);
    emit profileNoticeChanged();
}

void CServerPage::applyProfile(halvane::ProfileContents& contents, LoadMode mode)
{
    // Known before the base stations are verified: one found to be another than before says so of its nodes.
    m_pendingNodes = std::move(contents.nodes);
    m_nextPendingNode = 0;
    for (const auto& entry : contents.basestations)
    {
        if (entry.port < 1 || entry.port > 0xFFFF)
            continue;
        TreeItemId item = InsertBasestationItem(entry.port);
        if (item == kNoTreeItem)
            continue;
        CBasestation* base = createBasestation(entry.port);
        if (entry.baudRate)
        {
            base->m_baudRate = *entry.baudRate;
            base->m_baudKnown = true;
        }
        base->SetLabel(entry.label);
        if (entry.model)
            base->m_modelNumber = static_cast<std::uint16_t>(*entry.model);
        if (entry.model6xxx)
            base->m_modelNumber6xxx = static_cast<std::uint16_t>(*entry.model6xxx);
        if (entry.modelClass)
            base->m_modelClass = static_cast<std::uint16_t>(*entry.modelClass);
        if (entry.timeout)
            base->m_readTimeout = static_cast<std::int32_t>(*entry.timeout);
        if (entry.eepromProtocol)
            base->m_eepromProtocol = *entry.eepromProtocol;
        base->m_foundOnDevice = entry.device.value_or("");
        base->m_serialNumber = entry.serialNumber.value_or(0);
        if (base->m_serialNumber != 0)
            m_savedSerials[entry.port] = base->m_serialNumber;
        if (entry.pluginCategory && entry.pluginName)
        {
            if (!base->BindPlugin(*entry.pluginCategory, *entry.pluginName, m_registry))
            {
                base->m_pluginCategory = *entry.pluginCategory;
                base->m_pluginName = *entry.pluginName;
            }
            base->BindTransportPlugin(halvane::kCategoryCommunications, kDefaultTransportPlugin, m_registry);
        }
        else
        {
            // Not bound here: the verification binds the plug-in the base station answers for. Until it does, the
            // file's names are what a save keeps.
            base->m_pluginCategory = entry.storedCategory.value_or(base->m_pluginCategory);
            base->m_pluginName = entry.storedName.value_or(base->m_pluginName);
        }
        base->m_treeCallbacks = &m_callbacks;
        attachBasestation(item, base);
        attachOwner(base);
        setItemText(item, base->GetTreeLabel());
        verifyAtStart(base, item, 2);
    }
    // Halvane's own start shows the window first and brings the nodes in after it, a turn at a time.
    if (mode == LoadMode::InBatches && !m_pendingNodes.empty())
    {
        m_freshHeap = std::make_unique<halvane::FreshHeap>(m_pendingNodes.size() * kFreshHeapPerNode);
        halvane::WindowTurns::Run(this, [this](auto until) { return placePendingNodes(until); });
        return;
    }
    placePendingNodes(std::chrono::steady_clock::time_point::max());
}

bool CServerPage::LoadPending() const
{
    return m_readingFile || m_nextPendingNode < m_pendingNodes.size();
}

void CServerPage::releaseSpentNodes()
{
    if (m_spentNodes.empty())
        return;
    if (!m_spentRelease)
        m_spentRelease = std::make_unique<halvane::ForeignHeapRelease>();
    m_spentRelease->Release(std::move(m_spentNodes));
    m_spentNodes = {};
    m_spentNodes.reserve(kSpentBatch);
}

bool CServerPage::placePendingNodes(std::chrono::steady_clock::time_point until)
{
    using Clock = std::chrono::steady_clock;
    const bool timed = until != Clock::time_point::max();
    // A running save copies the tree and then the nodes still to come, each as it reaches them: a node moved from
    // one to the other meanwhile would be in neither. The nodes wait for its end.
    if (timed && m_saveJob)
        return true;
    const bool restartSave = m_saveJob.has_value();
    std::size_t placed = 0;
    if (timed && m_freshHeap)
        m_freshHeap->Turn();
    while (m_nextPendingNode < m_pendingNodes.size())
    {
        // Taken out and let go in the turn that places it: 20,000 records freed at the end held the window there.
        halvane::ProfileNode entry = std::move(m_pendingNodes[m_nextPendingNode++]);
        placeProfileNode(entry, timed);
        m_spentNodes.push_back(std::move(entry));
        if (m_spentNodes.size() >= kSpentBatch)
            releaseSpentNodes();
        // The slice also relabels the nodes it placed, in the time the last slice's took a node. The clock is read
        // after every node: one that touches fresh memory takes many times what the others take.
        if (timed && Clock::now() + m_relabelPerNode * static_cast<std::int64_t>(++placed) >= until)
            break;
    }
    if (timed && placed > 0)
    {
        const auto before = Clock::now();
        relabelWanted();
        m_relabelPerNode = (m_relabelPerNode + (Clock::now() - before) / static_cast<std::int64_t>(placed)) / 2;
    }
    if (m_nextPendingNode < m_pendingNodes.size())
        return true;
    releaseSpentNodes();
    m_pendingNodes = {};
    m_nextPendingNode = 0;
    m_freshHeap.reset();
    if (restartSave)
    {
        m_profileDirty = true;
        startSave(true);
    }
    // Each label was made while its siblings were still missing: whether a node shows its frequency, and what a
    // base station says of its nodes, depends on all of them. Placed a slice at a time, each slice's nodes were
    // relabelled after it, with all their siblings where the base station's answer changed.
    if (!timed)
    {
        RefreshLabels();
        malloc_trim(0);
        return false;
    }
    // What reading a large file left behind goes back to the system, on a thread of its own: trimming it took the
    // window thread for longer than a slice, and each arena is locked only while it is trimmed.
    std::thread([] { malloc_trim(0); }).detach();
    return false;
}

// A node's fields as the profile gives them; its base stations, plug-in and state are the caller's.
void CServerPage::applyProfileNode(CNode& target, const halvane::ProfileNode& entry)
{
    CNode* node = &target;
    node->SetLabel(entry.label);
    node->MarkInfoCached(entry.identified);
    node->m_microcontroller = entry.microcontroller;
    node->SetFirmwareVersion(entry.firmwareMajor, entry.firmwareMinor);
    node->SetSerialNumber(entry.serialNumber);
    node->SetModelFromLegacyNumber(static_cast<std::uint16_t>(entry.modelNumber), 0);
    node->m_modelFamily = static_cast<std::uint16_t>(entry.modelFamily);
    node->SetModelOption(static_cast<std::uint16_t>(entry.modelOption));
    node->m_eepromProtocol = static_cast<std::uint16_t>(entry.eepromProtocol);
    node->RefreshFeatureSet();
    auto& graph = node->m_graphSettings;
    if (entry.graphTitle)
        graph.m_title = *entry.graphTitle;
    if (entry.cachedData)
        graph.m_cachedSweeps = *entry.cachedData;
    if (entry.xLabel)
        graph.m_xLabel = *entry.xLabel;
    if (entry.yLabel)
        graph.m_yLabel = *entry.yLabel;
    if (entry.autoScale)
        graph.m_autoScale = *entry.autoScale ? 1 : 0;
    if (entry.displayMin)
        graph.m_yMin = *entry.displayMin;
    if (entry.displayMax)
        graph.m_yMax = *entry.displayMax;
    for (const auto& channel : entry.channels)
    {
        node->m_channels.m_labels.Set(static_cast<std::size_t>(channel.number - 1), channel.label);
        auto& calibration = node->m_channels.m_calibrations[channel.number - 1];
        calibration.equation = channel.equation;
        calibration.unit = channel.unit;
        calibration.slope = channel.slope;
        calibration.offset = channel.offset;
    }
    if (entry.thermoType)
        node->m_thermoType = static_cast<std::uint16_t>(*entry.thermoType);
    // A node saved before its information was read has no channel: it is looked for again, as any node of unknown
    // channel is, not kept as one cached on channel 0.
    if (!entry.cache)
        node->m_infoCached = false;
    if (entry.frequency)
        node->m_radioChannel = static_cast<std::uint16_t>(*entry.frequency);
    if (entry.rssi)
        node->m_rssi = *entry.rssi;
    if (entry.flashLogging)
        node->m_flashLogging = *entry.flashLogging;
}

void CServerPage::bindStoredPlugin(CNode& node, const std::string& category, const std::string& name)
{
    if (node.BindPlugin(category, name, m_registry))
        return;
    // Unbound, its commands answer -1 as before; only what the file said of it is not forgotten.
    node.m_pluginCategory = category;
    node.m_pluginName = name;
}

// A profile node not placed yet, as the file would keep it once placed: the same record a placed node's copy is.
halvane::ProfileNode CServerPage::placedForm(const halvane::ProfileNode& entry)
{
    CNode node(static_cast<std::uint16_t>(entry.address), nullptr, nullptr, kNoTreeItem);
    applyProfileNode(node, entry);
    bindStoredPlugin(node, entry.pluginCategory, entry.pluginName);
    halvane::ProfileNode out = halvane::SnapshotNode(node);
    out.txBasestation = entry.txBasestation;
    out.rxBasestation = entry.rxBasestation;
    out.key = entry.key;
    return out;
}

void CServerPage::placeProfileNode(const halvane::ProfileNode& entry, bool relabelAfter)
{
    CBasestation* tx = FindBasestationByPort(entry.txBasestation);
    CBasestation* rx = FindBasestationByPort(entry.rxBasestation);
    if (!tx || !rx || entry.address < 0 || entry.address > 0xFFFF)
        return;
    auto* node = new CNode(static_cast<std::uint16_t>(entry.address), tx, rx, kNoTreeItem);
    applyProfileNode(*node, entry);
    if (rx->m_comPort != tx->m_comPort)
        rx->AddNode(node);
    if (!tx->AddNode(node))
    {
        if (rx != tx)
            rx->RemoveNode(node);
        delete node;
        return;
    }
    node->m_state = entry.state.value_or(0);
    bindStoredPlugin(*node, entry.pluginCategory, entry.pluginName);
    const TreeItemId item = placeNodeItem(node);
    if (item != kNoTreeItem && m_otherBasestation.count(tx->m_comPort))
        ApplyItemImage(item, TREE_IMAGE_NODE, true);
    if (relabelAfter && item != kNoTreeItem)
        wantRelabel(tx->m_treeItem, {item});
}
