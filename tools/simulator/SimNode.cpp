/*
 * Simulates a sensor node: it takes short commands and framed commands, changes its memory and
 * modes, and sends bytes back through link_. onShortCommand and onFrame act on input as it
 * arrives, while tick does the work that falls due with time and nextTick tells when that is. The
 * modes (streaming, sampling, logging, asleep) are flags that the input handlers test before they
 * act on a command. Many settings are read from eeprom_ when a mode starts, so a memory write
 * steers the next start. Handlers, setters and getters lock mutex_; helpers such as word, store,
 * reply, raw and stopNow expect it to be held already.
 */
#include "SimNode.h"

#include <cmath>

#include "SimAnnouncements.h"
#include "SimDatalog.h"
#include "SimNodeBoot.h"

#include "BaseStationDescription.h"
#include "Simulator.h"

#include <algorithm>
#include <bit>
#include <utility>
#include <cmath>
#include <cstring>
#include <map>

namespace halvane::sim
{
namespace
{
constexpr std::int8_t kNodeRssi = -42;
constexpr std::int8_t kBaseRssi = -47;
// The constants ending in Word are byte addresses in eeprom_. A word takes that byte and the next
// one, high byte first.
constexpr std::uint16_t kFirmwareWord = 108;
constexpr std::uint16_t kChannelWord = 90;
// Storing 1 or 2 here through store cycles the node's power. setEepromWord writes the same bytes
// without that effect.
constexpr std::uint16_t kCyclePowerWord = 250;
constexpr std::uint16_t kStartPageWord = 230;
// A low byte of 1 asks restart to install the image held in flash_, and restart puts the verdict
// in the same word.
constexpr std::uint16_t kBootFlagWord = 232;
constexpr std::uint16_t kBootloaderWord = 236;
constexpr std::uint16_t kRadioBandWord = 118;
constexpr std::uint16_t kCc2420Band = 31;
constexpr std::uint16_t kMicrocontrollerWord = 120;
constexpr std::uint16_t k18F46K20 = 33;
constexpr std::uint16_t kActiveChannelsWord = 12;
constexpr std::uint16_t kSampleRateWord = 72;
constexpr std::uint16_t kDataFormatWord = 76;

// Sweeps a second of a sample-rate code as word 72 holds it: the 101..123 codes of newer firmware first, then the
// codes of firmware below 7.0. A code the node does not know samples once a second.
double sweepsPerSecondOf(std::uint16_t code)
{
    static const std::map<std::uint16_t, double> rates = {
        {101, 4096}, {102, 2048}, {103, 1024}, {104, 512}, {105, 256}, {106, 128}, {107, 64},
        {108, 32}, {109, 16}, {110, 8}, {111, 4}, {112, 2}, {113, 1}, {114, 1.0 / 2},
        {115, 1.0 / 5}, {116, 1.0 / 10}, {117, 1.0 / 30}, {118, 1.0 / 60}, {119, 1.0 / 120}, {120, 1.0 / 300},
        {121, 1.0 / 600}, {122, 1.0 / 1800}, {123, 1.0 / 3600}, {251, 500}, {250, 250}, {100, 100},
        {50, 50}, {25, 25}, {10, 10}, {5, 5}, {2, 2}, {1, 1}, {11, 1.0 / 2},
        {12, 1.0 / 5}, {13, 1.0 / 10}, {14, 1.0 / 30}, {15, 1.0 / 60}, {16, 1.0 / 120}, {17, 1.0 / 300},
        {18, 1.0 / 600}, {19, 1.0 / 1800}, {20, 1.0 / 3600},
    };
    const auto it = rates.find(code);
    return it == rates.end() ? 1.0 : it->second;
}

std::chrono::nanoseconds intervalOf(double packetsPerSecond)
{
    // The floor of 0.0001 keeps a zero or negative rate from becoming a division by zero or a
    // negative interval; it gives one packet in 10,000 seconds. A rate of 5 gives 200,000,000 ns.
    return std::chrono::nanoseconds(static_cast<std::int64_t>(1e9 / std::max(packetsPerSecond, 0.0001)));
}

std::uint8_t bcd(int v)
{
    // One decimal digit goes into each half byte: 47 becomes 0x47. Hundreds are dropped, so 123
    // becomes 0x23.
    return static_cast<std::uint8_t>(((v / 10) % 10) << 4 | (v % 10));
}
int unbcd(std::uint8_t b)
{
    // 0x47 gives 4 * 10 + 7 = 47. A half byte above 9 is not refused: 0x1F gives 25.
    return (b >> 4) * 10 + (b & 15);
}
} // namespace

// Memory starts erased, so a word nobody has written reads 0xFFFF. The generation is held within
// 1..3; it picks the firmware version below and decides which framed read and write commands
// onFrame answers.
SimNode::SimNode(std::uint16_t address, int generation)
    : address_(address), generation_(std::clamp(generation, 1, 3)), eeprom_(kEepromBytes, 0xFF)
{
    // A firmware version that belongs to the generation: 6.00, 7.20, 8.22.
    const std::uint16_t version = generation_ == 1 ? 0x0600 : generation_ == 2 ? 0x0714 : 0x0816;
    eeprom_[kFirmwareWord] = high(version);
    eeprom_[kFirmwareWord + 1] = low(version);
    eeprom_[kBootloaderWord] = high(*bootloader_);
    eeprom_[kBootloaderWord + 1] = low(*bootloader_);
    // Every node leaves the factory with its radio and its processor named; there is one band, the CC2420's, and
    // the processor is the 18F46K20 unless a description says otherwise.
    eeprom_[kRadioBandWord] = high(kCc2420Band);
    eeprom_[kRadioBandWord + 1] = low(kCc2420Band);
    eeprom_[kMicrocontrollerWord] = high(k18F46K20);
    eeprom_[kMicrocontrollerWord + 1] = low(k18F46K20);
}

std::vector<std::pair<std::uint8_t, std::size_t>> SimNode::shortCommands()
{
    // Each pair is a command byte and the full length of that command: 0x03 takes 5 bytes, with
    // its address in b[3] and b[4]. onShortCommand indexes b on the strength of these lengths, so
    // an entry must cover the highest index its case uses.
    return {{0x02, 3}, {0x03, 5}, {0x04, 6}, {0x05, 5}, {0x06, 7},
            {0x0C, 4}, {0x38, 3}, {0x64, 3}, {0x32, 3}, {0x62, 6}};
}

std::shared_ptr<SimNode> SimNode::addTo(Simulator& simulator, std::uint16_t address, int generation)
{
    for (auto [command, length] : shortCommands())
        simulator.addShortCommand(command, length);
    auto node = std::make_shared<SimNode>(address, generation);
    simulator.addNode(node);
    return node;
}

std::vector<std::shared_ptr<SimNode>> SimNode::addDescribed(Simulator& simulator,
                                                            const std::vector<NodeDescription>& nodes)
{
    std::vector<std::shared_ptr<SimNode>> added;
    for (const NodeDescription& n : nodes)
    {
        auto node = addTo(simulator, n.address, n.generation);
        // A node keeps its own address in word 50.
        node->setEepromWord(50, n.address);
        if (n.channel)
            node->setChannel(*n.channel);
        if (n.model)
            node->setEepromWord(112, *n.model);
        // A described bootloader of 0 means the node has none. setBootloader then gets nullopt,
        // and restart does nothing from then on.
        if (n.bootloader)
            node->setBootloader(*n.bootloader == 0 ? std::nullopt : n.bootloader);
        if (n.stream)
        {
            // The mask written next has one bit for each channel from 0 up: three channels give (1
            // << 3) - 1 = 7.
            node->setStream(n.stream->channels, n.stream->sweepsPerSecond, n.stream->limit);
            // The node reports the channels it streams as its active-channel mask.
            node->setEepromWord(12, static_cast<std::uint16_t>((1u << n.stream->channels) - 1));
            for (const auto& [channel, w] : n.stream->waves)
                node->setStreamWave(channel, StreamWave{WaveformNamed(w.kind), w.offset, w.amplitude, w.periodSweeps});
        }
        // Comes after the stream, so when both are described the mask in word 12 is the
        // low-duty-cycle one.
        if (n.lowDutyCycle)
        {
            SampledStream ldc;
            ldc.type = 0x04;
            ldc.channelMask = n.lowDutyCycle->channelMask;
            ldc.rateCode = n.lowDutyCycle->rateCode;
            ldc.dataType = n.lowDutyCycle->dataType;
            node->setLowDutyCycle(ldc, n.lowDutyCycle->packetsPerSecond);
            // The node reports the channels it samples as its active-channel mask.
            node->setEepromWord(12, n.lowDutyCycle->channelMask);
        }
        // The description counts channels from 1, the node from 0.
        if (n.bridge)
            node->setBridge(
                SimBridge{n.bridge->channel - 1, n.bridge->baseline, n.bridge->step, n.bridge->period, n.bridge->on});
        if (n.accelerometer)
        {
            SimAccelerometer a;
            for (int axis = 0; axis < 3; ++axis)
            {
                a.zero[axis] = n.accelerometer->zero[axis];
                a.bitsPerG[axis] = n.accelerometer->bitsPerG[axis];
            }
            a.turnSweeps = n.accelerometer->turnSweeps;
            a.turning = n.accelerometer->turning;
            node->setAccelerometer(a);
        }
        // Explicit words come after the model, channel and masks and so win over them. They change
        // memory only: a value for the channel word does not move channel_ until the node's power
        // is cycled.
        for (const auto& [address, value] : n.words)
            node->setEepromWord(address, value);
        // The first register declared here closes the node's bus, and undeclared slaves no longer
        // answer.
        for (const auto& [slave, registers] : n.modbus)
            for (const auto& [reg, r] : registers)
                node->declareModbusRegister(slave, reg, r);
        // After the words: the memory decides where its log ends.
        if (n.datalog)
            LoadDatalog(*node, DescribedDatalog(*n.datalog), static_cast<std::uint16_t>(n.datalog->triggers.size()),
                        n.datalog->memoryPages);
        if (n.announceEvery)
            node->setAnnounceEvery(*n.announceEvery, n.announcePhase);
        // Puts the node to sleep as well as setting the delay.
        if (n.hearsWakeAfter)
            node->sleepHearingWakeAfter(*n.hearsWakeAfter);
        if (n.temperatureLog)
            LoadTemperatureLog(*node, DescribedTemperatureLog(*n.temperatureLog), n.temperatureLog->mask);
        added.push_back(std::move(node));
    }
    return added;
}

std::uint16_t SimNode::channelReading(int channel) const
{
    // Gives the unshunted level, held within the 16 bits a reading has. The wave below uses
    // sweepIndex_, which stands still while no stream runs, so repeated reads of a channel then
    // give the same value.
    if (bridge_ && channel == bridge_->channel)
        return static_cast<std::uint16_t>(std::clamp(bridge_->baseline, 0.0, 65535.0));
    const auto w = waves_.find(channel);
    return (w == waves_.end() ? StreamWave{} : w->second).valueAt(channel, sweepIndex_);
}

void SimNode::balanceBridge(std::uint16_t target)
{
    // The node trims the bridge with the channel's offset word, 4 counts of level per step of the word, within the
    // word's 0..1023; the level reaches the target unless the trim runs out.
    const int k = bridge_->channel;
    // Channels 0 to 3 have their offset words at 26, 28, 30 and 32; channel 4 has its word at 496
    // + 8 = 504.
    const std::uint16_t at = static_cast<std::uint16_t>(k < 4 ? 26 + 2 * k : 496 + 2 * k);
    // A word above 1023, such as an erased 0xFFFF, counts as 512.
    const int now = word(at) > 1023 ? 512 : word(at);
    // With the level at 3000 and a target of 2048 the difference is -952, which is -238 steps: a
    // word of 512 goes to 274.
    const int wanted = now + static_cast<int>(std::lround((target - bridge_->baseline) / 4.0));
    const int trimmed = std::clamp(wanted, 0, 1023);
    eeprom_[at] = high(static_cast<std::uint16_t>(trimmed));
    eeprom_[at + 1u] = low(static_cast<std::uint16_t>(trimmed));
    // When the trim runs out, the level moves only by the steps really taken: from word 10 to a
    // wanted -90 the word stops at 0 and the level falls by 40, not 400. Otherwise the level is
    // set to the target itself, which drops the rounding of the step.
    bridge_->baseline = trimmed == wanted ? target : bridge_->baseline + 4.0 * (trimmed - now);
}

namespace
{
// How long the PC must have been silent before a node's power is taken to be cycled.
constexpr std::chrono::milliseconds kAnnounceAfterQuiet{1500};
} // namespace

std::uint16_t SimNode::word(std::uint16_t address) const
{
    // Adding 1u widens the sum, so address 0xFFFF does not wrap to 0 and pass the test. An address
    // outside memory reads like an erased word.
    if (address + 1u >= eeprom_.size())
        return 0xFFFF;
    return halvane::sim::word(eeprom_[address], eeprom_[address + 1u]);
}

std::uint16_t SimNode::eepromWord(std::uint16_t address) const
{
    std::lock_guard lock(mutex_);
    return word(address);
}

void SimNode::setEepromWord(std::uint16_t address, std::uint16_t value)
{
    std::lock_guard lock(mutex_);
    // Writes the bytes directly: the write is not counted, not listed in writes_, not subject to
    // the write faults and cannot cycle the power. store does all of that. An address outside
    // memory is ignored.
    if (address + 1u < eeprom_.size())
    {
        eeprom_[address] = high(value);
        eeprom_[address + 1u] = low(value);
    }
}

// Carries out a write the PC asked for, with the faults set for it. It returns false only when the
// write is lost on purpose. The command handlers ignore that result and acknowledge the write
// anyway, so the PC learns of a lost write only by reading the word back.
bool SimNode::store(std::uint16_t address, std::uint16_t value)
{
    if (loseWrites_ > 0)
    {
        // A lost write ends here, so it uses up no wrong-value count, is not listed in writes_ and
        // cannot cycle the power.
        --loseWrites_;
        return false;
    }
    if (auto wrong = keptWrongly_.find(address); wrong != keptWrongly_.end() && wrong->second.second > 0)
    {
        --wrong->second.second;
        // The wrong value stands in for the sent one from here on: writes_ lists what was kept,
        // and the power-cycle test below looks at the kept value.
        value = wrong->second.first;
    }
    if (address + 1u < eeprom_.size())
    {
        eeprom_[address] = high(value);
        eeprom_[address + 1u] = low(value);
        ++counters_.eepromWrites;
        writes_.push_back({address, value});
    }
    if (address == kCyclePowerWord && (value == 1 || value == 2))
    {
        ++counters_.powerCycles;
        streaming_ = false;
        sampling_ = false;
        // A channel written to memory takes effect only here; until then the node goes on
        // listening on its old one. A value outside 11..26, such as an erased word, leaves
        // channel_ as it was.
        const std::uint16_t channel = word(kChannelWord);
        if (channel >= 11 && channel <= 26)
            channel_ = channel;
        restart();
    }
    return true;
}

// Plays the bootloader at power-up. Without a bootloader it changes nothing. With one it restores
// its version word and, if the boot flag asks for it, tries the image in flash_ from the page
// named by the start-page word.
void SimNode::restart()
{
    if (!bootloader_)
        return;
    auto put = [this](std::uint16_t address, std::uint16_t value)
    {
        eeprom_[address] = high(value);
        eeprom_[address + 1u] = low(value);
    };
    put(kBootloaderWord, *bootloader_);
    if (low(word(kBootFlagWord)) != 1)
        return;
    ++bootInstalls_;
    const NodeBootResult boot = BootNodeImage(flash_, word(kStartPageWord));
    bootVerdict_ = boot.verdict;
    // The verdict takes the place of the request, so the PC reads the outcome from the word it
    // set.
    put(kBootFlagWord, boot.verdict);
    // Without a version in the result the firmware word keeps its value.
    if (boot.version)
        put(kFirmwareWord, *boot.version);
    armedFirmware_ = false;
}

bool SimNode::hears() const
{
    // A node without a channel of its own, or not yet on a link, hears everything.
    return !channel_ || !link_ || link_->channel() == *channel_;
}

void SimNode::reply(std::uint8_t type, const Bytes& payload)
{
    if (dropReplies_ > 0)
    {
        --dropReplies_;
        ++counters_.repliesDropped;
        return;
    }
    // The count is not lowered here: raw lowers it and alters the last byte of the encoded frame.
    // dropReplies_ is used up at this point, so raw does not drop the frame as well.
    if (spoilSums_ > 0)
    {
        raw(encodeNodeFrame(NodeFrame{kFlagsFromNode, type, address_, payload}, kNodeRssi, kBaseRssi));
        return;
    }
    if (link_)
        link_->sendFromNode(NodeFrame{kFlagsFromNode, type, address_, payload}, kNodeRssi, kBaseRssi);
}

void SimNode::raw(Bytes bytes)
{
    // Dropping comes before spoiling, so a dropped reply does not use up a spoiled sum.
    if (dropReplies_ > 0)
    {
        --dropReplies_;
        ++counters_.repliesDropped;
        return;
    }
    if (spoilSums_ > 0 && !bytes.empty())
    {
        --spoilSums_;
        // Adding 1 changes the last byte whatever it was, with 0xFF wrapping to 0. In a reply that
        // ends with its sum this breaks the sum; a one-byte answer such as 0x02 goes out as 0x03.
        ++bytes.back();
    }
    if (link_)
        link_->sendRaw(std::move(bytes));
}

void SimNode::onShortCommand(std::span<const std::uint8_t> b)
{
    std::lock_guard lock(mutex_);
    // Counted before the channel test, so shortCommands includes the commands counted in unheard.
    ++counters_.shortCommands;
    if (!hears())
    {
        ++counters_.unheard;
        return;
    }
    // A node that samples or streams listens for nothing but a stop frame.
    if (silent_ || asleep_ || sampling_ || streaming_)
        return;
    switch (b[0])
    {
    case 0x02:
        raw({0x02});
        break;
    case 0x03:
    {
        const std::uint16_t at = halvane::sim::word(b[3], b[4]);
        // Noted before the test for an unanswered read, so eepromReads also lists the reads that
        // got no answer.
        reads_.push_back(at);
        if (readGoesUnanswered(at))
            break;
        // 257 + k is no memory word: the node answers with channel k's converter value now.
        const std::uint16_t v = at >= 257 && at <= 264 ? channelReading(at - 257) : word(at);
        // The sum of the two value bytes, sent as a word: 0x1234 gives 0x12 + 0x34 = 0x0046.
        const std::uint16_t s = static_cast<std::uint16_t>(high(v) + low(v));
        raw({0x03, high(v), low(v), high(s), low(s)});
        break;
    }
    case 0x04:
        // One address byte on the wire: the node writes where it points.
        if (writeGoesUnanswered(b[3]))
            break;
        // One byte reaches addresses 0 to 255, and the power-cycle word at 250 is among them. A
        // restart that this write sets off is over before the acknowledgement goes out.
        store(b[3], halvane::sim::word(b[4], b[5]));
        raw({0x04});
        break;
    case 0x05:
    {
        const std::uint16_t page = halvane::sim::word(b[3], b[4]);
        // Requests are counted even when the page is then left unanswered. A pagesBeforeSilence_
        // of 0 silences all pages, a positive one runs down to 0 and stays there, and a negative
        // one sets no limit.
        ++pageRequests_[page];
        if (pagesUnanswered_ || pagesBeforeSilence_ == 0)
            break;
        if (pagesBeforeSilence_ > 0)
            --pagesBeforeSilence_;
        Bytes data(kPageBytes, 0xFF);
        // Pages 0 and 1 show the EEPROM. Above them a firmware page hides a log page of the same
        // number, and a page that neither map holds reads as 0xFF throughout.
        if (page < 2)
            std::copy_n(eeprom_.begin() + page * kPageBytes, kPageBytes, data.begin());
        else if (auto f = flash_.find(page); f != flash_.end())
            std::copy_n(f->second.begin(), std::min(f->second.size(), kPageBytes), data.begin());
        else if (auto it = datalog_.find(page); it != datalog_.end())
            data = it->second;
        // Both faults touch only the sum and leave the data right: pageChecksumLess_ applies to
        // each page sent, the 0x55 below only as often as corruptPages_ says.
        std::uint16_t sum = static_cast<std::uint16_t>(sum16(data) - pageChecksumLess_);
        if (auto it = corruptPages_.find(page); it != corruptPages_.end() && it->second > 0)
        {
            --it->second;
            sum = static_cast<std::uint16_t>(sum + 0x55);
        }
        Bytes out{0x05};
        out.insert(out.end(), data.begin(), data.end());
        out.push_back(high(sum));
        out.push_back(low(sum));
        raw(std::move(out));
        break;
    }
    case 0x06:
        ++erases_;
        // An erase takes the log and the firmware image together. The position words become 0
        // rather than the erased 0xFFFF; the session code treats both as an empty log.
        datalog_.clear();
        // An empty log: its position (words 0 and 2) and its trigger count (word 4) start again.
        for (std::uint16_t address : {0, 2, 4})
        {
            eeprom_[address] = 0;
            eeprom_[address + 1u] = 0;
        }
        flash_.clear();
        raw({0x06});
        break;
    case 0x0C:
        triggers_.push_back(b[3]);
        raw({0x0C});
        break;
    case 0x38:
    case 0x64:
        // No acknowledgement is sent: the sweeps that the next tick sends are the only sign that
        // the stream has started.
        startStreaming(b[0] == 0x64 ? 0x64 : 0);
        break;
    case 0x32:
        // Sent without an answer. From here on onFrame lets only a wake or stop frame through to
        // the node.
        asleep_ = true;
        streaming_ = false;
        break;
    case 0x62:
        // Recorded whether or not the channel has a bridge. The command counts channels from 1 and
        // bridge_ from 0, hence the + 1 in the test.
        balances_.push_back({b[3], b[4], b[5]});
        if (bridge_ && b[3] == bridge_->channel + 1)
            balanceBridge(halvane::sim::word(b[4], b[5]));
        break;
    default:
        break;
    }
}

// The tests run in order: channel, silence, the delay before a wake is heard, a running mode,
// sleep, then the frame's flags. The command switch is reached by a node that is awake and neither
// sampling nor streaming, or by a start command, which a running node also takes.
void SimNode::onFrame(const NodeFrame& frame)
{
    std::lock_guard lock(mutex_);
    ++counters_.frames;
    if (!hears())
    {
        ++counters_.unheard;
        return;
    }
    if (silent_)
        return;
    if (asleep_ && wakeHeardAfter_.count() > 0)
    {
        const auto now = std::chrono::steady_clock::now();
        // The delay runs from the first frame sent to the sleeping node, not from the moment it
        // fell asleep. With a delay of 3000 ms, the frames of the first three seconds count as
        // unheard and the next one is handled.
        if (!unheardUntil_)
            unheardUntil_ = now + wakeHeardAfter_;
        if (now < *unheardUntil_)
        {
            ++counters_.unheard;
            return;
        }
    }
    // Lets a node that already samples or streams be started anew without a stop in between.
    const bool start = frame.payload.size() >= 2 && frame.payload[0] == 0x00 &&
                       (frame.payload[1] == 0x38 || frame.payload[1] == 0x3A || frame.payload[1] == 0x3B);
    if ((sampling_ || streaming_) && frame.flags != kFlagsStop && !start)
        return;
    if (asleep_)
    {
        const bool wakeFrame = frame.flags == kFlagsWake && frame.payload.size() >= 2 && frame.payload[0] == 0x01 &&
                               frame.payload[1] == 0x01;
        // The wake command of the program is the stop: a sleeping node hears it, wakes and answers it as a stop.
        const bool stopFrame = frame.flags == kFlagsStop && frame.payload.size() >= 2 && frame.payload[0] == 0x00 &&
                               frame.payload[1] == 0x90;
        // A wake frame is only counted and gets no answer; a stop also goes through stopNow, which
        // answers. Other frames are lost on a sleeping node.
        if (wakeFrame || stopFrame)
        {
            asleep_ = false;
            ++counters_.wakes;
        }
        if (stopFrame)
            stopNow();
        return;
    }
    if (frame.flags == kFlagsWake)
    {
        ++counters_.wakes;
        return;
    }
    const Bytes& p = frame.payload;
    if (p.size() < 2)
        return;
    if (frame.flags == kFlagsStop)
    {
        // A sleeping sampler hears it, if at all, at its next wake-up (tick).
        if (p[0] == 0x00 && p[1] == 0x90 && !(sampling_ && wakeEvery_.count() > 0))
            stopNow();
        return;
    }
    if (frame.flags == kFlagsStreamStart)
    {
        if (p[0] == 0x00 && p[1] == 0x37 && p.size() >= 3)
        {
            // The sum covers all nine bytes, the start byte included. p[2] is sent back in the
            // reply and becomes the stream mode.
            Bytes out{kFrameStart, kFlagsFromNode, 0x00, high(address_), low(address_), 0x03, 0x00, 0x37, p[2]};
            const std::uint16_t s = sum16(out);
            out.push_back(low(s)); // this reply carries its sum low byte first
            out.push_back(high(s));
            raw(std::move(out));
            startStreaming(p[2]);
        }
        return;
    }
    const std::uint16_t command = halvane::sim::word(p[0], p[1]);
    // A positive count is used up one command at a time, a negative one lasts until it is changed.
    // The command is not carried out either.
    if (auto it = unansweredCommands_.find(command); it != unansweredCommands_.end() && it->second != 0)
    {
        if (it->second > 0)
            --it->second;
        return;
    }
    switch (command)
    {
    // A node that is logging gives no answer to this command.
    case 0x0002:
        if (!logging_)
            reply(0x02, {0x00, 0x00});
        break;
    case 0x0003:
        // Generation 1 leaves the framed reads and writes unanswered and is reached through the
        // short commands 0x03 and 0x04. Commands 0x0007 and 0x0008 need generation 3 and name the
        // address in their reply.
        if (generation_ >= 2 && p.size() >= 4)
        {
            reads_.push_back(halvane::sim::word(p[2], p[3]));
            if (readGoesUnanswered(halvane::sim::word(p[2], p[3])))
                break;
            const std::uint16_t v = word(halvane::sim::word(p[2], p[3]));
            reply(0x00, {high(v), low(v)});
        }
        break;
    case 0x0007:
        if (generation_ >= 3 && p.size() >= 4)
        {
            reads_.push_back(halvane::sim::word(p[2], p[3]));
            if (readGoesUnanswered(halvane::sim::word(p[2], p[3])))
                break;
            const std::uint16_t v = word(halvane::sim::word(p[2], p[3]));
            reply(0x00, {0x00, 0x07, p[2], p[3], high(v), low(v)});
        }
        break;
    case 0x0004:
        if (generation_ >= 2 && p.size() >= 6)
        {
            // Tested before store, so an unanswered write also leaves the memory as it was.
            if (writeGoesUnanswered(halvane::sim::word(p[2], p[3])))
                break;
            store(halvane::sim::word(p[2], p[3]), halvane::sim::word(p[4], p[5]));
            reply(0x00, {0x00, 0x04});
        }
        break;
    case 0x0008:
        if (generation_ >= 3 && p.size() >= 6)
        {
            if (writeGoesUnanswered(halvane::sim::word(p[2], p[3])))
                break;
            store(halvane::sim::word(p[2], p[3]), halvane::sim::word(p[4], p[5]));
            // Repeats the address and value that were asked for, even when store lost the write or
            // kept another value.
            reply(0x00, {0x00, 0x08, p[2], p[3], p[4], p[5]});
        }
        break;
    case 0x00C2:
        if (p.size() >= 10)
        {
            // The century is a plain byte and the other seven fields are BCD, the same form in
            // which 0x00C1 sends them back.
            clock_ = SimClock{p[2],        unbcd(p[3]), unbcd(p[4]), unbcd(p[5]),
                              unbcd(p[6]), unbcd(p[7]), unbcd(p[8]), unbcd(p[9])};
            reply(0x00, {0x00, 0xC2});
        }
        break;
    case 0x00C1:
        reply(0x00, {clock_.century, bcd(clock_.year), bcd(clock_.month), bcd(clock_.day), bcd(clock_.hour),
                     bcd(clock_.minute), bcd(clock_.second), bcd(clock_.tenths)});
        break;
    case 0xB2B3:
        armedFirmware_ = true;
        // Clears the pages of an earlier image, so they cannot mix with the one about to arrive.
        flash_.clear();
        reply(0x00, {0xB2, 0xB3, 0x00});
        break;
    case 0xB2B2:
        // A record is a 6-byte head (command, page, offset) and 88 bytes of data; a shorter one
        // gets no answer.
        if (p.size() >= 6 + 88)
        {
            const std::uint16_t page = halvane::sim::word(p[2], p[3]);
            const std::uint16_t offset = halvane::sim::word(p[4], p[5]);
            if (unansweredRecordPage_ == page)
                break;
            if (offset == 0 && lostFirstRecords_ > 0)
            {
                // The record is acknowledged but not stored. If a later record of the page is
                // stored, the gap reads 0xFF.
                --lostFirstRecords_;
                reply(0x00, {0xB2, 0xB2});
                break;
            }
            // Records may come in any order: the page grows to the end of the record, with 0xFF in
            // what is still missing. A record at offset 88 makes the page 176 bytes long.
            Bytes& image = flash_[page];
            if (image.size() < offset + 88u)
                image.resize(offset + 88u, 0xFF);
            std::copy(p.begin() + 6, p.begin() + 6 + 88, image.begin() + offset);
            if (auto it = spoiledRecords_.find(page); it != spoiledRecords_.end() && it->second > 0)
            {
                --it->second;
                // One bit is flipped after the copy and the reply stays the same, so only reading
                // the page back shows the damage.
                image[offset] = static_cast<std::uint8_t>(image[offset] ^ 0x01);
            }
            reply(0x00, {0xB2, 0xB2});
        }
        break;
    case 0x000D:
        // All that follows the command is the text. An empty text arms the node too, since what
        // counts is that datalogText_ holds a value.
        datalogText_ = std::string(p.begin() + 2, p.end());
        disarmed_ = false;
        reply(0x00, {0x00, 0x0D, 0x00});
        break;
    case 0x000E:
        if (p.size() >= 10)
            triggerSeconds_ = static_cast<std::uint64_t>(p[2]) << 24 | static_cast<std::uint64_t>(p[3]) << 16 |
                              static_cast<std::uint64_t>(p[4]) << 8 | p[5];
        if (p.size() >= 10)
            triggerNanoseconds_ = static_cast<std::uint32_t>(p[6]) << 24 | static_cast<std::uint32_t>(p[7]) << 16 |
                                  static_cast<std::uint32_t>(p[8]) << 8 | p[9];
        // Starts only if 0x000D armed the node before. A payload under 10 bytes keeps the earlier
        // trigger time but still starts the session, and no answer goes out either way.
        if (datalogText_)
            startSession();
        break;
    case 0x000F:
        // A session already running goes on, as logging_ is left alone; it is then stored with an
        // empty comment.
        disarmed_ = true;
        datalogText_.reset();
        break;
    case 0x0010:
    case 0x0011:
        handleModbus(frame);
        break;
    case 0x0038:
    case 0x003A:
    case 0x003B:
        samplingStarts_.push_back(p[1]);
        reply(0x00, {0x00, p[1], 0x00});
        sampling_ = true;
        nextWake_ = std::chrono::steady_clock::now() + wakeEvery_;
        // For 0x3A and 0x3B nothing is sent yet: tick calls startSynchronized once the beacon is
        // on.
        syncPending_ = p[1] == 0x3A || p[1] == 0x3B;
        syncRunning_ = false;
        // One sampling mode at a time: a synchronized start ends low-duty-cycle sampling.
        ldcRunning_ = false;
        if (p[1] == 0x38)
            startLowDutyCycle();
        break;
    default:
        break;
    }
}

void SimNode::startLowDutyCycle()
{
    if (ldc_)
    {
        // The run works on copies, so a later setLowDutyCycle changes the next start and not the
        // run under way.
        ldcRun_ = *ldc_;
        ldcRunInterval_ = ldcInterval_;
    }
    else
    {
        // Without a described stream the node samples as its memory says: its active channels, its rate and
        // its packet format (2: floats).
        const std::uint16_t mask = word(kActiveChannelsWord);
        const std::uint16_t rate = word(kSampleRateWord);
        // With no active channel no packets are sent. Erased memory reads as 0xFFFF instead, which
        // makes all sixteen channels active.
        if (mask == 0)
            return;
        ldcRun_ = SampledStream{};
        // A channel above the eighth selects type 0x14: mask 0x0100 does, 0x00FF does not.
        ldcRun_.type = mask > 0xFF ? 0x14 : 0x04;
        ldcRun_.channelMask = mask;
        ldcRun_.rateCode = static_cast<std::uint8_t>(rate);
        ldcRun_.dataType = word(kDataFormatWord) == 2 ? 2 : 3;
        ldcRun_.nodeRssi = kNodeRssi;
        ldcRun_.baseRssi = kBaseRssi;
        ldcRunInterval_ = intervalOf(sweepsPerSecondOf(rate));
    }
    ldcRunning_ = true;
    // The first packet falls due one interval after the start, not at once.
    ldcNext_ = std::chrono::steady_clock::now() + ldcRunInterval_;
}

void SimNode::handleModbus(const NodeFrame& frame)
{
    const Bytes& p = frame.payload;
    if (p.size() < 7)
        return;
    ModbusRequest request;
    request.write = p[1] == 0x11;
    request.dataType = p[2];
    request.slave = p[3];
    request.function = p[4];
    request.reg = halvane::sim::word(p[5], p[6]);
    // Data type 0x03 takes 2 bytes a value and the others 4, so a read of 3 values of another type
    // asks the bus for 3 * 4 / 2 = 6 registers.
    const std::size_t width = request.dataType == 0x03 ? 2 : 4;
    std::uint16_t count = 0;
    // The data follows the register number directly. A last odd byte is dropped.
    if (request.write)
        for (std::size_t i = 7; i + 1 < p.size(); i += 2)
            request.registers.push_back(halvane::sim::word(p[i], p[i + 1]));
    else if (p.size() >= 9)
        count = halvane::sim::word(p[7], p[8]);
    else
        return;
    request.count = count;
    // Recorded before the request is failed or passed on, so modbusRequests also lists those that
    // got an error.
    modbusRequests_.push_back(request);

    const std::uint8_t slave = request.slave;
    const std::uint16_t reg = request.reg;
    auto fail = [&](std::uint8_t kind, std::uint8_t code) {
        reply(0x02, {0x00, p[1], slave, high(reg), low(reg), kind, code});
    };
    // Good for one request. The bus is not asked, so a write failed this way changes no register.
    if (modbusFailure_)
    {
        auto [kind, code] = *modbusFailure_;
        modbusFailure_.reset();
        fail(kind, code);
        return;
    }
    const ModbusAnswer answer = request.write ? modbus_.write(slave, request.function, reg, request.registers)
                                              : modbus_.read(slave, request.function, reg, count * width / 2);
    switch (answer.kind)
    {
    case ModbusAnswer::Kind::NoReply:
        fail(0x21, 0);
        return;
    case ModbusAnswer::Kind::Exception:
        // Modbus marks an exception by setting the top bit of the function code: function 3 comes
        // back as 0x83.
        fail(static_cast<std::uint8_t>(0x80 | request.function), answer.exception);
        return;
    case ModbusAnswer::Kind::Registers:
        break;
    }
    // Taken only after the bus has accepted the request, so a spoil set earlier outlasts failed
    // requests. A DataType spoil is used up by a write without showing, since a write's reply
    // carries no type.
    const std::optional<ModbusSpoil> spoil = std::exchange(modbusSpoil_, std::nullopt);
    Bytes out;
    if (request.write)
        out = {0x00, 0x11, slave, high(reg), low(reg)};
    else
    {
        const std::uint8_t type = spoil == ModbusSpoil::DataType ? request.dataType ^ 0x01 : request.dataType;
        out = {0x00, 0x10, type, slave, high(reg), low(reg)};
        for (std::uint16_t r : answer.registers)
        {
            out.push_back(high(r));
            out.push_back(low(r));
        }
    }
    if (spoil != ModbusSpoil::Sum)
    {
        reply(0x00, out);
        return;
    }
    Bytes frame = encodeNodeFrame(NodeFrame{kFlagsFromNode, 0x00, address_, out}, kNodeRssi, kBaseRssi);
    ++frame.back();
    raw(std::move(frame));
}

void SimNode::startStreaming(std::uint8_t mode)
{
    streamChannels_.clear();
    streamLimit_ = limit_;
    // The channels come from the mask in word 12: 0x0005 gives channels 0 and 2, in that order.
    // Word 16 counts hundreds of sweeps, so 5 gives a limit of 500, and a word 100 other than 0
    // lifts the limit.
    if (streamsAsEepromSays())
    {
        const std::uint16_t mask = word(12);
        for (int c = 0; c < 16; ++c)
            if (mask & (1u << c))
                streamChannels_.push_back(c);
        streamLimit_ = word(100) != 0 ? 0 : static_cast<std::uint64_t>(word(16)) * 100;
    }
    streaming_ = true;
    streamMode_ = mode;
    // Waves, listed values and noise count their sweeps from here, and tick measures the time due
    // from streamStart_, so both must start again together.
    sweepIndex_ = 0;
    streamStart_ = std::chrono::steady_clock::now();
}

// Builds one sweep: 0xFF, two bytes for each channel with the high byte first, and a one-byte sum
// of the channel bytes that leaves out the 0xFF. Three channels make 1 + 6 + 1 = 8 bytes.
Bytes SimNode::nextSweep()
{
    Bytes sweep{0xFF};
    std::uint8_t sum = 0;
    const int count = streamsAsEepromSays() ? static_cast<int>(streamChannels_.size()) : channels_;
    for (int i = 0; i < count; ++i)
    {
        const int c = streamsAsEepromSays() ? streamChannels_[static_cast<std::size_t>(i)] : i;
        std::uint16_t v = 0;
        // The sources have an order: the accelerometer takes channels 0 to 2, then comes the
        // bridge on its channel, then the listed values, and the waves are used only when no
        // values are listed.
        if (accelerometer_ && c < 3)
        {
            const SimAccelerometer& a = *accelerometer_;
            // At rest channel 2 carries the full 1 g and the other two none. While turning, all
            // three follow the same cosine, from 1 g to -1 g and back in one period.
            double g = c == 2 ? 1.0 : 0.0;
            if (a.turning)
            {
                const int period = std::max(2, a.turnSweeps);
                const auto k = static_cast<double>(sweepIndex_ % static_cast<std::uint64_t>(period));
                g = std::cos(2 * 3.14159265358979323846 * k / period);
            }
            v = static_cast<std::uint16_t>(std::clamp(std::round(a.zero[c] + a.bitsPerG[c] * g), 0.0, 65535.0));
        }
        else if (bridge_ && c == bridge_->channel)
        {
            const int period = std::max(1, bridge_->shuntPeriod);
            // The shunt shows in the last sweeps of each period, and only while word 56 names this
            // channel, counted from 1. With a period of 100 and 20 sweeps on, it shows in sweeps
            // 80 to 99.
            const bool shunted =
                word(56) == c + 1 &&
                static_cast<int>(sweepIndex_ % static_cast<std::uint64_t>(period)) >= period - bridge_->shuntOnSweeps;
            v = static_cast<std::uint16_t>(
                std::clamp(bridge_->baseline + (shunted ? bridge_->shuntStep : 0.0), 0.0, 65535.0));
        }
        else if (!values_.empty())
        {
            // The listed sweeps start over when they run out, and a channel beyond the end of its
            // row reads 0.
            const auto& row = values_[sweepIndex_ % values_.size()];
            v = c < static_cast<int>(row.size()) ? row[static_cast<std::size_t>(c)] : 0;
        }
        else
        {
            const auto w = waves_.find(c);
            v = (w == waves_.end() ? StreamWave{} : w->second).valueAt(c, sweepIndex_);
        }
        sweep.push_back(high(v));
        sweep.push_back(low(v));
        sum = static_cast<std::uint8_t>(sum + high(v) + low(v));
    }
    sweep.push_back(sum);
    ++sweepIndex_;
    ++counters_.sweepsSent;
    return sweep;
}

namespace
{
// Sweeps per second of the node rate codes 101 (4096 Hz) to 113 (1 Hz); slower codes give one sweep a packet.
double syncRateHz(std::uint16_t code)
{
    if (code < 101 || code > 113)
        return 0;
    // Each code halves the rate of the one before: 104 gives 4096 / 8 = 512.
    return 4096.0 / static_cast<double>(1u << (code - 101));
}
} // namespace

namespace
{
// Sweeps per second of a datalogging rate code (the node's word 14); 0 for a code no rate has.
double loggingRateHz(std::uint16_t code)
{
    // The codes fall into ranges with a formula each: 3 gives 4096 / 8 = 512, 48 gives 1600, 65
    // gives 4000 and 75 gives 50,000 sweeps a second.
    if (code <= 7)
        return 4096.0 / static_cast<double>(1u << code);
    if (code >= 47 && code <= 49)
        return 800.0 * static_cast<double>(1u << (code - 47));
    if (code >= 62 && code <= 71)
        return 1000.0 * (code - 61);
    if (code >= 72 && code <= 80)
        return 10000.0 * (code - 70);
    if (code >= 101 && code <= 113)
        return 4096.0 / static_cast<double>(1u << (code - 101));
    // Seconds from one sweep to the next: code 116 takes entry 2 and gives 1/10 sweep a second.
    static const double slow[] = {2, 5, 10, 30, 60, 120, 300, 600, 1800, 3600};
    if (code >= 114 && code <= 123)
        return 1.0 / slow[code - 114];
    switch (code)
    {
    case 127:
        return 1.0 / 86400;
    case 55:
        return 12500;
    case 56:
        return 25000;
    case 57:
        return 62500;
    case 58:
        return 78125;
    case 60:
        return 104170;
    default:
        return 0;
    }
}

// 1.0f is 0x3F800000, whose bytes from the lowest up are 00 00 80 3F, so it is stored as the words
// 0x0000 and 0x803F. The copy through memcpy takes over the bits without converting them as a
// number.
float floatOfWords(std::uint16_t first, std::uint16_t second)
{
    // The float's bytes from the lowest up, two to a word, each word's high byte first.
    const std::uint32_t bits = static_cast<std::uint32_t>(first >> 8) | static_cast<std::uint32_t>(first & 0xFF) << 8 |
                               static_cast<std::uint32_t>(second >> 8) << 16 |
                               static_cast<std::uint32_t>(second & 0xFF) << 24;
    float f = 0;
    std::memcpy(&f, &bits, sizeof f);
    return f;
}
} // namespace

void SimNode::startSession()
{
    const std::uint16_t mask = word(12);
    const int channels = std::popcount(mask);
    const double hz = loggingRateHz(word(14));
    // An erased position counts as 0, which leaves all the pages of word 116 free. A position at
    // or past that word leaves no room, and the session does not start.
    const std::int64_t pagesLeft = static_cast<std::int64_t>(word(116)) - (word(0) == 0xFFFF ? 0 : word(0));
    const std::int64_t room = channels > 0 && pagesLeft > 0 ? pagesLeft * 132 / channels : 0;
    // With 100 pages left and 4 channels there is room for 100 * 132 / 4 = 3300 sweeps. A word 16
    // of 20 cuts that to 2000, while a word 102 of 1 uses all the room.
    std::int64_t sweeps = word(102) == 1 ? room : std::min<std::int64_t>(room, std::int64_t{word(16)} * 100);
    if (sweeps <= 0 || hz <= 0)
        return; // nothing to log into, or at no rate: the node stays idle
    logging_ = true;
    sessionSweeps_ = static_cast<std::uint32_t>(sweeps);
    // 2000 sweeps at 1000 a second end the session after 2 s. Until then only the time runs:
    // endSession makes the samples and stores them.
    sessionEnd_ = std::chrono::steady_clock::now() +
                  std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                      std::chrono::duration<double>(static_cast<double>(sweeps) / hz));
}

