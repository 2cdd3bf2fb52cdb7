// How the tree's items look: labels with hidden-node counts, images and their greyed forms, tool tips, the
// information a node item asks for when it opens, and the tool bars the selection sets.
#include "tree/CServerPage.h"
#include "streaming/CGraphKey.h"

#include <QThread>
#include <cstdio>
#include <set>
#include <unordered_map>

#include "messages/QueuedCall.h"
#include "model/CBasestation.h"
#include "model/CNode.h"

namespace
{
bool validChannel(int channel)
{
    return channel >= 11 && channel <= 26;
}

// The image of the information line that shows the firmware version.
constexpr int kFirmwareInfoImage = 4;
// Information images and their greyed forms.
constexpr std::pair<int, int> kInfoGrey[] = {{2, 15}, {3, 16}, {4, 17}, {5, 21}, {6, 18}, {7, 19}};

int greyedInfoImage(int image, bool grey)
{
    for (auto [plain, greyed] : kInfoGrey)
    {
        if (grey && image == plain)
            return greyed;
        if (!grey && image == greyed)
            return plain;
    }
    return image;
}

void setColour(TreeItemView& view, bool grey)
{
    view.grey = grey;
    view.colour = grey ? kGreyItemColour : 0;
    view.hasColour = true;
}

// The item's image and colour as greyed or restored; true when either changed, so that only those are shown anew:
// a base station's second try greys its thousands of nodes again.
bool setLook(TreeItemView& view, int image, bool grey)
{
    const bool changed =
        view.image != image || view.grey != grey || !view.hasColour || view.colour != (grey ? kGreyItemColour : 0);
    view.image = image;
    setColour(view, grey);
    return changed;
}
} // namespace

void CServerPage::notifyChanged(const std::vector<TreeItemId>& items)
{
    if (QThread::currentThread() != thread())
    {
        queueChanged(items);
        return;
    }
    for (TreeItemId id : items)
        emit itemChanged(id);
}

void CServerPage::setInfoLinesGreyedLocked(bool grey, TreeItemId nodeItem, std::vector<TreeItemId>& touched)
{
    auto* found = m_items.Find(nodeItem);
    if (!found)
        return;
    for (TreeItemId child : found->view.children)
    {
        auto* line = m_items.Find(child);
        if (line && setLook(line->view, greyedInfoImage(line->view.image, grey), grey))
            touched.push_back(child);
    }
}

void CServerPage::setChildrenGreyedLocked(TreeItemId baseItem, bool grey, std::vector<TreeItemId>& touched)
{
    auto* found = m_items.Find(baseItem);
    if (!found)
        return;
    for (TreeItemId child : found->view.children)
    {
        auto* node = m_items.Find(child);
        if (!node)
            continue;
        auto& view = node->view;
        int image = view.image;
        if (grey && view.image == TREE_IMAGE_NODE)
        {
            image = TREE_IMAGE_NODE_GREY;
            setInfoLinesGreyedLocked(true, child, touched);
        }
        else if (!grey && view.image == TREE_IMAGE_NODE_GREY)
        {
            image = TREE_IMAGE_NODE;
            setInfoLinesGreyedLocked(false, child, touched);
        }
        if (setLook(view, image, grey))
            touched.push_back(child);
    }
}

void CServerPage::ApplyItemImage(TreeItemId item, int kind, bool grey)
{
    std::vector<TreeItemId> touched{item};
    {
        std::lock_guard lock(m_items.Lock());
        auto* found = m_items.Find(item);
        if (!found)
            return;
        auto& view = found->view;
        // The unreachable picture is the greyed form of the base station's.
        const bool basestationKind =
            kind == TREE_IMAGE_UNREACHABLE || (kind >= TREE_IMAGE_BASESTATION && kind <= TREE_IMAGE_BASESTATION + 4);
        if (grey)
        {
            if (kind == TREE_IMAGE_NODE)
            {
                view.image = TREE_IMAGE_NODE_GREY;
                setInfoLinesGreyedLocked(true, item, touched);
            }
            else if (kind == TREE_IMAGE_BASESTATION || kind == TREE_IMAGE_UNREACHABLE)
            {
                view.image = TREE_IMAGE_UNREACHABLE;
                setChildrenGreyedLocked(item, true, touched);
            }
        }
        else if (kind == TREE_IMAGE_NODE)
        {
            view.image = TREE_IMAGE_NODE;
            setInfoLinesGreyedLocked(false, item, touched);
        }
        else if (basestationKind && kind != TREE_IMAGE_UNREACHABLE)
        {
            view.image = kind;
            setChildrenGreyedLocked(item, false, touched);
        }
        setColour(view, grey);
    }
    queueChanged(touched);
}

