#pragma once
// "Load Node Information": identity, firmware, memory use and channel calibrations read from a node into its CNode
// and shown as the lines under its tree item; and the node's status text for the tree's tool tip.
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "model/STreeCallbacks.h"

class CNode;

namespace pellum
{
inline constexpr int kLoadInfoAttempts = 3; // page read, and each single location

// What the command learns besides the CNode fields.
struct SNodeMemoryUse
{
    std::uint8_t percentFull = 0;
    int triggers = 0;
    // False when the words behind them were never written.
    bool percentKnown = true;
    bool triggersKnown = true;
};

// 0, or -1 on any failure (the ports are closed either way).
int LoadNodeInformation(CNode* node);
// Appends model, options, state, frequency and RSSI; 0.
int GetNodeStatusText(CNode* node, std::string* text);

// Half pages in use against the memory size word, as a percentage that fits a byte.
std::uint8_t MemoryPercentFull(std::uint16_t logPage, std::uint16_t pageOffset, std::uint16_t memorySize);
// Page-0 images: word j holds EEPROM location 2j. The single-location path fills only what it read.
using NodePage0 = std::array<std::uint16_t, 132>;
// A restore point of the page read whole, kept under its model and serial words, where the node's last one differs.
void KeepRestorePoint(CNode* node, NodePage0& page);
// The node's eight channel calibrations and word 212 from the image; the feature set must be current.
void ApplyChannelCalibrations(CNode* node, const NodePage0& page);
// Serial number, firmware, microcontroller and memory use from the image.
SNodeMemoryUse ApplyIdentity(CNode* node, const NodePage0& page);
// The lines under the node's item from what the node holds now.
std::vector<STreeInfoLine> NodeInformationLines(CNode* node, const SNodeMemoryUse& memory);
} // namespace pellum