// Writes the whole session into the log once its time is up, then moves the position on. A session
// cut short by stopNow does not come here and so leaves nothing in the log.
void SimNode::endSession()
{
    logging_ = false;
    sessionEnd_.reset();
    const std::uint16_t mask = word(12);
    SimTrigger t;
    t.extended = true;
    t.idOrType = 0; // started from the PC
    t.major = 2;
    t.minor = 0;
    // The field has 16 bits, so a longer session is cut to 65535 sweeps; the rows made below
    // follow the same count.
    t.sweepsField = static_cast<std::uint16_t>(std::min<std::uint32_t>(sessionSweeps_, 0xFFFF));
    // An erased word (0xFFFF) is an empty log: no trigger yet, nothing in use.
    const std::uint16_t stored = word(4) == 0xFFFF ? 0 : word(4);
    t.index = static_cast<std::uint16_t>(stored + 1);
    t.mask = static_cast<std::uint8_t>(mask);
    t.rateCode = word(14);
    t.comment = datalogText_.value_or("");
    t.startSeconds = static_cast<std::uint32_t>(triggerSeconds_);
    t.startNanoseconds = triggerNanoseconds_;
    std::vector<int> active;
    for (int c = 0; c < 8; ++c)
        if (t.mask >> c & 1)
        {
            active.push_back(c);
            // Each channel has ten bytes from 150 on: one word, passed on as two single bytes,
            // then two floats of two words each. Channel 2 starts at 170.
            const std::uint16_t at = static_cast<std::uint16_t>(150 + 10 * c);
            t.blocks.push_back({high(word(at)), low(word(at)), floatOfWords(word(at + 2), word(at + 4)),
                                floatOfWords(word(at + 6), word(at + 8)), {}});
        }
    for (std::uint32_t r = 0; r < t.sweepsField; ++r)
    {
        std::vector<std::uint16_t> row;
        // The samples are a sine around 2048, from 548 to 3548, that repeats after 64 sweeps. Each
        // channel runs a quarter turn ahead of the one before, so neighbours can be told apart.
        for (int c : active)
            row.push_back(static_cast<std::uint16_t>(2048 + 1500 * std::sin(2 * M_PI * (r / 64.0 + c / 4.0))));
        t.words.push_back(std::move(row));
    }
    // The log so far, from page 2 on up to its position (words 0 and 2), then the new session after it.
    const std::size_t used = word(0) > 0 && word(0) != 0xFFFF
                                 ? (static_cast<std::size_t>(word(0)) - 1) * 2 * kPageBytes + word(2) % (2 * kPageBytes)
                                 : std::size_t{0};
    Bytes log;
    for (std::uint16_t page = 2; log.size() < used; ++page)
    {
        auto it = datalog_.find(page);
        // A page missing from the map still takes its place as 0xFF, so the pages after it keep
        // their positions.
        const Bytes data = it == datalog_.end() ? Bytes(kPageBytes, 0xFF) : it->second;
        log.insert(log.end(), data.begin(), data.end());
    }
    // Cuts off the filling after the position on the last page; the new session must follow the
    // old bytes directly.
    log.resize(used);
    const Bytes session = EncodeTrigger(t);
    log.insert(log.end(), session.begin(), session.end());
    // Keeps the position even, so the next session starts on an even byte.
    if (log.size() % 2)
        log.push_back(0xFF);
    for (std::size_t at = 0, page = 2; at < log.size(); at += kPageBytes, ++page)
    {
        Bytes data(kPageBytes, 0xFF);
        std::copy(log.begin() + static_cast<std::ptrdiff_t>(at),
                  log.begin() + static_cast<std::ptrdiff_t>(std::min(log.size(), at + kPageBytes)), data.begin());
        datalog_[static_cast<std::uint16_t>(page)] = std::move(data);
    }
    auto put = [this](std::uint16_t address, std::uint16_t value)
    {
        eeprom_[address] = high(value);
        eeprom_[address + 1u] = low(value);
    };
    // The position and the trigger count go straight into memory: eepromWrites does not list them,
    // and the write faults do not touch them.
    const auto [logPage, offset] = LogPositionFor(log.size());
    put(0, logPage);
    put(2, offset);
    put(4, t.index);
    datalogText_.reset(); // an arming is good for one session
}

