/*
 * Puts the capability queries behind an abstract interface, so callers ask a FeatureSet without
 * knowing which node family answers. GenericWirelessFeature implements every query from the four
 * public fields of the base, and three small classes each override one of them.
 * CreateFeatureSetForModel chooses among these four classes. The fields are read at each call, so
 * the node's firmware and microcontroller must be copied in before asking, and copied again when
 * they change.
 */
#pragma once
// What a node can do, from its model type, firmware version and
// microcontroller. One object per node; node families with rules of their
// own override single queries. The virtual slots keep their order: plug-ins
// built from the same source call them by position.
#include "tables/NodeModelTables.h"

#include <cstdint>
#include <memory>

// A new query goes after the last one: put in between, it would shift the later slots, and a
// plug-in calling by position would reach the wrong function. Changing a signature breaks such
// callers too.
class FeatureSet
{
  public:
    // Virtual because the factory hands out a pointer to this base, through which the derived
    // object is deleted. Being declared first, it also takes the front of the table.
    virtual ~FeatureSet() = default;

    // At least min and below max, major first.
    virtual bool FirmwareInRange(int32_t minMajor, int32_t minMinor, int32_t maxMajor, int32_t maxMinor) const = 0;
    virtual bool SupportsAdvancedOptions() const = 0;
    virtual bool SupportsArmedDatalogging() const = 0;
    virtual bool SupportsEventDrivenSampling() const = 0;
    // Begins at 7.12, the same threshold as SupportsSamplingModeControls,
    // SupportsSyncNetworkTiming and SupportsStartPageQuery; each has its own slot and can be
    // overridden alone.
    virtual bool SupportsSamplingActions() const = 0;
    virtual bool SupportsSamplingModeControls() const = 0;
    virtual bool SupportsExtendedChoiceLists() const = 0;
    virtual bool SupportsSyncNetworkTiming() const = 0;
    virtual bool HasEepromPage2() const = 0;
    virtual bool SupportsFullResolutionData() const = 0;
    virtual bool SupportsFirmware715Options() const = 0;
    virtual bool SupportsStartPageQuery() const = 0;
    virtual bool SupportsSampleRate4096() const = 0;
    // Constant no in the generic class; single-channel thermocouple nodes say yes from 7.25.
    virtual bool NeedsSyncTimingCorrection() const = 0;
    // UsesLegacyTemperatureData asks this too, so an override here would also change which data
    // form some models are taken to use.
    virtual bool SupportsFirmware729Options() const = 0;
    virtual bool IsTemperatureFamily() const = 0;
    virtual bool IsNewTemperatureNode() const = 0;
    virtual bool UsesLegacyTemperatureData() const = 0;
    virtual bool SupportsLunetOptions() const = 0;
    // Shares the 7.29 threshold with SupportsFirmware729Options but does not call it, so a change
    // to one leaves the other as it was.
    virtual bool SupportsFastSyncRates() const = 0;
    virtual bool SupportsArmTimeout() const = 0;
    virtual bool SupportsQuorin6ChOptions() const = 0;
    virtual bool SupportsSyncStartAck() const = 0;
    virtual bool SupportsRangeTestRssi() const = 0;
    // Rests on the model alone; no firmware version changes it.
    virtual bool SupportsDatalogDownload() const = 0;
    virtual bool SupportsExtendedDataFormats() const = 0;
    virtual bool SupportsLossless() const = 0;
    virtual bool SupportsFirmware815Options() const = 0;
    virtual bool SupportsUpgradeModelCheck() const = 0;
    virtual bool SupportsLowPassFilter() const = 0;
    virtual bool SupportsFirmware809Options() const = 0;
    // Gives the same answer as IsAxiel2, which it calls.
    virtual bool UsesAxiel2Options() const = 0;
    virtual bool IsNewEstrel() const = 0;
    virtual bool HasMicrocontroller18F67K90() const = 0;
    virtual bool IsZantor() const = 0;
    virtual bool IsAxiel2() const = 0;
    virtual bool SupportsExtendedRangeSync() const = 0;
    virtual bool ReservedQuery() const = 0;
    virtual bool SupportsNonAxiel2Options() const = 0;
    virtual bool SupportsFirmware820Options() const = 0;
    virtual bool SupportsAutoBalance() const = 0;

