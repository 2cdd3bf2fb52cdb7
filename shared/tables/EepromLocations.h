#pragma once
// Node EEPROM locations that code reaches by name.
#include <array>
#include <cstddef>
#include <cstdint>

struct SEepromLocation
{
    char name[40];
    int32_t address;
};
static_assert(offsetof(SEepromLocation, name) == 0);
static_assert(offsetof(SEepromLocation, address) == 40);
static_assert(sizeof(SEepromLocation) == 44);

// Sorted by name, byte by byte, for the binary search.
extern const std::array<SEepromLocation, 47> NODE_EEPROM_LOCATIONS;

// The byte address of `name`, or -1 when it is not a known location.
int FindEepromLocation(const char* name);