void SimNode::startSynchronized()
{
    const std::uint16_t mask = word(12);
    SampledStream s;
    s.type = 0x0A;
    s.channelMask = mask & 0xFF;
    s.rateCode = static_cast<std::uint8_t>(word(72));
    s.dataType = word(76) == 2 ? 2 : 3;
    // Seconds from one packet to the next are word 266 divided by word 264: 8 and 2 give 4 s. Both
    // are at least 1, and two erased words give 65535 / 65535 = 1 s.
    const int tx = std::max<int>(1, word(264));
    const int group = std::max<int>(1, word(266));
    const double interval = static_cast<double>(group) / tx;
    int channels = 0;
    for (int c = 0; c < 8; ++c)
        channels += (s.channelMask >> c) & 1;
    const double hz = syncRateHz(s.rateCode);
    // What one transmission carries, within a 96-byte payload.
    const int perSweep = std::max(1, channels) * (s.dataType == 2 ? 4 : 2);
    // A packet takes the sweeps of one interval, but no more than fit into 80 bytes and no fewer
    // than one. Three channels of 2 bytes allow 80 / 6 = 13; at 4 sweeps a second and an interval
    // of 1 s, a packet carries 4.
    s.sweepsPerPacket = std::clamp(static_cast<int>(hz * interval + 0.5), 1, std::max(1, 80 / perSweep));
    s.sweepNanoseconds = hz > 0 ? static_cast<std::uint32_t>(1e9 / hz) : 1000000000u;
    // Sampling begins on the beacon's next whole second, and every sweep is stamped with the beacon's clock from
    // there: packet n (from 1) starts (n - 1) packets after that second.
    constexpr std::uint64_t kSecond = 1000000000ull;
    const std::uint64_t clock = link_ ? link_->beaconNanoseconds() : 0;
    // Lies strictly after the clock: a beacon at 12.3 s starts sampling at 13 s, and so does one
    // at exactly 12 s.
    const std::uint64_t start = (clock / kSecond + 1) * kSecond;
    const std::uint64_t packet = static_cast<std::uint64_t>(s.sweepsPerPacket) * s.sweepNanoseconds;
    const std::uint64_t beforeFirst = start - packet;
    s.utcSeconds = static_cast<std::uint32_t>(beforeFirst / kSecond);
    s.nanoseconds = static_cast<std::uint32_t>(beforeFirst % kSecond);
    syncStream_ = s;
    syncInterval_ = std::chrono::nanoseconds(static_cast<std::int64_t>(interval * 1e9));
    // The first packet goes out once its sweeps are taken, in the node's TDMA slot.
    const int slot = std::clamp<int>(word(36), 1, 16383);
    // The beacon's clock and steady_clock differ, so only the time left, start - clock, is carried
    // over. A slot is 1/1024 s: slot 512 adds half a second, and an erased word, held to 16383,
    // adds almost 16 s.
    syncNext_ = std::chrono::steady_clock::now() + std::chrono::nanoseconds(start - clock + packet) +
                std::chrono::nanoseconds(static_cast<std::int64_t>(slot * 1e9 / 1024.0));
    syncSent_ = 0;
    // Must be cleared, or tick would start the run afresh each time while the beacon is on.
    syncPending_ = false;
    syncRunning_ = true;
}