    // Copied in from the node; a new object knows firmware 0.0.
    int32_t m_firmwareMajor = 0;
    // A whole number, not a decimal fraction: version 7.12 is major 7, minor 12, and is later than
    // 7.9.
    int32_t m_firmwareMinor = 0;
    // Filled in by CreateFeatureSetForModel, which also chose the class by it. Assigning another
    // type later changes the trait answers but not the class, so a node whose model changes needs
    // a new object.
    NodeModelType m_modelType = 0;
    // Compared by HasMicrocontroller18F67K90, on which SupportsFirmware815Options depends; the
    // initial 0 makes both say no.
    int32_t m_microcontroller = 0;

  protected:
    FeatureSet() = default;
};

// Serves as it is for families without rules of their own, and as the base for the others. It adds
// no data, so its answers depend on the base's fields alone.
class GenericWirelessFeature : public FeatureSet
{
  public:
    bool FirmwareInRange(int32_t minMajor, int32_t minMinor, int32_t maxMajor, int32_t maxMinor) const override;
    bool SupportsAdvancedOptions() const override;
    bool SupportsArmedDatalogging() const override;
    bool SupportsEventDrivenSampling() const override;
    bool SupportsSamplingActions() const override;
    bool SupportsSamplingModeControls() const override;
    bool SupportsExtendedChoiceLists() const override;
    bool SupportsSyncNetworkTiming() const override;
    bool HasEepromPage2() const override;
    bool SupportsFullResolutionData() const override;
    bool SupportsFirmware715Options() const override;
    bool SupportsStartPageQuery() const override;
    bool SupportsSampleRate4096() const override;
    bool NeedsSyncTimingCorrection() const override;
    bool SupportsFirmware729Options() const override;
    bool IsTemperatureFamily() const override;
    bool IsNewTemperatureNode() const override;
    bool UsesLegacyTemperatureData() const override;
    bool SupportsLunetOptions() const override;
    bool SupportsFastSyncRates() const override;
    bool SupportsArmTimeout() const override;
    bool SupportsQuorin6ChOptions() const override;
    bool SupportsSyncStartAck() const override;
    bool SupportsRangeTestRssi() const override;
    bool SupportsDatalogDownload() const override;
    bool SupportsExtendedDataFormats() const override;
    bool SupportsLossless() const override;
    bool SupportsFirmware815Options() const override;
    bool SupportsUpgradeModelCheck() const override;
    bool SupportsLowPassFilter() const override;
    bool SupportsFirmware809Options() const override;
    bool UsesAxiel2Options() const override;
    bool IsNewEstrel() const override;
    bool HasMicrocontroller18F67K90() const override;
    bool IsZantor() const override;
    bool IsAxiel2() const override;
    bool SupportsExtendedRangeSync() const override;
    bool ReservedQuery() const override;
    bool SupportsNonAxiel2Options() const override;
    bool SupportsFirmware820Options() const override;
    bool SupportsAutoBalance() const override;

  protected:
    // Firmware major.minor or later.
    bool firmwareAtLeast(int32_t major, int32_t minor) const;
};

// Single-channel thermocouple nodes.
class Quorin1ChYqwj_Feature : public GenericWirelessFeature
{
  public:
    // Replaces the generic constant no with a firmware test.
    bool NeedsSyncTimingCorrection() const override;
};

// Multi-channel thermocouple nodes.
class Quorin6ChYqwj_Feature : public GenericWirelessFeature
{
  public:
    // Yes from 7.29; the generic class says no at any version.
    bool SupportsQuorin6ChOptions() const override;
};

// Differs from the generic class in one query; all other answers are inherited.
class Lunet_Feature : public GenericWirelessFeature
{
  public:
    // Needs firmware 7.29, so a Lunet node with older firmware still answers no.
    bool SupportsLunetOptions() const override;
};

// The class that answers for nodes of `type`, with firmware 0.0 and `type` filled in.
std::unique_ptr<FeatureSet> CreateFeatureSetForModel(NodeModelType type);
