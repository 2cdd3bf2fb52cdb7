#pragma once
// Decoding of the sampled-data packets that nodes send unasked (low duty cycle, buffered, synchronized, events,
// timestamped and diagnostic) into sweep records. Plain code without Qt: the fuzz target compiles it as it is.
//
// A packet goes through two steps so that the listener can find the node between them:
//   Inspect: length, checksum and the per-type layout checks, which need no node;
//   Decode:  the checks that depend on the node's last tick and time, then one record per sweep to the sink.
// Every read is bounded by the end of the payload.
#include <cstdint>

#include "model/SSampleSweep.h"

namespace halvane::ldc
{

enum class Reject : int
{
    None = 0, // accepted
    Silent,   // refused without a reason
    BadLength,
    BadChecksum,
    BadDataType,
    NoActiveChannels,
    NoPayload,
    NoEvents,
    PayloadChannelsMismatch,
    PayloadEventsMismatch,
    TimestampNotLater,
    TickSame,
    NoTargetView,
    OutOfMemory,
};

// The reason as it goes into the rejected-packet log; empty for None and Silent.
const char* RejectText(Reject reason);

enum class NodeKind : int
{
    LowDutyCycle = 1,
    Synchronized = 2,
    None = 4,
};

enum : std::uint8_t
{
    PACKET_TYPE_SWEEP = 0x04,
    PACKET_TYPE_FLOAT_SWEEP = 0x09,
    PACKET_TYPE_SYNC_SWEEPS = 0x0A,
    PACKET_TYPE_BUFFERED_SWEEPS = 0x0C,
    PACKET_TYPE_BUFFERED_SWEEPS_2 = 0x0D,
    PACKET_TYPE_EVENTS = 0x0E,
    PACKET_TYPE_TIMESTAMPED_SWEEPS = 0x0F,
    PACKET_TYPE_DIAGNOSTIC = 0x11,
    PACKET_TYPE_SWEEP_WIDE = 0x14,
    PACKET_TYPE_SYNC_SWEEPS_WIDE = 0x1A,
    PACKET_TYPE_BUFFERED_SWEEPS_WIDE = 0x1D,
};

struct PacketInfo
{
    Reject reject = Reject::Silent;
    std::uint8_t type = 0; // after a synchronized float packet became type 0x0A
    std::uint16_t nodeAddress = 0;
    NodeKind kind = NodeKind::None;
    // A refusal of a parser that refuses without a target view without logging it.
    bool silentWithoutView = false;
};

// What the listener keeps per node between packets.
struct NodeState
{
    std::uint64_t lastSampleTime = 0;
    std::int32_t lastTick = 0;
    bool tickSeen = false;
};

struct Options
{
    bool showDropout = false;
    // The sample period in seconds of a sample-rate code; 0 when unknown. Null: always 0.
    double (*samplePeriod)(std::uint8_t code) = nullptr;
};

class SweepSink
{
  public:
    virtual ~SweepSink() = default;
    // The record and its values are valid only during the call.
    virtual void Deliver(SSampleSweep& sweep) = 0;
};

PacketInfo Inspect(const std::uint8_t* packet, int length);

// Decodes a packet that Inspect accepted. The record's node and target view are the caller's and stay as they are;
// every other field is overwritten. Reject::None when the packet was delivered.
Reject Decode(const PacketInfo& info, const std::uint8_t* packet, int length, NodeState& node, const Options& options,
              SSampleSweep& record, SweepSink& sink);

} // namespace halvane::ldc
