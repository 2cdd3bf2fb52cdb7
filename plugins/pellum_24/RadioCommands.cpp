/*
 * Builds the commands for a node, sends them over its base station's port and judges the answers.
 * Exchanges usually run as a lambda inside onPort or onPurgedPort, which hold the port lock until
 * the lambda returns; a body may therefore raise the read time-out and return early, as the
 * PortExchange destructor resets it. Short commands are answered by bare bytes, framed ones by a
 * packet that begins with kStartByte. Zero is the usual success value, but PingShort and SetTime
 * return 1. Stream reads also share a store of leftover bytes per node, which both stream start
 * commands empty first.
 */
#include "RadioCommands.h"

#include <optional>
#include <array>
#include <atomic>
#include <chrono>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <thread>

#include "NodeWire.h"
#include "PellumHost.h"
#include "PortExchange.h"
#include "model/DateTime.h"
#include "model/FeatureSet.h"
#include "model/Pause.h"
#include "strings/Format.h"

namespace pellum
{
namespace
{
using std::chrono::milliseconds;

// Bytes a cancel reads at most while it looks for the base station's answer to it.
constexpr int kCancelAnswerBytes = 100;

void pause(int ms)
{
    halvane::ModelPause(milliseconds(ms));
}

// High byte first, the order in which the commands here carry addresses and values: 0x1234 becomes
// 0x12, 0x34. Higher bits are dropped, so 0x12345 would become 0x23, 0x45; callers must keep their
// values within 16 bits.
std::array<std::uint8_t, 2> be16(int v)
{
    return {static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v & 0xFF)};
}

// PingShort and Ping call this once the answer has passed its checks. A node that is already
// identified is left as it is.
void notePingSuccess(CNode* node)
{
    if (!node->m_identified)
        node->MarkInfoCached(true);
}

// How the commands open: the port held for the whole exchange, or the code of a missing base station.
template <class Body> int onPort(CNode* node, Body&& body)
{
    // x lives until the body has returned, so each return inside a body still ends with the
    // time-out restored and the lock released. A null node also ends at the check below, because
    // PortExchange then has no base station.
    PortExchange x(node);
    if (!x.ok())
        return x.missingCode();
    return body(x);
}

// The same, then the command's log line with `number` (none when `logId` is 0) and a purge.
template <class Body> int onPurgedPort(CNode* node, int logLevel, unsigned logId, int number, Body&& body)
{
    return onPort(node,
                  [&](PortExchange& x) -> int
                  {
                      // Logged ahead of the purge, so the attempt shows in the log even if the
                      // purge fails and the body never runs.
                      if (logId != 0)
                          LogText(logLevel, 0, logId, number);
                      // Bytes left over from an earlier exchange are dropped here; otherwise the
                      // body could take them for the start of its own reply.
                      if (int r = x.Purge())
                          return r;
                      return body(x);
                  });
}

// The usual form: the log line names the node.
template <class Body> int onPurgedPort(CNode* node, int logLevel, unsigned logId, Body&& body)
{
    // The address is read inside the lambda and not by the caller, because a null node never gets
    // that far.
    return onPort(node,
                  [&](PortExchange& x) -> int
                  {
                      if (logId != 0)
                          LogText(logLevel, 0, logId, x.address());
                      if (int r = x.Purge())
                          return r;
                      return body(x);
                  });
}

// The start byte, then the rest of the reply; `failure` logged and returned when the start byte is wrong or the
// reply is cut short.
int readWholeReply(PortExchange& x, std::span<std::uint8_t> reply, int failure)
{
    // The start byte is read alone, so a wrong answer is refused after one byte instead of after a
    // wait for a packet that is not coming. The margin set by the caller applies to both reads and
    // is not reset here; the destructor of the exchange does that.
    std::size_t got = 0;
    if (int r = x.Read(reply.data(), 1, &got))
        return r;
    if (got < 1 || reply[0] != kStartByte)
    {
        Log(0, 1, ErrorText(failure));
        return failure;
    }
    std::size_t rest = 0;
    if (int r = x.Read(reply.data() + 1, reply.size() - 1, &rest))
        return r;
    // rest leaves out the start byte, hence the + 1: for a 13-byte reply a complete second read
    // gives rest = 12, and 13 is compared with 13.
    if (!IsCompleteReply(reply, rest + 1, reply.size()))
    {
        Log(0, 1, ErrorText(failure));
        return failure;
    }
    return 0;
}

// Sends a framed command and reads `count` reply bytes after the margin; the exchange restores the time-out.
int framedExchange(PortExchange& x, std::uint8_t flags, std::span<const std::uint8_t> payload, bool purge, int marginMs,
                   std::uint8_t* reply, std::size_t count, std::size_t* received)
{
    // Wake is the one caller that sends without a purge; the EEPROM requests and the framed stream
    // start ask for one.
    if (purge)
        if (int r = x.Purge())
            return r;
    const Bytes packet = BuildNodePacket(flags, x.address(), payload);
    if (int r = x.Write(packet))
        return r;
    x.SetMargin(marginMs);
    // The result is held until the time-out is back to normal. The number of bytes is passed on
    // unjudged in *received, so each caller has to check the length before it trusts the contents
    // of its buffer.
    const int r = x.Read(reply, count, received);
    x.RestoreTimeout();
    return r;
}

// What a stream read left of a sweep it had begun when the line went quiet, kept for the node's next read: a
// stream that pauses mid-sweep (a loaded machine, a bridge that reconnects) loses no sweep to the pause.
class UnfinishedSweeps
{
  public:
    static UnfinishedSweeps& instance()
    {
        // Built on first use; the language guarantees that this happens once even when two threads
        // arrive together.
        static UnfinishedSweeps sweeps;
        return sweeps;
    }
    // Hands the bytes over and removes them in one locked step, so the same bytes are never fed to
    // two reads. A node with nothing stored gives an empty buffer. The stream start commands call
    // this only for the removal and ignore the result.
    Bytes take(const CNode* node)
    {
        std::lock_guard lock(m_mutex);
        auto it = m_bytes.find(node);
        if (it == m_bytes.end())
            return {};
        Bytes bytes = std::move(it->second);
        m_bytes.erase(it);
        return bytes;
    }
    // Replaces whatever was stored for the node and does not append to it. An empty buffer removes
    // the entry, so the map holds only nodes that have bytes waiting.
    void keep(const CNode* node, Bytes bytes)
    {
        std::lock_guard lock(m_mutex);
        if (bytes.empty())
            m_bytes.erase(node);
        else
            m_bytes[node] = std::move(bytes);
    }

