#include "model/FeatureSet.h"

#include "tables/ModelFamilies.h"

#include <initializer_list>

namespace
{

// Firmware versions run far below this, so "X.Y or later" has no real upper end.
constexpr int32_t kNoFirmwareLimit = 90;

constexpr int32_t kMicrocontroller18F67K90 = 4;

bool oneOf(NodeModelType type, std::initializer_list<NodeModelType> types)
{
    for (NodeModelType t : types)
    {
        if (t == type)
            return true;
    }
    return false;
}

bool between(NodeModelType type, NodeModelType first, NodeModelType last)
{
    return type >= first && type <= last;
}

} // namespace

bool GenericWirelessFeature::FirmwareInRange(int32_t minMajor, int32_t minMinor, int32_t maxMajor,
                                             int32_t maxMinor) const
{
    const auto difference = [this](int32_t major, int32_t minor)
    { return m_firmwareMajor != major ? m_firmwareMajor - major : m_firmwareMinor - minor; };
    if (difference(minMajor, minMinor) < 0)
        return false;
    return difference(maxMajor, maxMinor) < 0;
}

bool GenericWirelessFeature::firmwareAtLeast(int32_t major, int32_t minor) const
{
    return FirmwareInRange(major, minor, kNoFirmwareLimit, 0);
}

bool GenericWirelessFeature::SupportsAdvancedOptions() const
{
    return firmwareAtLeast(7, 0);
}

bool GenericWirelessFeature::SupportsArmedDatalogging() const
{
    return !oneOf(m_modelType, {23, 31, 32, 45, 46, 47, 48, 56}) && firmwareAtLeast(6, 13);
}

bool GenericWirelessFeature::SupportsEventDrivenSampling() const
{
    return firmwareAtLeast(7, 0);
}

bool GenericWirelessFeature::SupportsSamplingActions() const
{
    return firmwareAtLeast(7, 12);
}

bool GenericWirelessFeature::SupportsSamplingModeControls() const
{
    return firmwareAtLeast(7, 12);
}

bool GenericWirelessFeature::SupportsExtendedChoiceLists() const
{
    return firmwareAtLeast(7, 13);
}

bool GenericWirelessFeature::SupportsSyncNetworkTiming() const
{
    return firmwareAtLeast(7, 12);
}

bool GenericWirelessFeature::HasEepromPage2() const
{
    return firmwareAtLeast(7, 14);
}

bool GenericWirelessFeature::SupportsFullResolutionData() const
{
    return m_modelType == 53 || m_modelType == 54 || firmwareAtLeast(7, 15);
}

bool GenericWirelessFeature::SupportsFirmware715Options() const
{
    return firmwareAtLeast(7, 15);
}

bool GenericWirelessFeature::SupportsStartPageQuery() const
{
    return firmwareAtLeast(7, 12);
}

bool GenericWirelessFeature::SupportsSampleRate4096() const
{
    return firmwareAtLeast(7, 23);
}

bool GenericWirelessFeature::NeedsSyncTimingCorrection() const
{
    return false;
}

bool GenericWirelessFeature::SupportsFirmware729Options() const
{
    return firmwareAtLeast(7, 29);
}

bool GenericWirelessFeature::IsTemperatureFamily() const
{
    return oneOf(m_modelType, {23, 31, 32, 55, 56}) || between(m_modelType, 42, 48);
}

bool GenericWirelessFeature::IsNewTemperatureNode() const
{
    return oneOf(m_modelType, {23, 31, 32, 56}) || between(m_modelType, 45, 48);
}

bool GenericWirelessFeature::UsesLegacyTemperatureData() const
{
    if (between(m_modelType, 42, 44))
        return true;
    return (oneOf(m_modelType, {23, 31, 32}) || between(m_modelType, 45, 48)) && !SupportsFirmware729Options();
}

bool GenericWirelessFeature::SupportsLunetOptions() const
{
    return false;
}

bool GenericWirelessFeature::SupportsFastSyncRates() const
{
    return firmwareAtLeast(7, 29);
}

