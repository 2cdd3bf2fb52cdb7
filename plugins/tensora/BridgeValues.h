#pragma once
// The bridge values the user entered last, kept per user for both calibration pages.
#include <optional>
#include <string>

namespace tensora
{
inline constexpr char kBridgeValuesKey[] = "Software\\Tessivo\\Pravex\\Plugins\\Tensora";

struct StoredBridgeValues
{
    std::optional<std::string> gauges;
    std::optional<std::string> gaugeFactor;
    std::optional<int> gaugeResistance;
    std::optional<int> shuntResistance;
};
StoredBridgeValues LoadBridgeValues();

// The four texts as typed; each is stored only when it passes its check and is not 0.
void SaveBridgeValues(const std::string& gauges, const std::string& gaugeFactor, const std::string& gaugeResistance,
                      const std::string& shuntResistance, char decimalPoint);
} // namespace tensora
