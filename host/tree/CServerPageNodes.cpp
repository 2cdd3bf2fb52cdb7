// The node side of the device tree: adding nodes by address, nodes handed in by plug-ins, identification of a
// node's model, removal, and the network scan of a base station.
#include <QMetaObject>
#include <QThread>
#include <QWidget>
#include <algorithm>
#include <new>
#include <map>
#include <set>

#include "errors/ErrorText.h"
#include "messages/QtMessageTarget.h"
#include "messages/QueuedCall.h"
#include "model/CBasestation.h"
#include "model/CNode.h"
#include "model/NodeLink.h"
#include "model/CPXFormViewList.h"
#include "plugin/PluginHost.h"
#include "tree/CServerPage.h"
#include "commands/NodeWindows.h"
#include "services/IProgress.h"
#include "services/PromptService.h"

namespace
{
// Made once: a reader thread that adds thousands of nodes logs it for each.
const std::string kNodeAddLine = "------- Node Add -------";

// The message goes into a fixed buffer on the stack: snprintf cuts a long what() at 511 characters
// and still ends the string. The line passed in is that of the catch clause, so it tells which
// method ran out of memory, not which statement.
void criticalError(const std::exception& error, int line)
{
    char text[512];
    std::snprintf(text, sizeof text, "%s\nFile: %s\nLine: %i\n", error.what(), ".\\ServerPage", line);
    halvane::Prompt(nullptr, text, "Critical Error", halvane::PromptButtons::Ok, halvane::PromptIcon::Warning);
}

void logNodeAdded(int address, int comPort)
{
    HostLog(0, 5, "Node " + std::to_string(address) + " added to Base Station Com " + std::to_string(comPort));
}
} // namespace

// Closes the node's links before it logs the text for the code. A null node ends it at once, so
// the code is not logged either.
void ReportNodeError(CNode* node, int code)
{
    if (!node)
        return;
    CloseNodeLink(node, LinkClose::Each);
    HostLog(0, 1, GetErrorText(code));
}

// Returns 0 once the ports are closed, otherwise the failing code after it has been reported. A
// null node gives -1 with no log line, because ReportNodeError ignores null.
int CloseNodeConnection(CNode* node)
{
    const int result = node ? node->ClosePorts() : -1;
    if (result != 0)
        ReportNodeError(node, result);
    return result;
}

// ---- items -------------------------------------------------------------------------------------------------------

TreeItemId CServerPage::InsertNodeItem(CBasestation* base, std::uint16_t address, bool expand)
{
    if (!base)
        return kNoTreeItem;
    TreeItemId id = kNoTreeItem;
    {
        std::lock_guard lock(m_items.Lock());
        auto* parent = m_items.Find(base->m_treeItem);
        // The id kept in the base station must still lead to a record of that same base station.
        // If it does not, nothing is claimed and nothing is logged.
        if (!parent || parent->base != base)
            return kNoTreeItem;
        // Claiming and linking happen under one hold of the lock, so no other holder can see a
        // claimed address without its item. An id is reserved only after the claim succeeds.
        if (m_items.ClaimAddress(base, address))
            id = linkNodeItemLocked(*parent, address, expand, m_items.Reserve()).view.id;
    }
    // Reached with no id only when the claim was refused; the other failures have returned above.
    // The lock is already released here, so logging does not hold up other threads.
    if (id == kNoTreeItem)
    {
        Log(0, 1, "Error: Cannot add two nodes with the same address.");
        return kNoTreeItem;
    }
    queueStructure();
    return id;
}

