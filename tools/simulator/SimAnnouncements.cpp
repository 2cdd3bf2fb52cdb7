/*
 * Builds the long and the short announcement of a node from its identity. The same two frame
 * builders feed both ways out: encoded bytes for a test to write itself, and frames sent through
 * the link of an attached AnnouncingNode.
 */
#include "SimAnnouncements.h"

namespace halvane::sim
{
namespace
{
// Most significant byte first: 0x01020304 is appended as 01 02 03 04.
void put32(Bytes& b, std::uint32_t v)
{
    b.push_back(static_cast<std::uint8_t>(v >> 24));
    b.push_back(static_cast<std::uint8_t>(v >> 16));
    b.push_back(static_cast<std::uint8_t>(v >> 8));
    b.push_back(static_cast<std::uint8_t>(v));
}

NodeFrame longFrame(const AnnouncingNodeIdentity& id)
{
    NodeFrame f;
    f.flags = kFlagsFromNode;
    f.type = 0x17;
    f.address = id.address;
    // The payload adds up to 15 bytes: these 3, two 32-bit numbers, 2 of firmware version and 2
    // zeros.
    f.payload = {id.channel, 0, 0};
    put32(f.payload, id.model);
    put32(f.payload, id.serial);
    f.payload.push_back(id.firmwareMajor);
    f.payload.push_back(id.firmwareMinor);
    f.payload.push_back(0);
    f.payload.push_back(0);
    return f;
}

NodeFrame shortFrame(const AnnouncingNodeIdentity& id, bool zeroFlags)
{
    NodeFrame f;
    // zeroFlags clears the type along with the flags; the payload stays the same.
    f.flags = zeroFlags ? 0x00 : kFlagsFromNode;
    f.type = zeroFlags ? 0x00 : 0x07;
    f.address = id.address;
    f.payload = {id.channel, high(id.legacyModel), low(id.legacyModel)};
    return f;
}
} // namespace

NodeFrame shortAnnouncementFrame(const AnnouncingNodeIdentity& id, bool zeroFlags)
{
    return shortFrame(id, zeroFlags);
}

Bytes longAnnouncement(const AnnouncingNodeIdentity& id)
{
    return encodeNodeFrame(longFrame(id), id.nodeRssi, id.baseRssi);
}

Bytes shortAnnouncement(const AnnouncingNodeIdentity& id, bool zeroFlags)
{
    return encodeNodeFrame(shortFrame(id, zeroFlags), id.nodeRssi, id.baseRssi);
}

bool AnnouncingNode::announce()
{
    // link_ is null before attach and after detach, and then nothing is sent.
    if (!link_)
        return false;
    link_->sendFromNode(longFrame(id_), id_.nodeRssi, id_.baseRssi);
    return true;
}

bool AnnouncingNode::announceShort(bool zeroFlags)
{
    if (!link_)
        return false;
    link_->sendFromNode(shortFrame(id_, zeroFlags), id_.nodeRssi, id_.baseRssi);
    return true;
}
} // namespace halvane::sim
