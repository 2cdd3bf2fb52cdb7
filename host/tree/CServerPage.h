#pragma once
// The device tree's logic: the items behind the "Controller" bar's tree, the records that tie them to base stations
// and nodes, the tree-callback record plug-ins use, base-station management and the profile. The item model is
// guarded by one lock so that it may be read from any thread; everything the view must learn is queued to the
// user-interface thread as signals. A node a port's reader thread adds is handed over: the reader gets its item
// number at once and the user-interface thread makes the item, so no callback ever waits for that thread's work.
#include <QObject>
#include <QTimer>

class QWidget;

#include <atomic>
#include <unordered_set>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "model/CTreeItem.h"
#include "model/STreeCallbacks.h"
#include "model/TreeItem.h"
#include "commands/CommandRouter.h"
#include "tree/ToolbarStates.h"
#include "tree/TreeItemStore.h"
#include "plugin/CommandIds.h"
#include "devices/BasestationVerifier.h"
#include "devices/DeviceProfile.h"
#include "devices/ProfileSaver.h"
#include "util/AtomicFile.h"

class CBasestation;
class CNode;
class PluginRegistry;
class QWidget;

namespace halvane
{
class ForeignHeapRelease;
class FreshHeap;
class IProgress;
class PortWatcher;
struct PortLook;
} // namespace halvane

// The commands the page sends, by the names every library shares.
using halvane::commands::ID_BASE_IS_SUPPORTED_MODEL;
using halvane::commands::ID_BASE_READ_INFO;
using halvane::commands::ID_BASE_STOP_MONITORING;
using halvane::commands::ID_BASE_EXIT_MONITOR_CONTINUE;
using halvane::commands::ID_ATTACH_OWNER;
using halvane::commands::ID_BASE_NODE_DISCOVERY;
using halvane::commands::ID_BASE_STOP_NODES;
using halvane::commands::ID_BASE_LOAD_NODE_INFO;
using halvane::commands::ID_BASE_CONFIGURE_TIMEOUT;
using halvane::commands::ID_NODE_MATCH_MODEL;
using halvane::commands::ID_NODE_LOAD_INFO;

namespace halvane::treeview
{
inline constexpr char kNodeInfoPlaceholder[] = "Node info not acquired";
} // namespace halvane::treeview

inline constexpr const char* kNodeInfoNotAcquired = halvane::treeview::kNodeInfoPlaceholder;
using halvane::kDefaultNodePlugin;

inline constexpr std::uint32_t kGreyItemColour = 0xB2B2B2;
using halvane::kDefaultBasestationPlugin;
using halvane::kDefaultTransportPlugin;

class CServerPage : public QObject
{
    Q_OBJECT
  public:
    struct Options
    {
        PluginRegistry* registry = nullptr; // null: the process's registry
        std::filesystem::path dataFolder;   // empty: the data folder
        // The COM numbers present, ascending (the port table in the program).
        std::function<std::vector<int>()> listPorts;
        // Where a port's device lives, to tell a missing device from one the user may not open.
        std::function<std::optional<std::filesystem::path>(int)> portDevice;
        // Which device a COM number leads to now (a serial device's stable name, or kPortFolderDevice); empty when
        // none or unknown. Null: every port is taken for the device its base station was found on.
        std::function<std::string(int)> portIdentity;
        std::function<void(std::chrono::milliseconds)> sleep; // null: a real sleep
        bool loadProfile = true;
        // The base stations read from the profile and those on the known drivers wait for
        // VerifyStartupBasestations, so that a port that does not answer never holds up the start.
        bool verifyAtStartLater = false;
    };

    explicit CServerPage(Options options, QObject* parent = nullptr);
    ~CServerPage() override; // saves the profile before any base station goes

