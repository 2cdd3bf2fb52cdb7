#pragma once
// The announcements a node broadcasts when it powers up, in their long (25-byte) and short (13-byte) forms.
// Plain code without Qt: the fuzz target compiles it as it is.
#include <cstdint>

struct SNodeDiscoveryInfo
{
    std::uint16_t nodeAddress = 0;
    std::uint16_t radioChannel = 0;
    std::uint32_t modelNumber = 0; // family in the high 16 bits, option in the low 16
    std::uint32_t serialNumber = 0;
    std::uint16_t firmware = 0; // major in the high byte
};

struct SNodeDiscoveryShort
{
    std::uint16_t nodeAddress = 0;
    std::uint16_t radioChannel = 0;
    std::uint16_t legacyModelNumber = 0;
};

inline constexpr std::uint8_t PACKET_TYPE_NODE_DISCOVERY = 0x17;

namespace halvane
{
enum class AnnouncementKind
{
    None,
    Long,
    Short,
};

// Recognises either form; fills the matching record. Anything else, including a wrong checksum, is None.
AnnouncementKind DecodeAnnouncement(const std::uint8_t* packet, int length, SNodeDiscoveryInfo& info,
                                    SNodeDiscoveryShort& shortInfo);
} // namespace halvane
