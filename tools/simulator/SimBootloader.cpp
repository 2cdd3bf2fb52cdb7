/*
 * Plays two boot loader protocols, page and classic, against a flash image in memory and the
 * EEPROM words. enter sets up the memory layout and opens a session, take parses the bytes
 * received and appends the replies, and portClosed ends the session once the client has done what
 * its protocol requires. The parsers keep no partial request: they return how many bytes they
 * used, and 0 asks for the same bytes again with more behind them.
 */
#include "SimBootloader.h"

#include <algorithm>
#include <cstring>

namespace halvane::sim
{
namespace
{
constexpr std::uint8_t kHandshake = 0xC1;
constexpr std::uint8_t kAck = 'K';
constexpr std::uint8_t kNak = 'N';
constexpr std::uint8_t kStx = 0x0F;
constexpr std::uint8_t kEtx = 0x04;
constexpr std::uint8_t kDle = 0x05;
constexpr std::size_t kPageBytes = 64;
constexpr std::size_t kClassicFlash = 0x8000;
constexpr std::size_t kClassicBootEnd = 0x200;
constexpr std::uint32_t kDeviceIdAddress = 0x3FFFFE;
constexpr std::uint8_t kDeviceId[2] = {0x20, 0x04}; // id 33 in bits 15..5
constexpr std::uint32_t kRunMarker = 0x7FFF;
constexpr std::uint8_t kBootCode = 0x12; // what the boot loader's own bytes hold

// A data byte equal to one of the three control values gets kDle in front, so 0x04 goes out as 05
// 04 and does not end the frame.
void putEscaped(Bytes& out, std::uint8_t b)
{
    if (b == kStx || b == kEtx || b == kDle)
        out.push_back(kDle);
    out.push_back(b);
}
} // namespace

SimBootloader::SimBootloader(BootFamily family, std::vector<std::uint16_t>& eeprom) : family_(family), eeprom_(eeprom)
{
}

void SimBootloader::enter()
{
    const bool first = flash_.empty();
    std::size_t size = kClassicFlash;
    if (family_ == BootFamily::Page)
    {
        // Byte address 120 is word 60, hence the size check. The value 34 there selects 131072
        // bytes of flash erased in blocks of 128; the boot loader then sits in the top 256 bytes,
        // 130816 up to 131072.
        const bool big = eeprom_.size() > 60 && eeprom_[120 / 2] == 34;
        size = big ? 131072 : 65536;
        eraseBlock_ = big ? 128 : 64;
        bootStart_ = size - 256;
        bootEnd_ = size;
    }
    else
    {
        eraseBlock_ = 64;
        bootStart_ = 0;
        bootEnd_ = kClassicBootEnd;
    }
    // The image is refilled only the first time or when its size changes, so an application
    // already programmed survives the next enter.
    if (first || flash_.size() != size)
    {
        flash_.assign(size, 0xFF);
        std::fill(flash_.begin() + static_cast<std::ptrdiff_t>(bootStart_),
                  flash_.begin() + static_cast<std::ptrdiff_t>(bootEnd_), kBootCode);
    }
    active_ = true;
    runRequested_ = false;
    contacted_ = false;
    ++counters_.sessions;
}

// Returns true only when this close ends the session: classic needs the run request first, page at
// least one handshake.
bool SimBootloader::portClosed()
{
    if (!active_)
        return false;
    // The port closed by the program that set the boot flag is not the end of a boot-loader session.
    if (family_ == BootFamily::Classic ? !runRequested_ : !contacted_)
        return false;
    active_ = false;
    ++counters_.runs;
    return true;
}

void SimBootloader::eraseApplication()
{
    for (std::size_t a = 0; a < flash_.size(); ++a)
        if (a < bootStart_ || a >= bootEnd_)
            flash_[a] = 0xFF;
}

bool SimBootloader::protectedRange(std::size_t address, std::size_t length) const
{
    // Overlap test on half-open ranges: with a boot block of 0 to 0x200, 64 bytes at 0x1C0 are
    // protected and 64 bytes at 0x200 are not.
    return address < bootEnd_ && address + length > bootStart_;
}

void SimBootloader::program(std::size_t address, const std::uint8_t* bytes, std::size_t length)
{
    // Flash only clears bits: a page written without its erase keeps the old zeros.
    for (std::size_t i = 0; i < length && address + i < flash_.size(); ++i)
        flash_[address + i] &= bytes[i];
}

void SimBootloader::eraseRange(std::size_t address, std::size_t length)
{
    for (std::size_t i = 0; i < length && address + i < flash_.size(); ++i)
        flash_[address + i] = 0xFF;
}

std::uint8_t SimBootloader::eepromByte(std::size_t address) const
{
    if (address / 2 >= eeprom_.size())
        return 0xFF;
    const std::uint16_t w = eeprom_[address / 2];
    // The even byte address is the high half of its word, so byte 120 is the high half of word 60
    // and byte 121 the low half.
    return address % 2 == 0 ? high(w) : low(w);
}

void SimBootloader::setEepromByte(std::size_t address, std::uint8_t value)
{
    if (address / 2 >= eeprom_.size())
        return;
    std::uint16_t& w = eeprom_[address / 2];
    w = address % 2 == 0 ? word(value, low(w)) : word(high(w), value);
}

std::optional<std::pair<int, int>> SimBootloader::versionInFlash() const
{
    static constexpr char kMarker[] = "FWVER";
    // Only the application area is searched: below the boot loader when that sits at the top,
    // above it when it starts at 0.
    const auto end = flash_.begin() + static_cast<std::ptrdiff_t>(bootStart_ > 0 ? bootStart_ : flash_.size());
    const auto begin = flash_.begin() + static_cast<std::ptrdiff_t>(bootStart_ > 0 ? 0 : bootEnd_);
    auto it = std::search(begin, end, kMarker, kMarker + 5);
    // The marker takes 5 bytes and the version the 2 after it, so a match with fewer than 7 bytes
    // left has no complete version.
    if (it == end || end - it < 7)
        return std::nullopt;
    return std::make_pair(static_cast<int>(it[5]), static_cast<int>(it[6]));
}

std::size_t SimBootloader::take(const Bytes& in, bool timedOut, Bytes& out)
{
    if (in.empty())
        return 0;
    return family_ == BootFamily::Page ? takePage(in, out) : takeClassic(in, timedOut, out);
}

std::size_t SimBootloader::takePage(const Bytes& in, Bytes& out)
{
    // Tested only at the start of a request. The first address byte of a request inside the flash
    // is 0 or 1, so it cannot be mistaken for the handshake.
    if (in[0] == kHandshake)
    {
        ++counters_.handshakes;
        contacted_ = true;
        out.insert(out.end(), {'>', 0x01, 0x00, 0x00, 0x00});
        return 1;
    }
    if (in.size() < 5)
        return 0;
    // The count in byte 4 includes the closing checksum, which brings the sum of the whole request
    // to 0 modulo 256. Erasing at 0x000400 is 00 04 00 01 01 FA: 6 + 250 = 256.
    const std::size_t length = 5 + in[4];
    if (in.size() < length)
        return 0;
    unsigned sum = 0;
    for (std::size_t i = 0; i < length; ++i)
        sum += in[i];
    const std::size_t address = static_cast<std::size_t>(in[0]) << 16 | static_cast<std::size_t>(in[1]) << 8 | in[2];
    const std::uint8_t command = in[3];
    bool ok = (sum & 0xFF) == 0;
    if (ok && command == 0x01 && in[4] == 1)
    {
        // Any address inside a block erases all of it: with 64-byte blocks, 0x0450 is rounded down
        // to 0x0440.
        const std::size_t block = address - address % eraseBlock_;
        ok = block + eraseBlock_ <= flash_.size() && !protectedRange(block, eraseBlock_);
        if (ok)
        {
            eraseRange(block, eraseBlock_);
            ++counters_.erases;
        }
    }
    else if (ok && command == 0x02 && in[4] == kPageBytes + 1)
    {
        // Unlike an erase, a write is not rounded: an address off a 64-byte boundary is refused.
        ok = address % kPageBytes == 0 && address + kPageBytes <= flash_.size() && !protectedRange(address, kPageBytes);
        if (ok)
        {
            program(address, in.data() + 5, kPageBytes);
            ++counters_.flashWrites;
        }
    }
    else if (ok && command == 0x04 && in[4] == 2)
    {
        ok = address < eeprom_.size() * 2;
        if (ok)
        {
            setEepromByte(address, in[5]);
            ++counters_.eepromWrites;
        }
    }
    else
        ok = false;
    if (!ok)
        ++counters_.badRequests;
    // A refused request is still consumed whole, so the next one is read from its own first byte.
    out.push_back(ok ? kAck : kNak);
    return length;
}

std::size_t SimBootloader::takeClassic(const Bytes& in, bool timedOut, Bytes& out)
{
    if (in[0] != kStx)
        return 1; // not a frame: dropped
    std::size_t i = 0;
    // Any number of leading kStx bytes counts as one start; a body that begins with that value has
    // to escape it.
    while (i < in.size() && in[i] == kStx)
        ++i;
    Bytes body;
    for (; i < in.size(); ++i)
    {
        std::uint8_t b = in[i];
        if (b == kEtx)
        {
            unsigned sum = 0;
            for (std::uint8_t x : body)
                sum += x;
            // The sum is taken over the unescaped bytes. Requiring two of them leaves at least the
            // command after the checksum is removed, which answerClassic relies on when it reads
            // p[0].
            if (body.size() >= 2 && (sum & 0xFF) == 0)
            {
                body.pop_back();
                answerClassic(body, out);
            }
            else
                ++counters_.badRequests;
            return i + 1;
        }
        if (b == kDle)
        {
            // An escape whose second byte has not arrived leaves the loop; the frame is parsed
            // again from its start on the next call, unless the time is up.
            if (++i >= in.size())
                break;
            b = in[i];
        }
        body.push_back(b);
    }
    if (timedOut)
    {
        ++counters_.badRequests;
        return in.size();
    }
    return 0;
}

void SimBootloader::answerClassic(const Bytes& p, Bytes& out)
{
    // Once the erase count reaches the limit, valid frames get no answer and have no effect
    // either.
    if (silentAfterErases_ && counters_.erases >= *silentAfterErases_)
        return;
    Bytes answer;
    const std::uint8_t command = p[0];
    const std::uint8_t count = p.size() > 1 ? p[1] : 0;
    // The address comes low byte first, so 00 02 00 is 0x000200; a frame too short to hold one
    // gives 0.
    const std::uint32_t address = p.size() >= 5
                                      ? static_cast<std::uint32_t>(p[2]) | static_cast<std::uint32_t>(p[3]) << 8 |
                                            static_cast<std::uint32_t>(p[4]) << 16
                                      : 0;
    switch (command)
    {
    case 0:
        answer = {0, 2, 0x05, 0x01}; // boot loader 1.05
        break;
    case 1:
    case 4:
        // Leaving the switch with an empty answer is how a malformed command is refused: it is
        // counted below and gets no reply.
        if (p.size() < 5)
            break;
        answer.assign(p.begin(), p.begin() + 5);
        for (std::uint32_t k = 0; k < count; ++k)
        {
            const std::uint32_t a = address + k;
            if (command == 4)
                answer.push_back(eepromByte(a));
            else if (a >= kDeviceIdAddress && a < kDeviceIdAddress + 2)
                answer.push_back(kDeviceId[a - kDeviceIdAddress]);
            else
                answer.push_back(a < flash_.size() ? flash_[a] : 0xFF);
        }
        break;
    case 2:
    {
        // The count is in units of 8 bytes: 8 means 64 data bytes, in a frame of 69 without its
        // checksum.
        const std::size_t length = static_cast<std::size_t>(count) * 8;
        if (p.size() != 5 + length)
            break;
        // The boot block does not write itself: those bytes read back unchanged.
        for (std::size_t k = 0; k < length; ++k)
            if (!protectedRange(address + k, 1))
                program(address + k, p.data() + 5 + k, 1);
        ++counters_.flashWrites;
        answer = {2};
        break;
    }
    case 3:
        if (p.size() != 5)
            break;
        for (std::size_t row = 0; row < count; ++row)
        {
            const std::size_t a = address + row * 64;
            // A row that touches the boot block is skipped, yet the command is acknowledged. The
            // erase counter goes up once per command, not per row.
            if (!protectedRange(a, 64))
                eraseRange(a, 64);
        }
        ++counters_.erases;
        answer = {3};
        break;
    case 5:
        if (p.size() != 5u + count)
            break;
        // A single zero written to kRunMarker is the request to run the application. It stores
        // nothing in the EEPROM and lets portClosed end the session.
        if (address == kRunMarker && count == 1 && p[5] == 0)
            runRequested_ = true;
        else if (!eepromUnwritten_)
            for (std::size_t k = 0; k < count; ++k)
                setEepromByte(address + k, p[5 + k]);
        ++counters_.eepromWrites;
        answer = {5};
        break;
    default:
        break;
    }
    if (answer.empty())
    {
        ++counters_.badRequests;
        return;
    }
    unsigned sum = 0;
    out.push_back(kStx);
    out.push_back(kStx);
    for (std::uint8_t b : answer)
    {
        putEscaped(out, b);
        sum += b;
    }
    // The checksum is the negated sum of the unescaped bytes, and is escaped like the rest: the
    // answer 3 goes out as 0F 0F 03 FD 04.
    putEscaped(out, static_cast<std::uint8_t>(-sum));
    out.push_back(kEtx);
}

} // namespace halvane::sim