std::chrono::steady_clock::time_point SimNode::nextTick() const
{
    using TimePoint = std::chrono::steady_clock::time_point;
    std::lock_guard lock(mutex_);
    // The earliest time wins. max() means that nothing is due, min() that a tick is wanted at
    // once. Each condition here stands for a job in tick, so a new timed job needs its place in
    // both, or it runs only when something else happens to be due.
    TimePoint next = TimePoint::max();
    auto at = [&next](TimePoint t) { next = std::min(next, t); };
    if (logging_ && sessionEnd_)
        at(*sessionEnd_);
    for (TimePoint t : lateStopAnswers_)
        at(t);
    if (announceEvery_.count() > 0)
        at(nextAnnounce_);
    if (syncPending_ && link_ && link_->beaconOn())
        at(TimePoint::min());
    if (syncRunning_)
        at(syncNext_);
    if (ldcRunning_)
        at(ldcNext_);
    if (sampling_ && wakeEvery_.count() > 0)
        at(nextWake_);
    // A stream tops up what the line carries every millisecond.
    if (streaming_)
        at(TimePoint::min());
    return next;
}

void SimNode::tick()
{
    std::lock_guard lock(mutex_);
    if (logging_ && sessionEnd_ && std::chrono::steady_clock::now() >= *sessionEnd_)
        endSession();
    if (!lateStopAnswers_.empty())
    {
        const auto now = std::chrono::steady_clock::now();
        // Late answers leave in the order the stops came in, and several can go out in one tick.
        while (!lateStopAnswers_.empty() && lateStopAnswers_.front() <= now)
        {
            lateStopAnswers_.erase(lateStopAnswers_.begin());
            raw({stopAnswer_});
        }
    }
    if (announceEvery_.count() > 0 && link_ && !silent_)
    {
        const auto now = std::chrono::steady_clock::now();
        if (now >= nextAnnounce_)
        {
            // Skips the periods that have passed, so a late tick sends one announcement and not a
            // burst.
            while (nextAnnounce_ <= now)
                nextAnnounce_ += announceEvery_;
            // The user cycles the nodes' power while the program waits in discovery, not while it talks to the
            // base station: an announcement due then is left to the next period.
            if (hears() && link_->hostQuietFor(kAnnounceAfterQuiet))
            {
                AnnouncingNodeIdentity id;
                id.address = address_;
                id.channel = static_cast<std::uint8_t>(channel_ ? *channel_ : link_->channel());
                id.legacyModel = word(112);
                link_->sendFromNode(shortAnnouncementFrame(id), id.nodeRssi, id.baseRssi);
            }
        }
    }
    if (syncPending_ && link_ && link_->beaconOn())
        startSynchronized();
    if (syncRunning_ && !silent_ && link_)
    {
        const auto now = std::chrono::steady_clock::now();
        // Packets missed by a late tick are all made up, unlike announcements. One that falls due
        // while the node is on another channel is not sent but still takes its number, which
        // leaves a gap in the numbering.
        while (syncRunning_ && now >= syncNext_)
        {
            ++syncSent_;
            if (hears())
                link_->sendRaw(sampledPacket(address_, syncStream_, syncSent_));
            syncNext_ += syncInterval_;
        }
    }
    if (ldcRunning_ && !silent_ && link_)
    {
        const auto now = std::chrono::steady_clock::now();
        while (ldcRunning_ && now >= ldcNext_)
        {
            ++ldcSent_;
            // The number passed on has 16 bits: after 65535 comes 0, while ldcSent_ goes on
            // counting.
            link_->sendRaw(sampledPacket(address_, ldcRun_, ldcSent_ & 0xFFFF));
            ldcNext_ += ldcRunInterval_;
        }
    }
    if (sampling_ && wakeEvery_.count() > 0 && link_ && !silent_)
    {
        const auto now = std::chrono::steady_clock::now();
        if (now >= nextWake_)
        {
            while (nextWake_ <= now)
                nextWake_ += wakeEvery_;
            // A sampler that sleeps between sweeps listens only at this moment, so a stop reaches
            // it if it is still being broadcast now. onFrame passes over the stop frame itself for
            // such a node.
            if (hears() && link_->stopBroadcasting())
                stopNow();
        }
    }
    if (!streaming_ || silent_ || !link_)
        return;
    // With a rate, the extra 1 sends the first sweep at once: 10 a second after 0.25 s gives 2 + 1
    // = 3 sweeps due. Without one, 92160 bytes a second are shared out by sweep size: 3 channels
    // make 8 bytes, so 11,520 sweeps a second and 64 ahead.
    const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - streamStart_).count();
    // Without a rate the node keeps a few sweeps ahead of what a 921600 baud line carries.
    const std::uint64_t due0 = sweepsPerSecond_ > 0
                                   ? static_cast<std::uint64_t>(elapsed * sweepsPerSecond_) + 1
                                   : static_cast<std::uint64_t>(elapsed * 92160.0 / (2.0 * channels_ + 2.0)) + 64;
    std::uint64_t due = due0;
    if (streamLimit_ > 0)
        due = std::min(due, streamLimit_);
    Bytes chunk;
    while (sweepIndex_ < due)
    {
        Bytes s = nextSweep();
        chunk.insert(chunk.end(), s.begin(), s.end());
        // nextSweep has already moved sweepIndex_ on, so the sweep just added is one less. Noise
        // set for sweep 5 follows the sixth sweep, as they count from 0.
        if (const auto n = noise_.find(sweepIndex_ - 1); n != noise_.end())
            chunk.insert(chunk.end(), n->second, 0x01);
    }
    if (streamLimit_ > 0 && sweepIndex_ >= streamLimit_)
    {
        // Four 0xAA bytes close a stream that has reached its limit, right behind its last sweep.
        // A stream ended by stopNow goes without them.
        chunk.insert(chunk.end(), {0xAA, 0xAA, 0xAA, 0xAA});
        streaming_ = false;
    }
    if (!chunk.empty())
        link_->sendRaw(std::move(chunk));
}

