/*
 * Runs one node's stream from opening its ports to closing them, normally on the thread that
 * launch starts. runStream takes its steps in order, each returning either nothing, to go on, or
 * the code for finishStream; runGroupStream has a shorter start and gets its channel mask from the
 * caller. Both then open the file, write the header and stay in sweepLoop, which feeds the file
 * and the graph with the same converted values. The atomic m_streaming carries the stop request
 * between the threads, m_finished tells when another launch is possible, and m_stage keeps the
 * last step reached for runStream's error text.
 */
#include "streaming/StreamWorker.h"

#include <algorithm>
#include <cstdio>
#include <exception>
#include <vector>

#include "app/AppStartup.h"
#include "app/LogMessage.h"
#include "commands/NodeOperationCommands.h"
#include "locale/LocaleService.h"
#include "model/CBasestation.h"
#include "model/CNode.h"
#include "model/DateTime.h"
#include "model/HostHelpers.h"
#include "prefs/CPreferences.h"
#include "streaming/StreamCsvFile.h"
#include "ui/ChannelColors.h"
#include "util/DiskSpace.h"

namespace halvane
{
namespace
{
constexpr int kCheckFrequency = 32453; // the node plug-in moves the base station to the node's channel
constexpr int kNoSweep = 778;
constexpr int kStreamEnded = 777;
constexpr int kVerifyRetries = 10;
// The three limits below count failures that are put up with: each is tested as ++count > limit,
// so 5 means that the sixth failure ends the stream.
constexpr int kMostPingFailures = 5;
constexpr int kMostMaskFailures = 20;
constexpr int kMostStartFailures = 5;
constexpr int kReadsBetweenDiskChecks = 200;
constexpr std::size_t kFileChunk = 512;
constexpr double kGigabyte = 1073741824.0;
constexpr int kLongestBatch = 5000;
} // namespace

std::string BaseSerialText(const CBasestation* base)
{
    char text[64];
    // `base` is used without a test, so the caller must have one, as writeHeader makes sure.
    // Numbers are padded to four digits: model number 42 with serial word 7 gives "0042-0007".
    if (base->HasTwoPartModel())
        std::snprintf(text, sizeof text, "%04d-%04d-%04d", base->m_modelNumber6xxx, base->m_modelClass,
                      static_cast<int>(base->m_serialNumber));
    else
        std::snprintf(text, sizeof text, "%04d-%04d", base->m_modelNumber, static_cast<int>(base->m_serialNumber));
    return text;
}

StreamEvents::~StreamEvents() = default;

StreamWorkerSettings ProgramStreamSettings()
{
    const CPreferences& prefs = halvane::ThePreferences();
    StreamWorkerSettings s;
    s.baseDir = prefs.m_baseDir;
    s.minDiskSpaceGb = prefs.m_minDiskSpace;
    // Only the first character counts, since the file functions take a single char. The function
    // members stay empty here; the StreamWorker constructor fills them.
    s.listSeparator = LocaleService::listSeparator()[0];
    s.timeSeparator = GetTimeSeparator();
    return s;
}

StreamWorker::StreamWorker(CNode* node, StreamEvents& events, StreamWorkerSettings settings)
    : m_node(node), m_events(events), m_settings(std::move(settings))
{
    // A function the caller left empty gets the real one, so the other methods call these four
    // without testing them. A caller may replace just some, for example the clock.
    if (!m_settings.freeBytes)
        m_settings.freeBytes = FreeBytesAt;
    if (!m_settings.pause)
        m_settings.pause = [](std::chrono::milliseconds d) { std::this_thread::sleep_for(d); };
    if (!m_settings.now)
        m_settings.now = [] { return std::chrono::system_clock::now(); };
    if (!m_settings.log)
        m_settings.log = [](int level, int kind, const std::string& text) { LogMessage(level, kind, text); };
}

StreamWorker::~StreamWorker()
{
    // The flag must be cleared before the join, or the join would last until the stream ended by
    // itself. A std::thread destroyed while joinable would end the program.
    m_streaming = false;
    if (m_thread.joinable())
        m_thread.join();
}

bool StreamWorker::launch(void (StreamWorker::*body)())
{
    if (!m_node || !m_canStart || !m_finished)
        return false;
    // A thread whose body has ended stays joinable until it is joined, and assigning a new thread
    // over a joinable one ends the program.
    if (m_thread.joinable())
        m_thread.join();
    // The worker's thread only reads the feature set: replaced there, it would be freed under the user interface,
    // which reads it too (a profile save, the node's windows).
    m_node->RefreshFeatureSet();
    // All flags are set before the thread exists. Set afterwards, they could wipe out what the
    // worker has already reported, such as a stop it owes.
    m_stopOwed = false;
    m_endedOnSilentBase = false;
    m_finished = false;
    m_streaming = true;
    m_thread = std::thread(
        [this, body]
        {
            (this->*body)();
            // The last thing the thread does: once this is true, launch and join count on the body
            // being over and wait only for the thread's own exit.
            m_finished = true;
        });
    return true;
}

bool StreamWorker::start()
{
    // Tested here as well as in launch, because m_syncFromAnalogButton is a plain bool that a
    // running worker reads; it may change only when no worker runs.
    if (!m_finished)
        return false;
    m_syncFromAnalogButton = false;
    return launch(&StreamWorker::runStream);
}

bool StreamWorker::startGroup(std::uint16_t mask, bool fromAnalogButton)
{
    if (!m_canStart || !m_finished)
        return false;
    // runGroupStream does not read the mask from the node, so it has to be in place before the
    // launch.
    m_channelMask = mask;
    m_syncFromAnalogButton = fromAnalogButton;
    return launch(&StreamWorker::runGroupStream);
}

void StreamWorker::join(const std::function<void()>& whileWaiting)
{
    // This does not ask the worker to stop. Without a requestStop before it, the wait lasts until
    // the stream ends by itself.
    while (!m_finished)
    {
        if (whileWaiting)
            whileWaiting();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    if (m_thread.joinable())
        m_thread.join();
}

std::string StreamWorker::streamFolder() const
{
    // Returns a copy made under the lock, because openFile changes the string on the worker's
    // thread.
    std::lock_guard lock(m_fileLock);
    return m_streamFolder;
}

std::string StreamWorker::streamFileName() const
{
    std::lock_guard lock(m_fileLock);
    return m_streamFileName;
}

void StreamWorker::finishStream(int code)
{
    m_node->ClosePorts();
    // A flag still set with code 0 means that nobody asked for a stop, so the end is announced.
    // After a requested stop or an error code, the ports are opened once more to verify the base
    // stations, and nothing is announced.
    if (code == 0 && m_streaming)
    {
        m_events.streamComplete();
        m_streaming = false;
        return;
    }
    m_streaming = false;
    m_node->OpenPorts();
    m_node->VerifyBasestations(kVerifyRetries);
    m_node->ClosePorts();
}

void StreamWorker::diskCheck(const std::string& folder)
{
    const std::optional<std::uint64_t> free = m_settings.freeBytes(folder);
    // Unknown free space counts as enough, so a failed query does not end a recording.
    if (!free)
        return;
    // The limit is turned into bytes: 0.5 GB gives 536870912. Free space equal to the limit
    // already counts as low.
    const auto limit = static_cast<std::uint64_t>(static_cast<double>(m_settings.minDiskSpaceGb) * kGigabyte);
    if (*free > limit)
        return;
    // Once this is set, sweepLoop makes no more checks, so one worker does not repeat the event
    // sweep after sweep.
    m_lowDisk = true;
    m_events.lowDisk(m_settings.minDiskSpaceGb, static_cast<double>(*free) / kGigabyte);
}

std::optional<int> StreamWorker::openLink()
{
    m_stage = 1;
    if (int r = m_node->OpenPorts())
    {
        m_stage = 2;
        return r;
    }
    m_stage = 4;
    if (int r = m_node->VerifyBasestations(kVerifyRetries))
    {
        m_stage = 5;
        return r;
    }
    return std::nullopt;
}

std::optional<int> StreamWorker::checkFrequency()
{
    m_stage = 7;
    // A plug-in without this exact text in its name skips the step and keeps the ports openLink
    // opened.
    if (m_node->GetPluginName().find("2.4 Ghz") == std::string::npos)
        return std::nullopt;
    m_stage = 8;
    // The command runs with the ports closed, so they must be opened again before the ping that
    // follows.
    m_node->ClosePorts();
    m_stage = 9;
    if (m_node->RunCommand(nullptr, kCheckFrequency, 0, 0, 0, nullptr) != 0)
    {
        m_stage = 10;
        return 0;
    }
    m_stage = 12;
    if (int r = m_node->OpenPorts())
    {
        m_stage = 13;
        return r;
    }
    return std::nullopt;
}

std::optional<int> StreamWorker::pingNode(int& failures)
{
    m_stage = 16;
    while (m_streaming)
    {
        std::uint8_t reply[32] = {};
        const int r = m_node->Ping(reply, 0);
        if (r == 0)
            break;
        // The count belongs to runStream and goes on into readChannelMask. After 3 failed pings
        // the mask read gives up at its 18th failure, the 21st in all.
        if (++failures > kMostPingFailures)
        {
            m_stage = 18;
            return r;
        }
        m_stage = 20;
    }
    // The loop also ends when a stop was requested. Code 0 then takes finishStream down its path
    // for a cleared flag.
    if (!m_streaming)
    {
        m_stage = 22;
        return 0;
    }
    return std::nullopt;
}

std::optional<int> StreamWorker::readChannelMask(int& failures)
{
    m_stage = 24;
    std::uint16_t mask = 0;
    // This loop does not look at the running flag; a stop requested meanwhile takes effect in
    // startNodeStream. The limit on failures keeps the wait bounded.
    for (;;)
    {
        const int r = m_node->ReadEepromByName("ACTIVE_CHANNEL_MASK", &mask);
        if (r == 0)
            break;
        m_settings.pause(std::chrono::milliseconds(10));
        if (++failures > kMostMaskFailures)
        {
            m_stage = 26;
            return r;
        }
        m_stage = 28;
    }
    m_stage = 31;
    m_channelMask = mask;
    return std::nullopt;
}

std::optional<int> StreamWorker::startNodeStream()
{
    int starts = 0;
    while (m_streaming)
    {
        const int r = m_node->StartStream();
        if (r == 0)
        {
            // Noted as soon as the node has started, so the stop stays owed even if the file
            // cannot be opened afterwards.
            m_stopOwed = true;
            break;
        }
        if (++starts > kMostStartFailures)
        {
            m_stage = 33;
            return r;
        }
        m_stage = 35;
    }
    if (!m_streaming)
    {
        m_stage = 37;
        return 0;
    }
    return std::nullopt;
}

void StreamWorker::streamToFile()
{
    m_stage = 39;
    StreamCsvFile file;
    if (!openFile(file))
    {
        // openFile has already told the user. With the flag still set, finishStream(0) also
        // announces the end, while the owed stop stays noted.
        m_stage = 41;
        return finishStream(0);
    }
    m_stage = 44;
    writeHeader(file);
    m_stage = 119;
    m_settings.pause(std::chrono::milliseconds(100));
    // The reason is recorded while the ports are still open and before finishStream announces the
    // end, so a listener finds m_endedOnSilentBase and the owed stop up to date.
    reportEnd(sweepLoop(file));
    m_stage = 197;
    file.close();
    m_stage = 198;
    if (m_node->ClosePorts() != 0)
    {
        m_stage = 199;
        return;
    }
    m_stage = 200;
    finishStream(0);
    m_stage = 201;
}

void StreamWorker::runStream()
{
    try
    {
        if (!m_canStart)
            return;
        if (const std::optional<int> end = openLink())
            return finishStream(*end);
        if (const std::optional<int> end = checkFrequency())
            return finishStream(*end);
        // The ping and the mask read count their failures together.
        int failures = 0;
        if (const std::optional<int> end = pingNode(failures))
            return finishStream(*end);
        if (const std::optional<int> end = readChannelMask(failures))
            return finishStream(*end);
        if (const std::optional<int> end = startNodeStream())
            return finishStream(*end);
        streamToFile();
    }
    catch (const std::exception&)
    {
        // The stage tells where the exception arose: a failed write of full rows inside sweepLoop
        // gives "F171", one of the rows left over at its end "F185". The file itself was closed by
        // its destructor on the way here.
        const int stage = m_stage;
        m_streaming = false;
        m_node->ClosePorts();
        m_events.failure("Error while attempting to stream! Error code: F" + std::to_string(stage));
    }
}

void StreamWorker::runGroupStream()
{
    try
    {
        if (!m_canStart)
            return;
        if (int r = m_node->OpenPorts())
            return finishStream(r);
        // Holds the result of StartStream, 0 or 530 when the code goes on, and is what
        // finishStream gets if the file cannot be opened.
        int last = 0;
        // A group started from the button is already streaming, so this branch, with the
        // verification and the start, is left out for it.
        if (!m_syncFromAnalogButton)
        {
            if (int r = m_node->VerifyBasestations(kVerifyRetries))
                return finishStream(r);
            // A missing base station is treated like a -2 answer: both fall back to starting the
            // node itself. An answer of 0 needs no further start.
            const int r = m_node->m_pBasestation ? m_node->m_pBasestation->InvokeSlot14() : -2;
            if (r == -2)
            {
                last = m_node->StartStream();
                if (last != 0 && last != 530)
                    return finishStream(last);
            }
            else if (r != 0)
                return finishStream(r);
        }
        // A node started here is owed its stop once the stream ends by itself; one the button started is not ours.
        m_stopOwed = !m_syncFromAnalogButton;
        StreamCsvFile file;
        if (!openFile(file))
            return finishStream(last);
        writeHeader(file);
        reportEnd(sweepLoop(file));
        file.close();
        if (!m_syncFromAnalogButton)
        {
            halvane::SuppressActionLog quiet;
            m_node->VerifyBasestations(kVerifyRetries);
        }
        finishStream(0);
    }
    catch (const std::exception&)
    {
        m_streaming = false;
        m_node->ClosePorts();
        m_events.failure("Error while attempting to stream! Error code: E1");
    }
}

bool StreamWorker::openFile(StreamCsvFile& file)
{
    const StreamFileName where = StreamFileNameFor(m_settings.baseDir, m_node->GetAddress(), m_settings.now());
    {
        // The intended name is published first, so the getters have one even if the opening fails.
        // The lock is not held during the disk work, so a caller of the getters does not wait for
        // it.
        std::lock_guard lock(m_fileLock);
        m_streamFolder = where.folder;
        m_streamFileName = where.name;
    }
    std::string error;
    if (!file.open(where, &error))
    {
        // The graph would show nothing and the user would take the stream for saved.
        const std::string text =
            "The stream of node " + std::to_string(m_node->GetAddress()) + " is not saved: " + error + ".";
        m_settings.log(0, 1, text);
        m_events.failure(text);
        return false;
    }
    std::lock_guard lock(m_fileLock);
    // The name may have gained a suffix, so the one really created replaces the intended one.
    m_streamFileName = file.name();
    return true;
}

void StreamWorker::writeHeader(StreamCsvFile& file)
{
    const char sep = m_settings.listSeparator;
    // One copy serves all blocks and the plots, so they agree on the channels.
    const std::uint16_t mask = m_channelMask;
    StreamHeaderInfo info;
    const CBasestation* second = m_node->m_pSecondBasestation ? m_node->m_pSecondBasestation : m_node->m_pBasestation;
    info.comPort = second ? second->GetComPort() : 0;
    // The port above comes from the second base station if there is one, but the serial always
    // from the first; a serial word of 0 leaves the line out.
    if (m_node->m_pBasestation && m_node->m_pBasestation->m_serialNumber != 0)
        info.baseSerial = BaseSerialText(m_node->m_pBasestation);
    info.address = m_node->GetAddress();
    info.label = m_node->GetLabel();
    info.serial = m_node->GetSerialText();
    info.firmware = m_node->GetFirmwareText();
    info.time = UtcDateTimeText(std::chrono::system_clock::to_time_t(m_settings.now()), m_settings.timeSeparator);
    info.channelMask = mask;
    file.write(StreamHeaderBlock(info, sep));
    m_stage = 65;
    file.write(AppliedFiltersBlock(m_node->m_channels.m_calibrations, mask, sep));
    file.write(ColumnHeaderLine(m_node->m_channels.m_labels.All(), mask, sep));
    // Plots are numbered without gaps while colours follow the channel: with mask 5, plot 1 gets
    // the colour of channel 1 and plot 2 that of channel 3. The colours go out before setupGraph.
    int plot = 0;
    for (int c = 0; c < 16; ++c)
        if (mask & (1u << c))
            m_events.plotColor(++plot, ChannelColor(c + 1));
    m_events.setupGraph();
}

bool StreamWorker::baseStationAnswers()
{
    halvane::SuppressActionLog quiet;
    return m_node->VerifyBasestations(kVerifyRetries) == 0;
}

void StreamWorker::reportEnd(StreamEnd end)
{
    m_endedOnSilentBase = end == StreamEnd::BaseSilent;
    char text[200];
    switch (end)
    {
    case StreamEnd::NodeSilent:
        // The limit is kept in milliseconds and shown in seconds: 3000 reads as 3, 1500 as 1.5.
        std::snprintf(text, sizeof text, "Streaming of node %i ended: nothing came from the node for %g seconds.",
                      m_node->GetAddress(), static_cast<double>(m_settings.quietLimit.count()) / 1000.0);
        break;
    case StreamEnd::BaseSilent:
        std::snprintf(text, sizeof text, "Streaming of node %i ended: the base station on com %i does not answer.",
                      m_node->GetAddress(), m_node->m_pBasestation ? m_node->m_pBasestation->GetComPort() : 0);
        break;
    case StreamEnd::NodeEnded:
        // The node said so itself, and the node plug-in logged it.
        m_stopOwed = false;
        return;
    case StreamEnd::Stopped:
        return;
    }
    m_settings.log(0, 1, text);
}

StreamEnd StreamWorker::sweepLoop(StreamCsvFile& file)
{
    const char sep = m_settings.listSeparator;
    const std::uint16_t mask = m_channelMask;
    std::vector<int> channels;
    for (int c = 0; c < 16; ++c)
        if (mask & (1u << c))
            channels.push_back(c);
    const int n = static_cast<int>(channels.size());
    // The setting decides how many sweeps go to the graph at once. Held between 1 and 5000, it can
    // neither make the modulo below divide by zero nor ask for a huge matrix.
    const int batch = std::clamp(static_cast<int>(m_node->m_graphSettings.m_cachedSweeps), 1, kLongestBatch);
    std::vector<std::uint16_t> raw(static_cast<std::size_t>(n));
    std::vector<float> values(static_cast<std::size_t>(n));
    // Row 0 holds the sweep number and rows 1 to n the active channels in ascending order; each
    // column is one sweep.
    auto matrix = std::make_unique<GraphMatrix>(n + 1, batch);
    int column = 0;
    long long sweep = 0;
    int reads = 0;
    std::string text;
    const std::string folder = streamFolder();
    using Clock = std::chrono::steady_clock;
    Clock::time_point lastHeard = Clock::now();
    StreamEnd end = StreamEnd::Stopped;
    while (m_streaming)
    {
        m_stage = 120;
        raw.clear();
        int r = m_node->ReadStream(&raw, n);
        if (r == kStreamEnded)
        {
            end = StreamEnd::NodeEnded;
            break;
        }
        // Both 0 and kNoSweep count as a sign of life. Any other code is silence, and only silence
        // beyond the quiet limit leads to the question whether the base station still answers.
        if (r != 0 && r != kNoSweep)
        {
            // Nothing came (a time-out or a failed read). A quiet line held up no sweep, so the sweep number stays.
            if (Clock::now() - lastHeard < m_settings.quietLimit)
                continue;
            if (baseStationAnswers())
            {
                end = StreamEnd::NodeSilent;
                break;
            }
            // A base station that relays its node again has no gap to answer in: its node's data is its answer.
            raw.clear();
            // Whatever this last read brings is handled below like any other sweep, so the data
            // that proves the link alive is not lost.
            r = m_node->ReadStream(&raw, n);
            if (r == kStreamEnded)
            {
                end = StreamEnd::NodeEnded;
                break;
            }
            if (r != 0 && r != kNoSweep)
            {
                end = StreamEnd::BaseSilent;
                break;
            }
        }
        lastHeard = Clock::now();
        // Only reads that heard something are counted, and the check comes on the 201st. With the
        // low-disk flag set, neither the count nor the check goes on.
        if (!m_lowDisk && ++reads > kReadsBetweenDiskChecks)
        {
            reads = 0;
            m_stage = 123;
            diskCheck(folder);
        }
        // A sweep of the wrong length is not recorded but still takes a number. If sweep 7 is
        // dropped, the rows go from 6 to 8, and the gap shows the loss.
        if (r == 0 && static_cast<int>(raw.size()) == n)
        {
            m_stage = 147;
            matrix->at(0, column) = static_cast<double>(static_cast<std::uint32_t>(sweep));
            for (int j = 0; j < n; ++j)
            {
                // The converted value is narrowed to float first, so the graph shows the same
                // number the file holds.
                values[j] = static_cast<float>(m_node->m_channels.m_calibrations[channels[j]].Apply(raw[j]));
                matrix->at(j + 1, column) = values[j];
            }
            m_stage = 152;
            AppendStreamRow(text, sweep, values, sep);
            // Rows are gathered until they pass 512 bytes, because each write also flushes the
            // file.
            if (text.size() > kFileChunk)
            {
                m_stage = 171;
                file.write(text);
                text.clear();
            }
            // The full matrix is given away with its ownership, so a new one must be in place
            // before the next sweep is stored.
            if (++column % batch == 0)
            {
                m_stage = 176;
                m_events.graphValues(std::move(matrix));
                matrix = std::make_unique<GraphMatrix>(n + 1, batch);
                column = 0;
            }
        }
        ++sweep;
    }
    m_stage = 185;
    if (!text.empty())
        file.write(text);
    m_stage = 189;
    // Only the filled columns are handed over. With batches of 100 and 250 recorded sweeps, two
    // full matrices went out before and this one has 50 columns.
    if (column > 0)
        m_events.graphValues(std::make_unique<GraphMatrix>(matrix->leftColumns(column)));
    return end;
}

} // namespace halvane
