#pragma once
// The bytes of the node radio commands and the checks of their replies. Plain code (no Qt, no port) so that the
// tests and the fuzz targets drive it directly; the command bodies only move these bytes over the port.
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

namespace pellum
{
using Bytes = std::vector<std::uint8_t>;

inline constexpr std::uint8_t kStartByte = 0xAA;
inline constexpr std::uint8_t kFlagsCommand = 0x05;
inline constexpr std::uint8_t kFlagsWake = 0x06;
inline constexpr std::uint8_t kFlagsStreamStart = 0x0E;
inline constexpr std::uint8_t kFlagsStop = 0xFE;
inline constexpr std::uint8_t kFlagsReply = 0x07;
inline constexpr std::uint8_t kTypePingReply = 0x02;
inline constexpr std::size_t kPageBytes = 264;
inline constexpr std::size_t kPageWords = 132;
inline constexpr std::size_t kFirmwareLineBytes = 88;
inline constexpr std::size_t kMaxDatalogText = 253;

// 16-bit sum of the bytes.
std::uint16_t Sum16(std::span<const std::uint8_t> bytes);

// AA flags 00 aH aL n payload sH sL. Throws std::length_error for a payload above 255 bytes.
Bytes BuildNodePacket(std::uint8_t flags, std::uint16_t address, std::span<const std::uint8_t> payload);
// Command byte, aH aL and the arguments.
Bytes BuildShortCommand(std::uint8_t command, std::uint16_t address, std::span<const std::uint8_t> arguments = {});

// A reply counted from the base station's acknowledgement (byte 0): true when exactly `expected` bytes came, byte 0
// is the acknowledgement, byte 1 the start byte, byte 2 the reply flags, and the checksum field that follows the
// payload and the two RSSI bytes matches. Without the count and the flags a zeroed buffer would pass the sum.
bool IsCompleteReply(std::span<const std::uint8_t> reply, std::size_t received, std::size_t expected);
// Sum of reply bytes first..last (inclusive).
std::uint16_t ReplySum(std::span<const std::uint8_t> reply, std::size_t first, std::size_t last);
std::uint16_t WordAt(std::span<const std::uint8_t> bytes, std::size_t offset);

// The 13-byte ping reply record.
bool IsValidPingReply(std::span<const std::uint8_t, 13> reply, std::size_t received, std::uint16_t nodeAddress);

enum class ReplyCheck
{
    Ok,
    BadResponse, // 788
    BadChecksum, // 808
};
// Framed EEPROM reads: generation 2 answers 13 bytes, generation 3 17 with the address echoed.
ReplyCheck CheckEepromReadReply(int generation, std::span<const std::uint8_t> reply, std::size_t received,
                                std::uint16_t address, std::uint16_t* value);
enum class WriteCheck
{
    Ok,
    NotConfirmed, // 783
    BadEcho,      // 788
};
WriteCheck CheckEepromWriteReply(int generation, std::span<const std::uint8_t> reply, std::size_t received,
                                 std::uint16_t address, std::uint16_t value);
// Short read: 03 then vH vL sH sL with s = vH + vL.
bool IsValidShortReadTail(std::span<const std::uint8_t, 4> tail, std::uint16_t* value);

// A page: 264 data bytes and the checksum, high byte first. Nodes send the sum or the sum less one.
bool IsPageChecksumAccepted(std::span<const std::uint8_t> data, std::uint16_t checksum);
void DecodePageWords(std::span<const std::uint8_t> data, std::uint16_t* words);

struct BcdTime
{
    int year = 0;
    int month = 0;
    int day = 0;
    int hour = 0;
    int minute = 0;
    int second = 0;
    int milliseconds = 0;
};
std::array<std::uint8_t, 8> EncodeTimeBcd(const BcdTime& time);
BcdTime DecodeTimeBcd(std::span<const std::uint8_t, 8> bytes);

// UTC seconds and nanoseconds since 1970, high byte first each.
std::array<std::uint8_t, 8> EncodeUtcStamp(std::uint64_t nanosecondsSince1970);

// A float in two EEPROM words: the word at the address holds the float's lowest byte high and its second byte low,
// the word at address + 2 its third byte high and its highest byte low.
void FloatBitsToEepromWords(std::uint32_t bits, std::uint16_t* first, std::uint16_t* second);
std::uint32_t EepromWordsToFloatBits(std::uint16_t first, std::uint16_t second);

// The reply to a framed stream start: 11 bytes after the acknowledgement, the sum of bytes 1..9 little-endian last.
bool IsValidStreamStartReply(std::span<const std::uint8_t> reply, std::size_t received);

// Reads one streamed sweep from bytes fed one at a time. A sweep is a first byte, two bytes per channel and an
// 8-bit sum of the channel bytes; after a bad sweep the search goes on at the next 0xFF. The end of a stream is
// four 0xAA where a sweep's first byte is due: inside sweep data the same bytes are values.
class SweepReader
{
  public:
    enum class Result
    {
        NeedMore,
        Sweep,   // values() holds the channels
        End,     // 777
        NoSweep, // 778: 100 bytes without a valid sweep
    };
    SweepReader(int channels, int shift);
    Result Feed(std::uint8_t byte);
    const std::vector<std::uint16_t>& values() const { return m_values; }
    // The bytes from where the next sweep is due: what a read that stops here leaves of a sweep it had begun.
    Bytes Unfinished() const;
    // Four marker bytes came inside a sweep not yet whole: when the line goes quiet, they were the end of stream.
    bool MarkerPending() const { return m_markerPending; }

  private:
    int m_channels;
    int m_shift;
    Bytes m_buffer;
    std::size_t m_start = 0;
    std::vector<std::uint16_t> m_values;
    int m_markerRun = 0;
    std::size_t m_markerStart = 0;
    bool m_markerPending = false;
};

// Modbus through a node.
enum class ModbusType
{
    Int16,
    Int32,
    Float,
};
std::uint8_t ModbusTypeByte(ModbusType type);
std::size_t ModbusWidth(ModbusType type);
// The largest count whose reply still fits one packet.
std::size_t ModbusMaxReadCount(ModbusType type);
std::size_t ModbusMaxWriteCount(ModbusType type);
Bytes BuildModbusRead(std::uint16_t address, ModbusType type, std::uint8_t slave, std::uint8_t function,
                      std::uint16_t reg, std::uint16_t count);
// `values` are the values' bytes, most significant first; refuses (std::length_error) more than one packet holds.
Bytes BuildModbusWrite(std::uint16_t address, ModbusType type, std::uint8_t slave, std::uint8_t function,
                       std::uint16_t reg, std::span<const std::uint8_t> values);
std::size_t ModbusReadReplyLength(ModbusType type, std::uint16_t count);
enum class ModbusReplyForm
{
    Ok,
    NotThisReply, // give it to the failure parser
    BadChecksum,
};
// `packet` starts at the reply packet (after the acknowledgement).
ModbusReplyForm CheckModbusReadReply(std::span<const std::uint8_t> packet, std::size_t received, std::uint16_t address,
                                     ModbusType type, std::uint8_t slave, std::uint16_t reg, std::uint16_t count);
ModbusReplyForm CheckModbusWriteReply(std::span<const std::uint8_t> packet, std::size_t received, std::uint16_t address,
                                      std::uint8_t slave, std::uint16_t reg);
struct ModbusFailure
{
    int code;
    std::string text;
};
ModbusFailure ParseModbusFailure(std::span<const std::uint8_t> packet, std::size_t received, bool read,
                                 std::uint16_t address, std::uint16_t reg);
} // namespace pellum
