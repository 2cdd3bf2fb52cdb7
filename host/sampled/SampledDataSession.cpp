/*
 * Takes the sweeps that base stations deliver, keeps them in a store per node for charting, and
 * writes them as text rows to a file per node and channel mask and to one master file shared by
 * the nodes. Events enter through OnNodeEvent; a sweep passes from OnSweep to storeSweep, which
 * makes room, picks the file, counts ticks and writes. A base station that brings a save folder
 * begins a session, with headers written first. Stores, files and the time caches are used under
 * m_lock, which findStore and the Locked methods expect their caller to hold. Low disk space, the
 * size limit or a failed write clears m_accepting.
 */
#include "sampled/SampledDataSession.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdio>
#include <exception>
#include <limits>

#include "app/LogMessage.h"
#include "model/CBasestation.h"
#include "model/CNode.h"
#include "model/DateTime.h"
#include "plugin/PluginHost.h"
#include "prefs/CPreferences.h"
#include "strings/Format.h"
#include "util/DiskSpace.h"

namespace halvane
{
namespace
{
constexpr std::uint16_t kBroadcast = 0xFFFF;
// Counted over the sweeps of all nodes together, so asking for the free space costs little even at
// high rates.
constexpr int kSweepsBetweenDiskChecks = 10000;
constexpr double kGigabyte = 1073741824.0;
constexpr std::uint32_t kSaturated = 0xFFFFFFFFu;
constexpr int kBaseBeaconOff = 23021;
constexpr int kBaseExitMonitorContinue = 23015;
constexpr int kBaseExitMonitorStop = 23016;

// Adds in 64 bits and stops at 0xFFFFFFFF, so a very long run shows the largest count instead of
// wrapping round to a small one.
std::uint32_t saturatingAdd(std::uint32_t a, std::uint64_t b)
{
    const std::uint64_t sum = static_cast<std::uint64_t>(a) + b;
    return sum > kSaturated ? kSaturated : static_cast<std::uint32_t>(sum);
}

} // namespace

// Binds the session to the running program. The settings are read from the preferences at each
// call, so a changed folder or disk minimum counts from the next use; without preferences the
// defaults of SessionSettings stand.
SessionServices ProgramSessionServices()
{
    SessionServices s;
    s.now = [] { return std::chrono::system_clock::now(); };
    s.settings = []
    {
        SessionSettings settings;
        if (CPreferences* prefs = ThePluginHost()->prefs)
        {
            settings.baseDir = prefs->m_baseDir;
            settings.defaultDataDir = prefs->m_defaultBaseDir;
            settings.minDiskSpaceGb = prefs->m_minDiskSpace;
        }
        return settings;
    };
    s.freeBytes = [](const std::string& folder) { return FreeBytesAt(folder); };
    s.log = [](int level, int kind, const std::string& text) { LogMessage(level, kind, text); };
    return s;
}

SampledDataSession::SampledDataSession(SampledDataUi& ui, SessionServices services, CsvSymbols symbols)
    : m_ui(ui), m_services(std::move(services)), m_symbols(symbols)
{
    // Stands until a base station begins a later session; stores made before that take this time
    // for their folder name.
    m_sessionStart = nowUtc();
}

SampledDataSession::~SampledDataSession()
{
    // Destroying a SampledDataFile closes it, which writes out the text still in its buffer.
    std::lock_guard lock(m_lock);
    m_stores.clear();
    m_masterFile.reset();
    m_sensorInfoFile.reset();
    m_syncInfoFile.reset();
}

// Splits the clock's milliseconds: 1700000000123 becomes second 1700000000 and 123 ms. It leaves
// the cached seconds alone, unlike sweepNowUtc.
SDateTime SampledDataSession::nowUtc()
{
    const auto now = m_services.now();
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count();
    return UtcFromUnixSeconds(ms / 1000, static_cast<int>(ms % 1000));
}

// Converts to a calendar date only when the second differs from the one held. Sweeps arrive many
// to a second, so the conversion is mostly saved.
SDateTime SampledDataSession::KnownSecond::At(std::int64_t s, int milliseconds)
{
    if (s != seconds)
    {
        seconds = s;
        utc = UtcFromUnixSeconds(s, 0);
    }
    // The milliseconds go into a copy; the cached date stays that of the whole second.
    SDateTime t = utc;
    t.milliseconds = static_cast<std::uint16_t>(milliseconds);
    return t;
}

// The same time as nowUtc, but through m_clockSecond. It changes that cache, so it belongs under
// the lock, as in the path from OnSweep.
SDateTime SampledDataSession::sweepNowUtc()
{
    const auto now = m_services.now();
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count();
    return m_clockSecond.At(ms / 1000, static_cast<int>(ms % 1000));
}

// Takes nanoseconds since the Unix epoch and drops what is finer than a millisecond: 1500000000
// gives second 1 and 500 ms.
SDateTime SampledDataSession::utcOfStamp(std::uint64_t nanoseconds)
{
    return m_stampSecond.At(static_cast<std::int64_t>(nanoseconds / 1000000000ull),
                            static_cast<int>((nanoseconds / 1000000ull) % 1000));
}

// The way back from a date to Unix seconds, without the milliseconds, which callers add
// themselves. The seconds converted last are tried first.
std::int64_t SampledDataSession::unixSecondsOf(const SDateTime& utc)
{
    for (const KnownSecond* known : {&m_clockSecond, &m_stampSecond, &m_otherSecond})
        if (known->Holds(utc))
            return known->seconds;
    // Neither the clock nor a sweep's stamp gave this date, as with a run's start time. It gets a
    // slot of its own, so that it does not push out the other two.
    m_otherSecond.seconds = UnixSecondsOfUtc(utc);
    m_otherSecond.utc = utc;
    return m_otherSecond.seconds;
}

// The result refers to the cached text and changes with the next call for another second, so
// append it to the row before asking again.
const std::string& SampledDataSession::timeText(std::int64_t seconds)
{
    if (seconds != m_cachedSecond)
    {
        m_cachedSecond = seconds;
        m_cachedTime = UtcDateTimeText(seconds, m_symbols.time);
    }
    return m_cachedTime;
}

// The code shown joins a letter and the step reached: OnSweep failing at step 34 reports A34 for a
// standard exception, with its text, and C34 for anything else.
void SampledDataSession::reportError(const char* letterStd, const char* letterOther, int step, const char* what)
{
    const std::string text =
        what
            ? Format("An error has occurred handling sampled data.\nError: %s\nError Code: %s%i", what, letterStd, step)
            : Format("An error has occurred handling sampled data.\nError Code: %s%i", letterOther, step);
    m_ui.ShowMessage(text, "Error", PromptIcon::Warning);
}

// The meaning of data depends on the code: a sweep, a node or a base station. A code not handled
// here returns -1 and leaves data untouched.
int SampledDataSession::OnNodeEvent(int code, void* data)
{
    switch (code)
    {
    case VIEW_EVENT_SWEEP:
    {
        ++m_sweepsUnderWay;
        const int result = OnSweep(static_cast<SSampleSweep*>(data));
        --m_sweepsUnderWay;
        return result;
    }
    case 1002:
        return PrepareNode(static_cast<CNode*>(data));
    case VIEW_EVENT_ATTACH_BASESTATION:
        AttachBasestation(static_cast<CBasestation*>(data));
        return 0;
    default:
        return -1;
    }
}

// The pointer stays good while the caller holds m_lock; once that is released RemoveNode may erase
// the store.
SampledNodeStore* SampledDataSession::findStore(TreeItemId item)
{
    auto it = m_stores.find(item);
    return it == m_stores.end() ? nullptr : it->second.get();
}

// Returns 0 when it made a store, 1 when there was one, and -1 for a missing node, the broadcast
// address or a node outside the tree.
int SampledDataSession::ensureStore(CNode* node, bool fromPrepare)
{
    if (!node || node->GetAddress() == kBroadcast || node->m_treeItem == kNoTreeItem)
        return -1;
    if (findStore(node->m_treeItem))
        return 1;
    m_stores[node->m_treeItem] = std::make_unique<SampledNodeStore>(node, m_sessionStart);
    // The store is in m_stores before this call, so if the base station begins a new session,
    // beginSessionLocked gives this store the new start time too.
    attachLocked(node->m_pSecondBasestation);
    node->m_sweepTimeValid = false;
    // PrepareNode reads this to tell a store made by an early sweep from one that holds an earlier
    // run.
    node->m_storeCreatedBySweep = !fromPrepare;
    return 0;
}

// Runs on the base stations' reader threads. A sweep that is not wanted now returns 0; -1 means
// that its node can have no store. Exceptions end here in a message, so none reaches the reader.
int SampledDataSession::OnSweep(SSampleSweep* sweep)
{
    if (!sweep || !sweep->node || m_closing || !m_accepting)
        return 0;
    // Moved on before each stage, so that the error code tells how far the sweep came.
    int step = 4;
    try
    {
        step = 21;
        std::lock_guard lock(m_lock);
        // A stop that began while this sweep waited for the lock takes no more data.
        if (m_closing || !m_accepting)
            return 0;
        // Counted under the lock: every base station's reader thread comes through here.
        if (++m_sweepCounter >= kSweepsBetweenDiskChecks)
        {
            m_sweepCounter = 0;
            float freeGb = 0;
            if (IsDiskSpaceLow(&freeGb))
            {
                // Cleared before the message is shown, so sweeps that arrive from now on are
                // turned away at the top. The sweep that met the check is not stored either.
                m_accepting = false;
                const float minimum = m_services.settings().minDiskSpaceGb;
                m_ui.ShowMessage(Format("There is not enough disk space to continue saving data.\n\nThe minimum value "
                                        "can be set in the Preferences\nmenu item and is currently %.2f GB.\n\nThe "
                                        "current remaining disk space is %.2f GB.",
                                        static_cast<double>(minimum), static_cast<double>(freeGb)),
                                 "Low Disk Space", PromptIcon::Information);
                return 0;
            }
        }
        CNode* node = sweep->node;
        step = 23;
        SampledNodeStore* store = findStore(node->m_treeItem);
        step = 24;
        // Called for known nodes too, where it returns 1 and changes nothing. The window is told
        // only of a store made just now.
        if (ensureStore(node, false) == 0)
            m_ui.NodeAdded(node);
        if (!store)
        {
            node->MarkInfoCached(true);
            step = 29;
            // The first lookup came before ensureStore and found nothing, so the new store has to
            // be fetched. It is still missing when ensureStore refused the node.
            store = findStore(node->m_treeItem);
            if (!store)
                return -1;
        }
        else
        {
            step = 31;
            // A new store was attached within ensureStore. For a known one this takes up a changed
            // size limit, or a save folder the base station has received since.
            attachLocked(node->m_pSecondBasestation);
        }
        step = 34;
        storeSweep(*store, *sweep);
        return 0;
    }
    catch (const std::exception& e)
    {
        reportError("A", "C", step, e.what());
    }
    catch (...)
    {
        reportError("A", "C", step, nullptr);
    }
    return 0;
}

// Opens the store's current file, and on failure tries once more in the default data folder. A
// file that stays closed is tried again by selectNodeFile at the next sweep, but fellBack then
// ends the attempt after the log line.
void SampledDataSession::openNodeFile(SampledNodeStore& store)
{
    SampledDataFile* file = store.currentFile;
    const SessionSettings settings = m_services.settings();
    std::string error;
    if (file->Open(settings.baseDir, nowUtc(), &error))
    {
        m_ui.ShowSavePath(file->sessionFolder);
        return;
    }
    if (!error.empty())
        m_services.log(0, 1, error);
    // One fall-back to the default data folder per file; a file that cannot be made there either stays closed
    // without a box per sweep.
    if (file->fellBack)
        return;
    file->fellBack = true;
    m_ui.ShowMessage(Format("Failed to open\n%s\nfor saving data.\n\nData will be saved to a default location of\n%s",
                            settings.baseDir.c_str(), settings.defaultDataDir.c_str()),
                     "Warning", PromptIcon::Warning);
    // Kept for the message below, since the folder is about to be replaced.
    const std::string tried = file->folder.empty() ? settings.baseDir : file->folder;
    file->Close();
    // Open builds a path only when there is none; with the old one left in place it would try the
    // failed folder again.
    file->path.clear();
    file->folder = settings.defaultDataDir;
    error.clear();
    if (file->Open(settings.baseDir, nowUtc(), &error))
    {
        m_ui.ShowSavePath(file->sessionFolder);
        return;
    }
    // The sweeps still arrive and are shown; the user must know that none of them reaches a file.
    const std::string why = error.empty() ? "the file could not be made" : error;
    m_services.log(0, 1, Format("Nothing is being saved for node %d: %s", file->kind, why.c_str()));
    m_ui.ShowMessage(Format("Nothing is being saved for node %d.\n\nIts file could not be made in\n%s\nnor in\n%s\n\n%s",
                            file->kind, tried.c_str(), settings.defaultDataDir.c_str(), why.c_str()),
                     "Warning", PromptIcon::Warning);
}

// The setters are called only on a change, not for each sweep. IsAnyNodeSampling later goes by the
// flag set here.
void SampledDataSession::markNodeActive(CNode* node, const SSampleSweep& sweep)
{
    if (!node->m_lowDutyCycle)
        node->SetLowDutyCycle(true);
    if ((sweep.sampleSource == SAMPLE_SOURCE_SYNC_MODE1 || sweep.sampleSource == SAMPLE_SOURCE_SYNC_MODE2) &&
        !node->m_syncSampling)
        node->SetSyncSampling(true);
    node->MarkInfoCached(true);
}

// Readies column store.count for the next sweep. A store without a matrix is built, one asked to
// reset starts again at column 0, and otherwise MakeRoom is called before the column is used.
void SampledDataSession::prepareMatrix(SampledNodeStore& store, std::uint16_t mask)
{
    CNode* node = store.node;
    constexpr double nan = std::numeric_limits<double>::quiet_NaN();
    if (!store.HasMatrix())
    {
        // One row at first, row 0, which holds the X values. Rows for channels come with
        // AssignRows.
        store.matrix.assign(1, std::vector<double>(kStoreColumns, nan));
        store.records.assign(kStoreColumns, SampledSweepRecord{});
        store.channelRow.fill(kNoRow);
        store.runAnchorTick.reset();
        store.runStart = nowUtc();
        store.count = store.wraps = 0;
        store.lastTick = 0;
        store.slowRate = false;
        store.missed = 0;
        store.received = 0;
    }
    else if (node->m_resetStoreRequest)
    {
        for (auto& row : store.matrix)
            std::fill(row.begin(), row.end(), nan);
        store.count = 0;
        store.runAnchorTick.reset();
        store.runStart = nowUtc();
        // Cleared at once, so one request restarts the store once and the next sweep carries on in
        // the new run.
        node->m_resetStoreRequest = false;
        // A node started again begins a new session: its rows go to a file of their own, under a header that
        // says how this run is timed, in the folder of the session it now belongs to.
        store.forceNewFile = true;
        store.sessionStart = m_sessionStart;
    }
    else
        store.MakeRoom();
    // writeSweep finds the matrix row of each channel in the mask through channelRow, so the rows
    // must be assigned before it runs.
    store.AssignRows(mask);
}

// A file's columns follow from its channel mask, so each mask has its own file. Node 5 changing
// from mask 0x0003 to 0x0007 goes from Node5.csv to Node5-2.csv, and on changing back continues
// the first.
void SampledDataSession::selectNodeFile(SampledNodeStore& store, std::uint16_t mask)
{
    CNode* node = store.node;
    if (store.filesByMask.empty() || store.forceNewFile || !store.filesByMask.count(mask))
    {
        CBasestation* base = node->m_pBasestation;
        // An empty folder makes the file use the base folder of the settings when it is opened.
        auto file = std::make_unique<SampledDataFile>(node->GetAddress(), base ? base->GetComPort() : 0,
                                                      store.sessionStart,
                                                      node->m_pSecondBasestation
                                                          ? node->m_pSecondBasestation->m_syncSaveFolder
                                                          : std::string());
        // After a forced restart this may replace an older file under the same mask, which closes
        // it and writes out its buffer.
        store.filesByMask[mask] = std::move(file);
        store.forceNewFile = false;
    }
    // A plain pointer into filesByMask, which owns the file. It is set anew here because the line
    // above may have destroyed the one it pointed to.
    store.currentFile = store.filesByMask[mask].get();
    if (!store.currentFile->isOpen)
        openNodeFile(store);
}

// Fills the record at index store.count, which prepareMatrix must have made free. The tick fields
// are left to countTicks.
SampledSweepRecord& SampledDataSession::fillRingEntry(SampledNodeStore& store, const SSampleSweep& sweep, int channels)
{
    SampledSweepRecord& entry = store.records[static_cast<std::size_t>(store.count)];
    // The slot may still hold a sweep of an earlier run, so it is emptied before any field is set.
    entry = SampledSweepRecord{};
    entry.channelMask = sweep.channelMask;
    entry.channelCount = static_cast<std::uint16_t>(channels);
    entry.baseRssi = sweep.baseRssi;
    entry.nodeRssi = sweep.nodeRssi;
    entry.channelRow = store.channelRow;
    entry.unitText = store.unitText;
    entry.filler = sweep.gap;
    entry.timestamped = sweep.timestamped;
    entry.timestamp = sweep.timestamp;
    // From here on nodeRow times this store's rows by arrival instead of by tick count. The flag
    // holds until the matrix is built anew.
    if (sweep.sampleSource == SAMPLE_SOURCE_FLOAT)
        store.slowRate = true;
    const bool asynchronous =
        sweep.sampleSource == SAMPLE_SOURCE_EVENTS || sweep.sampleSource == SAMPLE_SOURCE_TIMESTAMPED;
    // These stand unless lookUpEntryRate finds the rate. A period of 1 makes each tick of an
    // unknown rate count as one second.
    entry.rateText = asynchronous ? "Asynchronous [Triggered]" : "Unknown";
    entry.samplePeriod = 1.0f;
    return entry;
}

// Replaces the default rate text and period when the rate code is known. The three sources left
// out here keep what fillRingEntry set.
void SampledDataSession::lookUpEntryRate(SampledNodeStore& store, SampledSweepRecord& entry, const SSampleSweep& sweep)
{
    if (sweep.sampleSource == SAMPLE_SOURCE_FLOAT || sweep.sampleSource == SAMPLE_SOURCE_EVENTS ||
        sweep.sampleSource == SAMPLE_SOURCE_TIMESTAMPED)
        return;
    const RateMatch rate = LookUpSweepRate(sweep.sampleRateCode, sweep.sampleSource);
    if (!rate.found)
        return;
    entry.rateText = rate.text;
    entry.samplePeriod = static_cast<float>(rate.period);
    if (rate.slow)
        store.slowRate = true;
}

// Follows the node's 16-bit tick counter over its wraps and counts sweeps received and missed. It
// compares with the tick and time of the sweep before, so it must run before storeSweep updates
// m_lastSweepTime.
void SampledDataSession::countTicks(SampledNodeStore& store, SampledSweepRecord& entry, const SSampleSweep& sweep,
                                    const SDateTime& now, const SDateTime& sweepTime)
{
    CNode* node = store.node;
    const std::uint32_t tick = sweep.tick;
    bool byTime = false;
    // After a prepare there is no valid last time, so a pause between two runs is not taken for
    // wraps. A period of 0 would divide by zero.
    if (node->m_sweepTimeValid && sweep.sampleSource != SAMPLE_SOURCE_SYNC_MODE1 &&
        sweep.dataType != SAMPLE_DATA_DROPOUT && entry.samplePeriod != 0)
    {
        const double elapsed = std::fabs(secondsOf(sweepTime) - secondsOf(node->m_lastSweepTime));
        // How many full rounds of the counter fit into the silence. At 0.001 s per tick a round
        // takes 65.536 s, so 140 s give 2, which the tick alone could not show.
        const double wrapsByTime = std::floor(elapsed / (entry.samplePeriod * 65536.0));
        if (wrapsByTime >= 1)
        {
            byTime = true;
            store.wraps += static_cast<int>(wrapsByTime);
            const std::uint64_t gap = (tick > store.lastTick ? tick - store.lastTick : store.lastTick - tick) +
                                      static_cast<std::uint64_t>(wrapsByTime) * 65535ull;
            store.missed = saturatingAdd(store.missed, gap);
        }
    }
    if (!byTime)
    {
        // A lower tick than the last means that the counter has passed its top once, except on the
        // first sweep after a prepare: there the node has started over, so the counts do too.
        if (tick < store.lastTick)
        {
            store.wraps += 1;
            if (!node->m_seenSincePrepare)
            {
                store.wraps = 0;
                store.missed = 0;
                store.received = 0;
            }
        }
        else if (store.lastTick != 0 && tick != store.lastTick && store.missed != kSaturated)
            store.missed = saturatingAdd(store.missed, static_cast<std::uint64_t>(tick - store.lastTick - 1));
    }
    node->m_seenSincePrepare = true;
    // A sweep that only fills a gap moves the tick on but was not received.
    if (!sweep.gap)
        ++store.received;
    store.lastTick = tick;
    entry.sequence = store.received;
    entry.tick = tick;
    // Each wrap stands for 65536 ticks: tick 10 after one wrap becomes 65546, so X keeps rising.
    entry.extendedTick = store.wraps == 0 ? tick : tick + static_cast<std::uint32_t>(store.wraps) * 65536u;
    entry.receivedAt = now;
    entry.sampleSource = sweep.sampleSource;
    entry.missed = store.missed;
    // 95 received and 5 missed give 95 percent. The test avoids dividing by zero while both counts
    // are still 0.
    if (store.missed + store.received > 0)
        entry.packetSuccess = static_cast<float>(std::min(
            100.0, 100.0 * static_cast<double>(store.received) / (static_cast<double>(store.missed) + store.received)));
}

void SampledDataSession::writeSweep(SampledNodeStore& store, SampledSweepRecord& entry, const SSampleSweep& sweep)
{
    SampledDataFile* file = store.currentFile;
    if (!file->isOpen)
        return;
    CNode* node = store.node;
    // Kept at the lowest tick of the run, since nodeRow subtracts it from an unsigned tick and a
    // smaller one would wrap to a huge offset.
    if (!store.runAnchorTick || entry.extendedTick < *store.runAnchorTick)
        store.runAnchorTick = entry.extendedTick;
    // The header waits for the first sweep because it is made from that sweep and its record.
    if (!file->headerWritten)
    {
        NodeFileHeaderInput input{&sweep, &entry, store.runStart};
        // The header works on a copy, which then takes the place of the shared texts. Records made
        // earlier keep the ones they were stored with.
        auto units = std::make_shared<UnitTexts>(*store.unitText);
        file->Write(NodeFileHeader(*node, input, m_symbols, *units));
        store.unitText = units;
        entry.unitText = units;
        file->headerWritten = true;
    }
    const int column = store.count;
    double x = static_cast<double>(entry.extendedTick);
    if (sweep.timestamped)
    {
        // One origin for all nodes, so that their graphs share a time axis. A stamp 2500000000 ns
        // after it lies at x = 2.5.
        if (!m_firstTimestamp)
            m_firstTimestamp = sweep.timestamp;
        x = (static_cast<double>(sweep.timestamp) - static_cast<double>(*m_firstTimestamp)) / 1e9;
    }
    store.matrix[0][column] = x;
    // Clears what an earlier sweep left in this column, so channels outside the present mask show
    // nothing here.
    for (std::size_t r = 1; r < store.matrix.size(); ++r)
        store.matrix[r][column] = std::numeric_limits<double>::quiet_NaN();
    // The values are packed without holes: with mask 0x0005 value 0 belongs to channel 1 and value
    // 1 to channel 3.
    int index = 0;
    for (int c = 0; c < 16; ++c)
        if (sweep.channelMask & (1u << c))
            store.matrix[static_cast<std::size_t>(store.channelRow[c])][column] =
                SweepValue(sweep, index++, node->m_channels.m_calibrations[c]);
    // A gap sweep takes its column in the matrix but no row in either file.
    if (!sweep.gap)
    {
        writeMasterRow(entry, sweep);
        // Both rows are built in m_row, so the master row has to be written before this one is
        // begun.
        file->Write(nodeRow(store, entry, sweep));
    }
    checkWrites(file);
    checkWrites(m_masterFile.get());
}

// The steps depend on each other: prepareMatrix may ask for a new file, selectNodeFile provides
// it, and the record needs its rate before countTicks can judge the time passed. False means that
// the sweep was refused.
bool SampledDataSession::storeSweep(SampledNodeStore& store, const SSampleSweep& sweep)
{
    CNode* node = store.node;
    if (sweep.sampleSource == SAMPLE_SOURCE_DIAGNOSTIC)
    {
        // Diagnostic sweeps take no column and no row; the newest replaces the one before and
        // waits for GetDiagnostics.
        SDiagnosticRecord& record = store.diagnostics[node->m_treeItem];
        record.values = sweep.namedValues;
        record.info = sweep.diagnosticWord;
        return true;
    }
    const int channels = std::popcount(static_cast<unsigned>(sweep.channelMask));
    // A sweep whose values do not match its mask would put values under the wrong channels.
    if (sweep.values.size() != static_cast<std::size_t>(channels) || sweep.valueCount != channels)
        return false;
    markNodeActive(node, sweep);
    prepareMatrix(store, sweep.channelMask);
    selectNodeFile(store, sweep.channelMask);
    SampledSweepRecord& entry = fillRingEntry(store, sweep, channels);
    lookUpEntryRate(store, entry, sweep);
    const SDateTime now = sweepNowUtc();
    const SDateTime sweepTime = sweep.timestamped ? utcOfStamp(sweep.timestamp) : now;
    countTicks(store, entry, sweep, now, sweepTime);
    if (sweep.dataType != SAMPLE_DATA_DROPOUT)
    {
        // A dropout does not move the time, so the next real sweep measures the whole silence.
        node->m_lastSweepTime = sweepTime;
        node->m_sweepTimeValid = true;
    }
    writeSweep(store, entry, sweep);
    // Last, because fillRingEntry and writeSweep both use count as the index of the column being
    // filled.
    ++store.count;
    return true;
}

// Times a row in one of three ways: by the sweep's own stamp with nine decimals, by arrival for
// slow rates, or from the run's start and the tick. The result is m_row, good until the next row
// is built.
const std::string& SampledDataSession::nodeRow(SampledNodeStore& store, const SampledSweepRecord& record,
                                               const SSampleSweep& sweep)
{
    CNode* node = store.node;
    // One buffer for every row: at a full synchronized rate a string for each field cost more than the disk.
    m_row.clear();
    const CBasestation* base = node->m_pBasestation;
    const bool nodeRssi = base && base->HasBaseRssi();
    const SChannelCalibration* calibrations = node->m_channels.m_calibrations.data();
    if (sweep.timestamped)
        AppendNodeFileRow(m_row, timeText(static_cast<std::int64_t>(sweep.timestamp / 1000000000ull)),
                          sweep.timestamp % 1000000000ull, 9, record.tick, sweep, calibrations, nodeRssi, m_symbols);
    else if (store.slowRate)
        AppendNodeFileRow(m_row, timeText(unixSecondsOf(record.receivedAt)),
                          static_cast<std::uint64_t>(record.receivedAt.milliseconds), 3, record.tick, sweep,
                          calibrations, nodeRssi, m_symbols);
    else
    {
        const std::int64_t startMs = unixSecondsOf(store.runStart) * 1000 + store.runStart.milliseconds;
        const std::uint32_t anchor = store.runAnchorTick.value_or(record.extendedTick);
        // With the anchor at tick 100 and a period of 0.00390625 s, tick 356 lies 256 periods or
        // 1000 ms after the run's start. Sweeps that arrive in bursts so keep their even spacing.
        const std::int64_t offsetMs =
            static_cast<std::int64_t>(static_cast<double>(record.extendedTick - anchor) * record.samplePeriod * 1000.0);
        const std::int64_t t = startMs + offsetMs;
        AppendNodeFileRow(m_row, timeText(t / 1000), static_cast<std::uint64_t>(t % 1000), 3, record.tick, sweep,
                          calibrations, nodeRssi, m_symbols);
    }
    return m_row;
}

// Writes a sweep into its node's columns of the shared file. Returns 1 when no master file is
// open, and 0 for a written row as well as for a dropout, which gets none.
int SampledDataSession::writeMasterRow(const SampledSweepRecord& record, const SSampleSweep& sweep)
{
    if (!m_masterFile || !m_masterFile->isOpen)
        return 1;
    if (sweep.dataType == SAMPLE_DATA_DROPOUT)
        return 0;
    CNode* node = sweep.node;
    const int address = node->GetAddress();
    const std::string L(1, m_symbols.list);
    const CBasestation* base = node->m_pBasestation;
    const bool nodeRssi = base && base->HasBaseRssi();
    auto& firstColumn = m_masterFile->firstColumn;
    if (!firstColumn.count(address))
    {
        // A node that was not announced gets its columns in a line of their own amid the data.
        firstColumn[address] = -1;
        // Steps over the columns already given out. With 5 in use, 4 separators here and the one
        // before the name put the new heading in column 6, which is m_masterColumns + 1.
        std::string line(static_cast<std::size_t>(std::max(0, m_masterColumns - 1)), m_symbols.list);
        const std::string rate = MasterColumnRate(*node, sweep.sampleRateCode);
        const bool bits = sweep.dataType == 1 || (sweep.dataType >= 3 && sweep.dataType <= 7);
        for (int c = 0; c < 16; ++c)
        {
            if (!(sweep.channelMask & (1u << c)))
                continue;
            line += Format("%cNode %i-ch%d(%s)[%s]", m_symbols.list, address, c + 1, bits ? "bits" : "unknown",
                           rate.c_str());
            if (firstColumn[address] == -1)
                firstColumn[address] = m_masterColumns + 1;
            ++m_masterColumns;
        }
        if (nodeRssi)
        {
            line += Format("%cNode %i-Node RSSI(dBm)", m_symbols.list, address);
            ++m_masterColumns;
        }
        line += Format("%cNode %i-Base RSSI(dBm)", m_symbols.list, address);
        ++m_masterColumns;
        m_masterFile->Write(line + "\r\n");
    }
    std::string& row = m_row;
    row.clear();
    if (sweep.timestamped)
    {
        row += timeText(static_cast<std::int64_t>(sweep.timestamp / 1000000000ull));
        row += m_symbols.decimal;
        AppendPadded(row, sweep.timestamp % 1000000000ull, 9);
    }
    else
    {
        // The master file is timed by arrival where the sweep has no stamp, whatever the node's
        // rate.
        const SDateTime now = sweepNowUtc();
        row += timeText(unixSecondsOf(now));
        row += m_symbols.decimal;
        AppendPadded(row, static_cast<std::uint64_t>(now.milliseconds), 3);
    }
    row += L;
    AppendInt(row, record.tick);
    int columns = 2;
    const int first = firstColumn[address];
    // Columns 1 and 2 are the time and the tick. A node that starts in column 6 needs three
    // separators for the empty columns 3 to 5.
    if (first > 3)
    {
        row.append(static_cast<std::size_t>(first - 3), m_symbols.list);
        columns += first - 3;
    }
    AppendSweepValues(row, sweep, node->m_channels.m_calibrations.data(), m_symbols);
    for (int c = 0; c < 16; ++c)
        if (sweep.channelMask & (1u << c))
            ++columns;
    if (nodeRssi)
    {
        row += L;
        AppendInt(row, sweep.nodeRssi);
        ++columns;
    }
    row += L;
    AppendInt(row, sweep.baseRssi);
    ++columns;
    // Fills the row up to the full width, so the nodes with columns further right appear as empty
    // fields.
    if (columns < m_masterColumns)
        row.append(static_cast<std::size_t>(m_masterColumns - columns), m_symbols.list);
    row += "\r\n";
    m_masterFile->Write(row);
    return 0;
}

// Called after the writes of a sweep and from the size timer, which also notices a block that
// failed at a deadline between sweeps.
void SampledDataSession::checkWrites(SampledDataFile* file)
{
    if (!file || !file->failed || m_writeFailureReported)
        return;
    // A block that cannot be written is not dropped quietly: the session stops taking data and says so once.
    m_writeFailureReported = true;
    m_accepting = false;
    const std::string text = "Sampled data could not be written to " + file->path +
                             ". No more data is being saved; the data already written is kept.";
    m_services.log(0, 1, text);
    m_ui.ShowMessage(text, "Error", PromptIcon::Warning);
}

// Gets a node ready for a new run. An earlier run with unsaved data makes it ask the user first:
// answer 1 saves, 3 gives up with -1, and any other goes on without saving. The old data stays
// until the next sweep finds the reset request.
int SampledDataSession::PrepareNode(CNode* node)
{
    if (!node)
        return -1;
    node->m_resetGraphRequest = false;
    node->m_resetStoreRequest = false;
    node->m_sweepTimeValid = false;
    if (m_closing)
        return 0;
    std::unique_lock lock(m_lock);
    if (node->GetAddress() == kBroadcast)
        return -1;
    const int r = ensureStore(node, true);
    if (r == 0)
        m_ui.NodeAdded(node);
    else if (SampledNodeStore* store = findStore(node->m_treeItem))
    {
        node->m_seenSincePrepare = false;
        // The run's first sweep came before this call, so its data belongs to the run being
        // prepared and there is nothing to ask about. The next prepare asks again.
        if (node->m_storeCreatedBySweep)
            node->m_storeCreatedBySweep = false;
        else if (store->HasFiles())
        {
            const bool saved = store->currentFile && store->currentFile->saved;
            int answer = 2;
            if (!saved)
            {
                // The question waits for the user: the reader threads must not wait with it.
                lock.unlock();
                answer = m_ui.AskSaveCollectedData(node);
                if (answer == 1)
                    m_ui.SaveNodeData(node->m_treeItem);
                lock.lock();
                // The node may have been removed while the question was open, so the pointer from
                // before the unlock must not be used.
                store = findStore(node->m_treeItem);
            }
            if (answer == 3)
                return -1;
            node->m_resetGraphRequest = true;
            // Taken up by prepareMatrix at the next sweep, which restarts the store at column 0
            // with a new file.
            node->m_resetStoreRequest = true;
            if (answer != 1 && store)
                store->missed = 0;
        }
    }
    lock.unlock();
    m_ui.EnableSamplingUi(false);
    return r;
}

void SampledDataSession::AttachBasestation(CBasestation* base)
{
    std::lock_guard lock(m_lock);
    attachLocked(base);
}

// Called often for the same base station, so each part must bear repeating: the station is listed
// once, and a session begins only while m_saveFolder is empty, as it is at first and after
// StopSession.
void SampledDataSession::attachLocked(CBasestation* base)
{
    if (!base)
        return;
    m_sizeLimitMb = base->m_syncFileLimitMb;
    // Attaching lets data in again after a stop for disk space or size, but not after a failed
    // write.
    m_accepting = !m_writeFailureReported;
    if (m_saveFolder.empty() && !base->m_syncSaveFolder.empty())
    {
        // Must come before writeSessionHeaders, which keeps an existing master file instead of
        // making one for the new session.
        beginSessionLocked();
        m_saveFolder = base->m_syncSaveFolder;
        m_syncNetworkInfo = base->m_syncNetworkInfo;
        if (m_sessionNodes.empty())
        {
            m_sessionNodes = base->m_syncNodes;
            writeSessionHeaders();
            base->m_syncNetworkInfo.clear();
        }
    }
    if (std::find(m_baseStations.begin(), m_baseStations.end(), base) == m_baseStations.end())
        m_baseStations.push_back(base);
}

// Sets the window's earlier files aside for a new session. Without earlier files the start time
// from the constructor stays.
void SampledDataSession::beginSessionLocked()
{
    const bool earlier = m_masterFile || std::any_of(m_stores.begin(), m_stores.end(),
                                                     [](const auto& entry) { return entry.second->HasFiles(); });
    if (!earlier)
        return;
    // The session begins with the base station that brings its folder. What this window took before (a low duty
    // cycle run, an earlier network) stays in the files of its own session: the new one gets a time, a folder and
    // files of its own, and each node starts a new run in it.
    m_sessionStart = nowUtc();
    m_masterFile.reset();
    m_sensorInfoFile.reset();
    m_syncInfoFile.reset();
    m_lastShownSize = 0;
    for (auto& [item, store] : m_stores)
    {
        // Cleared along with the map, whose files it points into; emptying the map closes them and
        // writes out their text.
        store->currentFile = nullptr;
        store->filesByMask.clear();
        store->forceNewFile = true;
        store->sessionStart = m_sessionStart;
        store->missed = 0;
        if (CNode* node = store->node)
        {
            // The next sweep of each node then restarts its matrix, and a lower tick on it counts
            // as a new start, not as a wrap.
            node->m_resetStoreRequest = true;
            node->m_resetGraphRequest = true;
            node->m_seenSincePrepare = false;
        }
    }
}

// Makes the session's common files and gives out the master columns, which writeMasterRow later
// relies on. Returns 1 as soon as one of the files cannot be opened.
int SampledDataSession::writeSessionHeaders()
{
    // The time and the tick take the first two columns, so the first node begins in column 3.
    m_masterColumns = 2;
    const SessionSettings settings = m_services.settings();
    const SDateTime now = nowUtc();
    std::string error;
    if (!m_masterFile)
    {
        m_masterFile = std::make_unique<SampledDataFile>(SAMPLED_FILE_MASTER, 0, m_sessionStart, m_saveFolder);
        m_sensorInfoFile = std::make_unique<SampledDataFile>(SAMPLED_FILE_SENSOR_INFO, 0, m_sessionStart, m_saveFolder);
        if (!m_syncNetworkInfo.empty())
        {
            m_syncInfoFile =
                std::make_unique<SampledDataFile>(SAMPLED_FILE_SYNC_NETWORK_INFO, 0, m_sessionStart, m_saveFolder);
            if (!m_syncInfoFile->Open(settings.baseDir, now, &error))
                return 1;
            m_syncInfoFile->Write(m_syncNetworkInfo);
            // This file is complete with the one text, so it is closed at once.
            m_syncInfoFile->Close();
        }
    }
    if (!m_masterFile->isOpen)
    {
        if (!m_masterFile->Open(settings.baseDir, now, &error))
        {
            if (!error.empty())
                m_services.log(0, 1, error);
            return 1;
        }
        m_ui.ShowMasterPath(m_masterFile->path);
    }
    if (!m_sensorInfoFile->Open(settings.baseDir, now, &error))
        return 1;
    const char L = m_symbols.list;
    m_masterFile->Write(Format("Source%cHalvane\r\nVersion%c1.0\r\n\r\n", L, L));
    // Grows over all nodes into the single heading line of the master file, while each node's
    // block goes to the sensor file on its own.
    std::string columns = Format("Timestamp (GMT)%cTick", L);
    for (CNode* node : m_sessionNodes)
    {
        if (!node)
            continue;
        const int address = node->GetAddress();
        // Stays -1 for a node without a channel in its mask. Two channels from column 3 with both
        // RSSI values fill columns 3 to 6, and the next node starts in 7.
        m_masterFile->firstColumn[address] = -1;
        std::string block = Format("Node%c%i\r\nSN%c%s\r\nFirmware%c%s\r\n", L, address, L,
                                   node->GetSerialText().c_str(), L, node->GetFirmwareText().c_str());
        bool coefficients = false;
        for (int c = 0; c < 16; ++c)
        {
            if (!(node->m_channelMask & (1u << c)))
                continue;
            columns += Format("%cNode %i-ch%d", L, address, c + 1);
            if (m_masterFile->firstColumn[address] == -1)
                m_masterFile->firstColumn[address] = m_masterColumns + 1;
            ++m_masterColumns;
            const SChannelCalibration& cal = node->m_channels.m_calibrations[c];
            if (cal.IsValid())
            {
                // The heading appears once, and only for a node with at least one valid
                // calibration.
                if (!coefficients)
                    block += "Calibration Coefficients\r\n";
                coefficients = true;
                block += Format("ch%i%c", c + 1, L) + "Slope" + L + FormatValue(cal.slope, m_symbols, 7) + L +
                         "Offset" + L + FormatValue(cal.offset, m_symbols, 7) + "\r\n";
            }
            columns += "(" + MasterUnitSymbol(*node, c) + ")[" + node->m_sampleRateText + "]";
        }
        block += "\r\n";
        const CBasestation* base = node->m_pBasestation;
        if (base && base->HasBaseRssi())
        {
            columns += Format("%cNode %i-Node RSSI(dBm)[%s]", L, address, node->m_sampleRateText.c_str());
            ++m_masterColumns;
        }
        columns += Format("%cNode %i-Base RSSI(dBm)[%s]", L, address, node->m_sampleRateText.c_str());
        ++m_masterColumns;
        m_sensorInfoFile->Write(block);
    }
    // Written after the loop, when the columns of all nodes are known.
    m_masterFile->Write(columns + "\r\n");
    m_ui.StartSizeTimer();
    m_masterFile->headerWritten = true;
    m_sensorInfoFile->headerWritten = true;
    m_sensorInfoFile->Close();
    return 0;
}

// When the free space cannot be read the answer is false and freeGb is left as it was, so an
// unreadable folder does not end the session.
bool SampledDataSession::IsDiskSpaceLow(float* freeGb)
{
    const SessionSettings settings = m_services.settings();
    std::string folder;
    {
        std::lock_guard lock(m_lock);
        folder = m_saveFolder;
    }
    const auto bytes = m_services.freeBytes(folder.empty() ? settings.baseDir : folder);
    if (!bytes)
        return false;
    if (freeGb)
        *freeGb = static_cast<float>(static_cast<double>(*bytes) / kGigabyte);
    // Exactly the minimum counts as low already. A minimum of 1.5 GB is 1610612736 bytes.
    return *bytes <= static_cast<std::uint64_t>(static_cast<double>(settings.minDiskSpaceGb) * kGigabyte);
}

// Checks the master file against the size limit and returns the text to show. The changed flag is
// set only when there is a new text.
SampledDataSession::SizeDisplay SampledDataSession::OnSizeTimer()
{
    SizeDisplay display;
    if (!m_accepting)
        return display;
    std::vector<CBasestation*> bases;
    std::uint64_t size = 0;
    int limitMb = 0;
    {
        // A base station the reader attaches meanwhile brings its limit with it.
        std::lock_guard lock(m_lock);
        if (!m_masterFile)
            return display;
        // Flushes first, so the buffered rows count towards the limit as well.
        size = m_masterFile->Size();
        checkWrites(m_masterFile.get());
        bases = m_baseStations;
        limitMb = m_sizeLimitMb;
    }
    // A limit of 0 or less means none; 100 stands for 104857600 bytes. The commands go out from a
    // copy of the list, after the block that takes the lock.
    if (limitMb > 0 && size >= static_cast<std::uint64_t>(limitMb) * 1048576ull)
    {
        for (CBasestation* base : bases)
            base->RunCommand(kBaseBeaconOff, 0, 0, 0, nullptr);
        m_accepting = false;
        m_ui.ShowMessage("Halvane has finished collecting data to the set limit.", "Sampling Complete",
                         PromptIcon::Information);
    }
    const double s = static_cast<double>(size);
    const char* unit = "B";
    double value = s;
    if (s >= kGigabyte)
        value = s / kGigabyte, unit = "GB";
    else if (s >= 1048576.0)
        value = s / 1048576.0, unit = "MB";
    else if (s >= 1024.0)
        value = s / 1024.0, unit = "KB";
    // Growth of under 200 bytes leaves the display alone. 1536 bytes read as 1.50 KB.
    if (s - m_lastShownSize >= 200)
    {
        display.changed = true;
        display.text = Format("%.2f %s", value, unit);
        m_lastShownSize = s;
    }
    return display;
}

// Ends the session but keeps the stores and the master file, so the data can still be viewed; the
// file is closed when the next session begins or this object goes.
void SampledDataSession::StopSession(bool stopNodes)
{
    // Turns sweeps and prepares away until the commands below are done.
    m_closing = true;
    std::vector<CBasestation*> bases;
    {
        std::lock_guard lock(m_lock);
        bases = m_baseStations;
        for (CBasestation* base : bases)
        {
            base->m_syncNodes.clear();
            // With both folders empty a later attach begins no session until the base station
            // brings a folder again.
            base->m_syncSaveFolder.clear();
        }
        m_sessionNodes.clear();
        m_saveFolder.clear();
        if (m_masterFile)
            m_masterFile->Flush();
    }
    // Leaving monitor mode removes the listeners, which waits for the reader threads; they may be waiting for this
    // session's lock, so the commands go out without it.
    for (CBasestation* base : bases)
        base->RunCommand(stopNodes ? kBaseExitMonitorStop : kBaseExitMonitorContinue, 0, 0, 0, nullptr);
    m_closing = false;
}

// Drops the base stations that are not monitoring and tells whether any is left. It walks from the
// end, so an erase moves only entries already looked at.
bool SampledDataSession::RemoveInactiveBasestations()
{
    std::lock_guard lock(m_lock);
    for (auto it = m_baseStations.end(); it != m_baseStations.begin();)
    {
        --it;
        if ((*it)->m_state != BASESTATION_STATE_MONITORING)
            it = m_baseStations.erase(it);
    }
    return !m_baseStations.empty();
}

// Goes by m_lowDutyCycle, which a node gets with its first stored sweep. Without a store the
// answer is false at once.
bool SampledDataSession::IsAnyNodeSampling()
{
    std::lock_guard lock(m_lock);
    if (m_stores.empty())
        return false;
    for (CBasestation* base : m_baseStations)
        for (const auto& [address, node] : base->NodeList())
            if (node && node->m_lowDutyCycle)
                return true;
    return false;
}

// Returns -1 when the node has no store. Erasing the store closes its files, which writes out
// their buffers; the files on disk stay.
int SampledDataSession::RemoveNode(TreeItemId item)
{
    if (!HasStore(item))
        return -1;
    m_ui.EnableSamplingUi(!RemoveInactiveBasestations());
    std::lock_guard lock(m_lock);
    m_stores.erase(item);
    return 0;
}

bool SampledDataSession::HasStore(TreeItemId item)
{
    std::lock_guard lock(m_lock);
    return findStore(item) != nullptr;
}

// Null when the node has no store. The snapshot is taken under the lock, so no sweep is half
// stored in it.
std::unique_ptr<SweepSnapshot> SampledDataSession::GetSweepSnapshot(TreeItemId item, int first, int n)
{
    std::lock_guard lock(m_lock);
    SampledNodeStore* store = findStore(item);
    return store ? store->Snapshot(first, n) : nullptr;
}

int SampledDataSession::FindColumnAfter(TreeItemId item, double x)
{
    std::lock_guard lock(m_lock);
    SampledNodeStore* store = findStore(item);
    return store ? store->FindColumnAfter(x) : -1;
}

// Tells a missing store, -1, from one that has no sweeps yet, 0.
int SampledDataSession::StoreCount(TreeItemId item)
{
    std::lock_guard lock(m_lock);
    SampledNodeStore* store = findStore(item);
    return store ? store->count : -1;
}

// Returns a copy, which the caller can use without the lock; it is empty when no diagnostic sweep
// has come.
SDiagnosticRecord SampledDataSession::GetDiagnostics(TreeItemId item)
{
    std::lock_guard lock(m_lock);
    SampledNodeStore* store = findStore(item);
    if (!store)
        return {};
    auto it = store->diagnostics.find(item);
    return it == store->diagnostics.end() ? SDiagnosticRecord{} : it->second;
}

// Flushed first, so whoever opens the path finds the rows stored so far. The path is empty when
// the node has no open file.
std::string SampledDataSession::CurrentNodeFile(TreeItemId item)
{
    std::lock_guard lock(m_lock);
    SampledNodeStore* store = findStore(item);
    if (!store || !store->HasFiles() || !store->currentFile)
        return {};
    store->currentFile->Flush();
    return store->currentFile->isOpen ? store->currentFile->path : std::string();
}

// The next write to the file takes the mark away again, so PrepareNode asks only when data has
// come since the save.
void SampledDataSession::MarkNodeFileSaved(TreeItemId item)
{
    std::lock_guard lock(m_lock);
    if (SampledNodeStore* store = findStore(item); store && store->currentFile)
        store->currentFile->saved = true;
}

std::string SampledDataSession::MasterPath()
{
    std::lock_guard lock(m_lock);
    return m_masterFile ? m_masterFile->path : std::string();
}

// A copy, because a reader thread may add to the list at any time. The stations themselves are not
// copied.
std::vector<CBasestation*> SampledDataSession::Basestations()
{
    std::lock_guard lock(m_lock);
    return m_baseStations;
}

} // namespace halvane
