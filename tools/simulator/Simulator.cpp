/*
 * Plays a base station on a pseudo-terminal: bytes a program writes are cut into commands, carried
 * out on an EEPROM image and answered at the pace of a real serial line. One thread runs the loop.
 * It reads input, hands whole commands to their handlers, ticks the nodes and writes out queued
 * chunks when their bytes are due. Callers on other threads share its state under one mutex,
 * change it or queue output, and wake the loop through an event descriptor. The handlers and node
 * callbacks run with that mutex held and may lock it again on the same thread, so it has to be
 * recursive. While its boot loader is active, that takes the input in place of the command parser.
 */
#include "Simulator.h"

#include "LineSpeed.h"
#include "PortFolder.h"
#include "TerminalOpens.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <stdexcept>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <system_error>
#include <termios.h>
#include <unistd.h>

namespace halvane::sim
{
namespace
{
constexpr std::uint8_t kPing = 0x01;
constexpr std::uint8_t kRead = 0x73;        // 's'
constexpr std::uint8_t kWrite = 0x78;       // 'x'
constexpr std::uint8_t kReadLegacy = 0x72;  // 'r'
constexpr std::uint8_t kWriteLegacy = 0x77; // 'w'
constexpr std::uint8_t kBeacon1 = 0xBE;
constexpr std::uint8_t kBeacon2 = 0xAC;
constexpr std::uint8_t kTestTx = 0x74;  // 't'
constexpr std::uint8_t kTestRx = 0x75;  // 'u'
constexpr std::uint8_t kRefusal = 0x21; // '!'
constexpr std::uint16_t kCyclePower = 250;
constexpr std::uint16_t kFrequency = 90;
constexpr std::uint16_t kBaudRate = 240;
constexpr std::uint16_t kBootFlag = 254;
constexpr std::uint16_t kFirmwareVersion = 108;
constexpr std::size_t kResetReplyLength = 173;

// 's' alone resets the frequencies; its read form follows at once.
constexpr auto kLoneCommandGap = std::chrono::milliseconds(5);
// An unfinished command is given up after this much quiet, counted from the last byte that
// arrived.
constexpr auto kPartialTimeout = std::chrono::milliseconds(50);
// After a turn in which a node ticked, the nodes are not asked again sooner than this.
constexpr auto kTickInterval = std::chrono::milliseconds(1);
// Keeps the loop from waking for every byte: at 921600 baud a byte lasts about 11 microseconds, so
// a wake-up covers some 18 of them.
constexpr auto kMinWriteInterval = std::chrono::microseconds(200);
// A base station's line keeps its rate while the PC is busy; only the simulator's own thread falls behind. A late
// wake-up of a loaded machine is made good up to this much, so streams do not crawl when the tests run in parallel.
constexpr auto kMaxCatchUp = std::chrono::milliseconds(100);

std::system_error sysError(const char* what)
{
    return std::system_error(errno, std::generic_category(), what);
}

Clock::duration seconds(double s)
{
    return std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(s));
}
} // namespace

// The nodes' way back to the base station. What they send goes out as unprompted output, in line
// with the replies. Some of these calls read the simulator's members without locking, and so rely
// on being made where the mutex is already held, as it is during tick(), onFrame() and
// onShortCommand().
class Simulator::Link : public NodeLink
{
  public:
    explicit Link(Simulator& sim) : sim_(sim) {}
    void sendFromNode(const NodeFrame& frame, std::int8_t nodeRssi, std::int8_t baseRssi) override
    {
        sim_.sendUnprompted(encodeNodeFrame(frame, nodeRssi, baseRssi));
    }
    void sendRaw(Bytes bytes) override { sim_.sendUnprompted(std::move(bytes)); }
    int channel() const override { return sim_.channel(); }
    bool stopBroadcasting() const override { return sim_.stopBroadcasting_; }
    bool beaconOn() const override { return sim_.beaconEnabled_; }
    std::uint64_t beaconNanoseconds() const override { return sim_.beaconClock(); }
    bool hostQuietFor(std::chrono::milliseconds time) const override
    {
        return Clock::now() - sim_.lastArrival_ >= time;
    }
    void retimed() override { sim_.wake(); }

  private:
    Simulator& sim_;
};

// Builds the EEPROM image first, then takes the channel from it, so a word given in the
// description already counts. The answer rate comes from the description itself; a different rate
// word takes effect at the next power cycle.
Simulator::Simulator(BaseStationDescription description) : description_(std::move(description))
{
    const bool analog = description_.kind == BaseKind::Analog;
    const std::uint32_t smallest = analog ? 256 : 512;
    // The image is kept as 16-bit words, hence the even size. The lower limit of 256 bytes keeps
    // the boot flag, word 254 at index 127, inside the image; powerCycle() and leaveBootloader()
    // index it without a check.
    if (description_.eepromBytes < smallest || description_.eepromBytes > 65536 || description_.eepromBytes % 2)
        throw std::invalid_argument("EEPROM image size must be even, from " + std::to_string(smallest) +
                                    " to 65536 bytes");
    eeprom_.assign(description_.eepromBytes / 2, 0xFFFF);
    // Defaults that lie beyond a small image are passed over: in 256 bytes there are 128 words, so
    // address 280, index 140, is not stored.
    auto set = [this](std::uint16_t address, std::uint16_t value)
    {
        if (address / 2 < eeprom_.size())
            eeprom_[address / 2] = value;
    };
    set(112, description_.model);
    set(46, description_.model6xxx);
    set(48, description_.modelClass);
    set(20, static_cast<std::uint16_t>(description_.serial >> 16));
    set(22, static_cast<std::uint16_t>(description_.serial & 0xFFFF));
    set(114, static_cast<std::uint16_t>(description_.serial & 0xFFFF));
    set(108, word(description_.firmwareMajor, description_.firmwareMinor));
    set(kFrequency, description_.channel);
    // The analog base station keeps no rate word: it runs at the one rate it was built for.
    if (!analog)
        set(kBaudRate, codeFromBaud(description_.baudRate));
    else
        set(50, 4660); // return address
    set(118, 31);      // radio band: CC2420 2.4 GHz
    set(94, 0x6413);   // strongest transmit power
    set(280, 0);       // region
    set(kBootFlag, 1); // start the application, not the boot loader
    const BootFamily family =
        description_.bootloader.value_or(description_.model6xxx == 0xFFFF ? BootFamily::Classic : BootFamily::Page);
    set(120, family == BootFamily::Classic ? 31 : 33); // microcontroller: 18F452 or 18F46K20
    // These come last so that they override the defaults above. Unlike a default, an address
    // outside the image is an error here.
    for (const auto& [address, value] : description_.words)
    {
        if (!validAddress(address))
            throw std::invalid_argument("EEPROM word " + std::to_string(address) + " lies outside the image");
        set(address, value);
    }
    channel_ = low(eeprom_[kFrequency / 2]);
    answerRate_ = description_.baudRate;
    link_ = std::make_unique<Link>(*this);
    boot_ = std::make_unique<SimBootloader>(family, eeprom_);
}