  private:
    // Nodes of different base stations share this map, and each base station has its own port
    // lock, so that lock alone would not protect it.
    std::mutex m_mutex;
    // The pointer serves only as a key and is not followed here.
    std::map<const CNode*, Bytes> m_bytes;
};

// The current UTC time in nanoseconds since 1970.
std::uint64_t utcNanoseconds()
{
    using namespace std::chrono;
    // The tick of system_clock differs between platforms, so the count is converted to nanoseconds
    // before it is taken.
    return static_cast<std::uint64_t>(duration_cast<nanoseconds>(system_clock::now().time_since_epoch()).count());
}
} // namespace

// Returns 1 when the node answered and 0 for each kind of failure, a missing base station
// included. Ping has it the other way round, with 0 for success, so the two results cannot be
// tested alike.
int PingShort(CNode* node)
{
    PortExchange x(node);
    if (!x.ok())
        return 0;
    LogText(6, 0, 401, node->m_address);
    if (x.Purge())
        return 0;
    const auto cmd = BuildShortCommand(0x02, node->m_address);
    if (x.Write(cmd))
        return 0;
    // The margin is added to the base station's normal time-out and does not replace it: with a
    // normal value of 100 ms the reads below wait up to 120 ms.
    x.SetMargin(20);
    pause(10);
    std::uint8_t b = 0;
    std::size_t got = 0;
    int r = x.Read(&b, 1, &got);
    // The answer is a byte of its own: a streaming node's data holds the same byte sooner or later, and that node
    // has not answered. What the base station relays from the other nodes of the network (their sampled data,
    // their announcements) comes as whole packets, which may follow the answer at once.
    if (r == 0 && got == 1 && b == 0x02)
    {
        // Silence after the 0x02 is the good case, so these reads do not log a failure. If a byte
        // does follow, it must be kStartByte and the one after it kFlagsReply. A lone 02 passes;
        // 02 followed by any other byte sets got to 0, which sends the ping into the failure
        // branch below.
        std::uint8_t next[2] = {};
        std::size_t more = 0;
        if (x.Read(next, 1, &more, false) == 0 && more != 0)
        {
            if (next[0] != kStartByte || x.Read(next + 1, 1, &more, false) != 0 || more == 0 ||
                next[1] != kFlagsReply)
                got = 0;
        }
    }
    x.RestoreTimeout();
    // got is 0 here either because nothing came or because the check above refused the answer;
    // both end with the same logged code.
    if (r != 0 || got < 1 || b != 0x02)
    {
        Log(0, 1, ErrorText(kErrBadPing));
        return 0;
    }
    notePingSuccess(node);
    LogText(6, 0, 402, node->m_address);
    return 1;
}

// Sends the framed ping and checks the 13-byte answer. A reply buffer must have room for 13 bytes
// and is filled as they arrive, so after an error it may hold part of a refused answer. report
// changes only the level of the log lines, 0 when set and 5 otherwise, not the result.
int Ping(CNode* node, std::uint8_t* reply, int report)
{
    const int level = report ? 0 : 5;
    return onPurgedPort(
        node, 6, 401,
        [&](PortExchange& x) -> int
        {
            const std::uint8_t payload[] = {0x00, 0x02};
            if (int r = x.Write(BuildNodePacket(kFlagsCommand, node->m_address, payload)))
                return r;
            x.SetMargin(20);
            pause(10);
            std::array<std::uint8_t, 13> local{};
            // Without a caller's buffer the answer goes to a local one, so it is checked in full
            // either way.
            std::uint8_t* out = reply ? reply : local.data();
            std::size_t got = 0;
            int r = x.Read(out, 1, &got);
            if (r != 0)
            {
                x.RestoreTimeout();
                return r;
            }
            // Refused before the other 12 bytes are asked for, which spares the wait for them when
            // the byte belongs to something else.
            if (got < 1 || out[0] != kStartByte)
            {
                x.RestoreTimeout();
                Log(level, 1, ErrorText(kErrBadPing));
                return kErrBadPing;
            }
            std::size_t rest = 0;
            r = x.Read(out + 1, 12, &rest);
            x.RestoreTimeout();
            if (r != 0)
                return r;
            // The node's address is part of the check, and rest + 1 counts the start byte read
            // earlier, so a full answer is passed as 13 bytes.
            if (!IsValidPingReply(std::span<const std::uint8_t, 13>(out, 13), rest + 1, node->m_address))
            {
                Log(level, 1, ErrorText(kErrBadPing));
                return kErrBadPing;
            }
            Log(level, 5, HostText(402) + " " + std::to_string(node->m_address));
            notePingSuccess(node);
            return 0;
        });
}

// Sends the same request as Ping but reads nothing. A result of 0 says that the bytes were
// written, not that the node is there, and the node is not marked as identified. An answer that
// comes later stays on the line until something purges or reads it.
int QuickPing(CNode* node, int)
{
    return onPurgedPort(node, 6, 401,
                        [&](PortExchange& x) -> int
                        {
                            const std::uint8_t payload[] = {0x00, 0x02};
                            return x.Write(BuildNodePacket(kFlagsCommand, node->m_address, payload));
                        });
}

// Returns 1 once the node has acknowledged the time; other values are error codes. ReadTime, its
// counterpart, returns 0 for success.
int SetTime(CNode* node)
{
    return onPurgedPort(node, 0, 0,
                        [&](PortExchange& x) -> int
                        {
                            // The clock is read after the port has been taken and purged, so a
                            // long wait for the lock does not make the time sent out of date.
                            const SDateTime now = halvane::CurrentLocalTime();
                            const auto bcd = EncodeTimeBcd(
                                {now.year, now.month, now.day, now.hour, now.minute, now.second, now.milliseconds});
                            Bytes payload{0x00, 0xC2};
                            payload.insert(payload.end(), bcd.begin(), bcd.end());
                            if (int r = x.Write(BuildNodePacket(kFlagsCommand, node->m_address, payload)))
                                return r;
                            pause(100);
                            x.SetMargin(300);
                            std::array<std::uint8_t, 13> reply{};
                            // The margin of 300 ms is still set when this returns, on success as
                            // on failure; the end of the exchange removes it.
                            if (int r = readWholeReply(x, reply, kErrTime))
                                return r;
                            return 1;
                        });
}

