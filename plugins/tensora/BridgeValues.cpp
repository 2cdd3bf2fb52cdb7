/*
 * Keeps the last used bridge values in the current user's registry, so the calibration pages can
 * offer them again. A value that is missing or unfit to store affects neither the loading nor the
 * saving of the other three.
 */
#include "BridgeValues.h"

#include "StrainMath.h"
#include "settings/RegistryAccess.h"

namespace tensora
{
// A failed read leaves that member as StoredBridgeValues initialises it.
StoredBridgeValues LoadBridgeValues()
{
    StoredBridgeValues v;
    std::string text;
    if (ReadRegistryString(HKEY_CURRENT_USER, kBridgeValuesKey, "NumGauges", text))
        v.gauges = text;
    if (ReadRegistryString(HKEY_CURRENT_USER, kBridgeValuesKey, "GaugeFactor", text))
        v.gaugeFactor = text;
    int number = 0;
    if (ReadRegistryDword(HKEY_CURRENT_USER, kBridgeValuesKey, "GaugeResistance", number))
        v.gaugeResistance = number;
    number = 0;
    if (ReadRegistryDword(HKEY_CURRENT_USER, kBridgeValuesKey, "ShuntResistance", number))
        v.shuntResistance = number;
    return v;
}

// A text that fails its check, or is zero, is skipped silently and the value stored earlier
// survives.
void SaveBridgeValues(const std::string& gauges, const std::string& gaugeFactor, const std::string& gaugeResistance,
                      const std::string& shuntResistance, char decimalPoint)
{
    if (IsNumericText(gauges, false, decimalPoint) && TextNumber(gauges, decimalPoint) != 0)
        WriteRegistryString(HKEY_CURRENT_USER, kBridgeValuesKey, "NumGauges", gauges);
    if (IsNumericText(gaugeFactor, true, decimalPoint) && TextNumber(gaugeFactor, decimalPoint) != 0)
        WriteRegistryString(HKEY_CURRENT_USER, kBridgeValuesKey, "GaugeFactor", gaugeFactor);
    auto resistance = [&](const std::string& text, const char* name)
    {
        if (!IsNumericText(text, false, decimalPoint))
            return;
        const double value = TextNumber(text, decimalPoint);
        // The limit is the largest 32-bit value: 350 is stored, 5000000000 is not, since
        // converting it would be undefined.
        if (value != 0 && value <= 4294967295.0)
            WriteRegistryDword(HKEY_CURRENT_USER, kBridgeValuesKey, name, static_cast<std::uint32_t>(value));
    };
    resistance(gaugeResistance, "GaugeResistance");
    resistance(shuntResistance, "ShuntResistance");
}
} // namespace tensora
