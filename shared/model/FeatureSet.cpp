/*
 * Decides what a node can do from the model type, firmware version and microcontroller code held
 * in the object; nothing is cached, so an answer follows the fields as they are at the call. Model
 * questions are answered from the model's traits, firmware questions go through firmwareAtLeast to
 * FirmwareInRange, and some queries join both. The derived classes replace single answers.
 * CreateFeatureSetForModel picks the class and sets the type, but the firmware and microcontroller
 * have to be filled in before answers that rest on them mean anything.
 */
#include "model/FeatureSet.h"

#include "tables/ModelFamilies.h"

namespace
{

// Firmware versions run far below this, so "X.Y or later" has no real upper end.
constexpr int32_t kNoFirmwareLimit = 90;

constexpr int32_t kMicrocontroller18F67K90 = 4;

} // namespace

bool GenericWirelessFeature::FirmwareInRange(int32_t minMajor, int32_t minMinor, int32_t maxMajor,
                                             int32_t maxMinor) const
{
    // The minor number counts only when the majors are equal, and both are whole numbers, not
    // decimals: 7.9 against 7.12 gives 9 - 12 = -3, so 7.9 is the older one.
    const auto difference = [this](int32_t major, int32_t minor)
    { return m_firmwareMajor != major ? m_firmwareMajor - major : m_firmwareMinor - minor; };
    if (difference(minMajor, minMinor) < 0)
        return false;
    // The upper end is excluded: with a maximum of 7.12, firmware 7.11 gives -1 and is in range,
    // 7.12 gives 0 and is not.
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
    // A new temperature node is refused whatever its firmware; other models need 6.13.
    return !ModelIs(m_modelType, TRAIT_NEW_TEMPERATURE) && firmwareAtLeast(6, 13);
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
    // The trait alone is enough, so such a model answers yes even while its firmware still reads
    // 0.0.
    return ModelIs(m_modelType, TRAIT_ALL_DATA_FORMATS) || firmwareAtLeast(7, 15);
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
    // No for the general case; Quorin1ChYqwj_Feature gives the answer that depends on firmware.
    return false;
}

bool GenericWirelessFeature::SupportsFirmware729Options() const
{
    return firmwareAtLeast(7, 29);
}

bool GenericWirelessFeature::IsTemperatureFamily() const
{
    return ModelIs(m_modelType, TRAIT_TEMPERATURE_FAMILY);
}

bool GenericWirelessFeature::IsNewTemperatureNode() const
{
    return ModelIs(m_modelType, TRAIT_NEW_TEMPERATURE);
}

bool GenericWirelessFeature::UsesLegacyTemperatureData() const
{
    if (ModelIs(m_modelType, TRAIT_LEGACY_TEMPERATURE_DATA))
        return true;
    // These models change over at 7.29: 7.28 still uses the legacy data, 7.29 does not. With the
    // firmware not yet filled in they count as legacy.
    return ModelIs(m_modelType, TRAIT_LEGACY_DATA_BEFORE_729) && !SupportsFirmware729Options();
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
    // A temperature logger keeps its own log instead.
    return !IsTemperatureLogger(m_modelType);
}

bool GenericWirelessFeature::SupportsExtendedDataFormats() const
{
    // The order matters: a model with the all-formats trait or a new temperature node gets its yes
    // before the Axiel2 refusal and the firmware are looked at.
    if (ModelIs(m_modelType, TRAIT_ALL_DATA_FORMATS) || IsNewTemperatureNode())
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
    // All four conditions must hold. The microcontroller code starts as 0, which does not match,
    // so the answer stays no until it is copied in, even with firmware 8.15.
    return !ModelIs(m_modelType, TRAIT_NO_815_OPTIONS) && !IsAxiel2() && HasMicrocontroller18F67K90() &&
           firmwareAtLeast(8, 15);
}

bool GenericWirelessFeature::SupportsUpgradeModelCheck() const
{
    return firmwareAtLeast(8, 5);
}

bool GenericWirelessFeature::SupportsLowPassFilter() const
{
    return IsAxiel2() || ModelIs(m_modelType, TRAIT_LOW_PASS_FILTER);
}

bool GenericWirelessFeature::SupportsFirmware809Options() const
{
    // 8.9 is older than 8.15, since 9 is less than 15; this threshold therefore lies between those
    // of SupportsUpgradeModelCheck and SupportsFirmware815Options.
    return firmwareAtLeast(8, 9);
}

bool GenericWirelessFeature::UsesAxiel2Options() const
{
    return IsAxiel2();
}

bool GenericWirelessFeature::IsNewEstrel() const
{
    return ModelIs(m_modelType, TRAIT_NEW_ESTREL);
}

bool GenericWirelessFeature::HasMicrocontroller18F67K90() const
{
    return m_microcontroller == kMicrocontroller18F67K90;
}

bool GenericWirelessFeature::IsZantor() const
{
    return ModelIs(m_modelType, TRAIT_ZANTOR);
}

bool GenericWirelessFeature::IsAxiel2() const
{
    return ModelIs(m_modelType, TRAIT_AXIEL2);
}

bool GenericWirelessFeature::SupportsExtendedRangeSync() const
{
    return IsExtendedRangeModel(m_modelType);
}

bool GenericWirelessFeature::ReservedQuery() const
{
    // Nothing is decided here, but the slot has to stay: removing it would move the virtuals after
    // it to other positions.
    return false;
}

bool GenericWirelessFeature::SupportsNonAxiel2Options() const
{
    // Not the plain opposite of UsesAxiel2Options: a model with TRAIT_NO_COMMON_OPTIONS is refused
    // here as well.
    return !ModelIs(m_modelType, TRAIT_NO_COMMON_OPTIONS) && !IsAxiel2();
}

bool GenericWirelessFeature::SupportsFirmware820Options() const
{
    return firmwareAtLeast(8, 20);
}

bool GenericWirelessFeature::SupportsAutoBalance() const
{
    return ModelIs(m_modelType, TRAIT_AUTO_BALANCE);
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
    // A new feature class needs a case of its own here, because the object is used right after the
    // switch.
    switch (GetFeatureClass(type))
    {
    case FEATURES_QUORIN_6CH:
        features = std::make_unique<Quorin6ChYqwj_Feature>();
        break;
    case FEATURES_QUORIN_1CH:
        features = std::make_unique<Quorin1ChYqwj_Feature>();
        break;
    case FEATURES_LUNET:
        features = std::make_unique<Lunet_Feature>();
        break;
    case FEATURES_GENERIC:
        features = std::make_unique<GenericWirelessFeature>();
        break;
    }
    // Set here because the constructors take no arguments; the trait queries work from now on, the
    // firmware ones once the version is copied in.
    features->m_modelType = type;
    return features;
}
