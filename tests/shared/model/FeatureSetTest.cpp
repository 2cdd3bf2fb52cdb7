/*
 * Checks which capabilities a feature set reports for a node, given its model type, firmware
 * version and microcontroller. Table rows pair a pointer to a query with the answer it must give;
 * the loops build an object with features(), which asks the factory for the type's class and then
 * fills in the fields, and call the query through that pointer. One table covers queries that
 * depend on firmware alone, another those that depend on type alone, and a third the mixed ones.
 * The remaining tests look at the class the factory picks and at how queries react to overrides.
 */
#include "model/FeatureSet.h"

#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>
#include <vector>

namespace
{

using Query = bool (FeatureSet::*)() const;

// The factory takes only the type and leaves the firmware at 0.0, so the version and
// microcontroller are set afterwards. The type must be right from the start because it decides the
// class of the object, which changing a field later would not do.
std::unique_ptr<FeatureSet> features(NodeModelType type, int major, int minor, int microcontroller = 0)
{
    auto set = CreateFeatureSetForModel(type);
    set->m_firmwareMajor = major;
    set->m_firmwareMinor = minor;
    set->m_microcontroller = microcontroller;
    return set;
}

// The range includes its lower end and excludes its upper one, and the major number decides before
// the minor. So 6.99 is below 7.12 despite the larger minor, 8.0 is above it despite the smaller
// one, and 7.10 is outside a range that ends at 7.10.
TEST(FeatureSet, FirmwareInRange)
{
    struct Case
    {
        int major, minor;
        int minMajor, minMinor, maxMajor, maxMinor;
        bool inRange;
    };
    const std::vector<Case> cases = {
        {7, 9, 7, 12, 90, 0, false}, // 7.9 is below 7.12: minors compare as numbers
        {7, 12, 7, 12, 90, 0, true},  {7, 13, 7, 12, 90, 0, true},  {8, 0, 7, 12, 90, 0, true},
        {6, 99, 7, 12, 90, 0, false}, {90, 0, 7, 12, 90, 0, false}, // the upper end is excluded
        {89, 99, 7, 12, 90, 0, true}, {7, 5, 7, 0, 7, 10, true},    {7, 10, 7, 0, 7, 10, false},
        {0, 0, 0, 0, 0, 1, true},     {0, 0, 7, 0, 90, 0, false},
    };
    for (const Case& c : cases)
    {
        const auto set = features(1, c.major, c.minor);
        EXPECT_EQ(set->FirmwareInRange(c.minMajor, c.minMinor, c.maxMajor, c.maxMinor), c.inRange)
            << c.major << "." << c.minor << " in [" << c.minMajor << "." << c.minMinor << ", " << c.maxMajor << "."
            << c.maxMinor << ")";
    }
}

// One query whose answer depends on the firmware alone. The end of the range is not stored,
// because the rows share the same one: firmware 90.0 must answer false.
struct FirmwareRule
{
    const char* name;
    Query query;
    int major, minor; // first firmware that has it
};

// A query belongs here only if it gives the same answers for types 1, 23, 45 and 53 and is false
// at firmware 0.0, since NewSetKnowsNoFirmware goes through this table as well. Queries that also
// look at the model type go into the cases of QueriesOfModelAndFirmware.
const std::vector<FirmwareRule> kFirmwareRules = {
    {"SupportsAdvancedOptions", &FeatureSet::SupportsAdvancedOptions, 7, 0},
    {"SupportsEventDrivenSampling", &FeatureSet::SupportsEventDrivenSampling, 7, 0},
    {"SupportsSamplingActions", &FeatureSet::SupportsSamplingActions, 7, 12},
    {"SupportsSamplingModeControls", &FeatureSet::SupportsSamplingModeControls, 7, 12},
    {"SupportsExtendedChoiceLists", &FeatureSet::SupportsExtendedChoiceLists, 7, 13},
    {"SupportsSyncNetworkTiming", &FeatureSet::SupportsSyncNetworkTiming, 7, 12},
    {"HasEepromPage2", &FeatureSet::HasEepromPage2, 7, 14},
    {"SupportsFirmware715Options", &FeatureSet::SupportsFirmware715Options, 7, 15},
    {"SupportsStartPageQuery", &FeatureSet::SupportsStartPageQuery, 7, 12},
    {"SupportsSampleRate4096", &FeatureSet::SupportsSampleRate4096, 7, 23},
    {"SupportsFirmware729Options", &FeatureSet::SupportsFirmware729Options, 7, 29},
    {"SupportsFastSyncRates", &FeatureSet::SupportsFastSyncRates, 7, 29},
    {"SupportsArmTimeout", &FeatureSet::SupportsArmTimeout, 7, 28},
    {"SupportsSyncStartAck", &FeatureSet::SupportsSyncStartAck, 7, 31},
    {"SupportsRangeTestRssi", &FeatureSet::SupportsRangeTestRssi, 7, 24},
    {"SupportsLossless", &FeatureSet::SupportsLossless, 8, 0},
    {"SupportsUpgradeModelCheck", &FeatureSet::SupportsUpgradeModelCheck, 8, 5},
    {"SupportsFirmware809Options", &FeatureSet::SupportsFirmware809Options, 8, 9},
    {"SupportsFirmware820Options", &FeatureSet::SupportsFirmware820Options, 8, 20},
};

TEST(FeatureSet, FirmwareOnlyQueries)
{
    for (const FirmwareRule& rule : kFirmwareRules)
    {
        SCOPED_TRACE(rule.name);
        // A first version with minor 0 has no lower minor to step down to, so the version just
        // before it is taken from the previous major: 7.0 is preceded by 6.99, while 7.12 is
        // preceded by 7.11.
        const bool minorZero = rule.minor == 0;
        struct Version
        {
            int major, minor;
            bool has;
        };
        // For a rule of 7.12 this gives 0.0 and 7.11 without the feature, then 7.12, 7.13, 8.0 and
        // 89.99 with it, and 90.0 without it again. The step to the next major catches a query
        // that compares minors without regard to the major.
        const std::vector<Version> versions = {
            {0, 0, false},
            {minorZero ? rule.major - 1 : rule.major, minorZero ? 99 : rule.minor - 1, false},
            {rule.major, rule.minor, true},
            {rule.major, rule.minor + 1, true},
            {rule.major + 1, 0, true},
            {89, 99, true},
            {90, 0, false},
        };
        // One type for each class the factory can choose: generic, six-channel, one-channel and
        // Lunet. A family class that changed one of these answers by mistake would fail here.
        for (NodeModelType type : {1, 23, 45, 53})
        {
            // The object made by features() lives until the end of the full expression, so the raw
            // pointer from get() stays valid during the call. The parentheses around the ->*
            // expression are needed because a call binds tighter than ->*.
            for (const Version& v : versions)
                EXPECT_EQ((features(type, v.major, v.minor).get()->*rule.query)(), v.has)
                    << "type " << type << " firmware " << v.major << "." << v.minor;
        }
    }
}

// One query whose answer depends on the model type alone, with the complete list of types that say
// yes; a type that is not listed must say no.
struct TypeRule
{
    const char* name;
    Query query;
    std::set<NodeModelType> types; // the types that answer true, whatever the firmware
};

// Builds the complement for queries that hold for nearly every type. The range from -1 to 61 has
// to match the loop in ModelTypeOnlyQueries: if that loop went on to 62 and this one did not, the
// rules built here would expect false for 62.
std::set<NodeModelType> allTypesBut(std::set<NodeModelType> excluded)
{
    std::set<NodeModelType> types;
    for (NodeModelType type = -1; type <= 61; ++type)
    {
        if (!excluded.count(type))
            types.insert(type);
    }
    return types;
}

// Several rows are tied together. The new temperature nodes are the temperature family without 42,
// 43, 44 and 55, the same four types that have no datalog download. The low-pass filter covers the
// Axiel2 types plus 50, and the non-Axiel2 options also leave out 25, 26 and 27. An empty set, as
// for ReservedQuery, means that no type may answer true. A new type usually touches more than one
// row.
const std::vector<TypeRule> kTypeRules = {
    {"IsTemperatureFamily", &FeatureSet::IsTemperatureFamily, {23, 31, 32, 42, 43, 44, 45, 46, 47, 48, 55, 56}},
    {"IsNewTemperatureNode", &FeatureSet::IsNewTemperatureNode, {23, 31, 32, 45, 46, 47, 48, 56}},
    {"SupportsDatalogDownload", &FeatureSet::SupportsDatalogDownload, allTypesBut({42, 43, 44, 55})},
    {"IsNewEstrel", &FeatureSet::IsNewEstrel, {30}},
    {"IsZantor", &FeatureSet::IsZantor, {48}},
    {"IsAxiel2", &FeatureSet::IsAxiel2, {29, 33, 34, 35, 36, 37}},
    {"UsesAxiel2Options", &FeatureSet::UsesAxiel2Options, {29, 33, 34, 35, 36, 37}},
    {"SupportsLowPassFilter", &FeatureSet::SupportsLowPassFilter, {29, 33, 34, 35, 36, 37, 50}},
    {"SupportsNonAxiel2Options", &FeatureSet::SupportsNonAxiel2Options,
     allTypesBut({25, 26, 27, 29, 33, 34, 35, 36, 37})},
    {"SupportsExtendedRangeSync",
     &FeatureSet::SupportsExtendedRangeSync,
     {3,  4,  5,  6,  7,  11, 12, 13, 15, 17, 18, 19, 22, 23, 24, 25, 26, 27, 28,
      29, 30, 31, 32, 33, 34, 35, 36, 37, 38, 39, 40, 45, 46, 47, 48, 50, 53, 56}},
    {"SupportsAutoBalance", &FeatureSet::SupportsAutoBalance, {8, 9, 10, 11, 14, 17, 18, 19, 22, 24, 27, 30, 41}},
    {"ReservedQuery", &FeatureSet::ReservedQuery, {}},
};

TEST(FeatureSet, ModelTypeOnlyQueries)
{
    for (const TypeRule& rule : kTypeRules)
    {
        SCOPED_TRACE(rule.name);
        // The loop starts below zero and runs past the highest type in the table, so numbers that
        // no row lists are checked as well.
        for (NodeModelType type = -1; type <= 61; ++type)
        {
            // Firmware 0.20 and 8.20 must give the same answer, which shows that the query ignores
            // the version.
            for (int major : {0, 8})
                EXPECT_EQ((features(type, major, 20).get()->*rule.query)(), rule.types.count(type) == 1)
                    << "type " << type << " firmware " << major;
        }
    }
}

// One combination of type, firmware and microcontroller with its expected answer, for queries that
// need more than one of them. The values are given by position, so the order of the fields matters
// to the rows below.
struct Case
{
    const char* name;
    Query query;
    NodeModelType type;
    // Rows leave the microcontroller at 0 unless their query depends on it.
    int major, minor, microcontroller;
    bool expected;
};

TEST(FeatureSet, QueriesOfModelAndFirmware)
{
    // Limits are pinned from both sides where a version matters, such as 6.12 and 6.13 for armed
    // datalogging. Some answers ignore a limit that holds for other types: extended formats start
    // at 7.40 on type 1, are there at 0.0 on 47 and 53, and stay off for an Axiel2 even at 8.40.
    // The 8.15 options need three things at once, firmware 8.15, microcontroller 4 and a type that
    // is not excluded, so each failing row breaks just one of them.
    const std::vector<Case> cases = {
        {"armed datalogging from 6.13", &FeatureSet::SupportsArmedDatalogging, 1, 6, 13, 0, true},
        {"armed datalogging before 6.13", &FeatureSet::SupportsArmedDatalogging, 1, 6, 12, 0, false},
        {"no armed datalogging on 23", &FeatureSet::SupportsArmedDatalogging, 23, 8, 0, 0, false},
        {"no armed datalogging on 31", &FeatureSet::SupportsArmedDatalogging, 31, 8, 0, 0, false},
        {"no armed datalogging on 32", &FeatureSet::SupportsArmedDatalogging, 32, 8, 0, 0, false},
        {"no armed datalogging on 45", &FeatureSet::SupportsArmedDatalogging, 45, 8, 0, 0, false},
        {"no armed datalogging on 48", &FeatureSet::SupportsArmedDatalogging, 48, 8, 0, 0, false},
        {"no armed datalogging on 56", &FeatureSet::SupportsArmedDatalogging, 56, 8, 0, 0, false},
        {"armed datalogging on 44", &FeatureSet::SupportsArmedDatalogging, 44, 8, 0, 0, true},
        {"armed datalogging on 55", &FeatureSet::SupportsArmedDatalogging, 55, 8, 0, 0, true},

        {"full resolution on 53 at once", &FeatureSet::SupportsFullResolutionData, 53, 0, 0, 0, true},
        {"full resolution on 54 at once", &FeatureSet::SupportsFullResolutionData, 54, 1, 0, 0, true},
        {"full resolution from 7.15", &FeatureSet::SupportsFullResolutionData, 1, 7, 15, 0, true},
        {"no full resolution before 7.15", &FeatureSet::SupportsFullResolutionData, 1, 7, 14, 0, false},

        {"sync timing correction on 45 from 7.25", &FeatureSet::NeedsSyncTimingCorrection, 45, 7, 25, 0, true},
        {"sync timing correction on 48 from 7.25", &FeatureSet::NeedsSyncTimingCorrection, 48, 8, 0, 0, true},
        {"no sync timing correction on 45 at 7.24", &FeatureSet::NeedsSyncTimingCorrection, 45, 7, 24, 0, false},
        {"no sync timing correction on 23", &FeatureSet::NeedsSyncTimingCorrection, 23, 7, 25, 0, false},
        {"no sync timing correction on 1", &FeatureSet::NeedsSyncTimingCorrection, 1, 8, 0, 0, false},

        {"6-channel options on 23 from 7.29", &FeatureSet::SupportsQuorin6ChOptions, 23, 7, 29, 0, true},
        {"6-channel options on 46", &FeatureSet::SupportsQuorin6ChOptions, 46, 8, 0, 0, true},
        {"6-channel options on 31", &FeatureSet::SupportsQuorin6ChOptions, 31, 7, 29, 0, true},
        {"no 6-channel options on 32 at 7.28", &FeatureSet::SupportsQuorin6ChOptions, 32, 7, 28, 0, false},
        {"no 6-channel options on 45", &FeatureSet::SupportsQuorin6ChOptions, 45, 8, 0, 0, false},
        {"no 6-channel options on 42", &FeatureSet::SupportsQuorin6ChOptions, 42, 8, 0, 0, false},

        {"Lunet options on 53 from 7.29", &FeatureSet::SupportsLunetOptions, 53, 7, 29, 0, true},
        {"Lunet options on 54", &FeatureSet::SupportsLunetOptions, 54, 8, 0, 0, true},
        {"no Lunet options at 7.28", &FeatureSet::SupportsLunetOptions, 53, 7, 28, 0, false},
        {"no Lunet options on 1", &FeatureSet::SupportsLunetOptions, 1, 8, 0, 0, false},

        {"legacy temperature data on 45 at 7.28", &FeatureSet::UsesLegacyTemperatureData, 45, 7, 28, 0, true},
        {"no legacy temperature data on 45 at 7.29", &FeatureSet::UsesLegacyTemperatureData, 45, 7, 29, 0, false},
        {"legacy temperature data on 23 before 7.29", &FeatureSet::UsesLegacyTemperatureData, 23, 6, 0, 0, true},
        {"legacy temperature data on 42 always", &FeatureSet::UsesLegacyTemperatureData, 42, 8, 0, 0, true},
        {"legacy temperature data on 44 always", &FeatureSet::UsesLegacyTemperatureData, 44, 0, 0, 0, true},
        {"no legacy temperature data on 55", &FeatureSet::UsesLegacyTemperatureData, 55, 0, 0, 0, false},
        {"no legacy temperature data on 56", &FeatureSet::UsesLegacyTemperatureData, 56, 0, 0, 0, false},
        {"no legacy temperature data on 1", &FeatureSet::UsesLegacyTemperatureData, 1, 0, 0, 0, false},

        {"extended formats on 53 whatever the firmware", &FeatureSet::SupportsExtendedDataFormats, 53, 0, 0, 0, true},
        {"extended formats on a new temperature node", &FeatureSet::SupportsExtendedDataFormats, 47, 0, 0, 0, true},
        {"no extended formats on an Axiel2 at 8.0", &FeatureSet::SupportsExtendedDataFormats, 33, 8, 0, 0, false},
        {"no extended formats on an Axiel2 at 8.40", &FeatureSet::SupportsExtendedDataFormats, 29, 8, 40, 0, false},
        {"extended formats from 7.40", &FeatureSet::SupportsExtendedDataFormats, 1, 7, 40, 0, true},
        {"no extended formats at 7.39", &FeatureSet::SupportsExtendedDataFormats, 1, 7, 39, 0, false},

        {"microcontroller 4", &FeatureSet::HasMicrocontroller18F67K90, 1, 0, 0, 4, true},
        {"microcontroller 3", &FeatureSet::HasMicrocontroller18F67K90, 1, 0, 0, 3, false},
        {"microcontroller 5", &FeatureSet::HasMicrocontroller18F67K90, 1, 0, 0, 5, false},

        {"8.15 options", &FeatureSet::SupportsFirmware815Options, 1, 8, 15, 4, true},
        {"8.15 options need 8.15", &FeatureSet::SupportsFirmware815Options, 1, 8, 14, 4, false},
        {"8.15 options need the 18F67K90", &FeatureSet::SupportsFirmware815Options, 1, 8, 15, 3, false},
        {"no 8.15 options on 50", &FeatureSet::SupportsFirmware815Options, 50, 8, 15, 4, false},
        {"no 8.15 options on 18", &FeatureSet::SupportsFirmware815Options, 18, 8, 15, 4, false},
        {"no 8.15 options on 19", &FeatureSet::SupportsFirmware815Options, 19, 8, 15, 4, false},
        {"no 8.15 options on an Axiel2", &FeatureSet::SupportsFirmware815Options, 35, 8, 15, 4, false},
        {"8.15 options on 17", &FeatureSet::SupportsFirmware815Options, 17, 9, 0, 4, true},
    };
    for (const Case& c : cases)
        EXPECT_EQ((features(c.type, c.major, c.minor, c.microcontroller).get()->*c.query)(), c.expected) << c.name;
}

TEST(FeatureSet, NewSetKnowsNoFirmware)
{
    // Copied from a node before its firmware was read: firmware 0.0.
    for (NodeModelType type : {1, 23, 45, 53})
    {
        // Made by the factory directly instead of features(), because the values it leaves in the
        // fields are what is checked.
        const auto set = CreateFeatureSetForModel(type);
        EXPECT_EQ(set->m_firmwareMajor, 0);
        EXPECT_EQ(set->m_firmwareMinor, 0);
        EXPECT_EQ(set->m_modelType, type);
        // Firmware 0.0 lies below the start of every rule, so the whole table has to answer false.
        // Queries that can be true at 0.0, such as full resolution data on type 53, are not in
        // that table.
        for (const FirmwareRule& rule : kFirmwareRules)
            EXPECT_FALSE((set.get()->*rule.query)()) << type << " " << rule.name;
        // These four look at the type as well as the firmware, so they are not in the table and
        // are asked one by one.
        EXPECT_FALSE(set->NeedsSyncTimingCorrection());
        EXPECT_FALSE(set->SupportsQuorin6ChOptions());
        EXPECT_FALSE(set->SupportsLunetOptions());
        EXPECT_FALSE(set->SupportsArmedDatalogging());
    }
}

TEST(FeatureSet, ClassChosenByModelType)
{
    // The three family checks run for each type, and the three conditions exclude each other, so
    // an object that belonged to two families would fail. Type 47 gets no family class although it
    // counts as a temperature node.
    for (NodeModelType type = -1; type <= 61; ++type)
    {
        SCOPED_TRACE(type);
        const auto set = CreateFeatureSetForModel(type);
        const bool sixChannel = type == 23 || type == 31 || type == 32 || type == 46;
        const bool oneChannel = type == 45 || type == 48;
        const bool lunet = type == 53 || type == 54;
        EXPECT_EQ(dynamic_cast<Quorin6ChYqwj_Feature*>(set.get()) != nullptr, sixChannel);
        EXPECT_EQ(dynamic_cast<Quorin1ChYqwj_Feature*>(set.get()) != nullptr, oneChannel);
        EXPECT_EQ(dynamic_cast<Lunet_Feature*>(set.get()) != nullptr, lunet);
        // Unknown types such as -1 also get a usable object: the factory has to return something
        // derived from the generic class and not null.
        EXPECT_NE(dynamic_cast<GenericWirelessFeature*>(set.get()), nullptr);
    }
}

// Queries built on other queries ask them through the object, so a family's
// override of the asked query changes the answer.
class OverridingFeature : public GenericWirelessFeature
{
  public:
    // Each flag is the answer of one override below, so a single answer can be switched without
    // touching the model type or the firmware fields.
    bool axiel2 = false;
    bool newTemperature = false;
    bool firmware729 = false;
    bool microcontroller = false;