void CServerPage::SetChildrenGreyed(TreeItemId baseItem, bool grey)
{
    std::vector<TreeItemId> touched;
    {
        std::lock_guard lock(m_items.Lock());
        setChildrenGreyedLocked(baseItem, grey, touched);
    }
    queueChanged(touched);
}

void CServerPage::refreshFirmwareLine(TreeItemId nodeItem)
{
    std::vector<TreeItemId> changed;
    {
        std::lock_guard lock(m_items.Lock());
        auto* found = m_items.Find(nodeItem);
        if (!found || !found->node)
            return;
        // The node plug-in's line, made once when the node's information was loaded; a new image changes it later.
        const std::string text = "Firmware: " + found->node->GetFirmwareText();
        for (TreeItemId child : found->view.children)
        {
            auto* line = m_items.Find(child);
            if (!line || greyedInfoImage(line->view.image, false) != kFirmwareInfoImage || line->view.text == text)
                continue;
            line->view.text = text;
            changed.push_back(child);
        }
    }
    notifyChanged(changed);
}

void CServerPage::SetInfoLinesGreyed(bool grey, TreeItemId nodeItem)
{
    std::vector<TreeItemId> touched;
    {
        std::lock_guard lock(m_items.Lock());
        setInfoLinesGreyedLocked(grey, nodeItem, touched);
    }
    queueChanged(touched);
}

// ---- labels ------------------------------------------------------------------------------------------------------

bool CServerPage::allOnBaseLocked(Record& baseRecord, Record* changedNode)
{
    const CBasestation* base = baseRecord.base;
    const std::uint16_t baseChannel = base->m_radioChannel;
    auto off = [&](std::uint16_t channel) { return validChannel(channel) && channel != baseChannel ? 1 : 0; };
    // The items that came since the count are counted once their node is attached; `count` false: the walk below
    // counted them.
    auto settle = [&](bool count)
    {
        auto& waiting = baseRecord.uncounted;
        waiting.erase(std::remove_if(waiting.begin(), waiting.end(),
                                     [&](TreeItemId child)
                                     {
                                         auto* record = m_items.Find(child);
                                         if (!record || !record->node)
                                             return !record;
                                         if (count)
                                         {
                                             record->countedChannel = record->node->m_radioChannel;
                                             baseRecord.offBase += off(record->countedChannel);
                                         }
                                         return true;
                                     }),
                      waiting.end());
    };
    const bool counted = baseRecord.offBase >= 0 && baseRecord.countedBaseChannel == baseChannel;
    if (counted)
        settle(true);
    if (!counted)
    {
        settle(false);
        baseRecord.offBase = 0;
        baseRecord.countedBaseChannel = baseChannel;
        for (TreeItemId child : baseRecord.view.children)
            if (auto* record = m_items.Find(child); record && record->node)
            {
                record->countedChannel = record->node->m_radioChannel;
                baseRecord.offBase += off(record->countedChannel);
            }
    }
    else if (changedNode && changedNode->node)
    {
        baseRecord.offBase -= off(changedNode->countedChannel);
        changedNode->countedChannel = changedNode->node->m_radioChannel;
        baseRecord.offBase += off(changedNode->countedChannel);
    }
    return !validChannel(baseChannel) || baseRecord.offBase == 0;
}

std::string CServerPage::basestationLabelLocked(Record& record)
{
    const std::string label = record.base->GetTreeLabel(allOnBaseLocked(record, nullptr));
    const auto& view = record.view;
    const std::size_t hidden = view.expanded ? 0 : view.children.size();
    if (hidden == 0)
        return label;
    if (hidden == 1)
        return label + " (1 node hidden)";
    char count[48];
    std::snprintf(count, sizeof count, " (%zu nodes hidden)", hidden);
    return label + count;
}