    static CServerPage* Instance(); // the one page, or null
    STreeCallbacks* TreeCallbacks() { return &m_callbacks; }
    const std::filesystem::path& ProfileFolder() const { return m_profileFolder; }
    std::filesystem::path ProfilePath() const { return m_profileFolder / "config.xml"; }
    static std::filesystem::path ProfileFolderIn(const std::filesystem::path& dataFolder);
    // The program's start reads the profile of a data folder ahead, while the plug-ins load and the window is made.
    // The first load of that file takes what was read, where the file is still the one that was read.
    static void ReadProfileAhead(const std::filesystem::path& dataFolder);

    // Item model, readable from any thread.
    std::vector<TreeItemId> RootItems() const;
    std::optional<TreeItemView> Item(TreeItemId item) const;
    CBasestation* BasestationOf(TreeItemId item) const;
    CNode* NodeOf(TreeItemId item) const;
    std::size_t NodeItemCount() const; // node items under the base stations
    std::vector<CBasestation*> Basestations() const; // in tree order
    CBasestation* FindBasestationByPort(int comPort) const;
    std::vector<int> KnownPorts() const;
    // The parents whose children changed since the last call: what the view must bring in line.
    TreeItemStore::ChangedParents TakeChangedParents();

    // Base-station management.
    TreeItemId InsertBasestationItem(int comPort);
    void AddBasestation(int comPort);
    bool VerifyBasestation(CBasestation* base, TreeItemId item, int attempts, halvane::IProgress* progress);
    void SelectBasestationPlugin(TreeItemId item, CBasestation* base, std::uint16_t modelNumber,
                                 std::uint16_t firmware);
    void VerifyCommand(TreeItemId item);   // "Verify Base Station"
    void ReverifyCommand(TreeItemId item); // "Reverify Base Station"
    void RemoveBasestation(TreeItemId item);
    void RemoveGreyedComPorts();
    void ScanComPorts();
    bool RegisterKnownPort(int comPort);
    bool ForgetKnownPort(int comPort);

    // Port discovery: the found base-station ports, compared with the known ones.
    void PostPortChanges(const std::vector<int>& found);
    int OnAutoAddBasestation(int comPort);
    int OnAutoRemoveBasestation(int comPort);
    int OpenAndDetectRate(CBasestation* base, halvane::IProgress* progress);
    // Base stations on the known USB-serial and virtual-port drivers (value name, port name), added at start.
    void AddSerialCommBasestations(const std::vector<std::pair<std::string, std::string>>& serialComm);
    // The serial-device map those drivers are looked up in: (value name, port name) for every port; null, or until
    // set, the port table's.
    using SerialDeviceLister = std::function<std::vector<std::pair<std::string, std::string>>()>;
    void SetSerialDeviceMap(SerialDeviceLister lister) { m_serialDeviceMap = std::move(lister); }
    std::vector<std::pair<std::string, std::string>> SerialDeviceMap() const;
    // A port that arrived ("COM8") becomes a base station, or verifies the one of the tree, when the serial-device
    // map has it on a base-station driver; one that went is disabled. Neither touches the known-port list, which is
    // the scan's.
    int AutoAddPort(const std::string& portName);
    int AutoRemovePort(const std::string& portName);
    // The start's base stations that verifyAtStartLater kept back, behind a progress window whose Cancel leaves
    // the rest greyed; one the port discovery verified meanwhile is not asked again.
    void VerifyStartupBasestations();
    // A scan's findings, on the scan thread: under the scan mutex, the changes are queued to this thread.
    void ScanUsbPorts(const std::vector<int>& found);
    // A look of the port watcher, on its thread: the ports that arrived and went since the last look (none at the
    // first) are queued as device changes, then the USB base stations' ports as a scan.
    void OnPortsLooked(const halvane::PortLook& look);
    // The start is not over while the file is read, its base stations wait for their check, or a port change (the
    // port watcher's first look among them) is in hand or waits its turn.
    bool StartupChecksPending() const;
    void StartPortScanThread(); // a fresh look at the ports now (a device change)
    // Owned from then on; stopped before anything else when the page goes.
    void SetPortWatcher(std::unique_ptr<halvane::PortWatcher> watcher);