// The caller holds the item lock and has already claimed the address. The record comes back
// without its node pointer, which the caller fills in. The id is passed in because a hand-over
// reserves it long before the item is made.
CServerPage::Record& CServerPage::linkNodeItemLocked(Record& parent, std::uint16_t address, bool expand,
                                                     TreeItemId item)
{
    auto& children = parent.view.children;
    // The children are kept in address order: a search, not a walk, so a base station of thousands of nodes takes a
    // new one as fast as an empty one. Lines without an address under a base station leave the walk to decide.
    bool lines = false;
    // With children 3, 7 and 12 and a new 9, the search passes 7, stops at 12 and puts 9 between
    // them.
    auto position = std::lower_bound(children.begin(), children.end(), address,
                                     [&](TreeItemId child, std::uint16_t wanted)
                                     {
                                         const std::uint16_t other = m_items.Records().at(child).address;
                                         // Address 0 means a line that is no node. It has no place
                                         // in the order, so meeting one discards the result of the
                                         // search.
                                         lines = lines || other == 0;
                                         return other != 0 && other < wanted;
                                     });
    // With a line of address 0 followed by node 7 and a new 5, the search would stop before the
    // line. This walk skips the line and stops at 7, so 5 lands between them. If no address is as
    // large, the new node goes last.
    if (lines)
        position = std::find_if(children.begin(), children.end(),
                                [&](TreeItemId child)
                                {
                                    const std::uint16_t other = m_items.Records().at(child).address;
                                    return other != 0 && other >= address;
                                });
    // The position found above points into the parent's children, so nothing between the search
    // and the insert further down may change that list. The new record is also still used after
    // the second Create, which relies on references staying valid as records are added.
    Record& record = m_items.Create(parent.view.id, item);
    record.address = address;
    record.view.text = "Node " + std::to_string(address);
    record.view.image = TREE_IMAGE_NODE;
    const int state = parent.base->m_state;
    // In a state other than these three the base station cannot vouch for its nodes, so a new node
    // starts out grey.
    if (state != BASESTATION_STATE_AVAILABLE && state != BASESTATION_STATE_MONITORING &&
        state != BASESTATION_STATE_SAMPLING_NETWORK)
    {
        record.view.grey = true;
        record.view.colour = kGreyItemColour;
        record.view.hasColour = true;
    }
    // A new node starts with one child line saying that its information has not been acquired, in
    // the same grey and colour as the node itself.
    Record& placeholder = m_items.Create(item);
    placeholder.view.text = kNodeInfoNotAcquired;
    placeholder.view.image = TREE_IMAGE_PLACEHOLDER;
    placeholder.view.grey = record.view.grey;
    placeholder.view.colour = record.view.colour;
    record.view.children.push_back(placeholder.view.id);
    children.insert(position, item);
    m_items.MarkChildrenChanged(parent.view.id);
    parent.uncounted.push_back(item);
    if (expand)
        parent.view.expanded = true;
    return record;
}

// First half of adding a node from a reader thread: it claims the address and an id but makes no
// record. takeHandedNodes makes the record later under the same id. The caller has checked that
// the node and its base station are not null.
TreeItemId CServerPage::reserveHandOver(CNode* node)
{
    CBasestation* base = node->m_pBasestation;
    if (base->m_treeItem == kNoTreeItem)
        return kNoTreeItem;
    if (!m_items.ClaimAddress(base, node->m_address))
    {
        Log(0, 1, "Error: Cannot add two nodes with the same address.");
        return kNoTreeItem;
    }
    const TreeItemId item = m_items.Reserve();
    // The node carries its id before the item exists, so whatever the reader queues for it already
    // names the right item.
    node->m_treeItem = item;
    node->m_treeCallbacks = &m_callbacks;
    return item;
}

void CServerPage::handOverNode(CNode* node, TreeItemId item)
{
    bool wake = false;
    {
        std::lock_guard lock(m_handOffLock);
        // Tested before the push, since afterwards the list is never empty. If three nodes arrive
        // before the user-interface thread runs, the first queues a call, the other two find the
        // list filled, and one call places all three.
        wake = m_handedNodes.empty();
        m_handedNodes.push_back({node, item});
    }
    // One wake-up for all that gather before the user-interface thread gets to them. Whatever the reader queues
    // for the item after this (a refresh, its lines) comes after the wake-up, so it finds the item made.
    if (wake)
        halvane::QueueCall(this, [this] { takeHandedNodes(); });
}