void SimNode::setDatalogPage(std::uint16_t page, const Bytes& bytes)
{
    std::lock_guard lock(mutex_);
    Bytes data(kPageBytes, 0xFF);
    // Longer input is cut and shorter input filled up with 0xFF, as the page is later sent at the
    // length stored here.
    std::copy_n(bytes.begin(), std::min(bytes.size(), kPageBytes), data.begin());
    datalog_[page] = data;
}

void SimNode::setPageChecksumLess(int less)
{
    std::lock_guard lock(mutex_);
    pageChecksumLess_ = less;
}

void SimNode::setStream(int channels, double sweepsPerSecond, std::uint64_t limit)
{
    std::lock_guard lock(mutex_);
    channels_ = std::max(1, channels);
    sweepsPerSecond_ = sweepsPerSecond;
    // startStreaming copies the limit, so a running stream keeps its old one. The channel count
    // and the rate are read as it goes and can change in mid-stream.
    limit_ = limit;
}

void SimNode::setStreamWave(int channel, StreamWave wave)
{
    std::lock_guard lock(mutex_);
    waves_[channel] = wave;
}

StreamWaveform WaveformNamed(const std::string& name)
{
    static const std::pair<const char*, StreamWaveform> kinds[] = {
        {"sine", StreamWaveform::Sine},         {"square", StreamWaveform::Square},
        {"triangle", StreamWaveform::Triangle}, {"sawtooth", StreamWaveform::Sawtooth},
        {"constant", StreamWaveform::Constant},
    };
    for (const auto& [n, k] : kinds)
        if (name == n)
            return k;
    // Any other name, a misspelt one too, gives the counter.
    return StreamWaveform::Counter;
}