    // Nodes: added by address, handed in by plug-ins, identified, removed, found by a network scan.
    TreeItemId AddExistingNode(CNode* node);
    TreeItemId InsertNodeItem(CBasestation* base, std::uint16_t address, bool expand = true);
    TreeItemId AddNodeToBasestation(CBasestation* base, std::uint16_t address);
    int IdentifyNode(CNode* node); // 0 identified, -1 no plug-in took it, -2 no answer
    void OnAddNode();
    void OnRemoveNode();
    void RemoveNodeItem(TreeItemId item);
    void RemoveTreeItem(TreeItemId item);
    void OnScanNetwork();
    void ScanNetwork(std::uint16_t first, std::uint16_t last, bool removeFirst);
    void OnAddComPort();
    void RefreshItem(TreeItemId item);
    // Replaces the record-less lines under an item; expands it when it has lines.
    void SetInfoLines(TreeItemId item, const std::vector<STreeInfoLine>& lines);

    // The selection, in visible order. The tree view keeps it; commands read it.
    void SetSelection(std::vector<TreeItemId> items);
    std::vector<TreeItemId> SelectedItems() const;
    TreeItemId FirstSelectedItem() const; // kNoTreeItem when none
    std::size_t SelectedCount() const;

    // Writes the profile now, on this thread.
    void SaveProfile();
    // The save as the program ends, while `window` (none: no window is left) may still be up. The action log is
    // going with it, so a save that fails is said on standard error and, over a window that is shown, in a box.
    void SaveAtExit(QWidget* window);
    // AtOnce fills the tree before it returns; InBatches places the base stations now and the nodes afterwards, a
    // few milliseconds of each event-loop turn, so the window paints and answers meanwhile. InBackground (the
    // program's start) reads the file on a worker first; its base stations come once it is read, then the nodes
    // in batches. `then` runs once the profile's base stations are in (at once for the other modes). Until the
    // file is read, a save waits for it, and a page that ends unchanged meanwhile leaves the file as it is.
    enum class LoadMode
    {
        AtOnce,
        InBatches,
        InBackground,
    };
    void LoadProfile(LoadMode mode = LoadMode::AtOnce, std::function<void()> then = {});
    bool LoadPending() const; // the file still being read, or profile nodes still waiting for their turn
    // A change to the tree marks the profile; one save follows shortly after a burst of changes. Saves run on a
    // worker: the tree is copied a batch at a time between events, so no event waits for a save. Request starts a
    // save now; Flush saves a marked profile at once, on this thread, for whatever reads the file next.
    void MarkProfileChanged();
    void RequestProfileSave();
    void FlushProfile();
    bool ProfileChangePending() const; // a change not yet saved, or a save still being written
    static constexpr int kProfileSaveDelayMs = 300;
    // Small, so that the copies a save holds beside a small tree stay a small part of it.
    static constexpr std::size_t kSaveBatch = 16;
    static constexpr std::size_t kFingerprintBatch = 256;

    // Command routing: a command id the user picked in a context menu or a tool bar (code 0) or an update request
    // (another code). Plug-in commands reach the selected items' plug-ins; the page's own commands end in
    // HandlePageCommand. True when something handled the command.
    bool OnCmdMsg(int id, int code, int extra, void* handlerInfo);
    bool HandlePageCommand(int id);
    // The main frame's tool bars; installed as its command router.
    void OnToolbarCommand(int id);
    void RunNodeToolbarCommand(int id);
    void OnConfigureTimeout();
    void StreamSelectedNodes();
    // The focused node's channel names into the open graph key.
    void ShowSelectedNodeChannels();
    void ResyncStream();

