#pragma once
// The function table of a "Basestation" plug-in. Every slot takes the base station first. Positions are a contract
// between separately built libraries: never reorder. An empty slot is null; slots 5, 6, 7 and 13 may be empty, 14
// is empty in every plug-in.
#include <cstddef>
#include <cstdint>

class CBasestation;
class QMenu;

struct SBasestationPluginOps
{
    // 0: dispatcher; a non-zero flag does nothing and answers 0.
    int (*RunCommand)(CBasestation* base, int command, int flag, int a, int b, void* data);
    int (*BuildContextMenu)(CBasestation* base, QMenu* menu, int state);                      // 1
    int (*OpenPort)(CBasestation* base);                                                      // 2
    int (*ClosePort)(CBasestation* base);                                                     // 3
    int (*Verify)(CBasestation* base, std::uint8_t* reply);                                   // 4: one ping
    int (*TestTransmitter)(CBasestation* base);                                               // 5
    int (*ReadEeprom)(CBasestation* base, int address, std::uint16_t* value);                 // 6: checksummed
    int (*WriteEeprom)(CBasestation* base, int address, std::uint16_t value, int flag);       // 7: checksummed
    int (*ReadEepromLegacy)(CBasestation* base, int address, std::uint16_t* value);           // 8
    int (*WriteEepromLegacy)(CBasestation* base, int address, std::uint16_t value, int flag); // 9
    // 10: a float passes its bit pattern; the flag is not used by the slot.
    int (*WriteEeprom32)(CBasestation* base, int address, std::uint32_t value, int flag);
    int (*ReadEeprom32)(CBasestation* base, int address, std::uint32_t* value); // 11
    int (*ResetFrequencies)(CBasestation* base);                                // 12
    // 13: with portHandling set the plug-in opens the port before and closes it after.
    int (*SetBeacon)(CBasestation* base, int enable, int portHandling);
    int (*Reserved14)(CBasestation* base); // 14
};

static_assert(sizeof(SBasestationPluginOps) == 15 * sizeof(void*));
static_assert(offsetof(SBasestationPluginOps, RunCommand) == 0 * sizeof(void*));
static_assert(offsetof(SBasestationPluginOps, Verify) == 4 * sizeof(void*));
static_assert(offsetof(SBasestationPluginOps, ReadEeprom) == 6 * sizeof(void*));
static_assert(offsetof(SBasestationPluginOps, ReadEepromLegacy) == 8 * sizeof(void*));
static_assert(offsetof(SBasestationPluginOps, WriteEeprom32) == 10 * sizeof(void*));
static_assert(offsetof(SBasestationPluginOps, SetBeacon) == 13 * sizeof(void*));
static_assert(offsetof(SBasestationPluginOps, Reserved14) == 14 * sizeof(void*));
