#pragma once
// The simulated base station: serves a pseudo-terminal linked as COM<n> in
// the port folder, answers the base-station command set on its own thread,
// relays radio frames to simulated nodes, and paces everything it sends at
// the line speed the program set, so that wire times are real.
//
// Decisions of this simulator where the line leaves a choice:
// - 's' followed by its four bytes within 5 ms is an EEPROM read; 's' alone
//   (nothing within 5 ms) resets the frequencies.
// - Refusals: 's' -> 21 aH aL sH sL, 'x' -> 21 vH vL sH sL, 'r' -> 21 a,
//   'w' -> 21. A request whose sum is wrong, or an odd address or one beyond
//   the image, is refused.
// - The frequency reset answers 173 zero bytes.
// - A relayed frame with a wrong sum is dropped whole; a valid one is
//   acknowledged with 0xAA (a stop frame, flags 0xFE, is not). A stop frame to 0xFFFF is repeated over the
//   air until the PC's next byte (NodeLink::stopBroadcasting).
// - Firmware without the checksummed forms takes in 's' and 'x' requests
//   whole and answers nothing.
// - An unfinished command is dropped 50 ms after its last byte.
// - When the program closes a port it had opened exclusively, the flag is
//   cleared (our end stays open, so the terminal would keep it).
// - While it answers at one rate only, bytes sent at another rate are
//   ignored (not garbled). Writing 1 or 2 to word 250 restarts it: the
//   channel (word 90) and rate (word 240) then take effect.
// - The analog base station (model="analog") answers ping, 'r', 'w', 's' alone (the frequency reset) and relayed
//   frames; beacon and radio-test bytes are unknown to it, and its EEPROM ends at byte 255. It keeps its one rate
//   across restarts.
// - A restart with word 254 at 0xFFFF enters the boot loader (SimBootloader): every byte then goes to it, at any
//   line speed. It leaves when the program closes the port (the classic one only after its run request, standing
//   in for the user's power cycle): the version after "FWVER" in the new flash becomes word 108, word 254 becomes 1,
//   and the report hook is told.
#include "BaseStationDescription.h"
#include "Faults.h"
#include "NodeHook.h"
#include "Request.h"
#include "SimBootloader.h"
#include "TerminalOpens.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

namespace halvane::sim
{

using Clock = std::chrono::steady_clock;

enum class Direction
{
    ToBase,   // written by the program
    FromBase, // sent by the simulator
};

struct TranscriptEntry
{
    Direction direction = Direction::ToBase;
    Clock::time_point start; // ToBase: when read; FromBase: first bit on the wire
    Clock::time_point end;   // FromBase: last byte delivered; ToBase: as start
    Bytes bytes;
    bool ignored = false; // ToBase bytes the base station did not listen to
    int lineSpeed = 0;    // bits per second at the time
    std::string note;     // what the simulator took it for
};

struct Counters
{
    std::uint64_t bytesIn = 0;
    std::uint64_t bytesOut = 0;
    std::uint64_t ignoredBytes = 0;   // wrong line speed, or restarting
    std::uint64_t unknownBytes = 0;   // no command starts with them
    std::uint64_t discardedBytes = 0; // unfinished commands given up
    std::uint64_t badRequests = 0;    // request sums that did not add up
    std::uint64_t refusals = 0;       // '!' answers sent
    std::uint64_t repliesSent = 0;
    std::uint64_t repliesDropped = 0;
    std::uint64_t faultsApplied = 0;
    std::uint64_t powerCycles = 0;
    std::uint64_t framesRelayed = 0;
    std::uint64_t badFrames = 0;
    std::uint64_t unpromptedChunks = 0;
    std::uint64_t exclusiveReleases = 0; // exclusive flag cleared after the program closed
    std::uint64_t lostWhileSilent = 0;   // bytes the base station neither took in nor sent while not answering
    std::uint64_t loopTurns = 0;         // times the loop woke up
    std::map<CommandKind, std::uint64_t> commands;