    // The window plug-ins get as the tree window of node commands; null until the view is made.
    void SetTreeWindow(QWidget* window) { m_treeWindow = window; }
    QWidget* TreeWindow() const { return m_treeWindow; }
    PluginRegistry* Registry() const { return m_registry; }
    void Log(int level, int kind, const std::string& text) const; // to the program's log

    // Display of the items: labels, images, greying, tool tips, expansion and the tool bars the selection sets.
    void ApplyItemImage(TreeItemId item, int kind, bool grey);
    void SetChildrenGreyed(TreeItemId baseItem, bool grey);
    void SetInfoLinesGreyed(bool grey, TreeItemId nodeItem);
    void RefreshItemLabel(TreeItemId item);
    // Renaming in the tree: the name a base station or node item is edited from, its label or else the name its row
    // shows (none for other items), and the label typed, which the object takes and the profile keeps. An empty
    // entry, or the row's own name left as it was, changes nothing.
    std::optional<std::string> EditableLabel(TreeItemId item) const;
    void SetItemLabel(TreeItemId item, const std::string& label);
    void RefreshNodeLabels();
    void RefreshBasestationLabels();
    void RefreshLabels(); // both of the above
    bool IsItemKind(TreeItemId item, int kind) const;
    // A line without a record under a node stands for that node.
    TreeItemId ResolveNodeItem(TreeItemId item) const;
    // The view's own expansion, so that labels count hidden nodes.
    void SetItemExpanded(TreeItemId item, bool expanded);
    // A node item opening with at most one line asks its plug-in for the node's information; true when it asked.
    bool OnItemExpanding(TreeItemId item, QWidget* owner);
    // The item's label followed by its plug-in's status lines.
    std::string ToolTipText(TreeItemId item, QWidget* owner) const;
    void SetToolbarsForNode(CNode* node);
    void SetToolbarsForBasestation(CBasestation* base);
    // A selection of several items, or one made with Shift or Ctrl: every bar off, but for Load Node Information and
    // Stream node while only nodes of reachable base stations are selected, which act on each of them.
    void ClearToolbars(const std::vector<TreeItemId>& selection = {});

    // What the tree must say of the profile it was read from: empty when every node of the file was read, else
    // that nodes were not read, why, and where the file is kept.
    const std::string& ProfileNotice() const { return m_profileNotice; }

  signals:
    void profileNoticeChanged();
    void itemChanged(quint64 item);
    void structureChanged();
    // The tool bars the selection calls for; the main frame applies them.
    void toolbarStatesChanged(const ToolbarStates& states);
    // A base station's port is being checked (the start-up's splash names it).
    void checkingPort(int comPort);

  private:
    // The network scan's steps.
    std::unique_ptr<CNode> makeScanProbe(CBasestation* base, std::uint16_t address);
    void markFoundNode(CBasestation* base, std::uint16_t address);
    std::vector<std::uint16_t> pingScanRange(CBasestation* base, std::unique_ptr<CNode>& probe, int first, int last,
                                             halvane::IProgress& progress);
    void loadScannedNodes(CBasestation* base, const std::set<std::uint16_t>& preScan, std::size_t found,
                          halvane::IProgress& progress);
    using Record = TreeItemRecord;

