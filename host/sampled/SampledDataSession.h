#pragma once
// The model of the sampled-data window: one store per node, the session's Master, SensorInfo and SyncNetworkInfo
// files, the base stations attached to the session, and the limits (free disk space, the Master's size). Sweeps
// arrive on the ports' reader threads; the window reads copies on the user-interface thread. Everything the
// session wants of a window goes through `SampledDataUi`, whose calls made under the lock only post; questions are
// asked with the lock released.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "model/SSampleSweep.h"
#include "model/TreeItem.h"
#include "sampled/SampledNodeStore.h"
#include "sampled/SessionFileText.h"
#include "services/PromptService.h"

class CBasestation;
class CNode;

namespace halvane
{

class SampledDataUi
{
  public:
    virtual ~SampledDataUi() = default;
    // Any thread, possibly with the session's lock held: these post and return.
    virtual void NodeAdded(CNode* node) = 0;
    // A node file's session folder, shown while nothing is; the session's Master file, shown in its place.
    virtual void ShowSavePath(const std::string& text) = 0;
    virtual void ShowMasterPath(const std::string& path) = 0;
    virtual void ShowMessage(const std::string& text, const std::string& caption, PromptIcon icon) = 0;
    virtual void StartSizeTimer() = 0;
    virtual void EnableSamplingUi(bool enable) = 0;
    // User-interface thread, no lock held.
    virtual int AskSaveCollectedData(CNode* node) = 0; // 1 save, 2 discard, 3 cancel
    virtual int SaveNodeData(TreeItemId item) = 0;
};

struct SessionSettings
{
    std::string baseDir;
    std::string defaultDataDir;
    float minDiskSpaceGb = 1.0f;
};

struct SessionServices
{
    std::function<std::chrono::system_clock::time_point()> now;
    std::function<SessionSettings()> settings;
    std::function<std::optional<std::uint64_t>(const std::string&)> freeBytes;
    std::function<void(int level, int kind, const std::string&)> log;
};
// The program's: the system clock, the preferences, statvfs and the action log.
SessionServices ProgramSessionServices();

class SampledDataSession
{
  public:
    SampledDataSession(SampledDataUi& ui, SessionServices services, CsvSymbols symbols);
    ~SampledDataSession();
    SampledDataSession(const SampledDataSession&) = delete;
    SampledDataSession& operator=(const SampledDataSession&) = delete;

    // Node events of the view: 1000, 1002 and 1004.
    int OnNodeEvent(int code, void* data);
    int OnSweep(SSampleSweep* sweep);
    int PrepareNode(CNode* node);
    void AttachBasestation(CBasestation* base);
    bool IsDiskSpaceLow(float* freeGb);
    void StopSession(bool stopNodes);
    bool RemoveInactiveBasestations();
    bool IsAnyNodeSampling();
    // The window removes the node from its lists first; -1 when the session holds no store for it.
    int RemoveNode(TreeItemId item);
    bool HasStore(TreeItemId item);

    struct SizeDisplay
    {
        bool changed = false;
        std::string text; // "%.2f %s"
    };
    // Timer 13: the Master's size against the limit, and the text to show when it grew by 200 bytes or more.
    SizeDisplay OnSizeTimer();

    // Read side: copies taken under the lock.
    std::unique_ptr<SweepSnapshot> GetSweepSnapshot(TreeItemId item, int first, int n);
    int FindColumnAfter(TreeItemId item, double x);
    // -1 without a store.
    int StoreCount(TreeItemId item);
    SDiagnosticRecord GetDiagnostics(TreeItemId item);
    // Flushes the node's current file and names it; empty when the store has none.
    std::string CurrentNodeFile(TreeItemId item);
    void MarkNodeFileSaved(TreeItemId item);
    std::string MasterPath();
    bool Accepting() const { return m_accepting; }
    bool Closing() const { return m_closing; }
    void SetClosing(bool closing) { m_closing = closing; }
    bool InSweep() const { return m_sweepsUnderWay.load() > 0; }
    std::vector<CBasestation*> Basestations();
    const SDateTime& SessionStart() const { return m_sessionStart; }