Simulator::~Simulator()
{
    stop();
}

// Opens the terminal, the wake descriptor and the watch, claims a COM number, and starts the
// thread last. Each failure on the way undoes what was opened before it. A call while the thread
// is already there changes nothing.
void Simulator::start()
{
    std::lock_guard lock(mutex_);
    if (thread_.joinable())
        return;
    master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master_ < 0)
        throw sysError("posix_openpt");
    auto fail = [this](const char* what)
    {
        // The error is taken before the closes, since close() may overwrite errno.
        std::system_error e = sysError(what);
        ::close(master_);
        master_ = -1;
        if (slave_ >= 0)
            ::close(slave_);
        slave_ = -1;
        return e;
    };
    // The other end of the terminal cannot be opened until it has been unlocked.
    if (::grantpt(master_) != 0 || ::unlockpt(master_) != 0)
        throw fail("unlockpt");
    char name[128];
    if (::ptsname_r(master_, name, sizeof name) != 0)
        throw fail("ptsname");
    slavePath_ = name;
    // Held for the simulator's whole life: the program may close and reopen
    // its end without the terminal hanging up.
    slave_ = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (slave_ < 0)
        throw fail("open pseudo-terminal slave");
    termios t{};
    if (::tcgetattr(slave_, &t) != 0)
        throw fail("tcgetattr");
    ::cfmakeraw(&t);
    t.c_cflag |= CLOCAL | CREAD;
    // This is the speed at the start. The program may set another, and currentByteSeconds() asks
    // for the speed in force each time.
    const speed_t speed = description_.baudRate == 115200 ? B115200 : B921600;
    ::cfsetispeed(&t, speed);
    ::cfsetospeed(&t, speed);
    if (::tcsetattr(slave_, TCSANOW, &t) != 0)
        throw fail("tcsetattr");
    // pumpOutput() writes with the mutex held, so a full terminal must give EAGAIN rather than
    // block the loop and its callers.
    int flags = ::fcntl(master_, F_GETFL);
    ::fcntl(master_, F_SETFL, flags | O_NONBLOCK);
    wakeFd_ = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (wakeFd_ < 0)
        throw fail("eventfd");
    // A program that opened the port exclusively leaves the flag on the
    // terminal when it closes, since our end stays open; watching opens and
    // closes tells when to clear it, so that it can open the port again.
    try
    {
        opens_ = portfolder::TerminalOpens::watch(name,
                                                  [this](bool opened)
                                                  {
                                                      {
                                                          // The callback takes this small lock and not the
                                                          // main mutex. The event waits in the queue until the
                                                          // loop collects it in watchOpens(), and the lock is
                                                          // let go before the wake.
                                                          std::lock_guard events(openEventsLock_);
                                                          openEvents_.push_back(opened);
                                                      }
                                                      wake();
                                                  });
    }
    catch (const portfolder::TerminalOpens::Failed& e)
    {
        ::close(wakeFd_);
        wakeFd_ = -1;
        (void)fail("watch of the pseudo-terminal"); // closes both ends of the terminal
        // The number comes from the exception, because errno may have changed since the watch
        // failed.
        throw std::system_error(e.error, std::generic_category(), std::string("watch of the pseudo-terminal: ") + e.what());
    }
    // The simulator's own end was opened before the watch began, so the count starts without it.
    programOpens_ = 0;

    try
    {
        if (description_.comNumber)
        {
            // A number asked for by the description must be free, otherwise the start fails;
            // without one, the port folder picks.
            if (!portfolder::claimNumber(*description_.comNumber, slavePath_))
                throw std::runtime_error("COM" + std::to_string(*description_.comNumber) +
                                         " is already taken in the port folder " + portfolder::folder().string());
            comNumber_ = *description_.comNumber;
        }
        else
        {
            comNumber_ = portfolder::claim(slavePath_);
        }
    }
    catch (...)
    {
        // The watch ends first, because its callback writes to the descriptor closed next.
        opens_.reset();
        ::close(wakeFd_);
        wakeFd_ = -1;
        ::close(slave_);
        slave_ = -1;
        ::close(master_);
        master_ = -1;
        throw;
    }
    stopping_ = false;
    const auto now = Clock::now();
    // The line times start from now, so that nothing left from an earlier run delays the first
    // reply or makes the line deaf.
    lineFreeAt_ = inboundWireEnd_ = lastTick_ = deafUntil_ = now;
    // The new thread waits for the mutex in run(), so it sees nothing before start() has returned.
    thread_ = std::thread([this] { run(); });
}

// Ends the loop, then gives back the COM number and closes the descriptors. A second call finds no
// thread and returns.
void Simulator::stop()
{
    std::thread t;
    {
        std::lock_guard lock(mutex_);
        if (!thread_.joinable())
            return;
        stopping_ = true;
        wake();
        // The thread is moved out under the lock but joined without it: run() needs the mutex to
        // wake up, see stopping_ and leave, so joining while holding it would never end.
        t = std::move(thread_);
    }
    t.join();
    std::lock_guard lock(mutex_);
    // The loop is gone by now, so nothing polls the descriptors that are closed below.
    portfolder::release(comNumber_, slavePath_);
    opens_.reset();
    openEvents_.clear();
    ::close(wakeFd_);
    ::close(slave_);
    ::close(master_);
    wakeFd_ = slave_ = master_ = -1;
    // Lets callers blocked in waitUntil() check their condition again.
    changed_.notify_all();
}

bool Simulator::running() const
{
    std::lock_guard lock(mutex_);
    return thread_.joinable();
}

int Simulator::comNumber() const
{
    std::lock_guard lock(mutex_);
    return comNumber_;
}

std::filesystem::path Simulator::slavePath() const
{
    std::lock_guard lock(mutex_);
    return slavePath_;
}