// time must point to an SDateTime or be null. With null the request and the checks of the reply
// still run, and the decoded value is dropped. On an error the caller's record is not touched.
int ReadTime(CNode* node, void* time)
{
    return onPurgedPort(node, 0, 0,
                        [&](PortExchange& x) -> int
                        {
                            const std::uint8_t payload[] = {0x00, 0xC1};
                            if (int r = x.Write(BuildNodePacket(kFlagsCommand, node->m_address, payload)))
                                return r;
                            pause(100);
                            x.SetMargin(300);
                            std::array<std::uint8_t, 19> reply{};
                            if (int r = readWholeReply(x, reply, kErrTime))
                                return r;
                            // The eight BCD bytes are at offsets 7 to 14 of the 19-byte reply;
                            // they may be decoded only after readWholeReply has found the reply
                            // complete.
                            const BcdTime t = DecodeTimeBcd(std::span<const std::uint8_t, 8>(reply.data() + 7, 8));
                            if (time)
                            {
                                auto* out = static_cast<SDateTime*>(time);
                                out->year = static_cast<std::uint16_t>(t.year);
                                out->month = static_cast<std::uint16_t>(t.month);
                                out->day = static_cast<std::uint16_t>(t.day);
                                out->hour = static_cast<std::uint16_t>(t.hour);
                                out->minute = static_cast<std::uint16_t>(t.minute);
                                out->second = static_cast<std::uint16_t>(t.second);
                                out->milliseconds = static_cast<std::uint16_t>(t.milliseconds);
                            }
                            return 0;
                        });
}

namespace
{
// Both arming replies: the acknowledgement, then a 13-byte packet with a three-byte payload whose first two bytes
// are `first`, `second` and whose third is 0.
int armExchange(PortExchange& x, std::span<const std::uint8_t> payload, int marginMs, bool pauseFirst,
                std::uint8_t first, std::uint8_t second, bool checkFirstTwo)
{
    // The purge is done here, so the two arming commands open with onPort and not with
    // onPurgedPort.
    if (int r = x.Purge())
        return r;
    if (int r = x.Write(BuildNodePacket(kFlagsCommand, x.address(), payload)))
        return r;
    if (pauseFirst)
        pause(100);
    x.SetMargin(marginMs);
    // The acknowledgement comes ahead of the packet, which moves the packet's offsets up by one:
    // the payload length is at 6 and the three payload bytes are at 7, 8 and 9.
    std::array<std::uint8_t, 14> reply{};
    if (int r = readWholeReply(x, reply, kErrArming))
        return r;
    bool ok = reply[6] == 3 && reply[9] == 0;
    // The firmware arming must get back the two bytes it sent. The datalogging arming passes
    // false, so for it the length of 3 and the zero third byte decide alone, and first and second
    // go unused.
    if (checkFirstTwo)
        ok = ok && reply[7] == first && reply[8] == second;
    if (!ok)
    {
        Log(0, 1, ErrorText(kErrArming));
        return kErrArming;
    }
    return 0;
}
} // namespace

int ArmForFirmwareUpgrade(CNode* node)
{
    return onPort(node,
                  [&](PortExchange& x) -> int
                  {
                      Log(4, 0, "Arming Node " + std::to_string(node->m_address) + " for Firmware Upgrade");
                      const std::uint8_t payload[] = {0xB2, 0xB3};
                      // The two command bytes are given again as the expected echo, so a change to
                      // the payload has to be made in both places.
                      return armExchange(x, payload, 230, false, 0xB2, 0xB3, true);
                  });
}

int DisarmFirmwareUpgrade(CNode* node)
{
    // With an empty body this only checks for a base station and purges the port. It also stops a
    // null node before node is used below. The lock is released again before the EEPROM writes
    // begin.
    if (int r = onPurgedPort(node, 0, 0, [](PortExchange&) -> int { return 0; }))
        return r;
    int r = 0;
    // Ends at the first write that succeeds: two failures and then a success make three writes and
    // return 0. After six failures the code of the last one is returned.
    for (int attempt = 0; attempt < 6; ++attempt)
    {
        r = node->WriteEeprom(kUpgradeFlagLocation, 0);
        if (r == 0)
            break;
    }
    return r;
}

int ArmForDatalogging(CNode* node, std::string text)
{
    return onPort(
        node,
        [&](PortExchange& x) -> int
        {
            // The length byte holds the text and the command id; a longer text would wrap it.
            if (text.size() > kMaxDatalogText)
            {
                Log(0, 1, "Datalogging comment longer than " + std::to_string(kMaxDatalogText) + " characters refused");
                return kErrArming;
            }
            // The text follows the command id without a terminator, and an empty text leaves just
            // these two bytes.
            Bytes payload{0x00, 0x0D};
            payload.insert(payload.end(), text.begin(), text.end());
            // This arming pauses 100 ms before it reads and allows 300 ms of margin, against no
            // pause and 230 ms for the firmware arming.
            return armExchange(x, payload, 300, true, 0x00, 0x0D, false);
        });
}

// Starts the logging on armed nodes with a UTC stamp. The node given here only supplies the base
// station: the packet goes to address 0xFFFF, which SendSamplingStart treats as the broadcast
// address.
int TriggerArmedDatalogging(CNode* node)
{
    return onPurgedPort(node, 0, 0,
                        [&](PortExchange& x) -> int
                        {
                            // Taken with the port already held and purged, so that the stamp lies
                            // close to the moment of sending.
                            const auto stamp = EncodeUtcStamp(utcNanoseconds());
                            Bytes payload{0x00, 0x0E};
                            payload.insert(payload.end(), stamp.begin(), stamp.end());
                            if (int r = x.Write(BuildNodePacket(kFlagsCommand, 0xFFFF, payload)))
                                return r;
                            x.SetMargin(230);
                            // One byte is read to take an answer off the line. Its value and its
                            // absence are not judged; only an error from the read itself is
                            // returned.
                            std::uint8_t b = 0;
                            std::size_t got = 0;
                            const int r = x.Read(&b, 1, &got);
                            x.RestoreTimeout();
                            return r;
                        });
}

// Returns as soon as the command is written, so 0 means sent and not confirmed.
int DisarmDatalogging(CNode* node)
{
    return onPurgedPort(node, 0, 0,
                        [&](PortExchange& x) -> int
                        {
                            const std::uint8_t payload[] = {0x00, 0x0F};
                            return x.Write(BuildNodePacket(kFlagsCommand, node->m_address, payload));
                        });
}

