#pragma once
// The frame in which a base station relays radio packets between the PC and its nodes. Multi-byte fields are
// big-endian on the wire; the payload length n decides where the trailing fields sit.
//
//   offset  size  field
//   0       1     start byte 0xAA
//   1       1     flags          0x05 command, 0x06 wake, 0x0E stream start, 0xFE stop (PC to node); 0x07 from nodes
//   2       1     type           0x00 in every command the PC sends
//   3       2     nodeAddress    0xFFFF addresses every node
//   5       1     payloadLength  n, 0..255
//   6       n     payload        commands from the PC begin with their 16-bit command id
//   6+n     1     nodeRssi       received frames only, signed dBm measured by the node
//   7+n     1     baseRssi       received frames only, signed dBm measured by the base station
//   6+n|8+n 2     checksum       sum modulo 65536 of bytes 1 .. 5+n (neither the start byte nor the RSSI bytes)
//
// A frame the PC sends is n+8 bytes long, a frame received from a node n+10.
#include <cstddef>
#include <cstdint>
#include <vector>

inline constexpr std::uint8_t PACKET_START_BYTE = 0xAA;

struct NodePacket
{
    static constexpr std::size_t kHeaderSize = 6;        // start byte to payload length
    static constexpr std::size_t kSentOverhead = 8;      // header and checksum
    static constexpr std::size_t kReceivedOverhead = 10; // header, two RSSI bytes and checksum
    static constexpr std::size_t kOffsetFlags = 1;
    static constexpr std::size_t kOffsetType = 2;
    static constexpr std::size_t kOffsetNodeAddress = 3;
    static constexpr std::size_t kOffsetPayloadLength = 5;
    static constexpr std::size_t kOffsetPayload = 6;

    std::uint8_t flags = 0;
    std::uint8_t type = 0;
    std::uint16_t nodeAddress = 0;
    std::uint8_t payloadLength = 0;
    std::vector<std::uint8_t> payload;
    std::int8_t nodeRssi = 0;
    std::int8_t baseRssi = 0;
    std::uint16_t checksum = 0;
};
