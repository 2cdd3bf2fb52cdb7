#pragma once
// A simulated wireless node behind the simulated base station: its EEPROM image in one of the three access
// generations, datalog pages, streaming, sleep and wake, stop, clock, arming, firmware lines into a flash image, a
// Modbus slave behind it, and sampling starts. Faults a test switches on: the next replies dropped, writes that
// answer but do not stick, a node that no longer answers.
//
// Choices of this simulator where the wire leaves one open:
// - Pages 0 and 1 are EEPROM bytes 0..263 and 264..527; other pages come from the datalog memory (0xFF when
//   never written) and erase clears it, with the log position and trigger count (words 0, 2 and 4).
// - A sweep is 0xFF, two bytes per channel (high first) and the 8-bit sum of those bytes. A stream that reaches
//   its sweep limit ends with AA AA AA AA.
// - A stop frame ends streaming and answers the stop byte (0x90 unless set otherwise). A node put to sleep (0x32)
//   hears nothing but a wake frame (flags 06) and a stop frame, which wake it; the stop is answered as ever.
// - Modbus requests go to the slaves of SimModbus.h; an exception answers kind 0x80|function with its code, a
//   request no slave answers the node's own failure kind 0x21, code 0.
// - A node given a radio channel hears and answers only while the base station is on it; one without a channel
//   hears on every channel. Writing 1 or 2 to word 250 restarts the node, and it then listens on the channel that
//   word 90 holds (when that is 11..26).
// - While it samples (after a sampling start, or when a test says so) the node answers nothing but a stop, which
//   ends the sampling, and another sampling start; while it streams, nothing but a stop and another stream start.
// - The short EEPROM commands are answered in every generation, the framed ones from generation 2 (00 03 / 00 04)
//   and 3 (00 07 / 00 08); word 108 holds a firmware version that fits the generation.
// - Firmware lines (B2 B2) go into the same paged memory that page downloads read; arming for an upgrade (B2 B3)
//   and an erase clear it. The node carries a boot loader (1.06 unless set otherwise), which writes its version to
//   word 236 at every restart and installs an image when the boot flag asks for it (SimNodeBoot.h).
#include "NodeHook.h"
#include "SimLowDutyCycle.h"
#include "SimModbus.h"
#include "Wire.h"