// Short read: command 0x03 with a two-byte address, answered by 0x03 and four more bytes. *value
// is written only after the whole answer has passed, so a failed read leaves the caller's variable
// as it was.
int ReadEepromV1(CNode* node, int address, std::uint16_t* value)
{
    return onPurgedPort(node, 6, 403,
                        [&](PortExchange& x) -> int
                        {
                            if (int r = x.Purge())
                                return r;
                            const auto a = be16(address);
                            if (int r = x.Write(BuildShortCommand(0x03, node->m_address, a)))
                                return r;
                            x.SetMargin(230);
                            std::uint8_t first = 0;
                            std::size_t got = 0;
                            if (int r = x.Read(&first, 1, &got))
                                return r;
                            // The answer must begin with the command's own number. Anything else
                            // ends the read here, before time is spent on waiting for the tail.
                            if (got != 1 || first != 0x03)
                            {
                                Log(0, 1, ErrorText(kErrBadRead));
                                return kErrBadRead;
                            }
                            std::array<std::uint8_t, 4> tail{};
                            if (int r = x.Read(tail.data(), 4, &got))
                                return r;
                            std::uint16_t v = 0;
                            // A tail that is cut short gets the same code as one with a wrong
                            // checksum. The length is tested first, so the decoder is not run on a
                            // tail that is partly unfilled.
                            if (got != 4 || !IsValidShortReadTail(tail, &v))
                            {
                                Log(0, 1, ErrorText(kErrReadChecksum));
                                return kErrReadChecksum;
                            }
                            *value = v;
                            LogText(6, 0, 404, node->m_address);
                            return 0;
                        });
}

namespace
{
using EepromReply = std::array<std::uint8_t, 17>;

// A framed EEPROM request (command `command` on generation 2, `command` + 4 on generation 3) with the address and
// `extra`; the reply of the generation's length (13 bytes, 17 on generation 3) lands in `reply`.
int eepromRequest(PortExchange& x, int generation, std::uint8_t command, int address,
                  std::span<const std::uint8_t> extra, int marginMs, EepromReply& reply, std::size_t* got)
{
    const auto a = be16(address);
    // Reading address 0x0102 sends 00 03 01 02 on generation 2 and 00 07 01 02 on generation 3; a
    // write sends 04 or 08 in the second place, followed by the value.
    Bytes payload{0x00, static_cast<std::uint8_t>(generation == 3 ? command + 4 : command), a[0], a[1]};
    payload.insert(payload.end(), extra.begin(), extra.end());
    // The buffer has room for the longer reply, but generation 2 must ask for 13 only, or the read
    // would wait for four bytes that are not coming.
    const std::size_t expected = generation == 3 ? 17 : 13;
    return framedExchange(x, kFlagsCommand, payload, true, marginMs, reply.data(), expected, got);
}

// quiet silences only the two lines about a bad reply. Failures of the port itself are still
// logged, and the code returned is the same with or without it.
int framedRead(CNode* node, int generation, int address, std::uint16_t* value, int quiet)
{
    return onPurgedPort(node, 6, 403,
                        [&](PortExchange& x) -> int
                        {
                            EepromReply reply{};
                            std::size_t got = 0;
                            if (int r = eepromRequest(x, generation, 0x03, address, {}, 0, reply, &got))
                                return r;
                            // The word is decoded into a local and copied out only after the Ok
                            // case, so the caller's value survives both kinds of bad reply.
                            std::uint16_t v = 0;
                            switch (
                                CheckEepromReadReply(generation, reply, got, static_cast<std::uint16_t>(address), &v))
                            {
                            case ReplyCheck::BadResponse:
                                if (!quiet)
                                    Log(0, 1, ErrorText(kErrBadRead));
                                return kErrBadRead;
                            case ReplyCheck::BadChecksum:
                                if (!quiet)
                                    Log(0, 1, ErrorText(kErrReadChecksum));
                                return kErrReadChecksum;
                            case ReplyCheck::Ok:
                                break;
                            }
                            *value = v;
                            LogText(6, 0, 404, node->m_address);
                            return 0;
                        });
}

// Shared by the writes of generations 2 and 3. The purge comes from eepromRequest, which always
// asks framedExchange for one.
int framedWrite(CNode* node, int generation, int address, std::uint16_t value)
{
    return onPort(node,
                  [&](PortExchange& x) -> int
                  {
                      LogText(7, 0, 405, node->m_address);
                      const auto v = be16(value);
                      EepromReply reply{};
                      std::size_t got = 0;
                      // Writes wait 230 ms beyond the normal time-out for their reply, while the
                      // framed reads get no margin at all.
                      if (int r = eepromRequest(x, generation, 0x04, address, v, 230, reply, &got))
                          return r;
                      // NotConfirmed goes back without a log line; BadEcho is logged and shares
                      // the code of a bad read. The address and the value are both passed in, so
                      // that the check can hold the reply against what was sent.
                      switch (CheckEepromWriteReply(generation, reply, got, static_cast<std::uint16_t>(address), value))
                      {
                      case WriteCheck::NotConfirmed:
                          return kErrWriteNotConfirmed;
                      case WriteCheck::BadEcho:
                          Log(0, 1, ErrorText(kErrBadRead));
                          return kErrBadRead;
                      case WriteCheck::Ok:
                          break;
                      }
                      LogText(7, 0, 406, node->m_address);
                      return 0;
                  });
}
} // namespace

int ReadEepromV2(CNode* node, int address, std::uint16_t* value, int quiet)
{
    return framedRead(node, 2, address, value, quiet);
}

int ReadEepromV3(CNode* node, int address, std::uint16_t* value, int quiet)
{
    return framedRead(node, 3, address, value, quiet);
}

int WriteEepromV2(CNode* node, int address, std::uint16_t value)
{
    return framedWrite(node, 2, address, value);
}

int WriteEepromV3(CNode* node, int address, std::uint16_t value)
{
    return framedWrite(node, 3, address, value);
}

// Short write: one address byte and two value bytes, answered by the command's own number. Only
// locations 0 to 255 can be reached.
int WriteEepromV1(CNode* node, int address, std::uint16_t value)
{
    return onPort(
        node,
        [&](PortExchange& x) -> int
        {
            // The short write carries one address byte: a higher address would overwrite location
            // address & 0xFF.
            if (address < 0 || address > 0xFF)
            {
                Log(0, 1, "EEPROM location " + std::to_string(address) + " cannot be written with the short command");
                return kErrWriteNotConfirmed;
            }
            LogText(7, 0, 405, node->m_address);
            if (int r = x.Purge())
                return r;
            const auto v = be16(value);
            // Writing 0x1234 to location 0x20 puts 20 12 34 after the command; the cast loses
            // nothing because of the range check above.
            const std::uint8_t args[] = {static_cast<std::uint8_t>(address), v[0], v[1]};
            if (int r = x.Write(BuildShortCommand(0x04, node->m_address, args)))
                return r;
            std::uint8_t b = 0;
            std::size_t got = 0;
            if (int r = x.Read(&b, 1, &got))
                return r;
            // This code says only that no confirmation came. The node may have stored the value
            // even so, and only a read of the location can tell.
            if (got != 1 || b != 0x04)
                return kErrWriteNotConfirmed;
            LogText(7, 0, 406, node->m_address);
            return 0;
        });
}