    std::uint64_t count(CommandKind kind) const
    {
        auto it = commands.find(kind);
        return it == commands.end() ? 0 : it->second;
    }
};

enum class TestMode
{
    None,
    Transmitter,
    Receiver,
};

class Simulator
{
  public:
    explicit Simulator(BaseStationDescription description = {});
    ~Simulator();
    Simulator(const Simulator&) = delete;
    Simulator& operator=(const Simulator&) = delete;

    // Opens the pseudo-terminal, claims COM<n> and starts the thread.
    // Throws std::system_error or std::runtime_error (COM number taken).
    void start();
    // Stops the thread, removes the link, closes the terminal. Idempotent.
    void stop();
    bool running() const;

    int comNumber() const;
    std::filesystem::path slavePath() const;
    const BaseStationDescription& description() const { return description_; }

    // The EEPROM image by byte address of a word; std::out_of_range for an
    // odd address or one beyond the image.
    std::uint16_t eepromWord(std::uint16_t address) const;
    void setEepromWord(std::uint16_t address, std::uint16_t value);
    // A word the base station keeps, as one whose radio will not leave its channel: a write of it is echoed with
    // the value the word holds, checksum and all, and changes nothing.
    void keepWord(std::uint16_t address);

    Faults& faults() { return faults_; }
    // The base station's own thread does nothing for `time`, as on a loaded machine: what falls due meanwhile goes
    // out late, at line speed, and nothing is lost.
    void stallFor(std::chrono::milliseconds time);
    // The base station stops answering for `time`, as one whose firmware hangs: it takes in nothing, sends nothing,
    // and what was on its way out and what its nodes send meanwhile is lost. Its nodes go on as they were.
    void stopAnsweringFor(std::chrono::milliseconds time);
    bool answering() const;

    std::vector<TranscriptEntry> transcript() const;
    void clearTranscript();
    // Keeps only the latest `entries` (0: all, the default), for long runs.
    void setTranscriptLimit(std::size_t entries);
    Bytes receivedBytes() const; // every byte the base station listened to
    Bytes sentBytes() const;     // every byte it put on the line
    Counters counters() const;

    // Waits until `condition` holds, re-checking after every exchange;
    // false when `timeout` passed first.
    bool waitUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout) const;

    int channel() const;    // radio channel in use
    int answerRate() const; // the rate the base station is set to
    bool beaconEnabled() const;
    std::uint32_t beaconSeconds() const; // last UTC seconds received
    std::uint64_t beaconClock() const;   // its clock now, in UTC nanoseconds; 0 before any beacon
    TestMode testMode() const;

    // Nodes behind the base station; one per address.
    void addNode(std::shared_ptr<NodeHook> node);
    void removeNode(std::uint16_t address);
    // Makes `commandByte` an unframed node command of `length` bytes
    // (command byte, aH aL, arguments), routed by its address bytes.
    void addShortCommand(std::uint8_t commandByte, std::size_t length);
    // Bytes that go out as soon as the line is free, as a node would send
    // them unprompted.
    void sendUnprompted(Bytes bytes);

    // The boot loader: whether it runs, its flash and what it did.
    bool inBootloader() const;
    BootFamily bootFamily() const;
    Bytes flash() const;
    std::size_t bootloaderStart() const;
    std::size_t bootloaderEnd() const;
    BootCounters bootCounters() const;
    // The boot loader's fault: silent once it has erased this many rows (empty: it always answers).
    void bootloaderSilentAfterErases(std::optional<std::uint64_t> erases);
    // The boot loader's fault: its data EEPROM writes are acknowledged and change nothing.
    void bootloaderEepromUnwritten(bool unwritten);
    // Lines for a person watching (halvane-sim prints them): entering and leaving the boot loader.
    void setReportHook(std::function<void(const std::string&)> hook);