std::uint16_t StreamWave::valueAt(int channel, std::uint64_t sweep) const
{
    // The counter ignores offset, amplitude and period: channel 2 at sweep 5 gives 3 * 1000 + 5 =
    // 3005. It wraps at 16 bits, whereas the other kinds are held within the range.
    if (kind == StreamWaveform::Counter)
        return static_cast<std::uint16_t>((channel + 1) * 1000 + sweep);
    const double period = periodSweeps > 0 ? periodSweeps : 1;
    // The part of the period that has passed, from 0 up to but not including 1: sweep 30 with a
    // period of 20 gives 0.5.
    const double phase = std::fmod(static_cast<double>(sweep) / period, 1.0);
    double unit = 0;
    switch (kind)
    {
    case StreamWaveform::Sine:
        unit = std::sin(2 * 3.14159265358979323846 * phase);
        break;
    case StreamWaveform::Square:
        unit = phase < 0.5 ? 1 : -1;
        break;
    case StreamWaveform::Triangle:
        // Rises from -1 to 1 in the first half and falls back in the second; it is 0 at phases
        // 0.25 and 0.75.
        unit = phase < 0.5 ? 4 * phase - 1 : 3 - 4 * phase;
        break;
    case StreamWaveform::Sawtooth:
        unit = 2 * phase - 1;
        break;
    default:
        // A constant is its offset alone.
        unit = 0;
        break;
    }
    // An offset of 100 with an amplitude of 200 would reach -100; the clamp below sends 0 there,
    // so the wave is flat at the bottom.
    const double v = std::round(offset + amplitude * unit);
    return static_cast<std::uint16_t>(std::clamp(v, 0.0, 65535.0));
}

