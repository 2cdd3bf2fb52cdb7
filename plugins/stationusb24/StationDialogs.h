#pragma once
// The base station's own windows, each run modally for one base station; every one answers 0.
class CBasestation;

namespace halvane::station
{
int RunFirmwareUpgrade(CBasestation* base);
int RunConfiguration(CBasestation* base);
int RunRadioConfiguration(CBasestation* base);
} // namespace halvane::station
