/*
 * Carries out the base station's commands byte by byte over its serial port, from the ping and the
 * EEPROM words to the beacon and the change of channel. An exchange holds the port lock, and its
 * usual order is purge, write, read, check. Success is 0, transport failures are codes from 513 to
 * 533, and the larger operations add -1 and -2. Functions built from several commands call the
 * CBasestation's own methods with the lock held, so a thread must be able to take it again where
 * those lead back here. RETURN_ON_COMM_ERROR returns from the function using it and needs a
 * variable named base.
 */
#include "BaseCommands.h"

#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

#include "StationCommandIds.h"
#include "StationHost.h"
#include "model/CBasestation.h"
#include "tables/BasestationModelTables.h"
#include "model/CNode.h"
#include "model/Pause.h"

using namespace std::chrono_literals;
using halvane::station::Log;
using halvane::station::LogText;

namespace
{
// The checksum of a write request: the bytes added as unsigned numbers, kept to 16 bits. The four
// bytes it covers there reach at most 1020, so that sum does not wrap.
std::uint16_t sum16(const std::uint8_t* bytes, int count)
{
    std::uint16_t sum = 0;
    for (int i = 0; i < count; ++i)
        sum = static_cast<std::uint16_t>(sum + bytes[i]);
    return sum;
}

std::uint8_t hi(unsigned v)
{
    return static_cast<std::uint8_t>((v >> 8) & 0xFF);
}

std::uint8_t lo(unsigned v)
{
    return static_cast<std::uint8_t>(v & 0xFF);
}

int port(const CBasestation* base)
{
    return base->m_comPort;
}

// How many late echoes an exchange reads past before it takes what comes as its answer.
constexpr int kLateEchoes = 4;

// Five bytes that are the checksummed echo of a write: 'x', the value, its sum.
bool isWriteEcho(const std::uint8_t* r)
{
    // The sum covers only the two value bytes: the value 0x0105 is echoed as 01 05 00 06 after the
    // command byte.
    return r[0] == BASE_CMD_WRITE_EEPROM && std::uint16_t(r[1] + r[2]) == std::uint16_t(r[3] << 8 | r[4]);
}

// After an exchange gave up, its answer may still be on its way: it is read off the line here, until the line has
// been quiet for a few read time-outs, so that the next command does not take it (or a piece of it that a purge
// left) for its own.
void drainLateReplies(CBasestation* base)
{
    CComm& comm = base->m_comm;
    if (!comm.m_handle)
        return;
    const int saved = comm.m_readTimeout;
    // A read time-out of 50 gives 200 here; one below 20 is raised to 20 first, so the wait is at
    // least 80.
    if (comm.SetReadTimeout(4 * std::max(base->m_readTimeout, 20)) != 0)
        return;
    std::uint8_t sink[64];
    // Sixteen reads of at most 64 bytes are the limit, so a line that keeps sending cannot hold
    // the caller here.
    for (int reads = 0; reads < 16; ++reads)
    {
        std::uint32_t got = 0;
        if (comm.Read(sink, sizeof sink, &got) != 0 || got == 0)
            break;
    }
    // Put back for the next command, since ReadEeprom and WriteEeprom use the time-out as they
    // find it.
    comm.SetReadTimeout(saved);
}

// A transport failure ends the operation with its code.
#define RETURN_ON_COMM_ERROR(call)                                                                                     \
    do                                                                                                                 \
    {                                                                                                                  \
        int code_ = (call);                                                                                            \
        if (code_ != 0)                                                                                                \
        {                                                                                                              \
            LogCommError(code_, base);                                                                                 \
            return code_;                                                                                              \
        }                                                                                                              \
    } while (0)
} // namespace