// Addresses count bytes and words start at even ones: a 512-byte image takes 0, 2 and so on up to
// 510.
bool Simulator::validAddress(std::uint32_t address) const
{
    return address % 2 == 0 && address / 2 < description_.eepromBytes / 2;
}

std::uint16_t Simulator::eepromWord(std::uint16_t address) const
{
    std::lock_guard lock(mutex_);
    if (!validAddress(address))
        throw std::out_of_range("EEPROM address " + std::to_string(address));
    return eeprom_[address / 2];
}

void Simulator::setEepromWord(std::uint16_t address, std::uint16_t value)
{
    std::lock_guard lock(mutex_);
    if (!validAddress(address))
        throw std::out_of_range("EEPROM address " + std::to_string(address));
    eeprom_[address / 2] = value;
}

// Marks a word that the checksummed write command cannot change: handleWrite() answers with the
// old value instead. setEepromWord() still changes it.
void Simulator::keepWord(std::uint16_t address)
{
    std::lock_guard lock(mutex_);
    keptWords_.insert(address);
}

std::vector<TranscriptEntry> Simulator::transcript() const
{
    std::lock_guard lock(mutex_);
    return {transcript_.begin(), transcript_.end()};
}

// A limit of 0 means no limit. Lowering it drops the oldest entries at once, which is why record()
// need remove no more than one at a time.
void Simulator::setTranscriptLimit(std::size_t entries)
{
    std::lock_guard lock(mutex_);
    transcriptLimit_ = entries;
    while (transcriptLimit_ && transcript_.size() > transcriptLimit_)
        transcript_.pop_front();
}

void Simulator::record(TranscriptEntry entry)
{
    transcript_.push_back(std::move(entry));
    if (transcriptLimit_ && transcript_.size() > transcriptLimit_)
        transcript_.pop_front();
}

void Simulator::clearTranscript()
{
    std::lock_guard lock(mutex_);
    transcript_.clear();
}

// Gives what the base station took in, without the bytes it ignored. Entries dropped by the
// transcript limit are missing here too.
Bytes Simulator::receivedBytes() const
{
    std::lock_guard lock(mutex_);
    Bytes all;
    for (const auto& e : transcript_)
        if (e.direction == Direction::ToBase && !e.ignored)
            all.insert(all.end(), e.bytes.begin(), e.bytes.end());
    return all;
}

// A chunk enters the transcript after its last byte is written, so one that is partly out does not
// show here yet.
Bytes Simulator::sentBytes() const
{
    std::lock_guard lock(mutex_);
    Bytes all;
    for (const auto& e : transcript_)
        if (e.direction == Direction::FromBase)
            all.insert(all.end(), e.bytes.begin(), e.bytes.end());
    return all;
}

Counters Simulator::counters() const
{
    std::lock_guard lock(mutex_);
    return counters_;
}

// The condition runs with the mutex held and is tried again at each notification. At the timeout
// it is tried once more and its value returned. It may call the getters here, as they lock again
// on the same thread.
bool Simulator::waitUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout) const
{
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, condition);
}

int Simulator::channel() const
{
    std::lock_guard lock(mutex_);
    return channel_;
}

int Simulator::answerRate() const
{
    std::lock_guard lock(mutex_);
    return answerRate_;
}

bool Simulator::beaconEnabled() const
{
    std::lock_guard lock(mutex_);
    return beaconEnabled_;
}

std::uint32_t Simulator::beaconSeconds() const
{
    std::lock_guard lock(mutex_);
    return beaconSeconds_;
}

std::uint64_t Simulator::beaconClock() const
{
    std::lock_guard lock(mutex_);
    // Zero seconds stands for a clock that was not set.
    if (beaconSeconds_ == 0)
        return 0;
    // The base station's clock runs on from the time it took, whatever the PC's clock does meanwhile.
    const auto since = std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - beaconSetAt_);
    // A beacon of 1000 seconds taken 2.5 seconds ago gives 1002500000000.
    return std::uint64_t{beaconSeconds_} * 1000000000ull + static_cast<std::uint64_t>(since.count());
}

TestMode Simulator::testMode() const
{
    std::lock_guard lock(mutex_);
    return testMode_;
}

// The node goes into two lists: by address for frames and commands, and in order of arrival for
// ticks. The checks come before any change, so a refused node leaves both lists as they were.
void Simulator::addNode(std::shared_ptr<NodeHook> node)
{
    if (!node)
        throw std::invalid_argument("null node");
    std::lock_guard lock(mutex_);
    const std::uint16_t address = node->address();
    // Address 0 is refused, and the broadcast address already means all nodes when a frame is
    // handed out.
    if (address == 0 || address == kBroadcastAddress)
        throw std::invalid_argument("a node cannot have address " + std::to_string(address));
    if (nodes_.count(address))
        throw std::invalid_argument("a node with address " + std::to_string(address) + " is already there");
    nodes_[address] = node;
    tickOrder_.push_back(node);
    node->attach(*link_);
    wake(); // it may want a tick before anything else comes
}

void Simulator::removeNode(std::uint16_t address)
{
    std::lock_guard lock(mutex_);
    auto it = nodes_.find(address);
    if (it == nodes_.end())
        return;
    it->second->detach();
    // The tick list is cleaned first, since erasing the map entry would end the iterator used
    // here.
    std::erase(tickOrder_, it->second);
    nodes_.erase(it);
}

// Teaches the parser a command byte and the full length of its command, both counted from that
// byte. Giving the same byte again replaces the length.
void Simulator::addShortCommand(std::uint8_t commandByte, std::size_t length)
{
    // handleShortCommand() reads the address from bytes 1 and 2 without a check of its own.
    if (length < 3)
        throw std::invalid_argument("a node command carries at least its byte and the node address");
    // These bytes are decided in tryCommand() before the table is looked at, so an entry for one
    // of them could not work reliably.
    switch (commandByte)
    {
    case kPing:
    case kRead:
    case kWrite:
    case kReadLegacy:
    case kWriteLegacy:
    case kBeacon1:
    case kTestTx:
    case kTestRx:
    case kFrameStart:
        throw std::invalid_argument("byte " + std::to_string(commandByte) + " is a base-station command");
    default:
        break;
    }
    std::lock_guard lock(mutex_);
    shortCommands_[commandByte] = length;
}