// Adds a log line to the node's own read and passes its code on unchanged; WriteEepromWord does
// the same for writes.
int ReadEepromWord(CNode* node, int address, std::uint16_t* value)
{
    const int r = node->ReadEeprom(address, value);
    if (r != 0)
        Log(0, 1, ErrorText(r));
    return r;
}

int WriteEepromWord(CNode* node, int address, std::uint16_t value)
{
    const int r = node->WriteEeprom(address, value);
    if (r != 0)
        Log(0, 1, ErrorText(r));
    return r;
}

// A float takes two words, at address and address + 2: location 100 also uses 102. The second word
// is read only if the first read succeeded, and *value is set only when both did.
int ReadEepromFloat(CNode* node, int address, float* value)
{
    std::uint16_t w1 = 0, w2 = 0;
    int r = node->ReadEeprom(address, &w1);
    if (r == 0)
    {
        pause(40);
        r = node->ReadEeprom(address + 2, &w2);
    }
    if (r != 0)
    {
        Log(0, 1, ErrorText(r));
        return r;
    }
    const std::uint32_t bits = EepromWordsToFloatBits(w1, w2);
    // Copies the bit pattern and does not convert the number: 0x3F800000 becomes 1.0, where an
    // ordinary cast would give about 1.07 thousand million.
    std::memcpy(value, &bits, sizeof bits);
    return 0;
}

// Splits the bits into two words and writes them as two separate operations. If the first fails,
// the second is not tried; if the second fails, the first word may already be changed, so the
// float should be written again as a whole before it is used.
int WriteEepromFloat(CNode* node, int address, float value)
{
    std::uint32_t bits = 0;
    std::memcpy(&bits, &value, sizeof bits);
    std::uint16_t w1 = 0, w2 = 0;
    FloatBitsToEepromWords(bits, &w1, &w2);
    int r = node->WriteEeprom(address, w1);
    if (r == 0)
    {
        // The same 40 ms gap lies between the two words here as in ReadEepromFloat.
        pause(40);
        r = node->WriteEeprom(address + 2, w2);
    }
    if (r != 0)
        Log(0, 1, ErrorText(r));
    return r;
}

// Asks for one page with short command 0x05. The answer is 0x05, then kPageBytes of data and a
// two-byte checksum. words must have room for a whole decoded page and is written only after the
// checksum has been accepted.
int DownloadPage(CNode* node, std::uint16_t page, std::uint16_t* words)
{
    return onPurgedPort(node, 6, 407, page,
                        [&](PortExchange& x) -> int
                        {
                            const auto p = be16(page);
                            if (int r = x.Write(BuildShortCommand(0x05, node->m_address, p)))
                                return r;
                            x.SetMargin(580);
                            std::uint8_t first = 0;
                            std::size_t got = 0;
                            // Logging is turned off in the read because the error is logged below,
                            // after the pause; otherwise it would appear twice.
                            if (int r = x.Read(&first, 1, &got, false))
                            {
                                pause(50);
                                Log(0, 1, ErrorText(r));
                                return r;
                            }
                            // A wrong or missing first byte has a code of its own, apart from the
                            // codes for a short page and for a bad checksum.
                            if (got != 1 || first != 0x05)
                            {
                                LogText(0, 1, 712, page);
                                x.RestoreTimeout();
                                pause(50);
                                return kErrBadPageReply;
                            }
                            // The two extra bytes are the checksum that follows the data, so one
                            // read fetches both.
                            std::array<std::uint8_t, kPageBytes + 2> data{};
                            const int r = x.Read(data.data(), data.size(), &got, false);
                            x.RestoreTimeout();
                            if (r != 0)
                            {
                                pause(50);
                                Log(0, 1, ErrorText(r));
                                // The pause lets bytes still on their way arrive, and the purge
                                // then drops them along with the broken page.
                                x.Purge();
                                return r;
                            }
                            if (got < data.size())
                            {
                                pause(50);
                                Log(0, 1, "Failed to download page");
                                x.Purge();
                                return kErrShortRead;
                            }
                            const std::span<const std::uint8_t> body(data.data(), kPageBytes);
                            // The checksum is the word just past the data, at offset kPageBytes.
                            // It is left out of body, so it is neither summed nor decoded as data.
                            if (!IsPageChecksumAccepted(body, WordAt(data, kPageBytes)))
                            {
                                Log(4, 1, ErrorText(kErrPageChecksum));
                                return kErrPageChecksum;
                            }
                            DecodePageWords(body, words);
                            LogText(6, 0, 408, page);
                            return 0;
                        });
}

// records points to the start of the whole table, and record selects a line in it. The offset in
// the page and the offset in the table are the same product: record 2 starts two lines in for
// both. The size of the table is not known here, so the caller must keep record inside it.
int WriteFirmwareRecord(CNode* node, int page, int record, const std::uint8_t* records)
{
    if (!records || record < 0)
        return kErrBadRead;
    int status = 0;
    return WriteLine(node, page, record * static_cast<int>(kFirmwareLineBytes), records + record * kFirmwareLineBytes,
                     &status);
}

namespace
{
// Sends one line of kFirmwareLineBytes and waits for its confirmation. data must hold that many
// bytes; the null check is made in WriteLine.
int writeLine(PortExchange& x, int page, int offset, const std::uint8_t* data, int* status)
{
    CNode* node = x.node();
    LogText(7, 0, 419, node->m_address);
    if (int r = x.Purge())
        return r;
    const auto p = be16(page);
    const auto o = be16(offset);
    // Page 1 at offset 0x0108 gives B2 B2 00 01 01 08, followed by the data of the line.
    Bytes payload{0xB2, 0xB2, p[0], p[1], o[0], o[1]};
    payload.insert(payload.end(), data, data + kFirmwareLineBytes);
    x.SetMargin(550);
    if (int r = x.Write(BuildNodePacket(kFlagsCommand, node->m_address, payload)))
        return r;
    std::array<std::uint8_t, 13> reply{};
    std::size_t got = 0;
    const int r = x.Read(reply.data(), reply.size(), &got);
    x.RestoreTimeout();
    if (r != 0)
        return r;
    // Two start bytes are expected in a row, the acknowledgement and then the first byte of the
    // packet, so the flags are at offset 2.
    if (got != reply.size() || reply[0] != kStartByte || reply[1] != kStartByte || reply[2] != kFlagsReply)
    {
        Log(0, 1, ErrorText(kErrBadRead));
        return kErrBadRead;
    }
    // The sum begins at offset 2, past both start bytes, and is compared with the last word of the
    // 13 bytes, at offset 11. The length has been tested by now, so that word was really received.
    if (ReplySum(reply, 2, 8) != WordAt(reply, 11))
    {
        Log(0, 1, ErrorText(kErrReadChecksum));
        return kErrReadChecksum;
    }
    if (status)
        *status = reply[0];
    LogText(7, 0, 420, node->m_address);
    return 0;
}
} // namespace