  private:
    class Link;
    struct Chunk
    {
        Bytes bytes;
        Clock::time_point notBefore;
        std::string note;
        bool isReply = false;
        bool started = false;
        bool blocked = false;
        std::size_t sent = 0;
        Clock::time_point wireStart;
        double byteSeconds = 0;
    };

    void run();
    void readInput(Clock::time_point now);
    void parsePending(Clock::time_point now, bool timedOut);
    std::size_t tryCommand(Clock::time_point now, bool timedOut);
    void pumpOutput(Clock::time_point now);
    Clock::time_point nextWake(Clock::time_point now) const;
    Clock::duration partialTimeout() const;
    void watchOpens();
    void record(TranscriptEntry entry);
    void wake();

    void handlePing(const Bytes& b);
    void handleRead(const Bytes& b);
    void handleWrite(const Bytes& b);
    void handleReadLegacy(const Bytes& b);
    void handleWriteLegacy(const Bytes& b);
    void handleResetFrequencies();
    void handleBeacon(const Bytes& b);
    void handleTest(std::uint8_t command);
    void handleFrame(const Bytes& b);
    void handleShortCommand(const Bytes& b);

    FaultEffect takeFaults(const Request& r, bool hasChecksum, bool canRefuse);
    void reply(const Request& r, Bytes bytes, const FaultEffect& e, bool badChecksumAllowed);
    void queue(Bytes bytes, Clock::time_point notBefore, std::string note, bool isReply);
    bool storeWord(std::uint16_t address, std::uint16_t value);
    bool validAddress(std::uint32_t address) const;
    void powerCycle();
    int rateAfterRestart() const;
    void leaveBootloader();
    void report(const std::string& line);
    double currentByteSeconds() const;
    void count(CommandKind kind) { ++counters_.commands[kind]; }

    BaseStationDescription description_;
    Faults faults_;

    mutable std::recursive_mutex mutex_;
    mutable std::condition_variable_any changed_;
    std::vector<std::uint16_t> eeprom_;
    std::set<std::uint16_t> keptWords_;
    std::deque<TranscriptEntry> transcript_;
    std::size_t transcriptLimit_ = 0;
    Counters counters_;
    std::map<std::uint16_t, std::shared_ptr<NodeHook>> nodes_;
    std::vector<std::shared_ptr<NodeHook>> tickOrder_; // the nodes of nodes_ in the order they joined
    std::map<std::uint8_t, std::size_t> shortCommands_;
    std::unique_ptr<Link> link_;
    std::unique_ptr<SimBootloader> boot_;
    std::function<void(const std::string&)> reportHook_;

    int channel_ = 0;
    int answerRate_ = 0;
    bool beaconEnabled_ = false;
    std::uint32_t beaconSeconds_ = 0;
    Clock::time_point beaconSetAt_{};
    TestMode testMode_ = TestMode::None;
    bool restarted_ = false;

    Bytes pending_;
    Clock::time_point lastArrival_{};
    Clock::time_point inboundWireEnd_;
    Clock::time_point deafUntil_;
    Clock::time_point stalledUntil_{};
    Clock::time_point silentUntil_{};
    std::deque<Chunk> out_;
    Clock::time_point lineFreeAt_;
    Clock::time_point lastTick_;

    int master_ = -1;
    int slave_ = -1;
    int wakeFd_ = -1;
    // Opens and closes of the slave by programs, told on the watch's thread
    // and taken on the simulator's.
    std::unique_ptr<portfolder::TerminalOpens::Watch> opens_;
    std::mutex openEventsLock_;
    std::deque<bool> openEvents_;
    int programOpens_ = 0;
    int comNumber_ = 0;
    std::filesystem::path slavePath_;
    std::atomic<bool> stopping_{false};
    std::atomic<bool> stopBroadcasting_{false};
    std::thread thread_;
};

} // namespace halvane::sim
