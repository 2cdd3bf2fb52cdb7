#pragma once
// Radio bands, radio channels and microcontrollers, named by the values that
// nodes and base stations keep in their EEPROM.
#include <cstdint>
#include <string>
#include <vector>

#include "plugin/CommandIds.h"

struct SRadioBand
{
    int id;
    std::string name;
    uint16_t code; // the value stored in the device
};

// Any id but 1 gives the "Invalid" band.
SRadioBand GetRadioBand(int id);
SRadioBand FindRadioBand(uint16_t code);
// Every valid band; the "Invalid" one is never listed.
void BuildRadioBandList(std::vector<SRadioBand>& bands);

constexpr int kFirstRadioChannel = 11;
constexpr int kLastRadioChannel = 26;
// The channels a node or a base station can be on; any other number is a channel not known.
constexpr bool IsRadioChannel(int channel)
{
    return channel >= kFirstRadioChannel && channel <= kLastRadioChannel;
}

std::string FormatRadioChannel(int channel);
// "15 (2.425 Ghz)"; "Unknown" outside the band.
std::string FormatRadioChannelFrequency(int channel);
// Commands that move a device to a channel carry the channel in their id.
constexpr int ChannelToCommandId(int channel)
{
    return halvane::commands::ChannelCommand(channel);
}
constexpr int CommandIdToChannel(int id)
{
    return halvane::commands::CommandChannel(id);
}

struct SMicrocontroller
{
    int id;
    std::string name;
    uint16_t code; // the value stored in the node
};

SMicrocontroller GetMicrocontroller(int id);
SMicrocontroller FindMicrocontroller(uint16_t code);