// Gives a printf format with one %i for the com port, or null for a code it does not know. In
// hexadecimal the codes run from 0x201 to 0x209 and then from 0x210 to 0x215, so 522 to 527 have
// no text.
const char* CommErrorFormat(int code)
{
    switch (code)
    {
    case 513:
        return "Error: Com %i failed to open";
    case 514:
        return "Error: Com %i failed attribute acquisition";
    case 515:
        return "Error: Com %i failed buffer flushing";
    case 516:
        return "Error: Com %i failed to set output speed";
    case 517:
        return "Error: Com %i failed to set input speed";
    case 518:
        return "Error: Com %i failed to set its attributes";
    case 519:
        return "Error: Com %i failed to write data";
    case 520:
        return "Error: Com %i has an invalid file descriptor";
    case 521:
        return "Error: Com %i read the incorrect number of bytes";
    case 528:
        return "Error: Com %i failed to close";
    case 529:
        return "Error: Com %i appears to already be opened";
    case 530:
        return "Error: Com %i timed out while attempting to read";
    case 531:
        return "Error: Com %i failed to set its timeout value";
    case 532:
        return "Error: Com %i is an invalid handle";
    case 533:
        return "Error: Com %i failed to read";
    default:
        return nullptr;
    }
}

// A null base is allowed and logged as com 0. A code without a text, such as the 769 of Verify, is
// printed in hexadecimal, in that case as 301.
void LogCommError(int code, CBasestation* base)
{
    if (const char* text = CommErrorFormat(code))
        Log(0, 1, text, base ? int(base->m_comPort) : 0);
    else
        Log(0, 1, "Error: %x is an unknown serial com error", code);
}

// Returns true when the command must not be sent. The legacy request has a single byte for the
// address, so 256 would go out as 0 and reach another word.
bool LegacyAddressRefused(CBasestation* base, int address)
{
    if (address >= 0 && address <= 0xFF)
        return false;
    Log(0, 1, "Error: EEPROM address %i is beyond the legacy command's range on Base Station com %i", address,
        port(base));
    return true;
}

int OpenPort(CBasestation* base)
{
    Log(6, 0, "Attempting to open com %i", port(base));
    // Port 0 is turned down before the lock is taken, with -1 rather than one of the serial error
    // codes.
    if (base->m_comPort == 0)
        return -1;
    // Windows needs the device prefix to open COM10 and above; a bare name works only up to COM9.
    const std::string name = "\\\\.\\COM" + std::to_string(base->m_comPort);
    {
        std::scoped_lock lock(base->m_comm.m_portLock);
        RETURN_ON_COMM_ERROR(base->m_comm.OpenPort(name.c_str(), base->m_baudRate));
    }
    Log(6, 0, "Opened com %i successfully", port(base));
    return 0;
}

int ClosePort(CBasestation* base)
{
    Log(6, 0, "Attempting to close com handle %i", port(base));
    {
        std::scoped_lock lock(base->m_comm.m_portLock);
        RETURN_ON_COMM_ERROR(base->m_comm.ClosePort());
    }
    Log(6, 0, "Com %i successfully closed", port(base));
    return 0;
}

// Sends one ping byte and expects the same byte back. reply is set to 1 on success and otherwise
// left alone, so a caller that looks at it has to initialise it.
int Verify(CBasestation* base, std::uint8_t* reply)
{
    Log(6, 0, "Attempting to verify Base Station on com %i", port(base));
    std::uint8_t byte = 0;
    {
        std::scoped_lock lock(base->m_comm.m_portLock);
        CComm& comm = base->m_comm;
        // Here the port gets the base station's own read time-out; the EEPROM commands do not set
        // one themselves.
        RETURN_ON_COMM_ERROR(comm.SetReadTimeout(base->m_readTimeout));
        RETURN_ON_COMM_ERROR(comm.Purge());
        const std::uint8_t ping = BASE_CMD_PING;
        RETURN_ON_COMM_ERROR(comm.Write(&ping, 1));
        std::uint32_t got = 0;
        RETURN_ON_COMM_ERROR(comm.Read(&byte, 1, &got));
        // An answer that did not come is logged below as a response of 0.
        if (got < 1)
            byte = 0;
    }
    if (byte == BASE_CMD_PING)
    {
        if (reply)
            *reply = 1;
        Log(6, 0, "Successful verification of Base Station on com %i", port(base));
        return 0;
    }
    // The pause stands outside this function's lock, so it does not by itself keep other threads
    // off the port.
    if (base->NeedsLongReadTimeout())
        halvane::ModelPause(70ms);
    Log(6, 1, "Failed to verify base station");
    Log(7, 1, "Error: Base Station received a bad response of %x", byte);
    // Not one of CommErrorFormat's codes: the port worked, but what came back was not the ping.
    return 769;
}