// Second half of the hand-over, run through the queued call. It takes the whole list at once and
// holds the hand-off lock only for the swap, so a reader does not wait while items are built.
void CServerPage::takeHandedNodes()
{
    std::vector<HandedNode>& handed = m_takenNodes;
    // Clearing must come before the swap: the old entries would otherwise go back into the
    // reader's list and be placed a second time. The vector keeps its capacity.
    handed.clear();
    {
        // The reader gets back a buffer that already has room, so it rarely allocates while it hands over.
        std::lock_guard lock(m_handOffLock);
        handed.swap(m_handedNodes);
    }
    if (handed.empty())
        return;
    // Collects the new items by base station, so that each base station is relabelled once per
    // batch, after the lock is released.
    std::map<TreeItemId, std::vector<TreeItemId>> placed;
    {
        std::lock_guard lock(m_items.Lock());
        for (const HandedNode& entry : handed)
        {
            CNode* node = entry.node;
            CBasestation* base = node->m_pBasestation;
            auto* parent = m_items.Find(base->m_treeItem);
            // The base station went while its node waited: the node stays without an item.
            if (!parent || parent->base != base)
            {
                // Undoes the claim made in reserveHandOver; without this the address would stay
                // taken with no item to show for it.
                m_items.ReleaseAddress(base, node->m_address);
                // The id is cleared only if the node still carries the one from this entry, so an
                // id given to it since then survives.
                if (node->m_treeItem == entry.item)
                    node->m_treeItem = kNoTreeItem;
                continue;
            }
            Record& record = linkNodeItemLocked(*parent, node->m_address, true, entry.item);
            record.node = node;
            record.view.bold = node->m_new || node->m_changed;
            placed[base->m_treeItem].push_back(entry.item);
        }
    }
    queueStructure();
    MarkProfileChanged();
    for (const auto& [baseItem, items] : placed)
        wantRelabel(baseItem, items);
}

// Puts a node that already has its base station into the tree: item, record, owner.
TreeItemId CServerPage::placeNodeItem(CNode* node)
{
    // Every door a node comes through opens its base station, the profile's and the plug-ins' finds included.
    const TreeItemId item = InsertNodeItem(node->m_pBasestation, node->m_address);
    // Leaves before ownNode, so a node whose address is refused is not added to the base station
    // here.
    if (item == kNoTreeItem)
        return kNoTreeItem;
    {
        // InsertNodeItem has released its lock, so the record is looked up again by id instead of
        // being held across the gap.
        std::lock_guard lock(m_items.Lock());
        auto& record = m_items.Records().at(item);
        record.node = node;
        record.view.bold = node->m_new || node->m_changed;
        node->m_treeItem = item;
        node->m_treeCallbacks = &m_callbacks;
    }
    ownNode(node);
    return item;
}

// The base station holds the node and its plug-in learns the tree it is in.
void CServerPage::ownNode(CNode* node)
{
    // A node loaded together with its base station may already be in its list, and this test keeps
    // it from being added twice.
    if (node->m_pBasestation->FindNode(node->m_address) != node)
        node->m_pBasestation->AddNode(node);
    node->RunCommand(m_treeWindow, ID_ATTACH_OWNER, 0, 0, 0, &m_callbacks);
}

// Adds a node that already exists and names its base station. On the page's own thread the item is
// made at once; on another thread only its id is reserved and the item follows later, so a caller
// there may hold an id that has no record yet.
TreeItemId CServerPage::AddExistingNode(CNode* node)
{
    if (!node || !node->m_pBasestation)
        return kNoTreeItem;
    Log(0, 0, kNodeAddLine);
    const bool reader = QThread::currentThread() != thread();
    try
    {
        const TreeItemId item = reader ? reserveHandOver(node) : placeNodeItem(node);
        if (item == kNoTreeItem)
            return kNoTreeItem;
        CBasestation* base = node->m_pBasestation;
        if (reader)
            ownNode(node);
        // Sharing the base station's radio channel is enough to count as reachable. With both on
        // channel 15, a node in some other state becomes available; a node on channel 20 keeps its
        // state.
        const bool nowAvailable = base->m_radioChannel == node->m_radioChannel && node->m_state != NODE_STATE_AVAILABLE;
        if (nowAvailable)
            node->m_state = NODE_STATE_AVAILABLE;
        if (base->m_treeCallbacks)
            node->MarkInfoCached();
        // A reader hands the node over only once it is done with it: from then on the user-interface thread reads
        // it (its item, the profile's copy), and the hand-over's lock orders the two.
        if (reader)
        {
            handOverNode(node, item);
            m_profileDirty = true; // the item's own turn on the user-interface thread saves and relabels
        }
        if (nowAvailable && node->m_treeCallbacks && node->m_treeCallbacks->RefreshItem)
            node->m_treeCallbacks->RefreshItem(node->m_treeItem);
        if (!reader)
            nodesChanged(base->m_treeItem, {item});
        logNodeAdded(node->m_address, base->m_comPort);
        return item;
    }
    catch (const std::bad_alloc& error)
    {
        criticalError(error, __LINE__);
        return kNoTreeItem;
    }
}