    std::atomic<bool> m_profileDirty{false};
    QTimer* m_profileTimer = nullptr;
    // Where a save has got to: the base stations' items it was started with, the one whose nodes are being copied
    // and the address of the node copied last (a base station keeps its nodes in address order), and the profile's
    // nodes not placed yet. A save goes on from there batch by batch and never copies a list of the whole tree.
    struct SaveCursor
    {
        std::vector<TreeItemId> roots;
        std::size_t nextRoot = 0;
        int lastAddress = -1;     // none copied yet under roots[nextRoot]
        std::size_t resumeAt = 0; // where the last batch ended among that item's children
        std::size_t nextPending = 0;
        bool done(const CServerPage& page) const;
    };
    struct SaveJob
    {
        std::uint64_t id = 0;
        std::vector<CBasestation*> bases;
        std::size_t nextBase = 0;
        SaveCursor cursor;
        bool ended = false;
    };
    std::unique_ptr<halvane::ProfileSaver> m_saver;
    std::optional<SaveJob> m_saveJob;
    // Of the file as last read or written, without the item numbers; none when the file is not ours.
    std::optional<std::uint64_t> m_savedFingerprint;
    std::string m_profileNotice;
    void setProfileNotice(std::string notice);
    // A link below the data folder in the profile's path: it is neither read nor written through; why.
    std::string refusedProfileLink() const;
    std::vector<halvane::ProfileNode> m_pendingNodes;
    std::size_t m_nextPendingNode = 0;
    std::unique_ptr<halvane::FreshHeap> m_freshHeap; // touches ahead the heap the pending nodes will take
    // The records placed, made on the reader's threads: let go on a thread of their own, so that their heap goes.
    std::vector<halvane::ProfileNode> m_spentNodes;
    std::unique_ptr<halvane::ForeignHeapRelease> m_spentRelease;
    void releaseSpentNodes();
    std::size_t resumePositionLocked(const std::vector<TreeItemId>& children, const SaveCursor& cursor) const;
    std::vector<halvane::ProfileBasestation> snapshotBasestations(const std::vector<CBasestation*>& bases);
    void walkSaveNodes(SaveCursor& cursor, std::size_t count, std::chrono::steady_clock::time_point until,
                       const std::function<void(CNode&)>& onNode,
                       const std::function<void(const halvane::ProfileNode&)>& onPending);
    // At most `count` nodes, and none more once `until` passed.
    std::vector<halvane::ProfileNode> snapshotNodes(
        SaveCursor& cursor, std::size_t count,
        std::chrono::steady_clock::time_point until = std::chrono::steady_clock::time_point::max());
    SaveCursor startCursor(std::vector<CBasestation*>& bases);
    // The profile's text through `sink` (none: the fingerprint only); its fingerprint.
    std::uint64_t writeProfile(const halvane::FileSink* sink);
    std::uint64_t treeFingerprint();
    void startSave(bool now);
    void saveSlice();
    void saveEnded(std::uint64_t id, const halvane::ProfileSaver::Result& result);
    std::string saveProfileNow();  // the failure, empty when the file was written
    std::string saveAtExit();      // the same
    bool m_exitSaveFailed = false; // said once; the page's end does not try again
    // True while nodes are left for a later slice; `until` is max() to place them all now.
    bool placePendingNodes(std::chrono::steady_clock::time_point until);
    void placeProfileNode(const halvane::ProfileNode& entry, bool relabelAfter);
    static void applyProfileNode(CNode& node, const halvane::ProfileNode& entry);
    halvane::ProfileNode placedForm(const halvane::ProfileNode& entry);