// Queues bytes that answer no command. They share the queue with the replies, so the two never
// overlap on the line; while the base station is silent they are counted as lost.
void Simulator::sendUnprompted(Bytes bytes)
{
    if (bytes.empty())
        return;
    std::lock_guard lock(mutex_);
    if (Clock::now() < silentUntil_)
    {
        counters_.lostWhileSilent += bytes.size();
        return;
    }
    ++counters_.unpromptedChunks;
    queue(std::move(bytes), Clock::now(), "unprompted", false);
}

// Holds up the whole loop: it neither reads nor writes, and what the program sends waits in the
// terminal. In contrast, stopAnsweringFor() goes on reading and throws the bytes away.
void Simulator::stallFor(std::chrono::milliseconds time)
{
    std::lock_guard lock(mutex_);
    stalledUntil_ = Clock::now() + time;
    // Without this the loop could sleep on in its poll and notice the stall late.
    wake();
}

void Simulator::stopAnsweringFor(std::chrono::milliseconds time)
{
    std::lock_guard lock(mutex_);
    silentUntil_ = Clock::now() + time;
    // Bytes already written are not lost: a chunk of 10 with 4 sent adds 6.
    for (const Chunk& c : out_)
        counters_.lostWhileSilent += c.bytes.size() - c.sent;
    out_.clear();
    counters_.lostWhileSilent += pending_.size();
    pending_.clear();
    TranscriptEntry note;
    note.start = note.end = Clock::now();
    note.ignored = true;
    note.note = "not answering for " + std::to_string(time.count()) + " ms";
    record(std::move(note));
    changed_.notify_all();
    wake();
}

bool Simulator::answering() const
{
    std::lock_guard lock(mutex_);
    return Clock::now() >= silentUntil_;
}

// Ends the loop's poll so that it works out its next deadline again. Before start() and after
// stop() there is no descriptor and the call does nothing.
void Simulator::wake()
{
    if (wakeFd_ >= 0)
    {
        std::uint64_t one = 1;
        // The result does not matter: if the counter is too full to add to, it is not zero and
        // wakes the loop anyway.
        [[maybe_unused]] ssize_t r = ::write(wakeFd_, &one, sizeof one);
    }
}

double Simulator::currentByteSeconds() const
{
    int speed = lineSpeed(master_);
    if (speed <= 0)
        speed = 9600; // B0 or unreadable: a slow line rather than none
    // A byte takes ten bits on the line, with its start and stop bit: at 115200 baud about 86.8
    // microseconds.
    return 10.0 / speed;
}

// ---------------------------------------------------------------- the loop

void Simulator::run()
{
    // The mutex is held for the whole turn except while the thread sleeps or polls. Each handler,
    // tick and write below therefore sees a steady state, and other threads get in during the
    // waits.
    std::unique_lock lock(mutex_);
    while (!stopping_)
    {
        Clock::time_point now = Clock::now();
        if (now < stalledUntil_)
        {
            // The time is copied while locked. After the sleep the loop starts over, because the
            // stall may have been made longer meanwhile.
            const Clock::time_point until = stalledUntil_;
            lock.unlock();
            std::this_thread::sleep_until(until);
            lock.lock();
            continue;
        }
        // Done before the output, so that a reply caused by the timeout can start in this same
        // turn.
        if (!pending_.empty())
        {
            if (now >= lastArrival_ + partialTimeout())
                parsePending(now, true);
        }
        if (!nodes_.empty() && now >= lastTick_ + kTickInterval)
        {
            // A copy: a node's tick may take a node away. A vector, not the map, since thousands may be asked.
            const auto nodes = tickOrder_;
            bool ticked = false;
            for (const auto& node : nodes)
                if (node->nextTick() <= now)
                {
                    node->tick();
                    ticked = true;
                }
            // The interval counts from real ticks, so a turn in which no node was due does not put
            // off the next one.
            if (ticked)
                lastTick_ = now;
        }
        pumpOutput(now);

        // Room for output is asked about only when the terminal was full. It usually has room, and
        // the poll would then return at once, again and again.
        const bool blocked = !out_.empty() && out_.front().blocked;
        const Clock::time_point deadline = nextWake(now);
        const int master = master_;
        const int wakeFd = wakeFd_;
        lock.unlock();

        pollfd fds[2] = {{master, static_cast<short>(POLLIN | (blocked ? POLLOUT : 0)), 0}, {wakeFd, POLLIN, 0}};
        int r = 0;
        if (deadline == Clock::time_point::max())
            r = ::ppoll(fds, 2, nullptr, nullptr);
        else
        {
            // The deadline may have passed since it was worked out, and a negative wait would be
            // an error.
            auto wait = std::max(Clock::duration::zero(), deadline - Clock::now());
            // Whole seconds and the rest are given apart: 1.25 seconds become 1 and 250000000
            // nanoseconds.
            timespec ts{
                static_cast<time_t>(std::chrono::duration_cast<std::chrono::seconds>(wait).count()),
                static_cast<long>(
                    (std::chrono::duration_cast<std::chrono::nanoseconds>(wait) % std::chrono::seconds(1)).count())};
            r = ::ppoll(fds, 2, &ts, nullptr);
        }

        lock.lock();
        ++counters_.loopTurns;
        // After an interrupted poll the result fields cannot be relied on, so the turn starts
        // over.
        if (r < 0)
            continue;
        if (fds[1].revents & POLLIN)
        {
            std::uint64_t v;
            // Reading sets the counter back to zero, so several wakes since the last turn are
            // handled as one.
            [[maybe_unused]] ssize_t n = ::read(wakeFd_, &v, sizeof v);
            watchOpens();
        }
        if (fds[0].revents & POLLOUT && !out_.empty() && out_.front().blocked)
        {
            // The line stalled while the terminal was full; it resumes at
            // line rate, not in a burst.
            Chunk& c = out_.front();
            c.blocked = false;
            // The start is dated back by the bytes already sent. With 100 sent at 115200 baud it
            // lies 8.68 ms ago, so pumpOutput() finds exactly those 100 due and goes on from
            // there.
            c.wireStart = Clock::now() - seconds(c.sent * c.byteSeconds);
        }
        if (fds[0].revents & POLLIN)
            readInput(Clock::now());
        else if (fds[0].revents & (POLLHUP | POLLERR))
        {
            // Cannot happen while the slave is held; do not spin if it does.
            lock.unlock();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            lock.lock();
        }
    }
}

