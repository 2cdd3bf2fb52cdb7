#pragma once
// One node firmware image written to several nodes of one base station, without a widget: the boot loader check when
// the window opens, the package loaded and matched per node, the upgrade (erase, pages, finish, final check) and the
// abort after a stop. The sequences run on one worker at a time; they report through the view, which carries the
// reports to the user-interface thread, and they write the entries, which the view reads through Entry().
#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "commands/NodeMap.h"
#include "tables/NodeModelTables.h"
#include "version/SVersionNumber.h"

class CNode;

namespace halvane
{
struct SNodeUpgradeEntry
{
    int address = 0;
    int modelNumber = 0;
    NodeModelType modelType = 0;
    SVersionNumber bootloader;
    SVersionNumber firmwareBefore;
    SVersionNumber firmwareAfter;
    int archVersion = 0;
    int microcontroller = 0;
    std::string image;
    int state = 0; // 0 ready, 1 no boot loader, 2 the package does not fit, 3 failed in this upgrade
    int startPage = 0;
    std::uint16_t savedInactivityTimeout = 0;
};

enum : int
{
    kUpgradeReady = 0,
    kUpgradeNoBootloader = 1,
    kUpgradeNoFit = 2,
    kUpgradeFailed = 3,
};

// What the sequences tell the window; called on the worker.
class IMultiNodeUpgradeView
{
  public:
    virtual ~IMultiNodeUpgradeView() = default;
    virtual void RowStatus(int address, const std::string& text) = 0;
    virtual void EnableWrite(bool enable) = 0;
    virtual void ShowMessageLine(bool show) = 0;
    virtual void Message(const std::string& text, bool error) = 0;
    // The row's type, boot loader and firmware-after columns (and, with `before`, its firmware-before column).
    virtual void RowInfo(int address, int index, bool before) = 0;
    virtual void EnableBrowse(bool enable) = 0;
    virtual void WriteCaption(const std::string& caption) = 0;
};

// "Bootloader Version" and "FW After Upgrade": the version, or "-" while there is none.
std::string VersionColumnText(SVersionNumber version);

class MultiNodeFirmwareRun
{
  public:
    MultiNodeFirmwareRun(const NodeMap& nodes, bool enforceBootloader, IMultiNodeUpgradeView& view);

    // Claimed on the user-interface thread before a worker starts, released by the worker when it ends, so that a
    // second start while one runs does nothing and a stop never misses the worker it is meant for.
    bool TryBegin();
    void End();
    bool Busy() const { return m_busy.load(); }
    void RequestStop() { m_stop = true; }
    void ClearStop() { m_stop = false; }
    bool StopRequested() const { return m_stop.load(); }

    // The worker bodies (each between TryBegin and End): 0 on success.
    int CheckBootloadersThread();
    int LoadPackageThread();
    int WriteFirmwareThread();
    int AbortUpgradeThread();

    // The sequences themselves.
    int CheckBootloaders();
    int LoadPackage();
    int UpgradeNodes();
    int AbortUpgrade();

    void SetPackagePath(const std::string& path);
    std::string PackagePath() const;
    SNodeUpgradeEntry Entry(std::size_t index) const;
    std::size_t EntryCount() const { return m_entries.size(); }

  private:
    CNode* nodeOf(const SNodeUpgradeEntry& entry) const;
    void status(const SNodeUpgradeEntry& entry, const std::string& text);
    bool stopped() const { return m_stop.load(); }

    int openPorts(CNode* node);
    // The first node's link, opened for a pass over every node; null, the failure shown, when it does not open.
    CNode* openFirstNode();
    void closePorts(CNode* node);
    int readWordUntilDone(CNode* node, int location, std::uint16_t* value);
    int writeWordVerified(CNode* node, int location, std::uint16_t value);
    int restoreWord(CNode* node, int location, std::uint16_t value);
    int pingUntil(CNode* node, int count, bool anyFailureRetried);

    // The bootloader check, step by step.
    struct ZeroedBootloaders;
    struct NodeInformationWords;
    int failCheck(CNode* first, const ZeroedBootloaders& words);
    bool zeroBootloaders(ZeroedBootloaders& words);
    bool readNodeInformation(CNode* node, NodeInformationWords& w);
    void fillEntry(std::size_t index, CNode* node, const NodeInformationWords& w);
    bool admitNode(std::size_t index, CNode* node, std::uint16_t bootloader, ZeroedBootloaders& words);
    int cyclePowerUntilDone(CNode* node);
    bool matchPackage(const std::string& description, class CZipPackage& package);
    int eraseNodes();
    int writeNodes();
    int reportFinalStatus();
    int writeImage(SNodeUpgradeEntry& entry, CNode* node);
    int finishNode(SNodeUpgradeEntry& entry, CNode* node);
    void failNode(SNodeUpgradeEntry& entry, CNode* node, const std::string& text);

    NodeMap m_nodes;
    bool m_enforceBootloader;
    IMultiNodeUpgradeView& m_view;
    std::vector<SNodeUpgradeEntry> m_entries;
    mutable std::mutex m_lock; // the entries' fields the window reads, and the path
    std::string m_packagePath;
    std::atomic<bool> m_busy{false};
    std::atomic<bool> m_stop{false};
};
} // namespace halvane