// Null data is refused before anything is purged or sent. The check lies inside the exchange, so a
// missing base station is reported first.
int WriteLine(CNode* node, int page, int offset, const std::uint8_t* data, int* status)
{
    return onPort(
        node, [&](PortExchange& x) -> int { return data ? writeLine(x, page, offset, data, status) : kErrBadRead; });
}

// A result of 0 means that the EEPROM write was accepted; it does not tell that the node is
// running again.
int CyclePower(CNode* node)
{
    return node->WriteEeprom(kCyclePowerLocation, 1);
}

// Sends the short command 0x06 with four fixed argument bytes, without a purge before it.
int Erase(CNode* node)
{
    return onPort(node,
                  [&](PortExchange& x) -> int
                  {
                      LogText(6, 0, 409, node->m_address);
                      const std::uint8_t args[] = {0x08, 0x10, 0x0C, 0xFF};
                      if (int r = x.Write(BuildShortCommand(0x06, node->m_address, args)))
                          return r;
                      x.SetMargin(230);
                      // The byte is read to clear it from the line and is not compared with
                      // anything; only an error of the read makes the call fail.
                      std::uint8_t b = 0;
                      std::size_t got = 0;
                      const int r = x.Read(&b, 1, &got);
                      x.RestoreTimeout();
                      return r;
                  });
}

// reply may be null. Otherwise it receives the answer byte as it came, without a check, or 0 if
// the read succeeded without a byte. On an error it is not written.
int TriggerNode(CNode* node, int triggerId, std::uint8_t* reply)
{
    return onPurgedPort(node, 6, 411, triggerId,
                        [&](PortExchange& x) -> int
                        {
                            // Only the low byte of triggerId is sent, while the log lines show the
                            // full number, so ids have to stay within 0 to 255.
                            const std::uint8_t args[] = {static_cast<std::uint8_t>(triggerId)};
                            if (int r = x.Write(BuildShortCommand(0x0C, node->m_address, args)))
                                return r;
                            x.SetMargin(230);
                            pause(20);
                            std::uint8_t b = 0;
                            std::size_t got = 0;
                            const int r = x.Read(&b, 1, &got);
                            x.RestoreTimeout();
                            if (r != 0)
                                return r;
                            if (reply)
                                *reply = b;
                            LogText(6, 0, 412, triggerId);
                            return 0;
                        });
}

int StartStream(CNode* node, int mode)
{
    // Bytes kept from an earlier stream must not be joined to the first sweep of the new one. They
    // are dropped before the port is taken, so they are gone even if the start then fails.
    UnfinishedSweeps::instance().take(node);
    // Mode 1 sends 0x64, any other mode 0x38. Nothing is read here: what arrives next is left for
    // ReadStream.
    return onPurgedPort(node, 6, 413,
                        [&](PortExchange& x) -> int
                        { return x.Write(BuildShortCommand(mode == 1 ? 0x64 : 0x38, node->m_address)); });
}

int StartStreamFramed(CNode* node, int, void*)
{
    // As in StartStream, leftovers of the previous stream are cleared first.
    UnfinishedSweeps::instance().take(node);
    return onPort(node,
                  [&](PortExchange& x) -> int
                  {
                      LogText(6, 0, 413, node->m_address);
                      FeatureSet* features = node->GetFeatureSet();
                      // The mode stays 1 unless the node's feature set offers full-resolution
                      // data. Then 12 ADC bits give 3 and any other number gives 7, so a 16-bit
                      // node is started with 7.
                      std::uint8_t mode = 1;
                      if (features && features->SupportsFullResolutionData())
                          mode = node->m_adcBits == 12 ? 3 : 7;
                      const std::uint8_t payload[] = {0x00, 0x37, mode};
                      std::array<std::uint8_t, 12> reply{};
                      std::size_t got = 0;
                      if (int r =
                              framedExchange(x, kFlagsStreamStart, payload, true, 0, reply.data(), reply.size(), &got))
                          return r;
                      // A reply of the wrong length and a full-length reply with wrong contents
                      // return different codes, so the length is tested first.
                      if (got != reply.size())
                          return kErrInvalidResponse;
                      if (!IsValidStreamStartReply(reply, got))
                          return kErrStream;
                      return 0;
                  });
}

// How long ReadStream sleeps before it asks a port that its last read had emptied.
constexpr std::chrono::milliseconds kStreamGather{1};