// Reads one 16-bit word. value may be null when only the exchange matters, and it is left
// unchanged on failure.
int ReadEeprom(CBasestation* base, int address, std::uint16_t* value)
{
    Log(6, 0, "Attempting to read EEPROM %i from Base Station com %i", address, port(base));
    std::uint8_t r[5] = {};
    {
        std::scoped_lock lock(base->m_comm.m_portLock);
        CComm& comm = base->m_comm;
        // The command, the address high byte first, then the 16-bit sum of the two address bytes.
        // Address 90 gives 00 5A 00 5A after the command, and address 258 gives 01 02 00 03.
        const std::uint8_t request[5] = {BASE_CMD_READ_EEPROM, hi(address), lo(address),
                                         hi(unsigned(hi(address)) + lo(address)),
                                         lo(unsigned(hi(address)) + lo(address))};
        // Drops what an earlier exchange left behind; stray bytes would shift the five-byte reply
        // and fail its check.
        RETURN_ON_COMM_ERROR(comm.Purge());
        RETURN_ON_COMM_ERROR(comm.Write(request, 5));
        std::uint32_t got = 0;
        RETURN_ON_COMM_ERROR(comm.Read(r, 5, &got));
        // The echo of a write whose answer came after its read gave up, on the line after the purge: not this
        // read's answer, which follows it.
        for (int late = 0; got == 5 && isWriteEcho(r) && late < kLateEchoes; ++late)
            RETURN_ON_COMM_ERROR(comm.Read(r, 5, &got));
        // A short reply gets one more read, after a pause where the base station needs long
        // time-outs. A second short read ends with 533.
        if (got < 5)
        {
            if (base->NeedsLongReadTimeout())
                halvane::ModelPause(100ms);
            // The second read starts over at the front: a reply split over the two reads is not pieced together.
            RETURN_ON_COMM_ERROR(comm.Read(r, 5, &got));
            if (got < 5)
            {
                LogCommError(533, base);
                return 533;
            }
        }
        else if (r[0] == BASE_REPLY_REFUSED)
        {
            LogCommError(533, base);
            return 533;
        }
        // Clears anything that followed the reply before the lock is released, so the next command
        // does not meet it.
        RETURN_ON_COMM_ERROR(comm.Purge());
    }
    // After the command byte, 01 05 00 06 is accepted as 0x0105 while 01 05 00 07 gives 533. A
    // refusal that came only with the second read is caught here as well, by its first byte.
    if (r[0] != BASE_CMD_READ_EEPROM || std::uint16_t(r[1] + r[2]) != std::uint16_t(r[3] << 8 | r[4]))
    {
        LogCommError(533, base);
        return 533;
    }
    if (value)
        *value = static_cast<std::uint16_t>(r[1] << 8 | r[2]);
    Log(6, 0, "Successfully read Base Station EEPROM on com %i", port(base));
    return 0;
}