    bool IsAxiel2() const override { return axiel2; }
    bool IsNewTemperatureNode() const override { return newTemperature; }
    bool SupportsFirmware729Options() const override { return firmware729; }
    bool HasMicrocontroller18F67K90() const override { return microcontroller; }
};

TEST(FeatureSet, DependentQueriesUseTheOverrides)
{
    OverridingFeature set;
    // Type 1 at 8.40 passes the version limits of 7.40 for extended formats and 8.15 for the 8.15
    // options. From here on, the flags decide the outcome.
    set.m_modelType = 1;
    set.m_firmwareMajor = 8;
    set.m_firmwareMinor = 40;

    EXPECT_TRUE(set.SupportsExtendedDataFormats());
    EXPECT_FALSE(set.SupportsLowPassFilter());
    EXPECT_FALSE(set.UsesAxiel2Options());
    EXPECT_TRUE(set.SupportsNonAxiel2Options());
    // The version is high enough, but the microcontroller flag is still false.
    EXPECT_FALSE(set.SupportsFirmware815Options());

    // The model type stays 1, which is not an Axiel2 type, so these four answers can change only
    // if the queries ask IsAxiel2() and do not look at the type themselves.
    set.axiel2 = true;
    EXPECT_FALSE(set.SupportsExtendedDataFormats());
    EXPECT_TRUE(set.SupportsLowPassFilter());
    EXPECT_TRUE(set.UsesAxiel2Options());
    EXPECT_FALSE(set.SupportsNonAxiel2Options());

    // The Axiel2 flag is still set, so this also fixes the precedence: a new temperature node has
    // the extended formats even when the Axiel2 answer would rule them out.
    set.newTemperature = true;
    EXPECT_TRUE(set.SupportsExtendedDataFormats());

    // The Axiel2 flag has to be cleared first, because an Axiel2 does not get the 8.15 options
    // whatever its microcontroller.
    set.axiel2 = false;
    set.microcontroller = true;
    EXPECT_TRUE(set.SupportsFirmware815Options());

    // The firmware fields still say 8.40, past the 7.29 where type 45 stops using legacy data. The
    // answer is true all the same, because it follows the overridden SupportsFirmware729Options()
    // and not the fields.
    set.m_modelType = 45;
    set.firmware729 = false;
    EXPECT_TRUE(set.UsesLegacyTemperatureData());
    set.firmware729 = true;
    EXPECT_FALSE(set.UsesLegacyTemperatureData());
}

TEST(FeatureSet, FamilyOverridesOnlyTheirOwnQuery)
{
    // A Quorin 1CH at 7.31 answers like the generic class everywhere but slot 14.
    const auto family = features(45, 7, 31, 4);
    // Constructed directly, because the factory would return the one-channel class for type 45.
    // With all four fields equal to those of the family object, the class is the only difference
    // left between the two.
    GenericWirelessFeature generic;
    generic.m_modelType = 45;
    generic.m_firmwareMajor = 7;
    generic.m_firmwareMinor = 31;
    generic.m_microcontroller = 4;
    // The two objects are compared with each other and not with fixed answers; the expected values
    // for these queries are pinned in the tables above.
    const std::vector<std::pair<const char*, Query>> queries = {
        {"SupportsQuorin6ChOptions", &FeatureSet::SupportsQuorin6ChOptions},
        {"SupportsLunetOptions", &FeatureSet::SupportsLunetOptions},
        {"UsesLegacyTemperatureData", &FeatureSet::UsesLegacyTemperatureData},
        {"SupportsExtendedDataFormats", &FeatureSet::SupportsExtendedDataFormats},
        {"SupportsSyncStartAck", &FeatureSet::SupportsSyncStartAck},
    };
    for (const auto& [name, query] : queries)
        EXPECT_EQ((family.get()->*query)(), (generic.*query)()) << name;
    // Firmware 7.31 is past the 7.25 from which type 45 needs the correction, yet the generic
    // object says no with the same type and version. The answer therefore comes from the family's
    // override and not from m_modelType, which is why the factory has to choose the right class.
    EXPECT_TRUE(family->NeedsSyncTimingCorrection());
    EXPECT_FALSE(generic.NeedsSyncTimingCorrection());
}

} // namespace
