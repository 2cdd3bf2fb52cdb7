/*
 * Recognises one node's 13-byte start echo by its header, checksum and address, then stores 3 in
 * that node's sync state. A packet that fails a check changes nothing.
 */
#include "sync/SyncStartResponseRule.h"

#include <atomic>

#include "model/CNode.h"

namespace halvane::sync
{
namespace
{
constexpr int kEchoLength = 13;
constexpr std::uint8_t kStart = 0xAA;
constexpr std::uint8_t kFlagsFromNode = 0x07;
constexpr std::uint8_t kTypeCommandReply = 0x00;
constexpr std::uint8_t kStartSyncCommand = 0x3B;
} // namespace

bool SyncStartResponseRule::OfferPacket(const std::uint8_t* packet, int length)
{
    if (!packet || !m_node || length != kEchoLength)
        return false;
    if (packet[0] != kStart || packet[1] != kFlagsFromNode || packet[2] != kTypeCommandReply || packet[5] != 3 ||
        packet[6] != 0x00 || packet[7] != kStartSyncCommand)
        return false;
    // Only bytes 1 to 8 are summed, so bytes 9 and 10 go unchecked. The sum is sent high byte
    // first: 72 arrives as 0x00, 0x48.
    unsigned sum = 0;
    for (int i = 1; i <= 8; ++i)
        sum += packet[i];
    if ((sum & 0xFFFF) != (static_cast<unsigned>(packet[11]) << 8 | packet[12]))
        return false;
    if ((static_cast<int>(packet[3]) << 8 | packet[4]) != m_node->GetAddress())
        return false;
    // The resend worker polls it from its own thread.
    std::atomic_ref<std::int32_t>(m_node->m_syncState).store(3);
    return false;
}
} // namespace halvane::sync