// Writes one word and, when expectEcho is set, judges the answer. With expectEcho 0, a return of 0
// means only that the bytes were sent. An accepted echo may still carry another value, so a caller
// that must know what is stored has to read the word back, as ChangeBaseFrequency does.
int WriteEeprom(CBasestation* base, int address, std::uint16_t value, int expectEcho)
{
    Log(6, 0, "Attempting to write EEPROM %i on Base Station com %i", address, port(base));
    {
        std::scoped_lock lock(base->m_comm.m_portLock);
        CComm& comm = base->m_comm;
        // The last two bytes are filled in below from the four between them and the command.
        // Address 250 with value 1 is 00 FA 00 01, which adds up to 0x00FB, so the request ends in
        // 00 FB.
        std::uint8_t request[7] = {BASE_CMD_WRITE_EEPROM, hi(address), lo(address), hi(value), lo(value), 0, 0};
        const std::uint16_t sum = sum16(request + 1, 4);
        request[5] = hi(sum);
        request[6] = lo(sum);
        RETURN_ON_COMM_ERROR(comm.Purge());
        RETURN_ON_COMM_ERROR(comm.Write(request, 7));
        if (expectEcho)
        {
            std::uint8_t r[5] = {};
            std::uint32_t got = 0;
            RETURN_ON_COMM_ERROR(comm.Read(r, 5, &got));
            // Three answers fail the write: fewer than five bytes, a refusal, and an echo whose
            // sum does not fit its value. A sound echo of a different value is not a failure and
            // goes on to the loop below.
            if (got < 5 || r[0] == BASE_REPLY_REFUSED ||
                (r[0] == BASE_CMD_WRITE_EEPROM && std::uint16_t(r[1] + r[2]) != std::uint16_t(r[3] << 8 | r[4])))
            {
                LogCommError(519, base);
                return 519;
            }
            // An echo of another value answers this write (a base station may keep a word it will not change), or
            // an earlier write given up on, with this one's echo still to come: that is taken off the line, so that
            // the next command does not read it as its answer. The write has succeeded either way.
            std::uint8_t next[5] = {};
            // With value 20 and a late echo of 15 in r, the next read brings the echo of 20 and
            // the loop stops. If 15 is simply the word the base station keeps, the next read comes
            // up short and the loop stops as well.
            for (int late = 0; isWriteEcho(r) && std::uint16_t(r[1] << 8 | r[2]) != value && late < kLateEchoes; ++late)
            {
                got = 0;
                RETURN_ON_COMM_ERROR(comm.Read(next, 5, &got));
                if (got < 5 || !isWriteEcho(next))
                    break;
                // Only a complete echo replaces r, so a short or foreign answer leaves the last
                // sound echo in place for the check after the loop.
                std::copy(next, next + 5, r);
            }
            // Five bytes that are neither an echo nor a refusal are taken as success, as the base stations
            // have always been read; the odd reply is noted for diagnosis.
            if (r[0] != BASE_CMD_WRITE_EEPROM)
                Log(7, 1, "Base Station com %i answered an EEPROM write with %02X %02X %02X %02X %02X", port(base),
                    r[0], r[1], r[2], r[3], r[4]);
        }
    }
    Log(6, 0, "Successful EEPROM write on Base Station com %i", port(base));
    return 0;
}