// Follows how many opens of the terminal are outstanding and acts when the last one closes. The
// events are swapped out under their own lock, so the callback is held up for no longer than that.
void Simulator::watchOpens()
{
    std::deque<bool> events;
    {
        std::lock_guard lock(openEventsLock_);
        events.swap(openEvents_);
    }
    for (bool opened : events)
    {
        if (opened)
            ++programOpens_;
        else if (programOpens_ > 0 && --programOpens_ == 0)
        {
            // The boot loader decides whether this close ends it; if so, the application starts
            // with the words as they are now.
            if (boot_->portClosed())
                leaveBootloader();
            if (::ioctl(slave_, TIOCNXCL) == 0)
                ++counters_.exclusiveReleases;
            changed_.notify_all();
        }
    }
}

// A lone 's' waits 5 ms, as it is a command by itself. With one more byte behind it, it is the
// start of a read and gets the full 50 ms.
Clock::duration Simulator::partialTimeout() const
{
    if (pending_.size() == 1 && pending_[0] == kRead)
        return kLoneCommandGap;
    return kPartialTimeout;
}

Clock::time_point Simulator::nextWake(Clock::time_point now) const
{
    // Nothing due: the loop sleeps until a byte, a wake or an open of the terminal comes.
    Clock::time_point deadline = Clock::time_point::max();
    if (!pending_.empty())
    {
        deadline = std::min(deadline, lastArrival_ + partialTimeout());
    }
    // An idle node asks for no tick, so an idle base station sleeps on its line.
    Clock::time_point tick = Clock::time_point::max();
    for (const auto& node : tickOrder_)
        tick = std::min(tick, node->nextTick());
    // Follows the same rule as the tick test in run(). If a node's wish alone set the time, the
    // loop would wake inside the interval, find nothing to do and spin.
    if (tick != Clock::time_point::max())
        deadline = std::min(deadline, std::max(tick, lastTick_ + kTickInterval));
    if (!out_.empty())
    {
        // Chunks leave in order, so the first one alone decides. When it is blocked it sets no
        // deadline, since the poll reports room in the terminal.
        const Chunk& c = out_.front();
        if (!c.started)
            deadline = std::min(deadline, c.notBefore);
        else if (!c.blocked)
            deadline = std::min(deadline,
                                std::max(c.wireStart + seconds((c.sent + 1) * c.byteSeconds), now + kMinWriteInterval));
    }
    return deadline;
}

void Simulator::readInput(Clock::time_point now)
{
    std::uint8_t buf[4096];
    // The descriptor does not block, so an empty terminal shows as an error here and is simply
    // left for a later turn.
    ssize_t n = ::read(master_, buf, sizeof buf);
    if (n <= 0)
        return;
    const int speed = lineSpeed(master_);
    // The boot loader listens at any rate.
    // 0: any rate is heard.
    int onlyAt = 0;
    if (!boot_->active())
    {
        // A fault that fixes the rate goes before the description's own strictness.
        if (std::optional<int> fault = faults_.onlyAt())
            onlyAt = *fault;
        else if (description_.strictBaud)
            onlyAt = answerRate_;
    }
    TranscriptEntry e;
    e.direction = Direction::ToBase;
    e.start = e.end = now;
    e.bytes.assign(buf, buf + n);
    e.lineSpeed = speed;
    counters_.bytesIn += static_cast<std::uint64_t>(n);
    // Silence is checked before deafness, so bytes that meet both count as lost while silent and
    // not as ignored.
    if (now < silentUntil_)
    {
        e.ignored = true;
        e.note = "ignored: not answering";
        counters_.lostWhileSilent += static_cast<std::uint64_t>(n);
        record(std::move(e));
        changed_.notify_all();
        return;
    }
    // The bytes are still read and recorded, so that they do not pile up in the terminal and get
    // heard after the restart.
    if (now < deafUntil_ || (onlyAt != 0 && speed != onlyAt))
    {
        e.ignored = true;
        e.note = now < deafUntil_ ? "ignored: restarting" : "ignored: line speed";
        counters_.ignoredBytes += static_cast<std::uint64_t>(n);
        record(std::move(e));
        changed_.notify_all();
        return;
    }
    record(std::move(e));
    // Whatever the PC sends next ends a broadcast stop.
    stopBroadcasting_ = false;
    // The bytes were on the wire for as long as they take at this speed.
    inboundWireEnd_ = std::max(now, inboundWireEnd_) + seconds(static_cast<double>(n) * currentByteSeconds());
    // The terminal hands bytes over at once, but inboundWireEnd_ says when a real line would have
    // finished. It has to be set before the parsing, as reply() starts no answer earlier: 7 bytes
    // at 115200 baud hold it back by about 608 microseconds.
    pending_.insert(pending_.end(), buf, buf + n);
    lastArrival_ = now;
    parsePending(now, false);
    changed_.notify_all();
}

// Carries out as many commands as the waiting bytes hold. When tryCommand() takes nothing, the
// rest stays for more input, or is dropped if the wait is over.
void Simulator::parsePending(Clock::time_point now, bool timedOut)
{
    while (!pending_.empty())
    {
        std::size_t used = tryCommand(now, timedOut);
        if (used == 0)
        {
            if (timedOut)
            {
                counters_.discardedBytes += pending_.size();
                TranscriptEntry note;
                note.start = note.end = now;
                note.ignored = true;
                note.note = "dropped " + std::to_string(pending_.size()) + " unfinished bytes";
                record(std::move(note));
                pending_.clear();
            }
            break;
        }
        pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(used));
        // The timeout applied to the first command. What follows is tried as fresh input, and if
        // it is unfinished the loop comes back with a timeout of its own.
        timedOut = false;
        // Set by powerCycle() during the command just done. The bytes behind it came before the
        // restart and must not reach the application or the boot loader started by it.
        if (restarted_)
        {
            counters_.discardedBytes += pending_.size();
            pending_.clear();
            restarted_ = false;
        }
    }
    changed_.notify_all();
}