std::string CServerPage::nodeLabelLocked(const Record& record, const bool* allOnBaseFrequency) const
{
    const CNode* node = record.node;
    const CBasestation* base = node->m_pBasestation;
    const bool withFrequency = base && validChannel(node->m_radioChannel) && validChannel(base->m_radioChannel) &&
                               !(allOnBaseFrequency ? *allOnBaseFrequency : base->AllNodesOnBaseFrequency());
    return node->GetTreeLabel(withFrequency);
}

bool CServerPage::relabelLocked(Record& record, std::vector<TreeItemId>& changed, const bool* allOnBaseFrequency)
{
    std::string text;
    bool bold = false;
    if (record.base)
        text = basestationLabelLocked(record);
    else if (record.node)
    {
        text = nodeLabelLocked(record, allOnBaseFrequency);
        bold = record.node->m_new || record.node->m_changed;
    }
    else
        return false;
    if (text == record.view.text && bold == record.view.bold)
        return false;
    record.view.text = std::move(text);
    record.view.bold = bold;
    changed.push_back(record.view.id);
    return true;
}

void CServerPage::RefreshItemLabel(TreeItemId item)
{
    std::vector<TreeItemId> changed;
    {
        std::lock_guard lock(m_items.Lock());
        auto* found = m_items.Find(item);
        if (!found || (!found->base && !found->node))
            return;
        auto* baseRecord = found->node && found->node->m_pBasestation
                               ? m_items.Find(found->node->m_pBasestation->m_treeItem)
                               : nullptr;
        if (!baseRecord || !baseRecord->base)
            relabelLocked(*found, changed);
        else
        {
            // A node's channel decides whether its siblings show frequencies. The base station keeps count of its
            // nodes on other channels, so the answer costs the same in a tree of any size, and the siblings are
            // relabelled only when it changed.
            const bool allOnBase = allOnBaseLocked(*baseRecord, found);
            relabelLocked(*found, changed, &allOnBase);
            if (baseRecord->labelledAllOnBase != allOnBase)
            {
                for (TreeItemId child : baseRecord->view.children)
                    if (auto* sibling = m_items.Find(child); sibling && sibling->node)
                        relabelLocked(*sibling, changed, &allOnBase);
                baseRecord->labelledAllOnBase = allOnBase;
            }
            relabelLocked(*baseRecord, changed);
        }
    }
    notifyChanged(changed);
}

std::optional<std::string> CServerPage::EditableLabel(TreeItemId item) const
{
    if (const CBasestation* base = BasestationOf(item))
        return base->GetLabel().empty() ? base->GetDefaultLabel() : base->GetLabel();
    if (const CNode* node = NodeOf(item))
        return node->GetLabel().empty() ? node->GetDefaultLabel() : node->GetLabel();
    return std::nullopt;
}

void CServerPage::SetItemLabel(TreeItemId item, const std::string& label)
{
    // The editor opens with the row's name: taken as it stands it would name a node "Node 2 (Node 2)", and an entry
    // emptied by a stray key would take the label away.
    if (label.find_first_not_of(" \t") == std::string::npos || label == EditableLabel(item))
        return;
    if (CBasestation* base = BasestationOf(item))
        base->SetLabel(label);
    else if (CNode* node = NodeOf(item))
        node->SetLabel(label);
    else
        return;
    RefreshItemLabel(item);
    MarkProfileChanged();
}

