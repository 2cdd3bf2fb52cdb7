#pragma once
// The seam through which simulated nodes live behind the base station.
// Frames the PC sends are relayed to the node of their address (every node
// for 0xFFFF); a node answers, or speaks unprompted, through its NodeLink.
#include "Wire.h"

#include <chrono>
#include <cstdint>
#include <span>

namespace halvane::sim
{

class NodeLink
{
  public:
    virtual ~NodeLink() = default;
    // Queues a node-to-PC frame (flags 0x07 unless the frame says otherwise);
    // safe from any thread.
    virtual void sendFromNode(const NodeFrame& frame, std::int8_t nodeRssi, std::int8_t baseRssi) = 0;
    // Queues bytes as they are (short-command answers, streamed sweeps).
    virtual void sendRaw(Bytes bytes) = 0;
    // The radio channel the base station works on.
    virtual int channel() const = 0;
    // True while the base station repeats a broadcast stop: from the stop frame to 0xFFFF until the PC sends its
    // next byte.
    virtual bool stopBroadcasting() const { return false; }
    // True while the base station sends its beacon (from a beacon command with a time until one that switches it
    // off). Asked from the simulator's thread only.
    virtual bool beaconOn() const { return false; }
    // The base station's clock as its beacon carries it: UTC nanoseconds, counted on from the whole second of the
    // last beacon command; 0 before any. Asked from the simulator's thread only.
    virtual std::uint64_t beaconNanoseconds() const { return 0; }
    // Whether the PC has sent nothing for `time`. Asked from the simulator's thread only.
    virtual bool hostQuietFor(std::chrono::milliseconds time) const
    {
        (void)time;
        return true;
    }
    // A node whose next tick came nearer from outside the simulator's thread says so; safe from any thread.
    virtual void retimed() {}
};

class NodeHook
{
  public:
    virtual ~NodeHook() = default;
    virtual std::uint16_t address() const = 0;
    // Called once when the node joins, before any frame; the link outlives
    // the node's membership.
    virtual void attach(NodeLink& link) { link_ = &link; }
    virtual void detach() { link_ = nullptr; }
    // A valid frame the base station relayed (the base station has already
    // sent its 0xAA acknowledgement where one is due). Runs on the
    // simulator's thread.
    virtual void onFrame(const NodeFrame& frame) = 0;
    // An unframed node command (command byte, aH aL, arguments) whose form
    // was registered with Simulator::addShortCommand.
    virtual void onShortCommand(std::span<const std::uint8_t> bytes) { (void)bytes; }
    // Called from the simulator's loop once nextTick() has come, at most
    // every millisecond, for nodes that send on their own (discovery
    // announcements, sampled data).
    virtual void tick() {}
    // When the node next needs a tick: time_point::max() for none,
    // time_point::min() for every millisecond. Asked from the simulator's
    // thread after each of its wake-ups; a node whose time comes nearer from
    // another thread calls NodeLink::retimed().
    virtual std::chrono::steady_clock::time_point nextTick() const { return std::chrono::steady_clock::time_point::min(); }

  protected:
    NodeLink* link_ = nullptr;
};

} // namespace halvane::sim