// Makes a new node from just an address, with the default plug-in. The item comes first because
// the claim on the address settles duplicates before a node is built. A null base station is
// turned away by InsertNodeItem.
TreeItemId CServerPage::AddNodeToBasestation(CBasestation* base, std::uint16_t address)
{
    Log(0, 0, kNodeAddLine);
    try
    {
        const TreeItemId item = InsertNodeItem(base, address);
        if (item == kNoTreeItem)
            return kNoTreeItem;
        auto node = std::make_unique<CNode>(address, base, base, item);
        node->BindPlugin(halvane::kCategoryNode, kDefaultNodePlugin, m_registry);
        // The node is assumed to be on the base station's current channel; nothing is asked of the
        // device here.
        node->m_radioChannel = base->m_radioChannel.load();
        node->MarkInfoCached();
        node->m_treeCallbacks = &m_callbacks;
        // A node the base station will not hold would have no owner.
        if (!base->AddNode(node.get()))
        {
            Log(0, 1, "Error: The base station refused node " + std::to_string(address) + ".");
            // The item was made before the node, so it has to be taken back. The node itself is
            // deleted when the unique_ptr goes out of scope.
            eraseItem(item);
            return kNoTreeItem;
        }
        // Ownership passes to the base station only after it has accepted the node. Up to here an
        // early return or an exception still frees it.
        CNode* raw = node.release();
        {
            std::lock_guard lock(m_items.Lock());
            m_items.Records().at(item).node = raw;
        }
        raw->RunCommand(m_treeWindow, ID_ATTACH_OWNER, 0, 0, 0, &m_callbacks);
        nodesChanged(base->m_treeItem, {item});
        logNodeAdded(address, base->m_comPort);
        return item;
    }
    catch (const std::bad_alloc& error)
    {
        criticalError(error, __LINE__);
        return kNoTreeItem;
    }
}

// Takes the item and everything under it out of the tree; the objects behind them are the caller's.
void CServerPage::eraseItem(TreeItemId item)
{
    {
        std::lock_guard lock(m_items.Lock());
        auto* found = m_items.Find(item);
        if (!found)
            return;
        // The parent must be looked up before the erase, because the found record, and the parent
        // id in it, go with the item.
        if (auto* parent = m_items.Find(found->view.parent))
            parent->offBase = -1;
        m_items.Erase(item);
    }
    queueStructure();
}

// ---- add, identify ------------------------------------------------------------------------------------------------

void CServerPage::OnAddNode()
{
    const TreeItemId first = FirstSelectedItem();
    CBasestation* base = BasestationOf(first);
    if (!base)
        return;
    const auto address = halvane::CurrentNodeWindows().addNode(m_treeWindow, base->m_comPort);
    if (!address)
        return;
    const TreeItemId item = AddNodeToBasestation(base, static_cast<std::uint16_t>(*address));
    if (item == kNoTreeItem)
        return;
    CNode* node = NodeOf(item);
    if (!node)
        return;
    const int result = IdentifyNode(node);
    // Both outcomes leave the node in the tree with the default plug-in that AddNodeToBasestation
    // bound.
    if (result == -2)
        Log(0, 1, "Communicating with the node failed.  The default node protocol will be used.");
    else if (result == -1)
        Log(0, 1, "A plugin was not found loaded to match this node type.  The default will be used.");
}

