/*
 * Tells a power-up announcement from other packets by its exact length, start byte, type bytes and
 * payload length, and copies the fields out only once the checksum matches. A result of None
 * therefore leaves both output records as they were.
 */
#include "NodeAnnouncement.h"

namespace halvane
{
namespace
{
std::uint16_t be16(const std::uint8_t* p)
{
    return static_cast<std::uint16_t>(p[0] << 8 | p[1]);
}

std::uint32_t be32(const std::uint8_t* p)
{
    return std::uint32_t(p[0]) << 24 | std::uint32_t(p[1]) << 16 | std::uint32_t(p[2]) << 8 | std::uint32_t(p[3]);
}

// The RSSI bytes lie between the summed bytes and the sum, so a changed RSSI keeps the sum valid.
bool sumMatches(const std::uint8_t* packet, int last, int sumOffset)
{
    std::uint16_t sum = 0;
    // Byte 0 is left out, and the sum wraps at 16 bits: the long form sums 1 to 20 and compares
    // with bytes 23 and 24, the short form sums 1 to 8 and compares with 11 and 12.
    for (int i = 1; i <= last; ++i)
        sum = static_cast<std::uint16_t>(sum + packet[i]);
    return sum == be16(packet + sumOffset);
}
} // namespace

AnnouncementKind DecodeAnnouncement(const std::uint8_t* packet, int length, SNodeDiscoveryInfo& info,
                                    SNodeDiscoveryShort& shortInfo)
{
    if (!packet)
        return AnnouncementKind::None;
    if (length == 25 && packet[0] == 0xAA && packet[1] == 0x07 && packet[2] == PACKET_TYPE_NODE_DISCOVERY &&
        packet[5] == 15)
    {
        if (!sumMatches(packet, 20, 23))
            return AnnouncementKind::None;
        info.nodeAddress = be16(packet + 3);
        info.radioChannel = packet[6];
        info.modelNumber = be32(packet + 9);
        info.serialNumber = be32(packet + 13);
        info.firmware = be16(packet + 17);
        return AnnouncementKind::Long;
    }
    if (length == 13 && packet[0] == 0xAA && packet[5] == 3)
    {
        // The short form is known by two flag patterns: both bytes zero, or bit 0x08 clear in the
        // first with 0x07 in the second.
        const bool zeroFlags = packet[1] == 0 && packet[2] == 0;
        const bool nodeFlags = (packet[1] & 0x08) == 0 && packet[2] == 0x07;
        if (!(zeroFlags || nodeFlags) || !sumMatches(packet, 8, 11))
            return AnnouncementKind::None;
        shortInfo.nodeAddress = be16(packet + 3);
        shortInfo.radioChannel = packet[6];
        shortInfo.legacyModelNumber = be16(packet + 7);
        return AnnouncementKind::Short;
    }
    return AnnouncementKind::None;
}
} // namespace halvane
