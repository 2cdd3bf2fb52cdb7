#pragma once
// Node model types and what follows from them: names, converter resolution,
// default channels, group class, model and option numbers, channel kinds and
// hardware gain.
#include <cstdint>
#include <string>
#include <vector>

// 0 means no model type; known types are 1..60.
using NodeModelType = int32_t;

constexpr NodeModelType kLastNodeModelType = 60;

// `lossless` picks the radio-variant suffix, `variants` asks for it at all.
std::string GetModelName(NodeModelType type, bool lossless, bool variants);
// The first type 0..60 whose name with any suffix equals `name` exactly; 0 when none does.
NodeModelType FindModelType(const std::string& name);

struct SModelConverter
{
    int32_t adcMax;
    int32_t adcBits;
};
SModelConverter GetModelConverter(NodeModelType type);

uint16_t GetDefaultChannelMask(NodeModelType type);
// 0 for a type that samples in no group.
int GetGroupConfigClass(NodeModelType type);

struct SModelOption
{
    std::string label;
    uint16_t option;
};
constexpr uint16_t kNoModelOption = 0xFFFF;
std::vector<SModelOption> GetModelOptions(NodeModelType type);

// 0 for a type without a legacy model number.
uint16_t GetLegacyModelNumber(NodeModelType type);
NodeModelType FindModelTypeByLegacyNumber(uint16_t legacyNumber);

// 0 for type 0, 1 for a type without a two-part model number.
uint16_t GetModelFamily(NodeModelType type);
NodeModelType FindModelTypeByOption(uint16_t family, uint16_t option);

// The two-part number as one value, or the legacy number when the two-part
// words were never programmed.
uint32_t ComposeModelNumber(uint16_t legacy, uint16_t family, uint16_t option);

// The legacy number that names two models, told apart by the node's sub-number.
constexpr uint16_t kSharedLegacyModelNumber = 2141;
constexpr uint16_t kSharedLegacySubNumber = 9;

struct SLegacyModelDecoding
{
    bool known;            // false: the number is not in the table
    NodeModelType type;    // valid when known
    uint16_t storedLegacy; // the legacy number the node keeps
};
SLegacyModelDecoding DecodeLegacyModelNumber(uint16_t legacyNumber, uint16_t subNumber);

struct SFamilyModelDecoding
{
    bool familyInRange; // false: outside the family numbers the table knows
    NodeModelType type; // 0 when the (family, option) pair is not listed
};
SFamilyModelDecoding DecodeModelFamily(uint32_t familyAndOption);

int GetModelChannelCount(NodeModelType type);

enum ChannelKind : int
{
    CHANNEL_KIND_NONE = 0,
    CHANNEL_KIND_BRIDGE = 1,
    CHANNEL_KIND_BATTERY = 2,
    CHANNEL_KIND_VOLTAGE = 3,
    CHANNEL_KIND_TEMPERATURE = 4,
    CHANNEL_KIND_ACCELERATION = 5,
    CHANNEL_KIND_OTHER_BRIDGE = 6,
};
// `channel` counts from 0.
int GetChannelKind(NodeModelType type, int channel);
// The overview picture file shown for a channel of that kind.
std::string GetChannelKindPicture(int kind);

int GetHardwareGainClass(NodeModelType type);
void GetHardwareGainRange(NodeModelType type, int* minimum, int* maximum);
// The 8-bit code a node of `type` stores for `gain`, after clamping it into the type's range.
int HardwareGainToCode(NodeModelType type, double gain);
// The gain a node of `type` uses for `code`, clamped into the type's range.
int HardwareCodeToGain(NodeModelType type, int code);
int NearestHardwareGain(NodeModelType type, double gain);
