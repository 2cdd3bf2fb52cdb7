#pragma once
// Base of the packet listeners that a port's reader thread offers every framed packet to.
#include <cstdint>

enum : int
{
    RULE_KEY_NODE_DISCOVERY = 1000,
    RULE_KEY_LOW_DUTY_CYCLE = 1001,
    RULE_KEY_SYNC_START_RESPONSE = 1002,
};

class CMonitorRule
{
  public:
    explicit CMonitorRule(int key) : m_nKey(key) {}
    virtual ~CMonitorRule();

    // One whole frame, start byte to checksum. Runs on the reader thread under the port's listener lock.
    // True consumes the packet: no later listener sees it.
    virtual bool OfferPacket(const std::uint8_t* packet, int length) = 0;

    int m_nKey;
};