// Talks to the node to read its model number, then offers that number to the loaded node plug-ins.
// Returns 0 when one takes it and is bound, -1 when none does or there is no registry, and -2 when
// the node is null or communication fails or is cancelled.
int CServerPage::IdentifyNode(CNode* node)
{
    if (!node)
        return -2;
    // The mark stays off until a ping succeeds, so a node that cannot be reached leaves here
    // without it.
    node->MarkInfoCached(false);

    halvane::ProgressOptions options;
    options.parent = m_treeWindow;
    options.title = "Identifying Node";
    options.smooth = true;
    auto progress = halvane::CreateProgress(options);
    progress->SetWindowSize(1, 390);
    progress->SetRange(0, 10, 1);
    progress->SetText("Identifying node %i", int(node->m_address));
    progress->GoModal();
    progress->SetText(std::string("Opening connection"));
    progress->StepIt();

    int result = node->OpenPorts();
    if (result == 0)
        result = node->VerifyBasestations(10);
    if (result != 0)
    {
        // ReportNodeError also closes the links, so the failure exits need no close of their own.
        ReportNodeError(node, result);
        return -2;
    }

    progress->SetText(std::string("Pinging node"));
    std::uint8_t reply[13] = {};
    for (int attempt = 1;; ++attempt)
    {
        result = node->Ping(reply, 0);
        if (result == 0)
            break;
        progress->StepIt();
        const bool going = progress->PeekAndPump(true) && !progress->Cancelled();
        // At most four pings are sent. The cancel button is looked at only after a failed one, so
        // a reply that arrives in time still counts.
        if (!going || attempt == 4)
        {
            ReportNodeError(node, result);
            return -2;
        }
    }
    // Set as soon as the node has answered; a later failure to read the model leaves it on.
    node->MarkInfoCached(true);
    sleepFor(std::chrono::milliseconds(50));

    progress->SetText(std::string("Loading model"));
    std::uint16_t model = 0;
    for (int attempt = 1;; ++attempt)
    {
        result = node->ReadEepromByName("MODEL_NUMBER", &model);
        if (result == 0)
            break;
        progress->StepIt();
        const bool going = progress->PeekAndPump(true) && !progress->Cancelled();
        // Reading the model gets up to 21 attempts, against four for the ping, with the same check
        // for a cancel after each failure.
        if (!going || attempt == 21)
        {
            ReportNodeError(node, result);
            return -2;
        }
    }

    progress->SetText(std::string("Closing connection"));
    progress->StepIt();
    // The ports are closed before any plug-in is asked. A failed close counts as a communication
    // failure even though the model has been read.
    if (CloseNodeConnection(node) != 0)
        return -2;

    _VEXAInterface* category = m_registry ? m_registry->FindCategory(halvane::kCategoryNode) : nullptr;
    if (!category)
        return -1;
    RequestProfileSave();
    for (const auto& [name, plugin] : category->plugins)
    {
        auto* ops = plugin ? static_cast<const SNodePluginOps*>(plugin->functions) : nullptr;
        if (!ops || !ops->RunCommand)
            continue;
        // Each plug-in gets a fresh copy through the pointer, so one that writes to it cannot
        // change the number the next one sees.
        std::uint16_t word = model;
        // The first plug-in to answer 0 wins, in the order the category holds them; the rest are
        // not asked.
        if (ops->RunCommand(nullptr, node, ID_NODE_MATCH_MODEL, 0, 0, 0, &word) == 0)
        {
            node->BindPlugin(halvane::kCategoryNode, name, m_registry);
            node->MarkInfoCached(true);
            return 0;
        }
    }
    return -1;
}

// ---- remove ------------------------------------------------------------------------------------------------------

void CServerPage::OnRemoveNode()
{
    const TreeItemId first = FirstSelectedItem();
    // Kind 2 is a node and kind 1 a base station, as RemoveTreeItem also uses them.
    if (IsItemKind(first, 2))
        RemoveNodeItem(first);
}

// Removes the item and deletes the node, after asking the user if open windows depend on it. An id
// without a node behind it is ignored, so callers may pass any child of a base station.
void CServerPage::RemoveNodeItem(TreeItemId item)
{
    CNode* node = nullptr;
    {
        std::lock_guard lock(m_items.Lock());
        auto* found = m_items.Find(item);
        if (!found || found->view.parent == kNoTreeItem || !found->node)
            return;
        // Only the pointer is taken under the lock. The messages and the prompt below can run for
        // a long time and must not hold it.
        node = found->node;
    }

    // Windows that show the node are asked first; they let go of it only once the user agrees.
    std::vector<QWidget*> associated;
    if (auto* host = ThePluginHost(); host && host->formViews)
        for (CPXFormView* view : host->formViews->Views())
        {
            const int kind = view->GetViewId();
            QWidget* window = view->GetViewWindow();
            if (!window || (kind != FORM_VIEW_STREAMING_GRAPH && kind != FORM_VIEW_SAMPLED_DATA))
                continue;
            halvane::Message test(WMU_DOCUMENTS_NODE_ASSOCIATION_TEST, item, 0);
            // A reply other than 0 means that the window shows this node.
            if (halvane::SendMessageTo(window, test) != 0)
                associated.push_back(window);
        }
    if (!associated.empty())
    {
        const std::string text = "There are windows open that are associated with node " +
                                 std::to_string(node->m_address) +
                                 ".\nSome functionality associated with this node in the\nopen windows may be lost "
                                 "by removing this node.\n\nDo you want to continue?\n\nNote: This has no affect on "
                                 "the node's settings.";
        if (halvane::Prompt(m_treeWindow, text, "Warning", halvane::PromptButtons::YesNo,
                            halvane::PromptIcon::Information) != halvane::PromptAnswer::Yes)
            return;
        // The windows are told while the item and the node still exist, so they can look either up
        // as they let go.
        for (QWidget* window : associated)
        {
            halvane::Message remove(WMU_SERVERPAGE_NODE_REMOVE, item, 0);
            halvane::SendMessageTo(window, remove);
        }
    }

    // Read now, because the node is gone by the time the base station is refreshed.
    const TreeItemId baseItem = node->m_pBasestation ? node->m_pBasestation->m_treeItem : kNoTreeItem;
    // The item goes before the node is deleted, so no record in the tree is left pointing at freed
    // memory.
    eraseItem(item);
    node->m_treeItem = kNoTreeItem;
    delete node;
    emit toolbarStatesChanged({{halvane::kNodeBarKey, 0}, {halvane::kStreamingBarKey, 0}});
    nodesChanged(baseItem, {});
}