// Delivers one sweep per call and lets go of the port in between. It returns 0 with the sweep in
// *values, kErrStreamEnded at the end marker, kErrStream for bytes that made no sweep,
// kErrReadTimedOut after a long silence, or the error of the port. It does not purge, since that
// would throw away stream data.
int ReadStream(CNode* node, std::vector<std::uint16_t>* values, int channels)
{
    return onPort(node,
                  [&](PortExchange& x) -> int
                  {
                      FeatureSet* features = node->GetFeatureSet();
                      // A node without a feature set is treated like one without full-resolution
                      // data and gets a shift of 1.
                      const int shift = features && features->SupportsFullResolutionData() ? 0 : 1;
                      SweepReader reader(channels, shift);
                      // The port is read for all it holds, not a byte a call: what comes after the sweep taken
                      // waits for the next read, as does what a read that stopped left of a sweep it had begun.
                      Bytes held = UnfinishedSweeps::instance().take(node);
                      // Index in held of the first byte not yet given to the reader; when it
                      // equals the size, the port has to be read.
                      std::size_t next = 0;
                      auto keepBegun = [&]
                      {
                          // The order matters: the reader's part of the sweep came off the line
                          // before the bytes not yet fed, so it goes first and the next call sees
                          // the bytes as they arrived.
                          Bytes rest = reader.Unfinished();
                          rest.insert(rest.end(), held.begin() + static_cast<std::ptrdiff_t>(next), held.end());
                          UnfinishedSweeps::instance().keep(node, std::move(rest));
                      };
                      // What is left after a sweep or a byte that made none is the next read's: an end marker
                      // may follow it in the same read.
                      auto keepRest = [&]
                      {
                          // Cuts off the bytes already fed: of 10 held bytes with next at 6, the
                          // last four are stored. held is moved away, so the caller has to return
                          // straight after.
                          held.erase(held.begin(), held.begin() + static_cast<std::ptrdiff_t>(next));
                          UnfinishedSweeps::instance().keep(node, std::move(held));
                      };
                      // Turns a reader result into the return value of the call. An empty optional
                      // means that no sweep is decided yet and feeding goes on.
                      auto ended = [&](SweepReader::Result result) -> std::optional<int>
                      {
                          switch (result)
                          {
                          case SweepReader::Result::NeedMore:
                              return std::nullopt;
                          case SweepReader::Result::Sweep:
                              if (values)
                                  *values = reader.values();
                              keepRest();
                              return 0;
                          case SweepReader::Result::End:
                              // Nothing is stored in this case. The entry was already removed by
                              // take at the start, so bytes after the marker go away with held.
                              Log(0, 2, halvane::Format("Node %i: Streaming completed on the node",
                                                        int(node->m_address)));
                              return kErrStreamEnded;
                          case SweepReader::Result::NoSweep:
                              break;
                          }
                          keepRest();
                          return kErrStream;
                      };
                      int emptyReads = 0;
                      // Whether the port may hold more than the last read took: else the next byte is waited for
                      // first (as long as the port's time-out), and what came with it taken after.
                      bool more = false;
                      for (;;)
                      {
                          // Bytes kept from the previous call are used up first and may complete a
                          // sweep without the port being read at all.
                          if (next == held.size())
                          {
                              std::array<std::uint8_t, 4096> chunk;
                              std::size_t got = 0;
                              // A failed read is the line's failure, not a bad sweep: the stream worker tells the
                              // two apart to know whether its link is gone.
                              int r = 0;
                              // At the line's rate a sweep is a few bytes: a moment's wait for more before the
                              // port is asked again spares a wake-up a sweep for a millisecond of delay.
                              if (!more)
                                  std::this_thread::sleep_for(kStreamGather);
                              if (!more)
                                  r = x.Read(chunk.data(), 1, &got, false);
                              if (r == 0 && (more || got == 1))
                              {
                                  std::size_t taken = 0;
                                  // got is 1 after a byte was waited for and 0 when more was set,
                                  // so this read goes behind that byte and may take 4095 or 4096
                                  // bytes.
                                  r = x.ReadHeld(chunk.data() + got, chunk.size() - got, &taken);
                                  // A read that fills the buffer may have left bytes behind: 4095
                                  // of 4095 sets more, and the next round skips both the sleep and
                                  // the wait; 100 of 4095 clears it.
                                  more = r == 0 && taken == chunk.size() - got;
                                  got += r == 0 ? taken : 0;
                                  if (got > 0)
                                      r = 0; // the byte waited for is handed over; the next read tells the failure
                              }
                              held.assign(chunk.data(), chunk.data() + (r == 0 ? got : 0));
                              next = 0;
                              if (r != 0)
                              {
                                  // held is empty at this point, so what gets stored is the part
                                  // of a sweep still inside the reader.
                                  keepBegun();
                                  return r;
                              }
                              if (got == 0)
                              {
                                  // The bytes fed last may be an end marker or the beginning of
                                  // more data. Silence decides it: nothing followed, so the stream
                                  // has ended. The End case always yields a value, which is why
                                  // the optional can be dereferenced.
                                  if (reader.MarkerPending())
                                      return *ended(SweepReader::Result::End);
                                  // Counts empty reads in a row, and a single byte sets the count
                                  // back to 0. The sixth gives up, after roughly six port
                                  // time-outs of silence.
                                  if (++emptyReads >= 6)
                                  {
                                      keepBegun();
                                      return kErrReadTimedOut;
                                  }
                                  continue;
                              }
                              emptyReads = 0;
                          }
                          // next moves on before ended runs, so keepRest counts the byte that
                          // completed the sweep as used and does not store it again.
                          if (auto r = ended(reader.Feed(held[next++])))
                              return *r;
                      }
                  });
}

int Sleep(CNode* node)
{
    return onPurgedPort(node, 6, 414,
                        [&](PortExchange& x) -> int
                        {
                            if (int r = x.Write(BuildShortCommand(0x32, node->m_address)))
                                return r;
                            // Logged once the command is written; no answer from the node is read.
                            LogText(0, 0, 415, node->m_address);
                            return 0;
                        });
}

int Wake(CNode* node)
{
    return onPort(node,
                  [&](PortExchange& x) -> int
                  {
                      LogText(6, 0, 416, node->m_address);
                      const std::uint8_t payload[] = {0x01, 0x01};
                      std::array<std::uint8_t, 2> reply{};
                      std::size_t got = 0;
                      if (int r = framedExchange(x, kFlagsWake, payload, false, 0, reply.data(), reply.size(), &got))
                          return r;
                      // Two bytes of any value count as awake, and so does a single byte if it is
                      // kStartByte. One different byte, or none, is kErrWake.
                      if (got == 2 || (got >= 1 && reply[0] == kStartByte))
                          return 0;
                      Log(0, 1, ErrorText(kErrWake));
                      return kErrWake;
                  });
}

int AutoBalance(CNode* node, int channel, int target)
{
    return onPurgedPort(node, 6, 417,
                        [&](PortExchange& x) -> int
                        {
                            const auto t = be16(target);
                            // Channel 3 with target 512 is sent as 03 02 00. The call returns
                            // after the write, so its success and its second log line say nothing
                            // about how the balancing went.
                            const std::uint8_t args[] = {static_cast<std::uint8_t>(channel), t[0], t[1]};
                            if (int r = x.Write(BuildShortCommand(0x62, node->m_address, args)))
                                return r;
                            LogText(6, 0, 418, node->m_address);
                            return 0;
                        });
}

int ShuntCalibrate(CNode*, int, float, float, float, float*)
{
    return 0;
}

// Only sends the stop. The answers stay on the line for PollStopStatus, so no purging command
// should run between the two, or the answers are lost.
int StopNode(CNode* node)
{
    return onPurgedPort(node, 6, 762,
                        [&](PortExchange& x) -> int
                        {
                            const std::uint8_t payload[] = {0x00, 0x90};
                            return x.Write(BuildNodePacket(kFlagsStop, node->m_address, payload));
                        });
}