    std::string basestationLabelLocked(Record& record);
    // Whether all of a base station's nodes share its channel, from its count; `changedNode` is counted again.
    bool allOnBaseLocked(Record& baseRecord, Record* changedNode);
    // `allOnBaseFrequency`, when given, is the node's base station's answer, asked once for all its nodes.
    std::string nodeLabelLocked(const Record& record, const bool* allOnBaseFrequency = nullptr) const;
    bool relabelLocked(Record& record, std::vector<TreeItemId>& changed, const bool* allOnBaseFrequency = nullptr);
    void scheduleRelabel();
    std::atomic<bool> m_relabelPending{false};
    void setChildrenGreyedLocked(TreeItemId baseItem, bool grey, std::vector<TreeItemId>& touched);
    void setInfoLinesGreyedLocked(bool grey, TreeItemId nodeItem, std::vector<TreeItemId>& touched);
    // The node's "Firmware:" information line shows the version the node object holds now.
    void refreshFirmwareLine(TreeItemId nodeItem);
    void sleepFor(std::chrono::milliseconds time);
    TreeItemId insertBasestationLocked(int comPort, const std::string& label, int image);
    CBasestation* createBasestation(int comPort);
    void attachBasestation(TreeItemId item, CBasestation* base); // the item's record and the base station's item
    void bindDefaults(CBasestation* base);
    void attachOwner(CBasestation* base);
    void greyItem(TreeItemId item);
    void ungreyItem(TreeItemId item, int image);
    void setItemText(TreeItemId item, const std::string& text);
    // Told to the tree window later, from any thread: gathered, each item once however often it changed meanwhile,
    // and told in the window's slices, so that a base station's thousands of nodes greyed at once hold no event long.
    void queueChanged(TreeItemId item);
    void queueChanged(const std::vector<TreeItemId>& items);
    bool tellChanged(std::chrono::steady_clock::time_point until); // a slice; true while items are left
    std::mutex m_changedLock;
    std::vector<TreeItemId> m_changedItems;          // under m_changedLock, in the order they changed
    std::unordered_set<TreeItemId> m_changedWaiting; // under m_changedLock: those in m_changedItems
    bool m_changesTold = false;                      // under m_changedLock: a slice is on its way or running
    std::vector<TreeItemId> m_changesTaken;          // the slices' own, on the user-interface thread
    std::size_t m_nextChangeTaken = 0;
    // At once on the user-interface thread, queued from any other.
    void notifyChanged(const std::vector<TreeItemId>& items);
    void queueStructure();
    void logOpenFailure(CBasestation* base, int code);
    halvane::VerifyResult verifyOnce(CBasestation* base, TreeItemId item, int attempts, halvane::IProgress* progress);
    bool verifyWithRateSwitch(CBasestation* base, TreeItemId item, int attempts, int secondAttempts,
                              halvane::IProgress* progress = nullptr);
    // A base station of the start: verified now, or kept for VerifyStartupBasestations.
    void verifyAtStart(CBasestation* base, TreeItemId item, int attempts);
    bool verifyAtStoredRate(CBasestation* base, TreeItemId item, int attempts, halvane::IProgress* progress);
    void removeBasestationRecord(TreeItemId item, bool post);
    void applyProfile(halvane::ProfileContents& contents, LoadMode mode);
    // The file as a worker reads it: nothing of the tree is touched there.
    struct ProfileRead
    {
        halvane::FileRead read;
        std::uint64_t fingerprint = 0;
        std::optional<halvane::ProfileContents> contents;
    };
    static ProfileRead readProfile(const std::filesystem::path& path, const std::atomic<bool>* cancel);
    void applyRead(ProfileRead read, LoadMode mode, bool clearFirst);
    // Waits for the worker's reading, if one runs, and places what it read; `ending`: the page is going, so what
    // waits for the base stations does not run.
    void finishReading(bool ending);
    void abandonReading(); // the worker is told to stop and what it reads is dropped; the page does not wait
    // Shared by the page and the worker, which may outlive the page: it calls the page only while it is wanted.
    struct Reading
    {
        std::mutex lock;
        std::condition_variable done;
        bool wanted = true;
        std::optional<ProfileRead> result;
        std::atomic<bool> cancel{false};
    };
    std::shared_ptr<Reading> m_reading;
    std::atomic<bool> m_readingFile{false}; // for other threads, which must not touch m_reading
    std::function<void()> m_afterReading;
    bool m_verifyAfterReading = false;
    // A plug-in this program cannot find still names the node's or the base station's: its names stay for the save.
    void bindStoredPlugin(CNode& node, const std::string& category, const std::string& name);
    TreeItemId placeNodeItem(CNode* node);
    void ownNode(CNode* node);
    // Under the lock: a node item with its placeholder line, in address order under the base station's item.
    Record& linkNodeItemLocked(Record& parent, std::uint16_t address, bool expand, TreeItemId item);
    // On a reader thread: the node's item number and address first, then, once the reader is done with the node,
    // the node itself.
    TreeItemId reserveHandOver(CNode* node);
    void handOverNode(CNode* node, TreeItemId item);
    void takeHandedNodes();              // on the user-interface thread
    void eraseItem(TreeItemId item);
    // The profile saved and the labels refreshed after nodes came to or left a base station.
    void nodesChanged(TreeItemId baseItem, const std::vector<TreeItemId>& nodes);
    void wantRelabel(TreeItemId baseItem, const std::vector<TreeItemId>& nodes);
    void relabelWanted();
    std::map<TreeItemId, std::vector<TreeItemId>> m_relabelWanted; // base item: the node items that came
    std::chrono::nanoseconds m_relabelPerNode{}; // what relabelling a placed node took of the last slice
    void clearTree();

