/*
 * Turns node commands into bytes and judges the bytes that come back, without doing any input or
 * output. Replies are indexed in two ways: the ping, EEPROM and stream-start checks count from the
 * acknowledgement at byte 0, while the Modbus checks start at the packet itself, so their offsets
 * are one lower. Checks test lengths before reading fields, because WordAt has no bounds check and
 * ReplySum answers 0 for a bad range. SweepReader alone keeps state between calls; it gathers
 * stream bytes until a sweep, an end marker or its byte limit decides the result.
 */
#include "NodeWire.h"

#include <cstring>

namespace pellum
{
// Adds in 32 bits and keeps the low 16, so long inputs wrap modulo 65536; an empty span gives 0.
std::uint16_t Sum16(std::span<const std::uint8_t> bytes)
{
    std::uint32_t sum = 0;
    for (std::uint8_t b : bytes)
        sum += b;
    return static_cast<std::uint16_t>(sum);
}

Bytes BuildNodePacket(std::uint8_t flags, std::uint16_t address, std::span<const std::uint8_t> payload)
{
    // The length field is a single byte, so a larger payload would be sent with a truncated count.
    if (payload.size() > 255)
        throw std::length_error("a node packet carries at most 255 payload bytes");
    Bytes packet{kStartByte,
                 flags,
                 0x00,
                 static_cast<std::uint8_t>(address >> 8),
                 static_cast<std::uint8_t>(address & 0xFF),
                 static_cast<std::uint8_t>(payload.size())};
    packet.insert(packet.end(), payload.begin(), payload.end());
    // The start byte stays out of the sum. Flags 05, address 0x0102 and the payload byte 10 add up
    // as 05+00+01+02+01+10 = 0x19, sent as 00 19.
    const std::uint16_t sum = Sum16(std::span(packet).subspan(1));
    packet.push_back(static_cast<std::uint8_t>(sum >> 8));
    packet.push_back(static_cast<std::uint8_t>(sum & 0xFF));
    return packet;
}

// Unlike a node packet, this form carries no start byte, length or checksum.
Bytes BuildShortCommand(std::uint8_t command, std::uint16_t address, std::span<const std::uint8_t> arguments)
{
    Bytes bytes{command, static_cast<std::uint8_t>(address >> 8), static_cast<std::uint8_t>(address & 0xFF)};
    bytes.insert(bytes.end(), arguments.begin(), arguments.end());
    return bytes;
}

std::uint16_t ReplySum(std::span<const std::uint8_t> reply, std::size_t first, std::size_t last)
{
    // A range outside the reply yields 0, which would equal a zeroed checksum field, so callers
    // must check the length first.
    if (last < first || last >= reply.size())
        return 0;
    return Sum16(reply.subspan(first, last - first + 1));
}

// High byte first. The caller guarantees that offset + 1 lies inside the span.
std::uint16_t WordAt(std::span<const std::uint8_t> bytes, std::size_t offset)
{
    return static_cast<std::uint16_t>(bytes[offset] << 8 | bytes[offset + 1]);
}

bool IsCompleteReply(std::span<const std::uint8_t> reply, std::size_t received, std::size_t expected)
{
    // 11 is the length with an empty payload: seven bytes up to the count, two RSSI bytes and two
    // of checksum. The test also makes the fixed indexes below valid.
    if (received != expected || reply.size() < expected || expected < 11)
        return false;
    if (reply[0] != kStartByte || reply[1] != kStartByte || reply[2] != kFlagsReply)
        return false;
    const std::size_t n = reply[6];
    if (n + 11 != expected)
        return false;
    // With n = 2 the reply has 13 bytes: the sum covers bytes 2 to 8, bytes 9 and 10 are RSSI, and
    // the checksum sits at 11.
    return ReplySum(reply, 2, 6 + n) == WordAt(reply, 9 + n);
}

// The span type fixes the buffer at 13 bytes, so only the received count needs checking.
bool IsValidPingReply(std::span<const std::uint8_t, 13> reply, std::size_t received, std::uint16_t nodeAddress)
{
    if (received != 13 || reply[0] != kStartByte)
        return false;
    if (ReplySum(reply, 2, 8) != WordAt(reply, 11))
        return false;
    if (reply[2] != kFlagsReply || reply[3] != kTypePingReply || reply[6] != 0x02 || reply[7] != 0 || reply[8] != 0)
        return false;
    // 0xFFFF accepts a reply from whichever node answered; any other address must match the one in
    // the reply.
    return nodeAddress == 0xFFFF || WordAt(reply, 4) == nodeAddress;
}

// Writes *value only when the result is Ok. Any generation other than 3 is handled as the 13-byte
// form.
ReplyCheck CheckEepromReadReply(int generation, std::span<const std::uint8_t> reply, std::size_t received,
                                std::uint16_t address, std::uint16_t* value)
{
    const std::size_t expected = generation == 3 ? 17 : 13;
    if (received != expected || reply.size() < expected || reply[0] != kStartByte || reply[1] != kStartByte ||
        reply[2] != kFlagsReply)
        return ReplyCheck::BadResponse;
    // Last payload byte; skipping the two RSSI bytes puts the checksum three further on, at 15 for
    // generation 3 and at 11 otherwise.
    const std::size_t lastSummed = generation == 3 ? 12 : 8;
    if (ReplySum(reply, 2, lastSummed) != WordAt(reply, lastSummed + 3))
        return ReplyCheck::BadChecksum;
    if (generation == 3)
    {
        // Tested after the checksum, so a mismatch here means an intact reply about another
        // address, not a damaged one.
        if (WordAt(reply, 9) != address)
            return ReplyCheck::BadResponse;
        *value = WordAt(reply, 11);
    }
    else
        *value = WordAt(reply, 7);
    return ReplyCheck::Ok;
}

// Length, header and checksum failures all count as NotConfirmed. BadEcho is kept for an intact
// generation 3 reply that names another address or value.
WriteCheck CheckEepromWriteReply(int generation, std::span<const std::uint8_t> reply, std::size_t received,
                                 std::uint16_t address, std::uint16_t value)
{
    const std::size_t expected = generation == 3 ? 17 : 13;
    if (received != expected || reply.size() < expected || reply[0] != kStartByte || reply[1] != kStartByte ||
        reply[2] != kFlagsReply)
        return WriteCheck::NotConfirmed;
    const std::size_t lastSummed = generation == 3 ? 12 : 8;
    if (ReplySum(reply, 2, lastSummed) != WordAt(reply, lastSummed + 3))
        return WriteCheck::NotConfirmed;
    if (generation == 3 && (WordAt(reply, 9) != address || WordAt(reply, 11) != value))
        return WriteCheck::BadEcho;
    return WriteCheck::Ok;
}

// The tail 12 34 00 46 passes, as 0x12 + 0x34 = 0x46, and gives 0x1234. On failure *value is left
// alone.
bool IsValidShortReadTail(std::span<const std::uint8_t, 4> tail, std::uint16_t* value)
{
    const std::uint16_t sum = static_cast<std::uint16_t>(tail[0] + tail[1]);
    if (sum != WordAt(tail, 2))
        return false;
    *value = WordAt(tail, 0);
    return true;
}

bool IsPageChecksumAccepted(std::span<const std::uint8_t> data, std::uint16_t checksum)
{
    const std::uint16_t sum = Sum16(data);
    // The cast matters for a sum of 0: less one it must wrap to 0xFFFF, whereas the plain int -1
    // would match no checksum.
    return checksum == sum || checksum == static_cast<std::uint16_t>(sum - 1);
}

void DecodePageWords(std::span<const std::uint8_t> data, std::uint16_t* words)
{
    // Stops at the last whole pair or after kPageWords words, whichever comes first. An odd last
    // byte is dropped, and short data leaves the remaining words untouched.
    for (std::size_t i = 0; i + 1 < data.size() && i / 2 < kPageWords; i += 2)
        words[i / 2] = WordAt(data, i);
}

namespace
{
// Keeps the last two decimal digits, one per nibble: 59 becomes 0x59.
std::uint8_t toBcd(int v)
{
    v %= 100;
    return static_cast<std::uint8_t>((v / 10) << 4 | (v % 10));
}
int fromBcd(std::uint8_t b)
{
    return (b >> 4) * 10 + (b & 0x0F);
}
} // namespace

// The first byte counts centuries from 2000, so 2024 starts 00 24 and 2124 starts 01 24. Years
// outside 2000 to 2399 get code 0. Milliseconds go out as tenths of a second: 730 is sent as 07
// and decodes to 700.
std::array<std::uint8_t, 8> EncodeTimeBcd(const BcdTime& time)
{
    const int century = time.year / 100;
    const std::uint8_t code = century >= 20 && century <= 23 ? static_cast<std::uint8_t>(century - 20) : 0;
    return {code,
            toBcd(time.year % 100),
            toBcd(time.month),
            toBcd(time.day),
            toBcd(time.hour),
            toBcd(time.minute),
            toBcd(time.second),
            toBcd(time.milliseconds / 100)};
}

BcdTime DecodeTimeBcd(std::span<const std::uint8_t, 8> bytes)
{
    BcdTime t;
    // A century code above 3 adds no base, leaving just the two-digit year.
    const int base = bytes[0] <= 3 ? 2000 + 100 * bytes[0] : 0;
    t.year = base + fromBcd(bytes[1]);
    t.month = fromBcd(bytes[2]);
    t.day = fromBcd(bytes[3]);
    t.hour = fromBcd(bytes[4]);
    t.minute = fromBcd(bytes[5]);
    t.second = fromBcd(bytes[6]);
    t.milliseconds = fromBcd(bytes[7]) * 100;
    return t;
}

// Seconds are cut to 32 bits; the remainder is below 1000000000 and fits. 1500000000 ns gives 00
// 00 00 01 1D CD 65 00.
std::array<std::uint8_t, 8> EncodeUtcStamp(std::uint64_t nanosecondsSince1970)
{
    const std::uint32_t seconds = static_cast<std::uint32_t>(nanosecondsSince1970 / 1000000000ull);
    const std::uint32_t nanos = static_cast<std::uint32_t>(nanosecondsSince1970 % 1000000000ull);
    return {static_cast<std::uint8_t>(seconds >> 24), static_cast<std::uint8_t>(seconds >> 16),
            static_cast<std::uint8_t>(seconds >> 8),  static_cast<std::uint8_t>(seconds),
            static_cast<std::uint8_t>(nanos >> 24),   static_cast<std::uint8_t>(nanos >> 16),
            static_cast<std::uint8_t>(nanos >> 8),    static_cast<std::uint8_t>(nanos)};
}

// 1.0f has the bits 0x3F800000, which give first = 0x0000 and second = 0x803F.
void FloatBitsToEepromWords(std::uint32_t bits, std::uint16_t* first, std::uint16_t* second)
{
    const std::uint8_t b0 = bits & 0xFF, b1 = (bits >> 8) & 0xFF, b2 = (bits >> 16) & 0xFF, b3 = bits >> 24;
    *first = static_cast<std::uint16_t>(b0 << 8 | b1);
    *second = static_cast<std::uint16_t>(b2 << 8 | b3);
}

std::uint32_t EepromWordsToFloatBits(std::uint16_t first, std::uint16_t second)
{
    // Held as 32-bit unsigned values so that shifting the top byte by 24 cannot run into a sign
    // bit.
    const std::uint32_t b0 = first >> 8, b1 = first & 0xFF, b2 = second >> 8, b3 = second & 0xFF;
    return b0 | b1 << 8 | b2 << 16 | b3 << 24;
}

bool IsValidStreamStartReply(std::span<const std::uint8_t> reply, std::size_t received)
{
    if (received != 12 || reply.size() < 12)
        return false;
    // This checksum comes low byte first, hence the swapped indexes instead of WordAt.
    return ReplySum(reply, 1, 9) == static_cast<std::uint16_t>(reply[11] << 8 | reply[10]);
}

// At least one channel is assumed, so a sweep is never shorter than four bytes.
SweepReader::SweepReader(int channels, int shift) : m_channels(channels < 1 ? 1 : channels), m_shift(shift) {}

// Buffers the byte, tracks runs of the marker, then tests the sweep candidate at m_start. Finding
// a sweep does not advance m_start, so a reader serves a single sweep: feeding it again would
// report the same one.
SweepReader::Result SweepReader::Feed(std::uint8_t byte)
{
    m_buffer.push_back(byte);
    if (byte == kStartByte)
    {
        if (m_markerRun++ == 0)
            m_markerStart = m_buffer.size() - 1;
    }
    else
        m_markerRun = 0;
    // Four marker bytes in a row end the stream wherever they come, after a stray or cut byte too; inside a sweep
    // under way they may be its values, which only that sweep's sum can tell.
    if (m_markerRun >= 4 && !m_markerPending)
    {
        // The run began where a sweep's first byte is due, or earlier among skipped bytes, so it
        // cannot be sweep data.
        if (m_markerStart <= m_start)
            return Result::End;
        m_markerPending = true;
    }
    // First byte, channel bytes and sum: three channels take 8 bytes.
    const std::size_t sweepBytes = 2 * static_cast<std::size_t>(m_channels) + 2;
    // A loop, because after a failed candidate the buffer may already hold another complete one
    // further on.
    while (m_buffer.size() - m_start >= sweepBytes)
    {
        std::uint8_t sum = 0;
        for (std::size_t i = m_start + 1; i <= m_start + 2 * m_channels; ++i)
            sum = static_cast<std::uint8_t>(sum + m_buffer[i]);
        // The sum covers the channel bytes alone, modulo 256. For one channel, FF 12 34 46 passes
        // and holds 0x1234, which a shift of 1 turns into 0x091A.
        if (sum == m_buffer[m_start + 2 * m_channels + 1])
        {
            m_values.clear();
            for (int c = 0; c < m_channels; ++c)
            {
                const std::uint16_t w = WordAt(m_buffer, m_start + 1 + 2 * c);
                m_values.push_back(static_cast<std::uint16_t>(w >> m_shift));
            }
            return Result::Sweep;
        }
        // The bytes do not form a valid sweep, so the four markers seen inside them were the end
        // of the stream.
        if (m_markerPending)
            return Result::End;
        ++m_start;
        while (m_start < m_buffer.size() && m_buffer[m_start] != 0xFF)
            ++m_start;
        if (m_start >= m_buffer.size())
            break;
    }
    // Counts skipped bytes too. Testing after the loop lets a sweep completed by the hundredth
    // byte still be returned.
    if (m_buffer.size() >= 100)
        return Result::NoSweep;
    return Result::NeedMore;
}

Bytes SweepReader::Unfinished() const
{
    // The search skipped everything, so no sweep has begun.
    if (m_start >= m_buffer.size())
        return {};
    return Bytes(m_buffer.begin() + static_cast<std::ptrdiff_t>(m_start), m_buffer.end());
}

std::uint8_t ModbusTypeByte(ModbusType type)
{
    switch (type)
    {
    case ModbusType::Int16:
        return 0x03;
    case ModbusType::Int32:
        return 0x04;
    case ModbusType::Float:
        return 0x02;
    }
    // Reached only by a value outside the enumerators, which is then sent as Int16.
    return 0x03;
}

std::size_t ModbusWidth(ModbusType type)
{
    return type == ModbusType::Int16 ? 2 : 4;
}

std::size_t ModbusMaxReadCount(ModbusType type)
{
    // Six reply payload bytes precede the values: 00, 10, type, slave and the two of the register.
    // That leaves 249, so 124 Int16 or 62 wider values.
    return (255 - 6) / ModbusWidth(type);
}

std::size_t ModbusMaxWriteCount(ModbusType type)
{
    // A write request also carries the function byte, leaving 248 bytes for values.
    return (255 - 7) / ModbusWidth(type);
}

Bytes BuildModbusRead(std::uint16_t address, ModbusType type, std::uint8_t slave, std::uint8_t function,
                      std::uint16_t reg, std::uint16_t count)
{
    const std::uint8_t payload[] = {0x00,
                                    0x10,
                                    ModbusTypeByte(type),
                                    slave,
                                    function,
                                    static_cast<std::uint8_t>(reg >> 8),
                                    static_cast<std::uint8_t>(reg),
                                    static_cast<std::uint8_t>(count >> 8),
                                    static_cast<std::uint8_t>(count)};
    return BuildNodePacket(kFlagsCommand, address, payload);
}

// No register count is sent; only the packet's payload length shows how many value bytes follow.
Bytes BuildModbusWrite(std::uint16_t address, ModbusType type, std::uint8_t slave, std::uint8_t function,
                       std::uint16_t reg, std::span<const std::uint8_t> values)
{
    Bytes payload{0x00,
                  0x11,
                  ModbusTypeByte(type),
                  slave,
                  function,
                  static_cast<std::uint8_t>(reg >> 8),
                  static_cast<std::uint8_t>(reg)};
    payload.insert(payload.end(), values.begin(), values.end());
    return BuildNodePacket(kFlagsCommand, address, payload);
}

std::size_t ModbusReadReplyLength(ModbusType type, std::uint16_t count)
{
    // Six header bytes, six payload bytes ahead of the values, two RSSI and two checksum bytes
    // make 16. Two Int16 values give 20.
    return ModbusWidth(type) * count + 16;
}

ModbusReplyForm CheckModbusReadReply(std::span<const std::uint8_t> packet, std::size_t received, std::uint16_t address,
                                     ModbusType type, std::uint8_t slave, std::uint16_t reg, std::uint16_t count)
{
    const std::size_t length = ModbusReadReplyLength(type, count);
    // Bytes beyond the expected length are tolerated, unlike in the EEPROM checks.
    if (received < length || packet.size() < length)
        return ModbusReplyForm::NotThisReply;
    if (packet[0] != kStartByte || packet[1] != kFlagsReply || packet[2] != 0x00 || WordAt(packet, 3) != address ||
        packet[6] != 0x00 || packet[7] != 0x10 || packet[8] != ModbusTypeByte(type) || packet[9] != slave ||
        WordAt(packet, 10) != reg)
        return ModbusReplyForm::NotThisReply;
    // For a 20-byte reply the sum runs over bytes 1 to 15 and the checksum is at 18, past the two
    // RSSI bytes.
    if (ReplySum(packet, 1, length - 5) != WordAt(packet, length - 2))
        return ModbusReplyForm::BadChecksum;
    return ModbusReplyForm::Ok;
}

// This reply has no type byte, so slave and register sit one place earlier than in a read reply.
ModbusReplyForm CheckModbusWriteReply(std::span<const std::uint8_t> packet, std::size_t received, std::uint16_t address,
                                      std::uint8_t slave, std::uint16_t reg)
{
    if (received < 15 || packet.size() < 15)
        return ModbusReplyForm::NotThisReply;
    if (packet[0] != kStartByte || packet[1] != kFlagsReply || packet[2] != 0x00 || WordAt(packet, 3) != address ||
        packet[5] != 0x05 || packet[6] != 0x00 || packet[7] != 0x11 || packet[8] != slave || WordAt(packet, 9) != reg)
        return ModbusReplyForm::NotThisReply;
    if (ReplySum(packet, 1, 10) != WordAt(packet, 13))
        return ModbusReplyForm::BadChecksum;
    return ModbusReplyForm::Ok;
}

// Maps a failure packet to a result code and a message. Anything not recognised as the failure of
// this request gives 788 with the bare prefix.
ModbusFailure ParseModbusFailure(std::span<const std::uint8_t> packet, std::size_t received, bool read,
                                 std::uint16_t address, std::uint16_t reg)
{
    const std::string prefix = read ? "Failed to read the ModBus register" : "Failed to write the ModBus register";
    const std::size_t minimum = read ? 17 : 13;
    if (received < minimum || packet.size() < minimum || packet[0] != kStartByte || packet[1] != kFlagsReply ||
        packet[2] != 0x02 || WordAt(packet, 3) != address || packet[5] != 0x07 || packet[6] != 0x00 ||
        packet[7] != (read ? 0x10 : 0x11) || WordAt(packet, 9) != reg)
        return {788, prefix};
    const std::uint8_t kind = packet[11];
    const std::uint8_t code = packet[12];
    // Joins prefix and reason, so code 2 on a read gives 836 and "Failed to read the ModBus
    // register: Illegal Data Address".
    auto row = [&](int result, const char* text) { return ModbusFailure{result, prefix + ": " + text}; };
    // Kind 0x21: the node itself failed the exchange, not the Modbus slave.
    if (kind == 0x21)
    {
        switch (code)
        {
        case 0:
            return row(840, "Unknown Error");
        case 1:
            return row(841, "Packet Checksum Failed");
        case 2:
            return row(848, "Received Partial Packet");
        case 3:
            return row(849, "CRC Check Failed");
        default:
            return row(788, "Unknown Error");
        }
    }
    // For every other kind the code is read as a Modbus exception code; those without a row, such
    // as 5, end as 788.
    switch (code)
    {
    case 1:
        return row(835, "Illegal Function Code");
    case 2:
        return row(836, "Illegal Data Address");
    case 3:
        return row(837, "Illegal Data Value");
    case 4:
        return row(838, "Slave Device Failure");
    case 6:
        return row(839, "Slave Device Busy");
    default:
        return row(788, "Unknown Error");
    }
}
} // namespace pellum