void SimNode::setBridge(SimBridge bridge)
{
    std::lock_guard lock(mutex_);
    bridge_ = bridge;
}

std::optional<SimBridge> SimNode::bridge() const
{
    std::lock_guard lock(mutex_);
    // A copy, with the level as balanceBridge last left it.
    return bridge_;
}

void SimNode::setAccelerometer(SimAccelerometer accelerometer)
{
    std::lock_guard lock(mutex_);
    accelerometer_ = accelerometer;
}

std::optional<SimAccelerometer> SimNode::accelerometer() const
{
    std::lock_guard lock(mutex_);
    return accelerometer_;
}

void SimNode::turnAccelerometer(bool turning)
{
    std::lock_guard lock(mutex_);
    if (accelerometer_)
        accelerometer_->turning = turning;
}

void SimNode::setStreamValues(std::vector<std::vector<std::uint16_t>> sweeps)
{
    std::lock_guard lock(mutex_);
    values_ = std::move(sweeps);
}

void SimNode::addStreamNoise(std::uint64_t afterSweep, std::size_t bytes)
{
    std::lock_guard lock(mutex_);
    // The entry is not used up: each later stream has the same noise after the same sweep. A
    // second call for a sweep replaces its count.
    noise_[afterSweep] = bytes;
}

bool SimNode::streaming() const
{
    std::lock_guard lock(mutex_);
    return streaming_;
}

void SimNode::pressStreamButton()
{
    std::lock_guard lock(mutex_);
    // Skips the tests onShortCommand makes first, so the button also works on a node that is
    // sampling or on another channel.
    startStreaming(0);
}

std::uint8_t SimNode::streamMode() const
{
    std::lock_guard lock(mutex_);
    return streamMode_;
}

bool SimNode::asleep() const
{
    std::lock_guard lock(mutex_);
    return asleep_;
}

void SimNode::sleepHearingWakeAfter(std::chrono::milliseconds after)
{
    std::lock_guard lock(mutex_);
    asleep_ = true;
    streaming_ = false;
    wakeHeardAfter_ = after;
    // Makes the next frame start a new delay.
    unheardUntil_.reset();
}

void SimNode::setStopAnswer(std::uint8_t byte)
{
    std::lock_guard lock(mutex_);
    stopAnswer_ = byte;
}

void SimNode::setStopAnswerDelay(std::chrono::milliseconds delay)
{
    std::lock_guard lock(mutex_);
    stopAnswerDelay_ = delay;
}

void SimNode::setChannel(int channel)
{
    std::lock_guard lock(mutex_);
    // Sets the live channel and the memory word together, so a power cycle takes up the same
    // channel again.
    channel_ = channel;
    if (kChannelWord + 1u < eeprom_.size())
    {
        eeprom_[kChannelWord] = 0;
        eeprom_[kChannelWord + 1u] = static_cast<std::uint8_t>(channel);
    }
}

std::optional<int> SimNode::channel() const
{
    std::lock_guard lock(mutex_);
    return channel_;
}

void SimNode::setLowDutyCycle(const SampledStream& stream, double packetsPerSecond)
{
    std::lock_guard lock(mutex_);
    // Used from the next 0x38 on.
    ldc_ = stream;
    ldcInterval_ = intervalOf(packetsPerSecond);
}

std::uint32_t SimNode::lowDutyCyclePackets() const
{
    std::lock_guard lock(mutex_);
    return ldcSent_;
}

void SimNode::setSampling(bool sampling)
{
    std::lock_guard lock(mutex_);
    sampling_ = sampling;
    // Starts a full period from now; an old time left here could make the next tick listen at
    // once. The time nextTick gives changes with it, so the link is told.
    nextWake_ = std::chrono::steady_clock::now() + wakeEvery_;
    if (link_)
        link_->retimed();
}

void SimNode::setWakeEvery(std::chrono::milliseconds period)
{
    std::lock_guard lock(mutex_);
    wakeEvery_ = period;
    nextWake_ = std::chrono::steady_clock::now() + period;
    if (link_)
        link_->retimed();
}