#include <array>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace halvane::sim
{

// The signal one channel of a stream carries. Counter is channel * 1000 + sweep number; the others swing around
// `offset` by `amplitude` with one cycle every `periodSweeps` sweeps, clipped to 0..65535.
enum class StreamWaveform
{
    Counter,
    Sine,
    Square,
    Triangle,
    Sawtooth,
    Constant,
};

struct StreamWave
{
    StreamWaveform kind = StreamWaveform::Counter;
    double offset = 2048;
    double amplitude = 1000;
    double periodSweeps = 100;
    std::uint16_t valueAt(int channel, std::uint64_t sweep) const;
};

// "counter", "sine", "square", "triangle", "sawtooth", "constant"; Counter for anything else.
StreamWaveform WaveformNamed(const std::string& name);

// A strain-gauge bridge on one channel (0-based). While the node streams with its shunt word (56) naming this
// channel (1-based), the shunt resistor is switched across the bridge for `shuntOnSweeps` of every `shuntPeriod`
// sweeps and the level rises by `shuntStep`. Auto-balance (0x62) of the channel trims the level to its target.
// A node with a bridge streams as its EEPROM says: the channels of its mask (word 12), for word 16 sets of 100
// sweeps, or until stopped while word 100 is set.
struct SimBridge
{
    int channel = 0;
    double baseline = 1500;
    double shuntStep = 400;
    int shuntPeriod = 400;
    int shuntOnSweeps = 120;
};

// A three-axis accelerometer on channels 1 to 3 (0-based 0..2): each axis reads `zero` bits at 0 g and moves by
// `bitsPerG` per g. At rest the node lies flat, its third axis seeing +1 g. Asked to turn, the node turns over and
// back once every `turnSweeps` sweeps of a stream, so that each streamed axis sees cos(2 pi sweep / turnSweeps) g:
// +1 g exactly at the turn's start and end and -1 g exactly halfway. A node with an accelerometer streams as its
// EEPROM says, as one with a bridge does.
struct SimAccelerometer
{
    std::array<double, 3> zero{2048, 2048, 2048};
    std::array<double, 3> bitsPerG{400, 400, 400};
    int turnSweeps = 3000;
    bool turning = false;
};

struct SimClock
{
    std::uint8_t century = 0;
    int year = 0; // within the century
    int month = 1;
    int day = 1;
    int hour = 0;
    int minute = 0;
    int second = 0;
    int tenths = 0;
};

struct SimNodeCounters
{
    std::uint64_t frames = 0;
    std::uint64_t shortCommands = 0;
    std::uint64_t eepromWrites = 0; // that stuck
    std::uint64_t repliesDropped = 0;
    std::uint64_t sweepsSent = 0;
    std::uint64_t wakes = 0;
    std::uint64_t stops = 0;
    std::uint64_t powerCycles = 0;
    std::uint64_t unheard = 0; // frames and commands sent while the base station was on another channel, or while
                               // the node slept without looking at its radio
};

struct NodeDescription;

// One EEPROM write that stuck, in the order the node took them.
struct SimWrite
{
    std::uint16_t address = 0;
    std::uint16_t value = 0;
    bool operator==(const SimWrite&) const = default;
};

class SimNode : public NodeHook
{
  public:
    static constexpr std::size_t kEepromBytes = 2048;
    static constexpr std::size_t kPageBytes = 264;

    SimNode(std::uint16_t address, int generation);

    std::uint16_t address() const override { return address_; }
    void onFrame(const NodeFrame& frame) override;
    void onShortCommand(std::span<const std::uint8_t> bytes) override;
    void tick() override;
    std::chrono::steady_clock::time_point nextTick() const override;

    // The short command bytes and lengths this node understands, for Simulator::addShortCommand.
    static std::vector<std::pair<std::uint8_t, std::size_t>> shortCommands();
    // Adds the node and its short commands to the simulator.
    static std::shared_ptr<SimNode> addTo(class Simulator& simulator, std::uint16_t address, int generation);
    // Adds the nodes a description file gives: channel, model, stream and EEPROM words as described.
    static std::vector<std::shared_ptr<SimNode>> addDescribed(class Simulator& simulator,
                                                              const std::vector<NodeDescription>& nodes);

    int generation() const { return generation_; }
    std::uint16_t eepromWord(std::uint16_t address) const;
    void setEepromWord(std::uint16_t address, std::uint16_t value);

    void setDatalogPage(std::uint16_t page, const Bytes& bytes);
    // The page checksum sent is the data sum minus this (0 and 1 are what nodes send).
    void setPageChecksumLess(int less);

    // Streaming: channels per sweep, sweeps per second (0: as fast as the line allows), and how many sweeps before
    // the node ends the stream itself (0: until stopped). Values are channel * 1000 + sweep number, masked to 16 bits,
    // unless a value table is set, which repeats.
    void setStream(int channels, double sweepsPerSecond, std::uint64_t limit);
    void setStreamValues(std::vector<std::vector<std::uint16_t>> sweeps);
    // The signal of channel (0-based) of the stream, when no value table is set.
    void setStreamWave(int channel, StreamWave wave);
    // Radio noise: after the sweep of this index (from 0) of each stream the node sends `bytes` bytes that hold no
    // sweep (0x01 each: neither a sweep's start nor the end marker) before the next sweep.
    void addStreamNoise(std::uint64_t afterSweep, std::size_t bytes);
    bool streaming() const;
    // The stream an analog base station's button starts: no command reached the node.
    void pressStreamButton();
    void setBridge(SimBridge bridge);
    std::optional<SimBridge> bridge() const;
    void setAccelerometer(SimAccelerometer accelerometer);
    std::optional<SimAccelerometer> accelerometer() const;
    // The request to turn (or to lie still again); the next stream shows it.
    void turnAccelerometer(bool turning);
    std::uint8_t streamMode() const; // last mode byte of a framed start (0: short start, 0x64: short full mode)

    bool asleep() const;
    // The node sleeps and looks at its radio only seldom, as one whose check interval is long: of the wakes and
    // stops sent to it, it hears none until `after` has passed since the first of them reached it; from then on
    // either wakes it.
    void sleepHearingWakeAfter(std::chrono::milliseconds after);
    void setStopAnswer(std::uint8_t byte);
    // A sampling node finishes the sample it is taking before it answers a stop: the answer leaves this long after
    // the stop was heard (0: at once).
    void setStopAnswerDelay(std::chrono::milliseconds delay);

    // The radio channel the node listens on; also stored in word 90.
    void setChannel(int channel);
    std::optional<int> channel() const;
    // Low-duty-cycle sampling: after a start (00 38) the node sends packets of the stream at the rate, each with the
    // next tick (from 1, 16 bits), until a stop. Without a stream set here the node samples from its EEPROM: the
    // active channels of word 12 (0x14 packets when a channel above 8 is on, nothing when none is), the rate code
    // of word 72 at its rate, and floats when word 76 is 2.
    void setLowDutyCycle(const SampledStream& stream, double packetsPerSecond);
    std::uint32_t lowDutyCyclePackets() const;
    void setSampling(bool sampling);
    bool sampling() const;
    // A node sampling in low duty cycle sleeps between sweeps: with a period set it hears a stop only when a
    // broadcast stop is still on the air at one of its wake-ups, one period apart from the start of its sampling.
    void setWakeEvery(std::chrono::milliseconds period);
    // The node announces itself (short form: its channel and word 112) once a period, the first time `phase` from
    // now, as a node does each time its power is cycled.
    void setAnnounceEvery(std::chrono::milliseconds period, std::chrono::milliseconds phase);

    SimClock clock() const;
    void setClock(const SimClock& clock);

    bool armedForFirmware() const;
    // The boot loader's version (major << 8 | minor); none: a node without one, whose word 236 stays as written.
    void setBootloader(std::optional<std::uint16_t> version);
    // How many images the boot loader was asked to install, and its last verdict.
    int bootInstalls() const;
    std::optional<std::uint8_t> lastBootVerdict() const;
    std::optional<std::string> armedDatalogText() const;
    // An armed node that hears the datalogging trigger logs: it answers no ping until it is stopped, a test ends
    // its logging, or its session is over. The session is what its EEPROM says: word 16 sets of 100 sweeps (all
    // the memory left when word 102 is 1, never more) of the channels of word 12 at the rate of word 14. Then it
    // stores the session after the triggers in its memory (extended, type 0, the armed text as its comment) and
    // answers again; the arming is used up.
    bool logging() const;
    void setLogging(bool logging);
    std::uint64_t datalogTriggerSeconds() const;
    bool datalogDisarmed() const;
    int erases() const;
    std::vector<std::uint8_t> triggerIds() const;
    std::vector<std::array<std::uint8_t, 3>> autoBalances() const;
    Bytes flash(std::uint16_t page) const;

    void setModbusRegister(std::uint8_t slave, std::uint16_t reg, std::uint16_t value);
    // Declares a slave's register; from the first one on only declared slaves answer.
    void declareModbusRegister(std::uint8_t slave, std::uint16_t reg, const ModbusRegister& r);
    // Every Modbus request the node passed on, in order.
    std::vector<ModbusRequest> modbusRequests() const;
    std::optional<std::uint16_t> modbusRegister(std::uint8_t slave, std::uint16_t reg) const;
    // The next Modbus request is answered with this failure.
    void failNextModbus(std::uint8_t kind, std::uint8_t code);
    // The next Modbus reply is spoilt: its sum off by one, or a read's data type byte not the one asked for.
    enum class ModbusSpoil
    {
        Sum,
        DataType,
    };
    void spoilNextModbusReply(ModbusSpoil spoil);

    std::vector<std::uint8_t> samplingStarts() const;
    // Synchronized sampling: after a synchronized start (00 3A, or 00 3B with its echo) the node waits for the base
    // station's beacon, then sends synchronized sweeps (0x0A) of the channels of word 12 at the rate of word 72,
    // txPerGroup (word 264) packets every groupSize (word 266) seconds. Sampling starts on the beacon's next whole
    // second and the sweeps carry the beacon's time from there; the first packet follows once it is full, TDMA
    // address (word 36) slots of 1/1024 s later.
    bool syncWaitingForBeacon() const;
    std::uint32_t syncPacketsSent() const;

    // Faults.
    void dropNextReplies(int count);
    // The next `count` replies come whole, their last byte (the sum's low byte) one more than it should be.
    void spoilNextSums(int count);
    void writesDoNotStick(int count);
    // The next `count` writes of the location are answered but keep `kept` instead of the value sent.
    void keepWritesWrongly(std::uint16_t address, std::uint16_t kept, int count);
    void setSilent(bool silent);
    // The next `count` reads of the location (any form; negative: every one) get no answer.
    void leaveReadsUnanswered(std::uint16_t address, int count);
    // The same for writes of the location: neither stored nor answered.
    void leaveWritesUnanswered(std::uint16_t address, int count);
    // The next `count` framed commands of this number (00 02 the ping; negative: every one) get no answer.
    void leaveCommandsUnanswered(std::uint16_t command, int count);
    // Page downloads go unanswered while set; everything else is answered.
    void setPagesUnanswered(bool unanswered);
    // After `count` more page downloads have been answered, page downloads go unanswered (a node that went out of
    // reach in the middle of a download); a negative count switches this off.
    void stopAnsweringPagesAfter(int count);
    // The next `times` downloads of the page carry a wrong checksum.
    void corruptPage(std::uint16_t page, int times);
    // The next `count` firmware records written at the start of a page are acknowledged but not stored, as by a
    // flash row that did not take.
    void loseFirstRecordsOfPages(int count);
    // Firmware records written to this page get no answer (a page the node cannot reach).
    void leaveRecordsOfPageUnanswered(std::optional<std::uint16_t> page);
    // The next `times` firmware records (B2 B2) written to the page are answered but kept with their first data
    // byte changed, as a memory that did not take them.
    void spoilFirmwareRecords(std::uint16_t page, int times);
    // How often each page was asked for.
    std::map<std::uint16_t, int> pageRequests() const;

    // The EEPROM locations read, in order, in any of the three forms.
    std::vector<std::uint16_t> eepromReads() const;
    // The EEPROM writes that stuck, in order (the power cycle's word 250 among them).
    std::vector<SimWrite> eepromWrites() const;
    void clearEepromWrites();

    SimNodeCounters counters() const;

  private:
    void reply(std::uint8_t type, const Bytes& payload);
    void raw(Bytes bytes);
    void stopNow(); // under the lock
    void restart(); // under the lock
    bool store(std::uint16_t address, std::uint16_t value);
    bool hears() const;
    std::uint16_t word(std::uint16_t address) const;
    void handleModbus(const NodeFrame& frame);
    void startLowDutyCycle();
    void startStreaming(std::uint8_t mode);
    void startSynchronized(); // under the lock
    void startSession();      // under the lock
    void endSession();        // under the lock
    bool streamsAsEepromSays() const { return bridge_ || accelerometer_; }
    Bytes nextSweep();

    const std::uint16_t address_;
    const int generation_;
    mutable std::mutex mutex_;
    std::vector<std::uint8_t> eeprom_;
    std::map<std::uint16_t, Bytes> datalog_;
    int pageChecksumLess_ = 0;
    int channels_ = 2;
    double sweepsPerSecond_ = 1000;
    std::uint64_t limit_ = 0;
    std::vector<std::vector<std::uint16_t>> values_;
    std::map<int, StreamWave> waves_;
    std::map<std::uint64_t, std::size_t> noise_;
    std::uint16_t channelReading(int channel) const;
    bool readGoesUnanswered(std::uint16_t address); // under the lock
    std::map<std::uint16_t, int> unansweredReads_;
    std::map<std::uint16_t, int> unansweredWrites_;
    std::map<std::uint16_t, std::pair<std::uint16_t, int>> keptWrongly_;
    bool writeGoesUnanswered(std::uint16_t address); // under the lock
    std::map<std::uint16_t, int> unansweredCommands_;
    void balanceBridge(std::uint16_t target);
    std::optional<SimBridge> bridge_;
    std::optional<SimAccelerometer> accelerometer_;
    std::vector<int> streamChannels_; // with a bridge: the mask's channels at the start
    std::uint64_t streamLimit_ = 0;
    bool streaming_ = false;
    std::optional<SampledStream> ldc_;
    std::chrono::nanoseconds ldcInterval_{0};
    SampledStream ldcRun_;
    std::chrono::nanoseconds ldcRunInterval_{0};
    bool ldcRunning_ = false;
    std::uint32_t ldcSent_ = 0;
    std::chrono::steady_clock::time_point ldcNext_;
    std::uint8_t streamMode_ = 0;
    std::uint64_t sweepIndex_ = 0;
    std::chrono::steady_clock::time_point streamStart_;
    bool asleep_ = false;
    std::chrono::milliseconds wakeHeardAfter_{0};
    std::optional<std::chrono::steady_clock::time_point> unheardUntil_;
    std::uint8_t stopAnswer_ = 0x90;
    std::chrono::milliseconds stopAnswerDelay_{0};
    std::vector<std::chrono::steady_clock::time_point> lateStopAnswers_;
    std::optional<int> channel_;
    bool sampling_ = false;
    std::chrono::milliseconds wakeEvery_{0};
    std::chrono::steady_clock::time_point nextWake_;
    std::chrono::milliseconds announceEvery_{0};
    std::chrono::steady_clock::time_point nextAnnounce_;
    SimClock clock_;
    bool armedFirmware_ = false;
    std::optional<std::uint16_t> bootloader_ = 0x0106;
    int bootInstalls_ = 0;
    std::optional<std::uint8_t> bootVerdict_;
    std::optional<std::string> datalogText_;
    std::uint64_t triggerSeconds_ = 0;
    bool disarmed_ = false;
    bool logging_ = false;
    std::optional<std::chrono::steady_clock::time_point> sessionEnd_;
    std::uint32_t sessionSweeps_ = 0;
    std::uint32_t triggerNanoseconds_ = 0;
    int erases_ = 0;
    std::vector<std::uint8_t> triggers_;
    std::vector<std::array<std::uint8_t, 3>> balances_;
    std::map<std::uint16_t, Bytes> flash_;
    ModbusBus modbus_;
    std::vector<ModbusRequest> modbusRequests_;
    std::optional<std::pair<std::uint8_t, std::uint8_t>> modbusFailure_;
    std::optional<ModbusSpoil> modbusSpoil_;
    std::vector<std::uint8_t> samplingStarts_;
    bool syncPending_ = false;
    bool syncRunning_ = false;
    SampledStream syncStream_;
    std::chrono::nanoseconds syncInterval_{0};
    std::chrono::steady_clock::time_point syncNext_;
    std::uint32_t syncSent_ = 0;
    int dropReplies_ = 0;
    int spoilSums_ = 0;
    int loseWrites_ = 0;
    bool silent_ = false;
    bool pagesUnanswered_ = false;
    int pagesBeforeSilence_ = -1;
    std::map<std::uint16_t, int> corruptPages_;
    int lostFirstRecords_ = 0;
    std::optional<std::uint16_t> unansweredRecordPage_;
    std::map<std::uint16_t, int> spoiledRecords_;
    std::map<std::uint16_t, int> pageRequests_;
    std::vector<std::uint16_t> reads_;
    std::vector<SimWrite> writes_;
    SimNodeCounters counters_;
};

} // namespace halvane::sim
