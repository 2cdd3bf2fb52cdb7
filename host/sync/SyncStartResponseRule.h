#pragma once
// Watches the radio for one node's echo of a synchronized start and marks the node started. It never consumes the
// packet, so the other listeners still see it.
#include "model/CMonitorRule.h"

class CNode;

namespace halvane::sync
{
class SyncStartResponseRule : public CMonitorRule
{
  public:
    explicit SyncStartResponseRule(CNode* node) : CMonitorRule(RULE_KEY_SYNC_START_RESPONSE), m_node(node) {}
    bool OfferPacket(const std::uint8_t* packet, int length) override;

  private:
    CNode* m_node;
};
} // namespace halvane::sync
