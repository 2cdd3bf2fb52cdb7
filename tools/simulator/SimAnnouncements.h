#pragma once
// A simulated node that announces itself as a node does when it powers up, in the long (type 0x17, 15-byte
// payload) or short (3-byte payload) form, whenever a test asks.
#include "NodeHook.h"

#include <cstdint>
#include <mutex>

namespace halvane::sim
{

struct AnnouncingNodeIdentity
{
    std::uint16_t address = 1;
    std::uint8_t channel = 15;
    std::uint32_t model = 0; // family << 16 | option
    std::uint32_t serial = 0;
    std::uint8_t firmwareMajor = 0;
    std::uint8_t firmwareMinor = 0;
    std::uint16_t legacyModel = 0; // the short form's model number
    std::int8_t nodeRssi = -40;
    std::int8_t baseRssi = -42;
};

// The short announcement as the node sends it over the radio (SimNode's own announcements use it).
NodeFrame shortAnnouncementFrame(const AnnouncingNodeIdentity& id, bool zeroFlags = false);

// The announcement bytes on their own, for tests that write them to a port directly.
Bytes longAnnouncement(const AnnouncingNodeIdentity& id);
// `zeroFlags`: bytes 1-2 are 00 00 instead of 07 07.
Bytes shortAnnouncement(const AnnouncingNodeIdentity& id, bool zeroFlags = false);

class AnnouncingNode : public NodeHook
{
  public:
    explicit AnnouncingNode(AnnouncingNodeIdentity identity) : id_(identity) {}
    std::uint16_t address() const override { return id_.address; }
    void onFrame(const NodeFrame&) override {}
    // It announces when asked, never by itself.
    std::chrono::steady_clock::time_point nextTick() const override
    {
        return std::chrono::steady_clock::time_point::max();
    }

    // False while the node is not behind a base station.
    bool announce();
    bool announceShort(bool zeroFlags = false);

    const AnnouncingNodeIdentity& identity() const { return id_; }

  private:
    AnnouncingNodeIdentity id_;
};

} // namespace halvane::sim