bool GenericWirelessFeature::SupportsArmTimeout() const
{
    return firmwareAtLeast(7, 28);
}

bool GenericWirelessFeature::SupportsQuorin6ChOptions() const
{
    return false;
}

bool GenericWirelessFeature::SupportsSyncStartAck() const
{
    return firmwareAtLeast(7, 31);
}

bool GenericWirelessFeature::SupportsRangeTestRssi() const
{
    return firmwareAtLeast(7, 24);
}

bool GenericWirelessFeature::SupportsDatalogDownload() const
{
    return !oneOf(m_modelType, {42, 43, 44, 55});
}

bool GenericWirelessFeature::SupportsExtendedDataFormats() const
{
    if (m_modelType == 53 || m_modelType == 54 || IsNewTemperatureNode())
        return true;
    if (IsAxiel2())
        return false;
    return firmwareAtLeast(7, 40);
}

bool GenericWirelessFeature::SupportsLossless() const
{
    return firmwareAtLeast(8, 0);
}

bool GenericWirelessFeature::SupportsFirmware815Options() const
{
    return m_modelType != 50 && !IsAxiel2() && m_modelType != 18 && m_modelType != 19 && HasMicrocontroller18F67K90() &&
           firmwareAtLeast(8, 15);
}

bool GenericWirelessFeature::SupportsUpgradeModelCheck() const
{
    return firmwareAtLeast(8, 5);
}

bool GenericWirelessFeature::SupportsLowPassFilter() const
{
    return IsAxiel2() || m_modelType == 50;
}

bool GenericWirelessFeature::SupportsFirmware809Options() const
{
    return firmwareAtLeast(8, 9);
}

bool GenericWirelessFeature::UsesAxiel2Options() const
{
    return IsAxiel2();
}

bool GenericWirelessFeature::IsNewEstrel() const
{
    return m_modelType == 30;
}

bool GenericWirelessFeature::HasMicrocontroller18F67K90() const
{
    return m_microcontroller == kMicrocontroller18F67K90;
}

bool GenericWirelessFeature::IsZantor() const
{
    return m_modelType == 48;
}

bool GenericWirelessFeature::IsAxiel2() const
{
    return m_modelType == 29 || between(m_modelType, 33, 37);
}

bool GenericWirelessFeature::SupportsExtendedRangeSync() const
{
    return IsExtendedRangeModel(m_modelType);
}

bool GenericWirelessFeature::ReservedQuery() const
{
    return false;
}

bool GenericWirelessFeature::SupportsNonAxiel2Options() const
{
    return !oneOf(m_modelType, {25, 26, 27}) && !IsAxiel2();
}

bool GenericWirelessFeature::SupportsFirmware820Options() const
{
    return firmwareAtLeast(8, 20);
}

bool GenericWirelessFeature::SupportsAutoBalance() const
{
    return oneOf(m_modelType, {14, 22, 24, 27, 30, 41}) || between(m_modelType, 8, 11) || between(m_modelType, 17, 19);
}

bool Quorin1ChYqwj_Feature::NeedsSyncTimingCorrection() const
{
    return firmwareAtLeast(7, 25);
}

bool Quorin6ChYqwj_Feature::SupportsQuorin6ChOptions() const
{
    return firmwareAtLeast(7, 29);
}

bool Lunet_Feature::SupportsLunetOptions() const
{
    return firmwareAtLeast(7, 29);
}

std::unique_ptr<FeatureSet> CreateFeatureSetForModel(NodeModelType type)
{
    std::unique_ptr<FeatureSet> features;
    if (oneOf(type, {23, 31, 32, 46}))
        features = std::make_unique<Quorin6ChYqwj_Feature>();
    else if (type == 45 || type == 48)
        features = std::make_unique<Quorin1ChYqwj_Feature>();
    else if (type == 53 || type == 54)
        features = std::make_unique<Lunet_Feature>();
    else
        features = std::make_unique<GenericWirelessFeature>();
    features->m_modelType = type;
    return features;
}