// This older exchange has one address byte and no checksum, so only the reply's length and its
// first byte can be checked. An address that does not fit gives 533 before the port is used.
int ReadEepromLegacy(CBasestation* base, int address, std::uint16_t* value)
{
    Log(6, 0, "Attempting to read Base Station EEPROM on com %i", port(base));
    if (LegacyAddressRefused(base, address))
        return 533;
    std::uint8_t r[3] = {};
    {
        std::scoped_lock lock(base->m_comm.m_portLock);
        CComm& comm = base->m_comm;
        const std::uint8_t request[2] = {BASE_CMD_READ_EEPROM_LEGACY, lo(address)};
        RETURN_ON_COMM_ERROR(comm.Purge());
        RETURN_ON_COMM_ERROR(comm.Write(request, 2));
        std::uint32_t got = 0;
        // The reply has two forms: the command byte followed by the word, or the bare word. Two
        // bytes are common to both; asking for three at once would make the bare form wait for the
        // time-out.
        RETURN_ON_COMM_ERROR(comm.Read(r, 2, &got));
        const int model = base->GetModelIndex();
        // A time-out reads fewer bytes without an error: a base station that did not answer has no word to give.
        if (got < 2 || r[0] == BASE_REPLY_REFUSED)
        {
            LogCommError(533, base);
            return 533;
        }
        if (r[0] == BASE_CMD_READ_EEPROM_LEGACY)
        {
            // The command byte took one of the two places, so the word's low byte is still to
            // come. For 0x0105, r[1] already holds 01 and this read brings 05.
            RETURN_ON_COMM_ERROR(comm.Read(r + 2, 1, &got));
            if (got < 1)
            {
                LogCommError(533, base);
                return 533;
            }
            if (value)
                *value = static_cast<std::uint16_t>(r[1] << 8 | r[2]);
        }
        else
        {
            // These base stations always echo: a missing echo means the exchange is out of step.
            if (GetBasestationTraits(model).alwaysEchoes)
                return 530;
            if (value)
                *value = static_cast<std::uint16_t>(r[0] << 8 | r[1]);
        }
    }
    Log(6, 0, "Successfully read Base Station EEPROM on com %i", port(base));
    return 0;
}

// Sends one word with a one-byte address and no checksum. The acknowledgement's content is not
// compared with anything, so a return of 0 does not prove that the word was stored.
int WriteEepromLegacy(CBasestation* base, int address, std::uint16_t value, int expectAck)
{
    Log(6, 0, "Attempting to eeprom write Base Station on com %i", port(base));
    if (LegacyAddressRefused(base, address))
        return 519;
    {
        std::scoped_lock lock(base->m_comm.m_portLock);
        CComm& comm = base->m_comm;
        const std::uint8_t request[4] = {BASE_CMD_WRITE_EEPROM_LEGACY, lo(address), hi(value), lo(value)};
        RETURN_ON_COMM_ERROR(comm.Purge());
        RETURN_ON_COMM_ERROR(comm.Write(request, 4));
        if (expectAck)
        {
            std::uint8_t r = 0;
            std::uint32_t got = 0;
            int code = comm.Read(&r, 1, &got);
            // 530 is the read's time-out: a base station that stays silent still counts as written
            // here, while other read errors are returned.
            if (code != 0 && code != 530)
            {
                LogCommError(code, base);
                return code;
            }
        }
    }
    Log(6, 0, "Successful eeprom write of Base Station with com %i", port(base));
    return 0;
}

// Writes a 32-bit value as two words with its least significant byte first: 0x12345678 becomes
// 0x7856 at address and 0x3412 at address + 2. If the second word fails, the first has already
// been written.
int WriteEepromWords32(CBasestation* base, int address, std::uint32_t value, CommErrorReporter report)
{
    const std::uint8_t b0 = value & 0xFF, b1 = (value >> 8) & 0xFF, b2 = (value >> 16) & 0xFF, b3 = value >> 24;
    // Held over both halves and the pause between them, so that another thread's command cannot
    // come in between.
    std::scoped_lock lock(base->m_comm.m_portLock);
    int code = base->WriteEeprom(address, static_cast<std::uint16_t>(b0 << 8 | b1), 1);
    if (code != 0)
    {
        report(code, base);
        return code;
    }
    halvane::ModelPause(40ms);
    code = base->WriteEeprom(address + 2, static_cast<std::uint16_t>(b2 << 8 | b3), 1);
    if (code != 0)
    {
        report(code, base);
        return code;
    }
    return 0;
}