void CServerPage::RemoveTreeItem(TreeItemId item)
{
    if (IsItemKind(item, 1))
        RemoveBasestation(item);
    else if (IsItemKind(item, 2))
        RemoveNodeItem(item);
    // Runs even when the user declined the removal or the item was of neither kind.
    RefreshLabels();
}

// ---- network scan ------------------------------------------------------------------------------------------------

void CServerPage::OnScanNetwork()
{
    const auto request = halvane::CurrentNodeWindows().scanNetwork(m_treeWindow);
    if (request)
        ScanNetwork(static_cast<std::uint16_t>(request->first), static_cast<std::uint16_t>(request->last),
                    request->removeFirst);
}

// A probe is a node without a tree item, used for pinging. It is not in the base station's list
// until pingScanRange puts it there for the length of one ping.
std::unique_ptr<CNode> CServerPage::makeScanProbe(CBasestation* base, std::uint16_t address)
{
    auto probe = std::make_unique<CNode>(address, base, base, kNoTreeItem);
    probe->BindPlugin(halvane::kCategoryNode, kDefaultNodePlugin, m_registry);
    return probe;
}

void CServerPage::markFoundNode(CBasestation* base, std::uint16_t address)
{
    const TreeItemId item = AddNodeToBasestation(base, address);
    // A refused address leaves no node to mark, yet the line below still logs it as found.
    if (CNode* added = NodeOf(item); added && !added->m_new)
    {
        added->m_new = true;
        if (added->m_treeCallbacks && added->m_treeCallbacks->RefreshItem)
            added->m_treeCallbacks->RefreshItem(added->m_treeItem);
    }
    Log(0, 5, "Node " + std::to_string(address) + " found");
}

// Pings the addresses that the base station does not hold yet and returns those that answered.
// After a cancel it returns what was found so far. The probe is passed by reference because it is
// replaced on the way, and the caller needs the last one to close the ports.
std::vector<std::uint16_t> CServerPage::pingScanRange(CBasestation* base, std::unique_ptr<CNode>& probe, int first,
                                                      int last, halvane::IProgress& progress)
{
    std::vector<std::uint16_t> found;
    // An int, so that a range ending at 65535 ends instead of wrapping.
    int address = first;
    while (address <= last)
    {
        progress.StepIt();
        const bool going = progress.PeekAndPump(true);
        progress.SetText("Waiting for network scan to complete\nNode: %i of %i", address, last);
        if (!going || progress.Cancelled())
            break;
        // Known nodes are skipped without a ping or a progress step. For a range of 1 to 5 with 2
        // and 3 already held, only 1, 4 and 5 are pinged.
        while (address <= last && base->FindNode(static_cast<std::uint16_t>(address)))
            ++address;
        if (address > last)
            break;
        // The probe was made for the next address in line, and the skipping above may have moved
        // past it. In that example it was made for 2 and now becomes 4.
        probe->m_address = static_cast<std::uint16_t>(address);
        base->AddNode(probe.get());
        std::uint8_t reply[13] = {};
        const bool answered = probe->Ping(reply, 0) == 0;
        // The probe must leave the list before markFoundNode runs, since the real node takes the
        // same address there.
        base->RemoveNode(probe.get());
        if (answered)
        {
            markFoundNode(base, static_cast<std::uint16_t>(address));
            found.push_back(static_cast<std::uint16_t>(address));
        }
        ++address;
        // After the last address no new probe is made, so the caller keeps the one just used.
        if (address <= last)
            probe = makeScanProbe(base, static_cast<std::uint16_t>(address));
    }
    return found;
}

