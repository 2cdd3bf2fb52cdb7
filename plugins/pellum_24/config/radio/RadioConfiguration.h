#pragma once
// The node's radio as "Radio Configuration" reads and writes it: the operating channel (11..24 offered) and the
// transmit power, and the node's power cycle. Each operation opens the node's link itself and closes it on every
// path.
#include <optional>
#include <string>
#include <vector>

#include "tables/OptionTables.h"

class CNode;
class QWidget;

namespace pellum::config
{
struct RadioSettings
{
    std::vector<int> channels;             // 11..24
    std::vector<SCodedOption> powerLevels; // CC2420 levels
    std::optional<int> channel;            // none when the node is on 25 or 26
    int powerLevel = 0;                    // index into powerLevels
};

// False when the link or a read failed (the dialog then does not open).
bool LoadRadioSettings(CNode* node, RadioSettings& settings);
// Writes the channel (unless none is chosen) and the power, verified. False when a step failed.
bool WriteRadioSettings(CNode* node, std::optional<int> channel, int powerLevel, QWidget* parent);
bool CycleNodePower(CNode* node);
} // namespace pellum::config