int CancelStop(CNode* node)
{
    return onPort(node,
                  [](PortExchange& x) -> int
                  {
                      // One bare byte, without frame or node address. There is no purge before it,
                      // so stop answers may still be waiting and are read away below.
                      const std::uint8_t b = 0x01;
                      if (int r = x.Write(std::span<const std::uint8_t>(&b, 1)))
                          return r;
                      // The base station answers the byte. Left on the line, the answer can arrive after the next
                      // command's purge and be taken for its reply; it is read here, with any stop answers still
                      // ahead of it, for at most one answer window.
                      x.SetMargin(100);
                      // Ends at the 0x01 answer, at silence or at a read error. The limit keeps
                      // the loop finite when a node goes on sending data. A missing answer is no
                      // failure; only the write decides the result.
                      for (int byte = 0; byte < kCancelAnswerBytes; ++byte)
                      {
                          std::uint8_t answer = 0;
                          std::size_t got = 0;
                          if (x.Read(&answer, 1, &got, false) != 0 || got == 0 || answer == 0x01)
                              break;
                      }
                      x.RestoreTimeout();
                      return 0;
                  });
}

namespace
{
// Each thread has its own setting, so quietening the polls of one caller does not change what
// other threads log.
thread_local StopAnswerLines::Kept t_stopAnswerLines = StopAnswerLines::All;
}

// Remembers the setting it replaces, and the destructor puts it back, so scopes can be nested.
// They must end in reverse order and on the thread that created them.
StopAnswerLines::StopAnswerLines(Kept kept) : m_previous(t_stopAnswerLines)
{
    t_stopAnswerLines = kept;
}

StopAnswerLines::~StopAnswerLines()
{
    t_stopAnswerLines = m_previous;
}

StopAnswerLines::Kept StopAnswerLines::Current()
{
    return t_stopAnswerLines;
}

// Reads one byte of the answer to a stop and sorts it: 1 for 0x90, 2 for 0x21, 3 when nothing
// came, 4 for any other byte. *state stays 0 on an error of the port and is not written at all
// without a base station. state must not be null.
int PollStopStatus(CNode* node, int* state)
{
    return onPort(node,
                  [&](PortExchange& x) -> int
                  {
                      *state = 0;
                      x.SetMargin(100);
                      std::uint8_t b = 0;
                      std::size_t got = 0;
                      const int r = x.Read(&b, 1, &got, false);
                      x.RestoreTimeout();
                      // kErrShortRead here means that no byte came within the time-out. That is
                      // normal while polling, so it becomes state 3 and the call still returns 0.
                      if (r != 0 && r != kErrShortRead)
                      {
                          Log(0, 1, ErrorText(r));
                          return r;
                      }
                      if (r != 0 || got == 0)
                          *state = 3;
                      else if (b == 0x90)
                      {
                          *state = 1;
                          // This line appears only under All, the one for 0x21 under every setting
                          // except None, so any setting between the two keeps just the latter.
                          if (StopAnswerLines::Current() == StopAnswerLines::All)
                              LogText(4, 0, 763, node->m_address);
                      }
                      else if (b == 0x21)
                      {
                          *state = 2;
                          if (StopAnswerLines::Current() != StopAnswerLines::None)
                              LogText(4, 0, 764, node->m_address);
                      }
                      else
                          *state = 4;
                      return 0;
                  });
}

namespace
{
// Atomic because one thread may change the wait while another starts a node. The default is ten
// seconds.
std::atomic<long long> g_samplingLockWaitMs{10000};
}

void SetSamplingStartLockWait(std::chrono::milliseconds wait)
{
    g_samplingLockWaitMs = wait.count();
}

// Sends a sampling start and notes its time, on the base station for a broadcast and on the node
// otherwise. Unlike the commands that use onPort, it waits for the port only for a limited time
// and returns kErrPortBusy when that runs out.
int SendSamplingStart(CNode* node, bool synchronized, bool forceEcho)
{
    if (!node || !node->m_pBasestation)
        return COMM_ERROR_NO_TRANSPORT;
    CBasestation* base = node->m_pBasestation;
    base->m_comm.SetReadTimeout(base->m_readTimeout + 230);
    // Another thread may hold the port for a long exchange; giving up must not look like a start.
    PortExchange x(node, std::chrono::milliseconds(g_samplingLockWaitMs.load()));
    if (!x.ok())
    {
        base->m_comm.SetReadTimeout(base->m_readTimeout);
        Log(0, 1, ErrorText(kErrPortBusy));
        return kErrPortBusy;
    }
    std::uint8_t command = 0x38;
    if (synchronized)
    {
        FeatureSet* features = node->GetFeatureSet();
        // The || binds tighter than the ?:, so either the node's support or forceEcho is enough
        // for 0x3B; otherwise a synchronized start sends 0x3A. A start that is not synchronized
        // keeps 0x38 and ignores forceEcho.
        command = (features && features->SupportsSyncStartAck()) || forceEcho ? 0x3B : 0x3A;
    }
    // Only 0x3B sent to a node with m_syncState 4 skips the 13-byte echo; the single byte before
    // it is read in each case.
    const bool readEcho = !(command == 0x3B && node->m_syncState == 4);
    Log(6, 0,
        (synchronized ? "Starting Sync Sampling on node " : "Initiating LDC on node ") +
            std::to_string(node->m_address));
    const std::uint8_t payload[] = {0x00, command};
    const Bytes packet = BuildNodePacket(kFlagsCommand, node->m_address, payload);
    // Taken with the port held, so the noted start is close to the moment of sending and not to
    // the moment of the request.
    const SDateTime now = halvane::CurrentUtcTime();
    // 0xFFFF addresses all nodes at once, so there is no single node on which the start could be
    // noted.
    if (node->m_address == 0xFFFF)
    {
        base->m_broadcastStartTime = now;
        base->m_broadcastStarted = true;
    }
    else
    {
        node->m_samplingStartTime = now;
        node->m_samplingStarted = true;
    }
    if (int r = x.Write(packet))
        return r;
    std::uint8_t ack = 0;
    std::size_t got = 0;
    // Only an error of the read counts here; the byte's value is not compared. Returns from here
    // on leave the time-out to the destructor of x.
    if (int r = x.Read(&ack, 1, &got))
        return r;
    if (readEcho)
    {
        std::array<std::uint8_t, 13> echo{};
        if (int r = x.Read(echo.data(), echo.size(), &got))
            return r;
        // The byte before the packet was read separately, so the sum starts at offset 1 here and
        // not at 2 as in writeLine. The checksum is again the last word of the 13 bytes.
        if (got != echo.size() || ReplySum(echo, 1, 8) != WordAt(echo, 11))
            return kErrSamplingEcho;
    }
    return 0;
}
} // namespace pellum
