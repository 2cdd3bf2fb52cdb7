#pragma once
// One channel's editable state, shared by the channels tab and the channel dialog, and the rules that decide what
// a channel dialog's OK marks for the save.
#include <set>
#include <string>
#include <vector>

#include "calibration/SChannelCalibration.h"

class CNode;

namespace pellum::config
{
struct SChannelSettings
{
    SChannelCalibration calibration;
    int hardwareGain = 0;
    int hardwareOffset = 0;
    std::string label;
    std::string rangeText = "Other";
    int channelClass = 0; // the unit kind the channel dialog offers (3 strain, 4 volts, 5 temperature, 2, 6)
    int filterCutoff = -1;

    bool operator==(const SChannelSettings&) const = default;
};

// The unit kind a channel of that kind offers (0 none).
int ChannelClassOfKind(int channelKind);
// The settings of every channel of the node as loaded: conversion, label and filter from the node object, gain
// and offset from the loaded words (`word(location)`), the class from the channel's kind.
template <class WordAt> std::vector<SChannelSettings> LoadChannelSettings(CNode* node, int channelCount, WordAt word);

// The channels (0-based) whose hardware gain is the one of channel `a` on the model: `a` alone, or its group.
std::vector<int> ChannelsSharingGain(int modelType, int a, int channelCount);
// The change keys a channel dialog's OK for channel `a` puts, given the settings before and after.
std::set<int> ChannelDialogKeys(int modelType, int a, int channelCount, const SChannelSettings& before,
                                const SChannelSettings& after);
// The input-range text of a gain code on models 24 and 30; empty when the code is not a range.
std::string InputRangeText(int code);
} // namespace pellum::config

#include "config/ChannelSettings.inl"