void CServerPage::RefreshNodeLabels()
{
    std::vector<TreeItemId> changed;
    {
        std::unique_lock lock(m_items.Lock());
        // Asking a base station once rather than once per node keeps the walk linear in the tree.
        std::map<const CBasestation*, bool> allOnBase;
        int walked = 0;
        // Records are erased on this thread only, so the walk may let go of the lock now and then: a reader thread
        // that adds a node waits for a slice of the walk, not for all of it.
        for (auto& [id, record] : m_items.Records())
        {
            if (++walked % 128 == 0)
            {
                lock.unlock();
                lock.lock();
            }
            if (record.node)
            {
                const CBasestation* base = record.node->m_pBasestation;
                auto known = allOnBase.find(base);
                if (known == allOnBase.end())
                {
                    auto* baseRecord = base ? m_items.Find(base->m_treeItem) : nullptr;
                    if (baseRecord && baseRecord->base == base)
                        baseRecord->offBase = -1; // a full walk counts afresh
                    const bool answer = baseRecord && baseRecord->base == base
                                            ? allOnBaseLocked(*baseRecord, nullptr)
                                            : base && base->AllNodesOnBaseFrequency();
                    known = allOnBase.emplace(base, answer).first;
                }
                relabelLocked(record, changed, &known->second);
            }
        }
        for (const auto& [base, answer] : allOnBase)
            if (auto* baseRecord = base ? m_items.Find(base->m_treeItem) : nullptr)
                baseRecord->labelledAllOnBase = answer;
    }
    notifyChanged(changed);
}

void CServerPage::RefreshBasestationLabels()
{
    std::vector<TreeItemId> changed;
    {
        std::lock_guard lock(m_items.Lock());
        for (TreeItemId id : m_items.Roots())
            if (auto* found = m_items.Find(id); found && found->base)
                relabelLocked(*found, changed);
    }
    notifyChanged(changed);
}

void CServerPage::RefreshLabels()
{
    RefreshNodeLabels();
    RefreshBasestationLabels();
}

void CServerPage::nodesChanged(TreeItemId baseItem, const std::vector<TreeItemId>& nodes)
{
    MarkProfileChanged();
    wantRelabel(baseItem, nodes);
}

void CServerPage::wantRelabel(TreeItemId baseItem, const std::vector<TreeItemId>& nodes)
{
    auto& wanted = m_relabelWanted[baseItem];
    wanted.insert(wanted.end(), nodes.begin(), nodes.end());
    scheduleRelabel();
}

void CServerPage::scheduleRelabel()
{
    // One turn for a burst of nodes that came or went, on the user-interface thread.
    if (m_relabelPending.exchange(true))
        return;
    halvane::QueueCall(this,
                       [this]
                       {
                           m_relabelPending = false;
                           relabelWanted();
                       });
}

// The nodes that came are labelled, and their base stations; their siblings only when the base station's answer
// to whether all its nodes share its frequency changed with them, so a burst costs what it brings, not the tree.
void CServerPage::relabelWanted()
{
    std::vector<TreeItemId> changed;
    {
        std::lock_guard lock(m_items.Lock());
        for (const auto& [baseItem, nodes] : std::exchange(m_relabelWanted, {}))
        {
            auto* baseRecord = m_items.Find(baseItem);
            if (!baseRecord || !baseRecord->base)
                continue;
            const bool allOnBase = allOnBaseLocked(*baseRecord, nullptr);
            const bool everyNode = baseRecord->labelledAllOnBase != allOnBase;
            for (TreeItemId child : everyNode ? baseRecord->view.children : nodes)
                if (auto* record = m_items.Find(child); record && record->node)
                    relabelLocked(*record, changed, &allOnBase);
            baseRecord->labelledAllOnBase = allOnBase;
            relabelLocked(*baseRecord, changed);
        }
    }
    notifyChanged(changed);
}

// ---- item queries ------------------------------------------------------------------------------------------------

bool CServerPage::IsItemKind(TreeItemId item, int kind) const
{
    if (item == kNoTreeItem)
        return false;
    if (kind == TREE_ITEM_BASESTATION)
        return BasestationOf(item) != nullptr;
    if (kind == TREE_ITEM_NODE)
        return NodeOf(item) != nullptr;
    return false;
}

TreeItemId CServerPage::ResolveNodeItem(TreeItemId item) const
{
    std::lock_guard lock(m_items.Lock());
    auto* found = m_items.Find(item);
    if (!found || found->base || found->node)
        return item;
    auto* parent = m_items.Find(found->view.parent);
    return parent && parent->node ? parent->view.id : item;
}