void CServerPage::loadScannedNodes(CBasestation* base, const std::set<std::uint16_t>& preScan, std::size_t found,
                                   halvane::IProgress& progress)
{
    progress.SetTitle("Loading Node Information");
    progress.SetRange(0, static_cast<int>(found), 1);
    progress.SetPos(0);
    // The new addresses are copied out and sorted first, so the loading below does not walk the
    // base station's own list while events are being handled.
    std::vector<std::uint16_t> fresh;
    for (const auto& [number, node] : base->NodeList())
        if (!preScan.count(number))
            fresh.push_back(number);
    std::sort(fresh.begin(), fresh.end());
    for (std::uint16_t number : fresh)
    {
        // Looked up again by number, because the event pumping in this loop can let a node be
        // removed before its turn.
        CNode* node = base->FindNode(number);
        if (!node)
            continue;
        progress.SetText("Loading node information from node %i", int(number));
        progress.StepIt();
        if (!progress.PeekAndPump(true) || progress.Cancelled())
            break;
        base->RunCommand(ID_BASE_LOAD_NODE_INFO, 0, 0, 0, node);
    }
}

void CServerPage::ScanNetwork(std::uint16_t first, std::uint16_t last, bool removeFirst)
{
    Log(0, 0, "------- Basestation Scan Network -------");
    const TreeItemId baseItem = FirstSelectedItem();
    CBasestation* base = BasestationOf(baseItem);
    // Address 0 is refused because in the tree it stands for a line without an address.
    if (!base || first == 0 || last < first)
        return;
    try
    {
        // The conditional expression yields a copy of the children, which the loop needs because
        // RemoveNodeItem changes the original list. A node the user chooses to keep stays, and the
        // scan then skips it.
        if (removeFirst)
            for (TreeItemId child : Item(baseItem) ? Item(baseItem)->children : std::vector<TreeItemId>{})
                RemoveNodeItem(child);

        // Taken after the removal, so a removed node that answers again counts as new and has its
        // information loaded.
        std::set<std::uint16_t> preScan;
        for (const auto& [address, node] : base->NodeList())
            preScan.insert(address);
        auto probe = makeScanProbe(base, first);

        halvane::ProgressOptions options;
        options.parent = m_treeWindow;
        options.title = "Scanning network";
        options.smooth = true;
        auto progress = halvane::CreateProgress(options);
        progress->SetWindowSize(2, 390);
        // One step per address, both ends included: 1 to 100 gives 100. Skipped addresses use no
        // step, so the bar may stop short of the end.
        progress->SetRange(0, last - first + 1, 1);
        progress->SetText(std::string("Waiting for network scan to complete"));
        progress->GoModal();

        int result = probe->OpenPorts();
        if (result == 0)
            result = probe->VerifyBasestations(10);
        if (result != 0)
        {
            ReportNodeError(probe.get(), result);
            return;
        }
        const std::vector<std::uint16_t> found = pingScanRange(base, probe, first, last, *progress);
        loadScannedNodes(base, preScan, found.size(), *progress);
        // If closing fails, the nodes already found stay in the tree and only the summary is left
        // out.
        result = probe->ClosePorts();
        if (result != 0)
        {
            ReportNodeError(probe.get(), result);
            return;
        }
        progress->SetPos(static_cast<int>(found.size()));
        const std::string count = std::to_string(found.size()) + (found.size() == 1 ? " node found" : " nodes found");
        if (progress->Cancelled())
            Log(0, 0, "Scan network cancelled: " + count);
        else
            Log(0, 5, "Scan network complete: " + count);
        // The progress object lives until the end of this block, so it is still there during the
        // pause, after its position has been set to the final count.
        sleepFor(std::chrono::milliseconds(200));
    }
    catch (const std::bad_alloc& error)
    {
        criticalError(error, __LINE__);
    }
}
