#pragma once
// Base-station models: the index the program knows them by, found from the
// legacy model number or from the two-part number, and what is written back
// when a base station is initialised.
#include <cstdint>
#include <string>

constexpr int kLastBasestationModelIndex = 12;

// `*index` becomes 0 when the number is not a known base-station model.
void GetBasestationModelIndex(uint16_t legacyModelNumber, int* index);
void GetBasestationModelIndexByFamily(uint16_t family, uint16_t option, int* index);

std::string GetBasestationModelName(int index);
// The name preceded by the model or part number in parentheses.
std::string GetBasestationModelNameWithNumber(int index);
std::string GetBasestationPartNumber(int index);

// 0 when the model has no legacy number.
uint16_t GetBasestationLegacyModelNumber(int index);
// 1 when the model has no two-part number (0 for an unknown index).
uint16_t GetBasestationModelFamily(int index);
uint16_t GetBasestationModelOption(int index);

// What a base-station model has beside its identity, as its initialisation, its configuration and its link ask.
struct SBasestationTraits
{
    uint16_t beaconMode = 0;    // written with the beacon source on initialisation; 0: the model has no beacon
    bool baudRateWord = false;  // an RS-232 baud rate, initialised to 115200 and shown in its configuration
    bool analogOutputs = false; // analog ports and buttons, initialised and configured on pages of their own
    bool alwaysEchoes = false;  // echoes every legacy EEPROM read, so a missing echo is an exchange out of step
};
SBasestationTraits GetBasestationTraits(int index);
