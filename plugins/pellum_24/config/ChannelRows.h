#pragma once
// The channels tab without its widgets: what each row shows of its channel, and which enable boxes a model lets the
// user change.
#include <array>
#include <string>

#include "config/ChannelSettings.h"

namespace pellum::config
{
struct ChannelRow
{
    std::string dataOutput;
    std::string units;
    std::string gain; // the hardware gain, or the chosen input range on the models that have ranges
    bool gainShown = false;
    std::string icon; // the channel kind's icon in the images folder; empty: none

    bool operator==(const ChannelRow&) const = default;
};

ChannelRow ChannelRowOf(int modelType, int channel, const SChannelSettings& settings);
// The icon file of a channel kind; empty for kinds without one.
std::string ChannelKindIcon(int channelKind);
// The title of the gain column: the range models choose an input range instead.
std::string GainColumnTitle(int modelType);

// The enable boxes as a model leaves them after loading. A box is locked where the model cannot switch the channel
// on: a channel off at load stays off, but one that is on can still be switched off.
struct ChannelBoxRules
{
    std::array<bool, 8> locked{};
    std::array<bool, 8> enabled{}; // the channels on after the rules (a channel the model always samples is on)
};
ChannelBoxRules ChannelBoxRulesOf(int modelType, const std::array<bool, 8>& enabledAtLoad);
} // namespace pellum::config