void SimNode::setAnnounceEvery(std::chrono::milliseconds period, std::chrono::milliseconds phase)
{
    std::lock_guard lock(mutex_);
    announceEvery_ = period;
    // The first announcement falls due after the phase, the later ones a period apart, so nodes
    // with different phases do not announce together. A period of 0 turns announcements off.
    nextAnnounce_ = std::chrono::steady_clock::now() + phase;
    if (link_)
        link_->retimed();
}

// Ends whatever mode runs and answers, even if none was running. Sleep is not touched here:
// onFrame has already ended it. Clearing sessionEnd_ along with logging_ drops the session's log
// entry.
void SimNode::stopNow()
{
    ++counters_.stops;
    streaming_ = false;
    sampling_ = false;
    ldcRunning_ = false;
    syncPending_ = false;
    syncRunning_ = false;
    logging_ = false;
    sessionEnd_.reset();
    if (stopAnswerDelay_.count() > 0)
        lateStopAnswers_.push_back(std::chrono::steady_clock::now() + stopAnswerDelay_);
    else
        raw({stopAnswer_});
}

bool SimNode::logging() const
{
    std::lock_guard lock(mutex_);
    return logging_;
}

void SimNode::setLogging(bool logging)
{
    std::lock_guard lock(mutex_);
    logging_ = logging;
    // Without an end time tick does not finish this session: it lasts until a stop or another
    // call, and nothing is stored for it.
    sessionEnd_.reset();
}

bool SimNode::syncWaitingForBeacon() const
{
    std::lock_guard lock(mutex_);
    return syncPending_;
}

std::uint32_t SimNode::syncPacketsSent() const
{
    std::lock_guard lock(mutex_);
    return syncSent_;
}

bool SimNode::sampling() const
{
    std::lock_guard lock(mutex_);
    return sampling_;
}

SimClock SimNode::clock() const
{
    std::lock_guard lock(mutex_);
    return clock_;
}

void SimNode::setClock(const SimClock& clock)
{
    std::lock_guard lock(mutex_);
    clock_ = clock;
}

bool SimNode::armedForFirmware() const
{
    std::lock_guard lock(mutex_);
    return armedFirmware_;
}

std::optional<std::string> SimNode::armedDatalogText() const
{
    std::lock_guard lock(mutex_);
    return datalogText_;
}

std::uint64_t SimNode::datalogTriggerSeconds() const
{
    std::lock_guard lock(mutex_);
    return triggerSeconds_;
}

bool SimNode::datalogDisarmed() const
{
    std::lock_guard lock(mutex_);
    return disarmed_;
}

int SimNode::erases() const
{
    std::lock_guard lock(mutex_);
    return erases_;
}

std::vector<std::uint8_t> SimNode::triggerIds() const
{
    std::lock_guard lock(mutex_);
    return triggers_;
}

std::vector<std::array<std::uint8_t, 3>> SimNode::autoBalances() const
{
    std::lock_guard lock(mutex_);
    return balances_;
}

void SimNode::setBootloader(std::optional<std::uint16_t> version)
{
    std::lock_guard lock(mutex_);
    // Without a version the memory keeps its old bootloader word; restart goes by bootloader_ and
    // not by that word.
    bootloader_ = version;
    if (version)
    {
        eeprom_[kBootloaderWord] = high(*version);
        eeprom_[kBootloaderWord + 1] = low(*version);
    }
}

int SimNode::bootInstalls() const
{
    std::lock_guard lock(mutex_);
    return bootInstalls_;
}

std::optional<std::uint8_t> SimNode::lastBootVerdict() const
{
    std::lock_guard lock(mutex_);
    return bootVerdict_;
}

Bytes SimNode::flash(std::uint16_t page) const
{
    std::lock_guard lock(mutex_);
    auto it = flash_.find(page);
    // An empty result means that the page has received no stored record since the last clearing.
    return it == flash_.end() ? Bytes{} : it->second;
}

void SimNode::setModbusRegister(std::uint8_t slave, std::uint16_t reg, std::uint16_t value)
{
    std::lock_guard lock(mutex_);
    // Does not declare the slave, so on a closed bus a register filled this way under an
    // undeclared address gets no answer.
    modbus_.set(slave, reg, value);
}

void SimNode::declareModbusRegister(std::uint8_t slave, std::uint16_t reg, const ModbusRegister& r)
{
    std::lock_guard lock(mutex_);
    modbus_.declare(slave, reg, r);
}

std::optional<std::uint16_t> SimNode::modbusRegister(std::uint8_t slave, std::uint16_t reg) const
{
    std::lock_guard lock(mutex_);
    return modbus_.get(slave, reg);
}

std::vector<ModbusRequest> SimNode::modbusRequests() const
{
    std::lock_guard lock(mutex_);
    return modbusRequests_;
}

void SimNode::failNextModbus(std::uint8_t kind, std::uint8_t code)
{
    std::lock_guard lock(mutex_);
    // Holds one failure: a second call before the next request replaces the first.
    modbusFailure_ = std::make_pair(kind, code);
}

void SimNode::spoilNextModbusReply(ModbusSpoil spoil)
{
    std::lock_guard lock(mutex_);
    modbusSpoil_ = spoil;
}

std::vector<std::uint8_t> SimNode::samplingStarts() const
{
    std::lock_guard lock(mutex_);
    return samplingStarts_;
}

// Tells whether to leave this read unanswered and counts it. 0 answers, a positive count is used
// up one read at a time, and a negative one lasts until it is changed.
bool SimNode::readGoesUnanswered(std::uint16_t address)
{
    const auto it = unansweredReads_.find(address);
    if (it == unansweredReads_.end() || it->second == 0)
        return false;
    if (it->second > 0)
        --it->second;
    return true;
}

bool SimNode::writeGoesUnanswered(std::uint16_t address)
{
    const auto it = unansweredWrites_.find(address);
    if (it == unansweredWrites_.end() || it->second == 0)
        return false;
    if (it->second > 0)
        --it->second;
    return true;
}

void SimNode::leaveWritesUnanswered(std::uint16_t address, int count)
{
    std::lock_guard lock(mutex_);
    unansweredWrites_[address] = count;
}

void SimNode::leaveReadsUnanswered(std::uint16_t address, int count)
{
    std::lock_guard lock(mutex_);
    unansweredReads_[address] = count;
}

void SimNode::leaveCommandsUnanswered(std::uint16_t command, int count)
{
    std::lock_guard lock(mutex_);
    unansweredCommands_[command] = count;
}

void SimNode::dropNextReplies(int count)
{
    std::lock_guard lock(mutex_);
    // Replaces what is left of an earlier count and does not add to it.
    dropReplies_ = count;
}

void SimNode::spoilNextSums(int count)
{
    std::lock_guard lock(mutex_);
    spoilSums_ = count;
}

void SimNode::keepWritesWrongly(std::uint16_t address, std::uint16_t kept, int count)
{
    std::lock_guard lock(mutex_);
    // Only a positive count has an effect. A negative one does not mean forever here, as it does
    // for unanswered reads and writes.
    keptWrongly_[address] = {kept, count};
}

void SimNode::writesDoNotStick(int count)
{
    std::lock_guard lock(mutex_);
    loseWrites_ = count;
}

void SimNode::setSilent(bool silent)
{
    std::lock_guard lock(mutex_);
    silent_ = silent;
}

void SimNode::setPagesUnanswered(bool unanswered)
{
    std::lock_guard lock(mutex_);
    pagesUnanswered_ = unanswered;
}

void SimNode::stopAnsweringPagesAfter(int count)
{
    std::lock_guard lock(mutex_);
    // 0 silences the pages at once, 3 lets three more through, and a negative count lifts the
    // limit.
    pagesBeforeSilence_ = count;
}

void SimNode::loseFirstRecordsOfPages(int count)
{
    std::lock_guard lock(mutex_);
    lostFirstRecords_ = count;
}

void SimNode::leaveRecordsOfPageUnanswered(std::optional<std::uint16_t> page)
{
    std::lock_guard lock(mutex_);
    // nullopt matches no page and so lifts the fault.
    unansweredRecordPage_ = page;
}

void SimNode::corruptPage(std::uint16_t page, int times)
{
    std::lock_guard lock(mutex_);
    corruptPages_[page] = times;
}

void SimNode::spoilFirmwareRecords(std::uint16_t page, int times)
{
    std::lock_guard lock(mutex_);
    spoiledRecords_[page] = times;
}

std::map<std::uint16_t, int> SimNode::pageRequests() const
{
    std::lock_guard lock(mutex_);
    // Returned as a copy made under the lock, so the caller can walk through it while the node
    // goes on counting.
    return pageRequests_;
}

std::vector<std::uint16_t> SimNode::eepromReads() const
{
    std::lock_guard lock(mutex_);
    return reads_;
}

std::vector<SimWrite> SimNode::eepromWrites() const
{
    std::lock_guard lock(mutex_);
    return writes_;
}

void SimNode::clearEepromWrites()
{
    std::lock_guard lock(mutex_);
    // Empties the list only; the eepromWrites count in counters_ runs on.
    writes_.clear();
}

SimNodeCounters SimNode::counters() const
{
    std::lock_guard lock(mutex_);
    return counters_;
}

} // namespace halvane::sim