// Tries one command at the head of the waiting bytes and returns how many it used; 0 asks for
// more. A case that breaks out of the switch drops a single byte as unknown, so the parser finds
// its way back to the next command.
std::size_t Simulator::tryCommand(Clock::time_point, bool timedOut)
{
    if (boot_->active())
    {
        Bytes out;
        const std::size_t used = boot_->take(pending_, timedOut, out);
        // The answer waits for the end of the incoming bytes, as in reply(), but the faults meant
        // for the application's commands are not applied.
        if (!out.empty())
            queue(std::move(out), std::max(Clock::now(), inboundWireEnd_), "reply: boot loader", true);
        return used;
    }
    const std::size_t have = pending_.size();
    const std::uint8_t c = pending_[0];
    auto take = [this](std::size_t n)
    { return Bytes(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(n)); };
    switch (c)
    {
    case kPing:
        handlePing(take(1));
        return 1;
    case kRead:
        if (have >= 5)
        {
            // A base station without the checksummed commands passes over the whole command in
            // silence. Dropping one byte at a time could take its address or value for commands.
            if (description_.understandsChecksummed())
                handleRead(take(5));
            else
                counters_.unknownBytes += 5;
            return 5;
        }
        // One byte and quiet after it make the reset command. Two to four bytes are an unfinished
        // read, which parsePending() drops.
        if (timedOut && have == 1)
        {
            handleResetFrequencies();
            return 1;
        }
        return 0;
    case kWrite:
        if (have < 7)
            return 0;
        if (description_.understandsChecksummed())
            handleWrite(take(7));
        else
            counters_.unknownBytes += 7;
        return 7;
    case kReadLegacy:
        if (!description_.understandsLegacy())
            break;
        if (have < 2)
            return 0;
        handleReadLegacy(take(2));
        return 2;
    case kWriteLegacy:
        if (!description_.understandsLegacy())
            break;
        if (have < 4)
            return 0;
        handleWriteLegacy(take(4));
        return 4;
    case kBeacon1:
        if (description_.kind == BaseKind::Analog)
            break;
        if (have < 2)
            return 0;
        // Only the first byte is given up here; the second may begin a command of its own.
        if (pending_[1] != kBeacon2)
            break;
        if (have < 6)
            return 0;
        handleBeacon(take(6));
        return 6;
    case kTestTx:
    case kTestRx:
        if (description_.kind == BaseKind::Analog)
            break;
        handleTest(c);
        return 1;
    case kFrameStart:
    {
        if (have < 6)
            return 0;
        // Byte 5 gives the part of the frame that varies: a value of 4 makes 12 bytes in all.
        const std::size_t length = pending_[5] + 8u;
        if (have < length)
            return 0;
        handleFrame(take(length));
        return length;
    }
    default:
        if (auto it = shortCommands_.find(c); it != shortCommands_.end())
        {
            if (have < it->second)
                return 0;
            handleShortCommand(take(it->second));
            return it->second;
        }
        break;
    }
    ++counters_.unknownBytes;
    return 1;
}

// ---------------------------------------------------------------- commands

FaultEffect Simulator::takeFaults(const Request& r, bool hasChecksum, bool canRefuse)
{
    FaultEffect e = faults_.take(r, hasChecksum, canRefuse);
    counters_.faultsApplied += static_cast<std::uint64_t>(e.applied);
    return e;
}

// Puts a reply in the queue as the faults for this request would have it. The time is counted from
// the end of the command on the line, plus the fault's delay.
void Simulator::reply(const Request& r, Bytes bytes, const FaultEffect& e, bool badChecksumAllowed)
{
    const Clock::time_point at =
        std::max(Clock::now(), inboundWireEnd_) + std::chrono::duration_cast<Clock::duration>(e.delay);
    // Goes out before the reply, and also when the reply itself is dropped.
    if (!e.garbage.empty())
        queue(e.garbage, at, "garbage", false);
    if (e.drop)
    {
        ++counters_.repliesDropped;
        return;
    }
    // One more in the last byte is enough to break the sum, and 0xFF turns to 0x00. Handlers whose
    // reply has no checksum, or is a refusal, pass false to keep it whole.
    if (e.badChecksum && badChecksumAllowed && bytes.size() >= 2)
        bytes.back() = static_cast<std::uint8_t>(bytes.back() + 1);
    if (!bytes.empty() && bytes[0] == kRefusal && r.kind != CommandKind::Ping)
        ++counters_.refusals;
    queue(std::move(bytes), at, std::string("reply: ") + commandName(r.kind), true);
}

void Simulator::queue(Bytes bytes, Clock::time_point notBefore, std::string note, bool isReply)
{
    Chunk c;
    c.bytes = std::move(bytes);
    c.notBefore = notBefore;
    c.note = std::move(note);
    c.isReply = isReply;
    out_.push_back(std::move(c));
    // The loop may be asleep with no deadline, or with a later one than this chunk needs.
    wake();
}

void Simulator::handlePing(const Bytes& b)
{
    count(CommandKind::Ping);
    Request r{CommandKind::Ping, std::nullopt, std::nullopt, b};
    reply(r, {kPing}, takeFaults(r, false, false), false);
}

void Simulator::handleRead(const Bytes& b)
{
    count(CommandKind::ReadEeprom);
    const std::uint16_t address = word(b[1], b[2]);
    Request r{CommandKind::ReadEeprom, address, std::nullopt, b};
    FaultEffect e = takeFaults(r, true, true);
    // The sum adds the two address bytes as 16 bits: address 280 is 01 18, so the sum must be 00
    // 19.
    const bool sumOk = word(b[3], b[4]) == static_cast<std::uint16_t>(b[1] + b[2]);
    if (!sumOk)
        ++counters_.badRequests;
    if (e.refuse || !sumOk || !validAddress(address))
    {
        // The refusal gives back the address and the sum as they came, so that the program can
        // tell which read it belongs to.
        reply(r, {kRefusal, b[1], b[2], b[3], b[4]}, e, false);
        return;
    }
    const std::uint16_t v = eeprom_[address / 2];
    // A word of 0x0307 is answered with 73 03 07 00 0A.
    const std::uint16_t s = static_cast<std::uint16_t>(high(v) + low(v));
    reply(r, {kRead, high(v), low(v), high(s), low(s)}, e, true);
}

void Simulator::handleWrite(const Bytes& b)
{
    count(CommandKind::WriteEeprom);
    const std::uint16_t address = word(b[1], b[2]);
    const std::uint16_t value = word(b[3], b[4]);
    Request r{CommandKind::WriteEeprom, address, value, b};
    FaultEffect e = takeFaults(r, true, true);
    // The request's sum covers address and value, while the one in the answer covers the value
    // alone: 0x0102 is answered with a sum of 0x0003.
    const bool sumOk = word(b[5], b[6]) == sum16(std::span(b).subspan(1, 4));
    if (!sumOk)
        ++counters_.badRequests;
    const std::uint16_t s = static_cast<std::uint16_t>(high(value) + low(value));
    if (e.refuse || !sumOk || !validAddress(address))
    {
        reply(r, {kRefusal, b[3], b[4], high(s), low(s)}, e, false);
        return;
    }
    // Looks like a success but carries the old value, so a program has to compare it to notice.
    // Nothing is stored, and no restart follows.
    if (keptWords_.count(address))
    {
        const std::uint16_t kept = eeprom_[address / 2];
        const std::uint16_t keptSum = static_cast<std::uint16_t>(high(kept) + low(kept));
        reply(r, {kWrite, high(kept), low(kept), high(keptSum), low(keptSum)}, e, true);
        return;
    }
    const bool restart = storeWord(address, value);
    // The reply is queued before the restart, because powerCycle() counts the queued chunks to
    // find when the acknowledgement ends.
    reply(r, {kWrite, b[3], b[4], high(s), low(s)}, e, true);
    if (restart)
        powerCycle();
}

