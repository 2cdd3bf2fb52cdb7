#pragma once
// The listener of sampled data that nodes send on their own: finds or creates the sending node, decodes the packet
// into sweeps and hands each to the sampled-data view's node-event hook, synchronously on the reader thread.
#include <cstdint>
#include <string>

#include "LowDutyCycleDecoder.h"
#include "model/CMonitorRule.h"

class CBasestation;
class CNode;
class CPXFormView;

class CNS24LowDutyCycleRule : public CMonitorRule
{
  public:
    CNS24LowDutyCycleRule(CBasestation* base, CPXFormView* targetView);
    bool OfferPacket(const std::uint8_t* packet, int length) override;

    CNode* FindNode(CBasestation* base, std::uint16_t address, int kind);
    void DeliverSweep(SSampleSweep* sweep);
    void LogRejectedPacket(const std::uint8_t* packet, int length, const char* reason);

    CBasestation* m_basestation;
    CPXFormView* m_targetView;

  private:
    bool refuse(const std::uint8_t* packet, int length, halvane::ldc::Reject reason);
    bool targetAlive() const;
};

namespace halvane::station
{
// Off unless a diagnosis switches it on; only then do refused packets reach RejectedPackets.csv.
void SetRejectedPacketLogging(bool on);
bool RejectedPacketLogging();
// The entry as it is appended to the file.
std::string FormatRejectedPacket(const std::uint8_t* packet, int length, const char* reason);
// The sample period in seconds of a node sample-rate code; 0 when no table lists it.
double SamplePeriodOfRateCode(std::uint8_t code);
// Message boxes raised on the reader thread are shown on the user-interface thread without waiting for them.
void ShowReaderThreadMessage(const std::string& text);
} // namespace halvane::station