  private:
    struct Locked;
    SampledNodeStore* findStore(TreeItemId item);
    int ensureStore(CNode* node, bool fromPrepare);
    void attachLocked(CBasestation* base);
    void beginSessionLocked();
    bool storeSweep(SampledNodeStore& store, const SSampleSweep& sweep);
    // A sweep's way into its store, step by step.
    static void markNodeActive(CNode* node, const SSampleSweep& sweep);
    void prepareMatrix(SampledNodeStore& store, std::uint16_t mask);
    void selectNodeFile(SampledNodeStore& store, std::uint16_t mask);
    static SampledSweepRecord& fillRingEntry(SampledNodeStore& store, const SSampleSweep& sweep, int channels);
    static void lookUpEntryRate(SampledNodeStore& store, SampledSweepRecord& entry, const SSampleSweep& sweep);
    void countTicks(SampledNodeStore& store, SampledSweepRecord& entry, const SSampleSweep& sweep,
                    const SDateTime& now, const SDateTime& sweepTime);
    void writeSweep(SampledNodeStore& store, SampledSweepRecord& entry, const SSampleSweep& sweep);
    void openNodeFile(SampledNodeStore& store);
    int writeSessionHeaders();
    int writeMasterRow(const SampledSweepRecord& record, const SSampleSweep& sweep);
    const std::string& nodeRow(SampledNodeStore& store, const SampledSweepRecord& record, const SSampleSweep& sweep);
    const std::string& timeText(std::int64_t seconds);
    void checkWrites(SampledDataFile* file);
    SDateTime nowUtc();
    // At every sweep, under m_lock: the time of day is worked out once a second, and the milliseconds added.
    SDateTime sweepNowUtc();
    SDateTime utcOfStamp(std::uint64_t nanoseconds);
    std::int64_t unixSecondsOf(const SDateTime& utc);
    double secondsOf(const SDateTime& utc) { return static_cast<double>(unixSecondsOf(utc)) + utc.milliseconds / 1000.0; }
    void reportError(const char* letterStd, const char* letterOther, int step, const char* what);

    SampledDataUi& m_ui;
    SessionServices m_services;
    CsvSymbols m_symbols;
    // The lock and what every base station's reader thread writes at each sweep share one cache line: apart, each
    // sweep of four stations moved three lines between their cores.
    alignas(64) std::recursive_mutex m_lock;
    std::atomic<int> m_sweepsUnderWay{0}; // of every reader thread: one flag was cleared by the first to end
    int m_sweepCounter = 2;               // under m_lock
    std::map<TreeItemId, std::unique_ptr<SampledNodeStore>> m_stores;
    std::vector<CBasestation*> m_baseStations;
    std::unique_ptr<SampledDataFile> m_masterFile;
    std::unique_ptr<SampledDataFile> m_sensorInfoFile;
    std::unique_ptr<SampledDataFile> m_syncInfoFile;
    std::string m_saveFolder;
    std::string m_syncNetworkInfo;
    std::vector<CNode*> m_sessionNodes;
    SDateTime m_sessionStart;
    int m_masterColumns = 0;
    std::atomic<double> m_lastShownSize{0};
    std::atomic<bool> m_accepting{true};
    int m_sizeLimitMb = 0; // under m_lock
    std::atomic<bool> m_closing{false};
    bool m_writeFailureReported = false;
    // Time-axis graphs share one range, so every node's timestamps count from the session's first one.
    std::optional<std::uint64_t> m_firstTimestamp;
    std::int64_t m_cachedSecond = -1;
    std::string m_cachedTime;
    // A second's time of day, worked out once: for the clock, for the nodes' time stamps, and for the last other
    // one asked (a run's start).
    struct KnownSecond
    {
        std::int64_t seconds = std::numeric_limits<std::int64_t>::min();
        SDateTime utc;
        bool Holds(const SDateTime& t) const
        {
            return seconds != std::numeric_limits<std::int64_t>::min() && t.second == utc.second &&
                   t.minute == utc.minute && t.hour == utc.hour && t.day == utc.day && t.month == utc.month &&
                   t.year == utc.year;
        }
        SDateTime At(std::int64_t s, int milliseconds);
    };
    KnownSecond m_clockSecond, m_stampSecond, m_otherSecond;
    std::string m_row; // the node row being built, under m_lock
};

} // namespace halvane