// The inverse of WriteEepromWords32: the words 0x7856 and 0x3412 give 0x12345678 again. value is
// set only after both words have arrived, so a failure does not leave half a number in it.
int ReadEepromWords32(CBasestation* base, int address, std::uint32_t* value, CommErrorReporter report)
{
    std::uint16_t w1 = 0, w2 = 0;
    std::scoped_lock lock(base->m_comm.m_portLock);
    int code = base->ReadEeprom(address, &w1);
    if (code != 0)
    {
        report(code, base);
        return code;
    }
    halvane::ModelPause(40ms);
    code = base->ReadEeprom(address + 2, &w2);
    if (code != 0)
    {
        report(code, base);
        return code;
    }
    // Bytes in order: w1 high, w1 low, w2 high, w2 low; the value's least significant byte first.
    if (value)
        *value = std::uint32_t(w1 >> 8) | std::uint32_t(w1 & 0xFF) << 8 | std::uint32_t(w2 >> 8) << 16 |
                 std::uint32_t(w2 & 0xFF) << 24;
    return 0;
}

// The unnamed last argument has no effect: both words are written with an echo expected, whatever
// the caller passes.
int WriteEeprom32(CBasestation* base, int address, std::uint32_t value, int)
{
    return WriteEepromWords32(base, address, value, &LogCommError);
}

int ReadEeprom32(CBasestation* base, int address, std::uint32_t* value)
{
    return ReadEepromWords32(base, address, value, &LogCommError);
}

// Only a transport error makes this fail. The number of bytes received is not compared with 173,
// so a shorter answer is accepted too. The caller's report function decides how an error is
// logged.
int ResetFrequencyTable(CBasestation* base, CommErrorReporter report)
{
    Log(6, 0, "Attempting to reset frequencies on com %i", port(base));
    {
        std::scoped_lock lock(base->m_comm.m_portLock);
        const std::uint8_t command = BASE_CMD_RESET_FREQUENCIES;
        std::vector<std::uint8_t> reply(173);
        std::uint32_t got = 0;
        int code = base->m_comm.Write(&command, 1);
        // The answer's content is not used.
        if (code == 0)
            code = base->m_comm.Read(reply.data(), 173, &got);
        if (code != 0)
        {
            report(code, base);
            return code;
        }
    }
    Log(6, 0, "Reset frequencies complete on com %i", port(base));
    return 0;
}

int ResetFrequencies(CBasestation* base)
{
    return ResetFrequencyTable(base, &LogCommError);
}

namespace
{
// Waits for the next whole second of the UTC clock so that the base station's clock starts on a boundary.
std::uint32_t nextWholeSecond()
{
    std::uint64_t now = halvane::station::GetUtcNanoseconds();
    std::uint64_t previousMs = (now / 1000000) % 1000;
    // The millisecond part climbs to 999 and drops at a new second, so a value below the previous
    // one marks the boundary: 998, 999, 0 ends the loop. The wait can take almost a full second.
    for (;;)
    {
        halvane::ModelPause(1ms);
        now = halvane::station::GetUtcNanoseconds();
        const std::uint64_t ms = (now / 1000000) % 1000;
        if (ms < previousMs)
            break;
        previousMs = ms;
    }
    return static_cast<std::uint32_t>(now / 1000000000ull);
}
} // namespace

