#pragma once
// The worker side of a streaming graph: starts the node's stream through the node plug-in, reads sweep after
// sweep, records them in the stream file and hands the converted values over in batches. It runs on a thread of
// its own, polls the running flag the user interface clears, and reports only through StreamEvents, which post.
#include <QColor>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "ui/GraphMatrix.h"

class CNode;

namespace halvane
{
class StreamCsvFile;

// What the worker reports. Every call comes from the worker's thread; implementations only post.
class StreamEvents
{
  public:
    virtual ~StreamEvents();
    virtual void plotColor(int plot, const QColor& colour) = 0;
    virtual void setupGraph() = 0;
    virtual void graphValues(std::unique_ptr<GraphMatrix> values) = 0;
    // The stream ended by itself: the window stops every graph.
    virtual void streamComplete() = 0;
    // The free space fell to the limit: the user interface tells the user and then stops the streams.
    virtual void lowDisk(double minimumGb, double freeGb) = 0;
    // An exception ended the worker: the text of the box the user is shown.
    virtual void failure(const std::string& text) = 0;
};

struct StreamWorkerSettings
{
    std::string baseDir;
    float minDiskSpaceGb = 0;
    char listSeparator = ',';
    char timeSeparator = ':';
    std::function<std::optional<std::uint64_t>(const std::string& folder)> freeBytes;
    std::function<void(std::chrono::milliseconds)> pause;
    std::function<std::chrono::system_clock::time_point()> now;
    std::function<void(int level, int kind, const std::string& text)> log;
    // How long the line may stay quiet before the worker asks the base station whether it still answers. A loaded
    // machine or a bridge that reconnects holds the line up for a while; neither ends a stream.
    std::chrono::milliseconds quietLimit{3000};
};

// Why a sweep loop ended.
enum class StreamEnd
{
    Stopped,    // the running flag was cleared: the user, a low disk, a closing window
    NodeEnded,  // the node sent its end marker
    NodeSilent, // nothing came for the quiet limit while the base station still answers
    BaseSilent, // nothing came, and the base station no longer answers
};

// The settings of the program: preferences, the user's separators, statvfs, real sleeps and the action log.
StreamWorkerSettings ProgramStreamSettings();

class StreamWorker
{
  public:
    StreamWorker(CNode* node, StreamEvents& events, StreamWorkerSettings settings);
    ~StreamWorker();

    // Sets the running flag and starts the thread; false when a worker still runs or the graph can no longer start.
    bool start();
    bool startGroup(std::uint16_t mask, bool fromAnalogButton);
    // Clears the running flag; the worker ends at its next look.
    void requestStop() { m_streaming = false; }
    // True when no thread runs any more (also before the first start).
    bool finished() const { return m_finished; }
    // Waits for the thread, calling `whileWaiting` (the user interface's event pump) between looks.
    void join(const std::function<void()>& whileWaiting);

    bool streaming() const { return m_streaming; }
    bool canStart() const { return m_canStart; }
    void forbidStart() { m_canStart = false; }
    bool lowDisk() const { return m_lowDisk; }
    // True once after a stream that ended without a stop left the node streaming: the node is owed the stop the
    // user's Stop would have sent.
    bool takeStopOwed() { return m_stopOwed.exchange(false); }
    // The node streams because this program started it: a group that streamed from the analog base station's
    // button was only listened to, and no stop of this program's is the node's to get.
    bool startedHere() const { return !m_syncFromAnalogButton; }
    // The last stream ended because its base station no longer answered.
    bool endedOnSilentBase() const { return m_endedOnSilentBase; }
    // The node's base stations answer a verification (with the stream's own retries).
    bool baseStationAnswers();
    std::uint16_t channelMask() const { return m_channelMask; }
    // The last stream file.
    std::string streamFolder() const;
    std::string streamFileName() const;

    // The bodies of the two threads, run on the caller's thread (tests call them directly).
    void runStream();
    void runGroupStream();

  private:
    bool openFile(StreamCsvFile& file);
    void writeHeader(StreamCsvFile& file);
    StreamEnd sweepLoop(StreamCsvFile& file);
    void reportEnd(StreamEnd end);
    void finishStream(int code);
    // The steps of a stream; a step that ends it gives the code the stream finishes with.
    std::optional<int> openLink();
    std::optional<int> checkFrequency();
    std::optional<int> pingNode(int& failures);
    std::optional<int> readChannelMask(int& failures);
    std::optional<int> startNodeStream();
    void streamToFile();
    void diskCheck(const std::string& folder);
    bool launch(void (StreamWorker::*body)());

    CNode* m_node;
    StreamEvents& m_events;
    StreamWorkerSettings m_settings;
    std::atomic<bool> m_streaming{false};
    std::atomic<bool> m_canStart{true};
    std::atomic<bool> m_lowDisk{false};
    std::atomic<bool> m_finished{true};
    std::atomic<bool> m_stopOwed{false};
    std::atomic<bool> m_endedOnSilentBase{false};
    std::atomic<std::uint16_t> m_channelMask{0};
    bool m_syncFromAnalogButton = false;
    int m_stage = 0;
    mutable std::mutex m_fileLock;
    std::string m_streamFolder;
    std::string m_streamFileName;
    std::thread m_thread;
};

} // namespace halvane