void CServerPage::SetItemExpanded(TreeItemId item, bool expanded)
{
    std::lock_guard lock(m_items.Lock());
    if (auto* found = m_items.Find(item); found)
        found->view.expanded = expanded;
}

bool CServerPage::OnItemExpanding(TreeItemId item, QWidget* owner)
{
    CNode* node = nullptr;
    {
        std::lock_guard lock(m_items.Lock());
        auto* found = m_items.Find(item);
        if (!found || !found->node || found->view.children.size() > 1)
            return false;
        node = found->node;
    }
    if (const CBasestation* base = node->m_pBasestation)
    {
        const int state = base->GetState();
        if (state == BASESTATION_STATE_MONITORING || state == BASESTATION_STATE_SAMPLING_NETWORK)
            return false;
    }
    node->SetNew(false);
    node->SetChanged(false);
    node->RunCommand(owner, halvane::commands::ID_NODE_LOAD_INFO, 0, static_cast<int>(item), 0, nullptr);
    return true;
}

std::string CServerPage::ToolTipText(TreeItemId item, QWidget* owner) const
{
    auto view = Item(item);
    if (!view)
        return {};
    std::string text = view->text;
    if (CBasestation* base = BasestationOf(item))
        base->RunCommand(halvane::commands::ID_GET_STATUS_TEXT, 0, 0, 0, &text);
    else if (CNode* node = NodeOf(item))
        node->RunCommand(owner, halvane::commands::ID_GET_STATUS_TEXT, 0, 0, 0, &text);
    return text;
}

// ---- tool bars ---------------------------------------------------------------------------------------------------

void CServerPage::SetToolbarsForNode(CNode* node)
{
    if (!node)
        return;
    RefreshGraphKey(node);
    // The com bar is set before the base station is asked and set again when it cannot take commands: the buttons
    // follow each change, so a node's selection shows its com-bar buttons for that moment, as it always has.
    ToolbarStates states{{halvane::kComPortBarKey, 3}, {halvane::kStreamingBarKey, 0}};
    const CBasestation* base = node->m_pBasestation;
    if (base && base->GetState() == BASESTATION_STATE_AVAILABLE)
        states.push_back({halvane::kNodeBarKey, node->m_lowDutyCycle ? 0 : 0xFFFF});
    else
        states.insert(states.end(), {{halvane::kComPortBarKey, 0}, {halvane::kNodeBarKey, 0}});
    emit toolbarStatesChanged(states);
}

void CServerPage::SetToolbarsForBasestation(CBasestation* base)
{
    if (!base)
        return;
    ToolbarStates states{{halvane::kNodeBarKey, 0}, {halvane::kStreamingBarKey, 0}};
    const int state = base->GetState();
    if (state != BASESTATION_STATE_MONITORING && state != BASESTATION_STATE_SAMPLING_NETWORK)
        states.push_back({halvane::kComPortBarKey, 0xFFFF});
    emit toolbarStatesChanged(states);
}

void CServerPage::ClearToolbars(const std::vector<TreeItemId>& selection)
{
    constexpr int kLoadNodeInformation = 1;
    constexpr int kStreamNode = 4;
    const bool nodesOnly =
        selection.size() > 1 && std::all_of(selection.begin(), selection.end(),
                                            [this](TreeItemId item)
                                            {
                                                const CNode* node = NodeOf(item);
                                                return node && node->m_pBasestation &&
                                                       node->m_pBasestation->GetState() == BASESTATION_STATE_AVAILABLE;
                                            });
    // A base station carries one node's stream: two of its nodes are never streamed together.
    std::set<const CBasestation*> bases;
    const bool eachOnItsOwnBase =
        nodesOnly && std::all_of(selection.begin(), selection.end(),
                                 [&](TreeItemId item) { return bases.insert(NodeOf(item)->m_pBasestation).second; });
    const int nodeBar = nodesOnly ? kLoadNodeInformation | (eachOnItsOwnBase ? kStreamNode : 0) : 0;
    emit toolbarStatesChanged(
        {{halvane::kNodeBarKey, nodeBar}, {halvane::kComPortBarKey, 0}, {halvane::kStreamingBarKey, 0}});
}