// Makes up to three attempts, but repeats only after a short or wrong answer. A transport error
// ends it at once, with -1 from the write or the read's own code. Without portHandling the caller
// must have the port open, and it stays open.
int SetBeacon(CBasestation* base, int enable, int portHandling)
{
    const char* verb = enable ? "enable" : "disable";
    const char* done = enable ? "enabled" : "disabled";
    // Held until the return, through the waits for a whole second and the longer read time-outs,
    // so other threads may be kept off the port for several seconds.
    std::scoped_lock lock(base->m_comm.m_portLock);
    if (portHandling)
        base->OpenPort();
    base->Verify(nullptr, 4);
    const int savedTimeout = base->m_readTimeout;
    // Has to come after the ping, because Verify sets the port to m_readTimeout and would undo the
    // longer time-out.
    base->m_comm.SetReadTimeout(savedTimeout + 1000);
    // The returns below have to call this first; without it the port would keep the longer
    // time-out and, with portHandling, stay open.
    auto finish = [&]
    {
        base->m_comm.SetReadTimeout(savedTimeout);
        if (portHandling)
            base->ClosePort();
    };
    for (int attempt = 0; attempt < 3; ++attempt)
    {
        // The last four bytes carry the start time when the beacon is enabled; for a disable they
        // stay at FF.
        std::uint8_t command[6] = {BASE_CMD_BEACON_1, BASE_CMD_BEACON_2, 0xFF, 0xFF, 0xFF, 0xFF};
        if (enable)
        {
            // Taken anew for each attempt, since the second sent with a failed one has passed. It
            // goes out with the most significant byte first: 0x01020304 as 01 02 03 04.
            const std::uint32_t seconds = nextWholeSecond();
            command[2] = seconds >> 24;
            command[3] = (seconds >> 16) & 0xFF;
            command[4] = (seconds >> 8) & 0xFF;
            command[5] = seconds & 0xFF;
        }
        int code = base->m_comm.Write(command, 6);
        if (code != 0)
        {
            LogCommError(code, base);
            Log(0, 1, "Failed to %s the Beacon on Base Station com %i", verb, port(base));
            finish();
            return -1;
        }
        halvane::ModelPause(50ms);
        std::uint8_t r[2] = {};
        std::uint32_t got = 0;
        code = base->m_comm.Read(r, 2, &got);
        if (code != 0)
        {
            LogCommError(code, base);
            Log(0, 1, "Failed to %s the Beacon on Base Station com %i", verb, port(base));
            finish();
            return code;
        }
        // Both command bytes must come back in order; a single byte or another pair leads to the
        // next attempt.
        if (got == 2 && r[0] == BASE_CMD_BEACON_1 && r[1] == BASE_CMD_BEACON_2)
        {
            Log(0, 5, "Successfully %s the Beacon on Base Station com %i", done, port(base));
            finish();
            return 0;
        }
    }
    finish();
    Log(0, 1, "Failed to %s the Beacon on Base Station com %i", verb, port(base));
    return -1;
}

// Sends the command and reads no answer: 0 says that the byte went out, not how the transmitter
// performed.
int TestTransmitter(CBasestation* base)
{
    Log(6, 0, "Attempting to test transmitter on com %i", port(base));
    {
        std::scoped_lock lock(base->m_comm.m_portLock);
        const std::uint8_t command = BASE_CMD_TEST_TRANSMITTER;
        RETURN_ON_COMM_ERROR(base->m_comm.Write(&command, 1));
    }
    Log(6, 0, "Successful transmitter testing base station com %i", port(base));
    return 0;
}

// As with TestTransmitter, the result covers only the sending; the outcome of the test is not read
// here.
int TestReceiver(CBasestation* base)
{
    Log(6, 0, "Attempting to test dummy receiver on com %i", port(base));
    {
        std::scoped_lock lock(base->m_comm.m_portLock);
        const std::uint8_t command = BASE_CMD_TEST_RECEIVER;
        RETURN_ON_COMM_ERROR(base->m_comm.Write(&command, 1));
    }
    Log(6, 0, "Running dummy receiver testing base station com %i", port(base));
    return 0;
}

namespace
{
// The log level of the line that announces a new channel: 0 normally, 6 while a
// QuietFrequencyChanges exists. It is kept per thread, so quieting one thread leaves the lines of
// another as they were.
thread_local int t_frequencyLineLevel = 0;
}

// Remembers the level it finds, so nested objects unwind correctly: an inner one puts back 6 and
// the outermost 0. It must be destroyed on the thread that created it, because the level belongs
// to that thread.
QuietFrequencyChanges::QuietFrequencyChanges() : m_previous(t_frequencyLineLevel)
{
    t_frequencyLineLevel = 6;
}

