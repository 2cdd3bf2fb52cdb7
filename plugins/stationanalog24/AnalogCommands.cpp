/*
 * Runs the base station's serial exchanges on the port object held in CBasestation. Opening,
 * closing, verifying and the legacy EEPROM commands each take m_portLock for the whole exchange,
 * so a request and its reply stay together. A result of 0 means success, and a transport failure
 * is logged once and its code handed back. An open stores the rate that worked, and the next open
 * tries that rate first. The 32-bit and frequency commands pass LogComError to shared routines as
 * their reporter.
 */
#include "AnalogCommands.h"

#include <mutex>
#include <string>

#include "BaseCommands.h"
#include "StationHost.h"
#include "model/CBasestation.h"
#include "prefs/CPreferences.h"

using halvane::station::Log;

namespace halvane::analog
{
namespace
{
constexpr std::uint8_t kPing = 0x01;
constexpr std::uint8_t kReadLegacy = 0x72;  // 'r'
constexpr std::uint8_t kWriteLegacy = 0x77; // 'w'
constexpr std::uint8_t kRefused = 0x21;     // '!'
// A read or acknowledgement cut short by the read time-out.
constexpr int kShortReply = 521;
constexpr int kReadFailed = 533;
constexpr int kWriteFailed = 519;

int com(const CBasestation* base)
{
    return base->m_comPort;
}

// With hi, splits a word into the bytes that go on the line: 2203 is 0x089B, so hi gives 08 and lo
// gives 9B.
std::uint8_t lo(unsigned v)
{
    return static_cast<std::uint8_t>(v & 0xFF);
}

std::uint8_t hi(unsigned v)
{
    return static_cast<std::uint8_t>((v >> 8) & 0xFF);
}

// A rate that is neither of the two comes back unchanged, so the second attempt of OpenPort then
// repeats the first one's rate.
int otherRate(int rate)
{
    if (rate == kFastRate)
        return kSlowRate;
    if (rate == kSlowRate)
        return kFastRate;
    return rate;
}

// Without a host or its preferences this is 0, which Verify turns into the shorter time-out.
int longTimeoutPreference()
{
    SPluginHost* host = halvane::station::Host();
    return host && host->prefs ? host->prefs->m_useModelTimeouts : 0;
}

// A transport failure ends the slot with its code, reported once.
int reported(int code, CBasestation* base)
{
    LogComError(code, base);
    return code;
}
} // namespace

// A known code supplies its own format text, filled with the COM number, or 0 when base is null. A
// code without a text is printed in hexadecimal, so 769 would appear as 301.
void LogComError(int code, CBasestation* base)
{
    if (const char* text = CommErrorFormat(code))
        Log(0, 1, text, base ? com(base) : 0);
    else
        Log(0, 1, "Error: %x is an unknown serial com port error", static_cast<unsigned>(code));
}

// COM number 0 ends with -1 before the port object is touched, and no error line is written for
// it.
int OpenPort(CBasestation* base)
{
    Log(5, 0, "Attempting to open com %i", com(base));
    if (base->m_comPort == 0)
        return -1;
    // After the escapes, port 3 gives \\.\COM3.
    const std::string name = "\\\\.\\COM" + std::to_string(base->m_comPort);
    int rate = base->m_baudKnown ? base->m_baudRate : kFastRate;
    int code = 0;
    {
        std::scoped_lock lock(base->m_comm.m_portLock);
        code = base->m_comm.OpenPort(name.c_str(), rate);
        if (code != 0)
        {
            // Both attempts run under one lock, so no other holder of it gets in between. With a
            // remembered 115200 that fails, the second attempt uses 921600, and only the second
            // code is reported if that fails too.
            rate = otherRate(rate);
            code = base->m_comm.OpenPort(name.c_str(), rate);
        }
    }
    if (code != 0)
        return reported(code, base);
    // Set after success only, so a failed open leaves the earlier remembered rate in place.
    base->m_baudKnown = true;
    base->m_baudRate = rate;
    Log(5, 0, "Opened com %i successfully", com(base));
    return 0;
}

int ClosePort(CBasestation* base)
{
    Log(6, 0, "Attempting to close com port handle %i", com(base));
    int code = 0;
    {
        std::scoped_lock lock(base->m_comm.m_portLock);
        code = base->m_comm.ClosePort();
    }
    if (code != 0)
        return reported(code, base);
    Log(6, 0, "Com %i successfully closed", com(base));
    return 0;
}

// Sends one ping byte and expects the same byte back. *reply is written only on success, so a
// caller that reads it after a failure sees its own earlier value.
int Verify(CBasestation* base, std::uint8_t* reply)
{
    Log(6, 0, "Attempting to verify Base Station on com %i", com(base));
    std::uint8_t answer = 0;
    {
        std::scoped_lock lock(base->m_comm.m_portLock);
        CComm& comm = base->m_comm;
        // The time-out follows the preference only when it changed since the last verify.
        const int preference = longTimeoutPreference();
        if (base->m_longTimeoutPreference != preference)
        {
            base->m_longTimeoutPreference = preference;
            if (const int code = comm.SetReadTimeout(preference ? 750 : 250); code != 0)
                return reported(code, base);
        }
        const std::uint8_t ping = kPing;
        if (const int code = comm.Write(&ping, 1); code != 0)
            return reported(code, base);
        std::uint32_t got = 0;
        if (const int code = comm.Read(&answer, 1, &got); code != 0)
            return reported(code, base);
        // A read that succeeds without a byte counts as answer 0, which can't match the ping, so
        // silence ends in 769 like a wrong answer.
        if (got < 1)
            answer = 0;
    }
    if (answer == kPing)
    {
        if (reply)
            *reply = 1;
        Log(6, 0, "Successful verification of Base Station on com %i", com(base));
        return 0;
    }
    Log(0, 1, "Error: Base Station received a bad response of %x", answer);
    return 769;
}

// Fetches one 16-bit word. *value is written only after a complete reply, and may be null when
// just the outcome matters.
int ReadEepromLegacy(CBasestation* base, int address, std::uint16_t* value)
{
    Log(6, 0, "Attempting to read Base Station EEPROM on com %i", com(base));
    // A refused address ends here, before the lock is taken and before anything is sent.
    if (LegacyAddressRefused(base, address))
        return kReadFailed;
    std::uint8_t r[3] = {};
    std::uint16_t word = 0;
    {
        std::scoped_lock lock(base->m_comm.m_portLock);
        CComm& comm = base->m_comm;
        // Only the low byte of the address fits in the request: address 112 goes out as 72 70.
        const std::uint8_t request[2] = {kReadLegacy, lo(address)};
        // Bytes left from an earlier exchange (or a node's announcement) would be read as this word.
        if (const int code = comm.Purge(); code != 0)
            return reported(code, base);
        if (const int code = comm.Write(request, 2); code != 0)
            return reported(code, base);
        std::uint32_t got = 0;
        if (const int code = comm.Read(r, 2, &got); code != 0)
            return reported(code, base);
        // A reply the time-out cut short holds no word: its bytes are what came of an earlier exchange, or nothing.
        if (got < 2)
            return reported(kShortReply, base);
        if (r[0] == kRefused)
            return reported(kReadFailed, base);
        // The word comes in two forms, high byte first in both. With the leading 'r', 72 08 9B
        // needs a third byte and gives 0x089B, or 2203; without it, 08 9B is already the whole
        // word.
        if (r[0] == kReadLegacy)
        {
            if (const int code = comm.Read(r + 2, 1, &got); code != 0)
                return reported(code, base);
            if (got < 1)
                return reported(kShortReply, base);
            word = static_cast<std::uint16_t>(r[1] << 8 | r[2]);
        }
        else
            word = static_cast<std::uint16_t>(r[0] << 8 | r[1]);
    }
    if (value)
        *value = word;
    Log(6, 0, "Successfully read Base Station EEPROM on com %i", com(base));
    return 0;
}

// Stores one 16-bit word. A result of 0 means that the request was sent, not that the word now
// holds the value.
int WriteEepromLegacy(CBasestation* base, int address, std::uint16_t value, int waitForAck)
{
    Log(6, 0, "Attempting to eeprom write Base Station on com %i", com(base));
    if (LegacyAddressRefused(base, address))
        return kWriteFailed;
    {
        std::scoped_lock lock(base->m_comm.m_portLock);
        CComm& comm = base->m_comm;
        // Writing 2203 to address 112 sends 77 70 08 9B.
        const std::uint8_t request[4] = {kWriteLegacy, lo(address), hi(value), lo(value)};
        if (const int code = comm.Purge(); code != 0)
            return reported(code, base);
        if (const int code = comm.Write(request, 4); code != 0)
            return reported(code, base);
        // Without the wait, an acknowledgement that arrives later stays unread until the next
        // legacy command purges it.
        if (waitForAck)
        {
            // The byte itself says nothing the callers act on: those that must know read the word back. A missing
            // one is the base station restarting or slow.
            std::uint8_t ack = 0;
            std::uint32_t got = 0;
            const int code = comm.Read(&ack, 1, &got);
            // Code 530 passes as success here, as does a read that brings no byte; other codes end
            // the write.
            if (code != 0 && code != 530)
                return reported(code, base);
        }
    }
    Log(6, 0, "Successful eeprom write of Base Station with com %i", com(base));
    return 0;
}

// The last argument is ignored.
int WriteEeprom32(CBasestation* base, int address, std::uint32_t value, int)
{
    return WriteEepromWords32(base, address, value, &LogComError);
}

int ReadEeprom32(CBasestation* base, int address, std::uint32_t* value)
{
    return ReadEepromWords32(base, address, value, &LogComError);
}

int ResetFrequencies(CBasestation* base)
{
    return ResetFrequencyTable(base, &LogComError);
}
} // namespace halvane::analog
