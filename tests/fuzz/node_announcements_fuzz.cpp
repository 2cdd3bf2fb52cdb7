// Any bytes as an announcement: recognised or ignored, never read past the packet.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "plugins/stationusb24/NodeAnnouncement.h"

namespace
{
std::size_t g_recognised = 0;
std::size_t g_ignored = 0;
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    std::vector<std::uint8_t> packet(data, data + size);
    if (packet.size() == 25 || packet.size() == 13)
    {
        // Fix the sum in half of the inputs so that the field decoding runs too.
        const int last = packet.size() == 25 ? 20 : 8;
        const int at = packet.size() == 25 ? 23 : 11;
        if (packet[0] & 1)
        {
            std::uint16_t sum = 0;
            for (int i = 1; i <= last; ++i)
                sum = static_cast<std::uint16_t>(sum + packet[i]);
            packet[at] = static_cast<std::uint8_t>(sum >> 8);
            packet[at + 1] = static_cast<std::uint8_t>(sum);
            packet[0] = 0xAA;
        }
    }
    SNodeDiscoveryInfo info;
    SNodeDiscoveryShort shortInfo;
    const auto kind = halvane::DecodeAnnouncement(packet.data(), static_cast<int>(packet.size()), info, shortInfo);
    if (kind == halvane::AnnouncementKind::None)
        ++g_ignored;
    else
        ++g_recognised;
    if (kind == halvane::AnnouncementKind::Short && shortInfo.radioChannel > 255)
        std::abort();
    return 0;
}