void Simulator::handleReadLegacy(const Bytes& b)
{
    count(CommandKind::ReadEepromLegacy);
    // The address is one byte, so this command reaches no word above 254.
    const std::uint16_t address = b[1];
    Request r{CommandKind::ReadEepromLegacy, address, std::nullopt, b};
    FaultEffect e = takeFaults(r, false, true);
    if (e.refuse || !validAddress(address))
    {
        reply(r, {kRefusal, b[1]}, e, false);
        return;
    }
    const std::uint16_t v = eeprom_[address / 2];
    Bytes out;
    if (description_.legacyReadEcho)
        out.push_back(kReadLegacy);
    out.push_back(high(v));
    out.push_back(low(v));
    reply(r, std::move(out), e, false);
}

void Simulator::handleWriteLegacy(const Bytes& b)
{
    count(CommandKind::WriteEepromLegacy);
    const std::uint16_t address = b[1];
    const std::uint16_t value = word(b[2], b[3]);
    Request r{CommandKind::WriteEepromLegacy, address, value, b};
    FaultEffect e = takeFaults(r, false, true);
    if (e.refuse || !validAddress(address))
    {
        reply(r, {kRefusal}, e, false);
        return;
    }
    // As in handleWrite(), the acknowledgement is queued first and the restart comes after it.
    const bool restart = storeWord(address, value);
    reply(r, description_.legacyWriteAck ? Bytes{kWriteLegacy} : Bytes{}, e, false);
    if (restart)
        powerCycle();
}

void Simulator::handleResetFrequencies()
{
    count(CommandKind::ResetFrequencies);
    Request r{CommandKind::ResetFrequencies, std::nullopt, std::nullopt, {kRead}};
    reply(r, Bytes(kResetReplyLength, 0x00), takeFaults(r, false, false), false);
}

void Simulator::handleBeacon(const Bytes& b)
{
    count(CommandKind::Beacon);
    Request r{CommandKind::Beacon, std::nullopt, std::nullopt, b};
    const std::uint32_t t = static_cast<std::uint32_t>(b[2]) << 24 | static_cast<std::uint32_t>(b[3]) << 16 |
                            static_cast<std::uint32_t>(b[4]) << 8 | b[5];
    // All ones turn the beacon off. The time taken earlier stays, so beaconClock() runs on from
    // it.
    beaconEnabled_ = t != 0xFFFFFFFFu;
    if (beaconEnabled_)
    {
        // The PC sends the time just after its second began: the base station's clock starts there.
        beaconSeconds_ = t;
        beaconSetAt_ = Clock::now();
    }
    reply(r, {kBeacon1, kBeacon2}, takeFaults(r, false, false), false);
}

// Switches the test mode and sends no reply. The mode holds until the other test command or a
// power cycle.
void Simulator::handleTest(std::uint8_t command)
{
    if (command == kTestTx)
    {
        count(CommandKind::TestTransmitter);
        testMode_ = TestMode::Transmitter;
    }
    else
    {
        count(CommandKind::TestReceiver);
        testMode_ = TestMode::Receiver;
    }
}

void Simulator::handleFrame(const Bytes& b)
{
    NodeFrame frame;
    std::size_t length = 0;
    // A frame that does not pass is counted and gets no answer. Its bytes are used up all the
    // same, since tryCommand() returns the length it expected.
    if (scanCommandFrame(b, frame, length) != FrameScan::Found)
    {
        ++counters_.badFrames;
        return;
    }
    count(CommandKind::NodeFrame);
    ++counters_.framesRelayed;
    Request r{CommandKind::NodeFrame, frame.address, std::nullopt, b};
    // A stop frame gets no acknowledgement. Sent to all nodes it sets the broadcast flag, which
    // readInput() clears with the next bytes it accepts.
    if (frame.flags != kFlagsStop)
        reply(r, {kFrameStart}, takeFaults(r, false, false), false);
    else if (frame.address == kBroadcastAddress)
        stopBroadcasting_ = true;
    // A copy, because a node may add or remove nodes while it handles the frame, which would upset
    // the walk. The shared pointers keep a removed node alive until the end.
    auto nodes = nodes_;
    for (auto& [address, node] : nodes)
        if (frame.address == kBroadcastAddress || frame.address == address)
            node->onFrame(frame);
}

void Simulator::handleShortCommand(const Bytes& b)
{
    count(CommandKind::NodeShortCommand);
    // The base station itself sends nothing back; an answer is up to the nodes addressed.
    const std::uint16_t address = word(b[1], b[2]);
    auto nodes = nodes_;
    for (auto& [a, node] : nodes)
        if (address == kBroadcastAddress || address == a)
            node->onShortCommand(b);
}

// Stores a word and tells whether this write asks for a restart, which 1 or 2 in word 250 does.
// The caller must have checked the address, and runs powerCycle() itself after its reply.
bool Simulator::storeWord(std::uint16_t address, std::uint16_t value)
{
    eeprom_[address / 2] = value;
    return address == kCyclePower && (value == 1 || value == 2);
}

// Lets stored words take effect: channel and rate are read from the EEPROM again here, so a write
// to either changes nothing until the restart. The beacon and the test mode go off.
void Simulator::powerCycle()
{
    ++counters_.powerCycles;
    channel_ = low(eeprom_[kFrequency / 2]);
    answerRate_ = rateAfterRestart();
    beaconEnabled_ = false;
    testMode_ = TestMode::None;
    restarted_ = true; // what followed the restart command is lost
    if (eeprom_[kBootFlag / 2] == 0xFFFF)
    {
        boot_->enter();
        report("boot loader running");
    }
    if (description_.restartTime.count() > 0)
    {
        // Deaf from the end of the acknowledgement on.
        Clock::time_point ackEnd = lineFreeAt_;
        // Adds up the queue the way pumpOutput() will send it, each chunk after the one before and
        // not before its own time. A 5-byte reply at 115200 baud on a free line ends about 434
        // microseconds after its start.
        for (const Chunk& c : out_)
            ackEnd = std::max(ackEnd, c.notBefore) + seconds(c.bytes.size() * currentByteSeconds());
        deafUntil_ = ackEnd + description_.restartTime;
    }
}