    static void cbSetItemImage(TreeItemId item, int kind, bool grey);
    static void cbExpandItem(TreeItemId item, bool expand);
    static void cbRemoveItem(TreeItemId item);
    static TreeItemId cbAddNode(CNode* node);
    static int cbIdentifyNode(CNode* node);
    static void cbRefreshItem(TreeItemId item);
    static void cbSetInfoLines(TreeItemId item, const std::vector<STreeInfoLine>& lines);

    Options m_options;
    PluginRegistry* m_registry;
    std::filesystem::path m_profileFolder;
    STreeCallbacks m_callbacks;

    TreeItemStore m_items; // its lock also guards the known ports and the selection
    struct HandedNode
    {
        CNode* node;
        TreeItemId item;
    };
    std::mutex m_handOffLock; // held for a push or a swap only
    std::vector<HandedNode> m_handedNodes;
    std::vector<HandedNode> m_takenNodes; // the user-interface thread's turn: the batch it takes
    std::vector<std::unique_ptr<CBasestation>> m_basestations; // live and removed alike: views may hold nodes
    std::vector<int> m_knownPorts;
    struct StartupVerification
    {
        int comPort;
        int attempts;
    };
    std::vector<StartupVerification> m_startupVerifications;
    std::set<int> m_triedAtStart; // the first addition of one of these ports registers it, without a second try
    SerialDeviceLister m_serialDeviceMap;
    std::vector<int> m_presentPorts; // at the port watcher's last look
    // A port the start keeps for its own verification: an addition of it waits for that, whose try stands for it.
    bool waitsForStart(int comPort, std::function<void()> change);
    // Greys the base station on the port, stops its monitoring and leaves it unverified.
    void disableBasestation(int comPort);
    int addArrivedBasestation(int comPort, bool known);
    std::unique_ptr<halvane::IProgress> autoDisablingWindow();
    std::vector<TreeItemId> m_selection;
    std::mutex m_scanMutex;
    // Automatic additions and removals run one at a time: their waits pump events, which may bring the next one,
    // and that one runs after.
    bool m_handlingPortChange = false;
    std::vector<std::function<void()>> m_deferredPortChanges;
    // Queued from any thread, counted until it runs: a change on its way is not over either.
    void queuePortChange(std::function<void()> change);
    std::atomic<int> m_portChangesQueued{0};
    std::atomic<bool> m_portsLookedAt{false}; // the port watcher has reported once
    friend class PortChangeTurn;
    std::unique_ptr<halvane::PortWatcher> m_portWatcher;
    std::set<int> m_toldNoPermission; // ports whose missing permission a message named already
    std::set<int> m_otherBasestation; // ports whose last verification found another base station than before
    std::map<int, std::uint32_t> m_savedSerials; // the profile's serial number of each port it restored
    QWidget* m_treeWindow = nullptr;
    halvane::CommandRouter m_router{*this};
};

extern CServerPage* g_pServerPage;

// Closes the node's ports and logs the error text of the code.
void ReportNodeError(CNode* node, int code);
// Closes the node's ports; a failure is reported and returned.
int CloseNodeConnection(CNode* node);