QuietFrequencyChanges::~QuietFrequencyChanges()
{
    t_frequencyLineLevel = m_previous;
}

// Writes the channel and reads it back, records it, restarts the base station, closes the port and
// only then updates the nodes. Returns -2 when the channel did not read back as written within the
// attempts allowed, and -1 for the other failures. With portAlreadyOpen the port is neither opened
// nor closed here.
int ChangeBaseFrequency(CBasestation* base, int commandId, int, bool portAlreadyOpen, const char* writeFailureText)
{
    const int channel = CommandChannel(commandId);
    Log(6, 0, "-------- Changing base station frequency --------");
    // Any other word 90 restarts the base station on a channel no node is on.
    if (!IsChannelCommand(commandId))
    {
        Log(0, 1, "Base station com %i was not changed to frequency %i: the radio channels are 11 to 26", port(base),
            channel);
        return -1;
    }
    // Nodes are left behind only by a move: on the channel it is already on, the base station leaves no node.
    const bool moving = base->m_radioChannel != channel;
    // Both lists must be filled before m_radioChannel is overwritten below, because they are
    // sorted by the old channel. On a move from 15 to 20, cached nodes on 15 leave, those on 20
    // arrive, and one on 18 is in neither list.
    std::vector<CNode*> leaving, arriving;
    for (auto& [address, node] : base->NodeList())
    {
        if (!node || !node->m_infoCached || !moving)
            continue;
        if (node->m_radioChannel == base->m_radioChannel)
            leaving.push_back(node);
        else if (node->m_radioChannel == channel)
            arriving.push_back(node);
    }

    std::scoped_lock lock(base->m_comm.m_portLock);
    if (!portAlreadyOpen && base->OpenPort() != 0)
    {
        base->ClosePort();
        return -1;
    }
    bool readBack = false;
    // Tries again only while the word reads back different, at most 20 times in all; an error from
    // the write or the read ends the change at once.
    for (int attempt = 0; attempt < 20 && !readBack; ++attempt)
    {
        std::uint16_t value = 0;
        if (base->WriteEeprom(BASE_EEPROM_RADIO_CHANNEL, static_cast<std::uint16_t>(channel), 1) != 0 ||
            base->ReadEeprom(BASE_EEPROM_RADIO_CHANNEL, &value) != 0)
        {
            // Done while the port is still open and locked, because a caller that keeps the port
            // open goes on to use the same line.
            drainLateReplies(base);
            if (!portAlreadyOpen)
                base->ClosePort();
            LogText(0, 1, writeFailureText);
            return -1;
        }
        readBack = value == channel;
    }
    if (!readBack)
    {
        if (!portAlreadyOpen)
            base->ClosePort();
        Log(0, 1, "Failed to change the base station's frequency!");
        return -2;
    }
    // Recorded only once the read-back has confirmed the channel, so the failure returns above
    // leave the old one in place.
    base->m_radioChannel = static_cast<std::uint16_t>(channel);
    // The result is not looked at: this word restarts the base station, which may be gone before
    // its echo is complete.
    base->WriteEeprom(BASESTATION_EEPROM_CYCLE_POWER, 2, 1);
    Log(t_frequencyLineLevel, 5, "Base station is now on frequency %i", channel);
    if (!portAlreadyOpen && base->ClosePort() != 0)
    {
        // The base station is on the new channel all the same (its channel says so), but the change failed for
        // its callers; the nodes' states change only on success.
        const int again = base->ClosePort();
        Log(0, 1, "Base station com %i is on frequency %i but its port did not close%s", port(base), channel,
            again == 0 ? "" : " (tried twice)");
        return -1;
    }
    for (CNode* node : leaving)
        node->SetState(NODE_STATE_OTHER_FREQUENCY);
    for (CNode* node : arriving)
        node->SetState(NODE_STATE_AVAILABLE);
    return 0;
}