// The analog base station has no rate word, so its built-in rate stays.
int Simulator::rateAfterRestart() const
{
    if (description_.kind == BaseKind::Analog)
        return description_.baudRate;
    return baudFromCode(eeprom_[kBaudRate / 2]);
}

// Starts the application after the last program has closed the port. The version found in flash,
// if there is one, goes into word 108, so that a later read shows the new firmware.
void Simulator::leaveBootloader()
{
    if (auto version = boot_->versionInFlash())
        eeprom_[kFirmwareVersion / 2] =
            word(static_cast<std::uint8_t>(version->first), static_cast<std::uint8_t>(version->second));
    // Without this the next power cycle could find 0xFFFF and enter the boot loader again.
    eeprom_[kBootFlag / 2] = 1;
    channel_ = low(eeprom_[kFrequency / 2]);
    answerRate_ = rateAfterRestart();
    // Bytes left over were sent to the boot loader and are no commands for the application.
    pending_.clear();
    const std::uint16_t v = eeprom_[kFirmwareVersion / 2];
    char line[64];
    // A word of 0x0307 is reported as 3.07.
    std::snprintf(line, sizeof line, "firmware %d.%02d running", high(v), low(v));
    report(line);
}

// Runs the hook on the loop's thread with the mutex held. It may call the simulator, but must not
// wait for another thread that needs it.
void Simulator::report(const std::string& line)
{
    if (reportHook_)
        reportHook_(line);
}

void Simulator::setReportHook(std::function<void(const std::string&)> hook)
{
    std::lock_guard lock(mutex_);
    reportHook_ = std::move(hook);
}

// The loop uses the boot loader while it holds the mutex, so this and the calls below lock it too.
bool Simulator::inBootloader() const
{
    std::lock_guard lock(mutex_);
    return boot_->active();
}

BootFamily Simulator::bootFamily() const
{
    std::lock_guard lock(mutex_);
    return boot_->family();
}

Bytes Simulator::flash() const
{
    std::lock_guard lock(mutex_);
    return boot_->flash();
}

std::size_t Simulator::bootloaderStart() const
{
    std::lock_guard lock(mutex_);
    return boot_->bootloaderStart();
}

std::size_t Simulator::bootloaderEnd() const
{
    std::lock_guard lock(mutex_);
    return boot_->bootloaderEnd();
}

void Simulator::bootloaderSilentAfterErases(std::optional<std::uint64_t> erases)
{
    std::lock_guard lock(mutex_);
    boot_->goSilentAfterErases(erases);
}

void Simulator::bootloaderEepromUnwritten(bool unwritten)
{
    std::lock_guard lock(mutex_);
    boot_->keepEepromUnwritten(unwritten);
}

BootCounters Simulator::bootCounters() const
{
    std::lock_guard lock(mutex_);
    return boot_->counters();
}

// ---------------------------------------------------------------- output

void Simulator::pumpOutput(Clock::time_point now)
{
    // Sends what is due by now and goes on to the next chunk when one is finished, so several
    // short chunks can leave in one turn.
    while (!out_.empty())
    {
        Chunk& c = out_.front();
        if (!c.started)
        {
            if (now < c.notBefore)
                return;
            c.started = true;
            // The speed is fixed when the chunk starts; a change by the program meanwhile applies
            // from the next chunk.
            c.byteSeconds = currentByteSeconds();
            // Back to back with what went before.
            c.wireStart = std::max(lineFreeAt_, c.notBefore);
        }
        if (c.blocked)
            return;
        // A late wake-up catches up, up to a bound: beyond it the line is
        // behind its schedule, as a busy device would be.
        const auto behind = now - (c.wireStart + seconds(c.sent * c.byteSeconds));
        // Moving the start shifts the whole schedule: a wake-up 250 ms late moves it by 150 ms,
        // and the remaining 100 ms, or 1152 bytes at 115200 baud, are sent at once.
        if (behind > kMaxCatchUp)
            c.wireStart += behind - kMaxCatchUp;
        const double elapsed = std::chrono::duration<double>(now - c.wireStart).count();
        // Only bytes whose full time has passed are due: after 1 ms at 115200 baud, 11 of them.
        const std::size_t due =
            std::min(c.bytes.size(),
                     elapsed <= 0 ? std::size_t(0) : static_cast<std::size_t>(std::floor(elapsed / c.byteSeconds)));
        if (due > c.sent)
        {
            ssize_t n = ::write(master_, c.bytes.data() + c.sent, due - c.sent);
            if (n < 0)
            {
                // A full terminal blocks the chunk until the poll reports room. After another
                // error the chunk stays in the queue and is tried again.
                if (errno == EAGAIN || errno == EWOULDBLOCK)
                    c.blocked = true;
                return;
            }
            const std::size_t wanted = due - c.sent;
            c.sent += static_cast<std::size_t>(n);
            if (static_cast<std::size_t>(n) < wanted)
            {
                // A short write means that the terminal has just filled up, so the rest waits for
                // room as well.
                c.blocked = true;
                return;
            }
        }
        if (c.sent < c.bytes.size())
            return;
        TranscriptEntry e;
        e.direction = Direction::FromBase;
        e.start = c.wireStart;
        // The end comes from the schedule and not from the clock, so lateness of this turn is not
        // passed on to the next chunk, which starts at lineFreeAt_.
        e.end = c.wireStart + seconds(c.bytes.size() * c.byteSeconds);
        e.bytes = std::move(c.bytes);
        e.lineSpeed = static_cast<int>(std::lround(10.0 / c.byteSeconds));
        e.note = std::move(c.note);
        counters_.bytesOut += e.bytes.size();
        if (c.isReply)
            ++counters_.repliesSent;
        lineFreeAt_ = e.end;
        record(std::move(e));
        // The chunk's bytes and note have been moved out by now; the reference to it ends here.
        out_.pop_front();
        changed_.notify_all();
    }
}

} // namespace halvane::sim
