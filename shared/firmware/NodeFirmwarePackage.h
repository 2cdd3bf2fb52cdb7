#pragma once
// Which node firmware of a package's description fits a node. One rule for model numbers everywhere: up to 10000 a
// legacy model number, above it model family * 10000 + model option.
#include <cstdint>
#include <string>

#include "tables/NodeModelTables.h"
#include "version/SVersionNumber.h"

namespace halvane
{
// Where the last node firmware file chosen is remembered (current user).
inline constexpr char kFirmwareSettingsKey[] = "Software\\Tessivo\\Pravex\\Firmware";
inline constexpr char kNodeFirmwareValue[] = "Morva_24";

NodeModelType NodeModelTypeOfNumber(std::int64_t modelNumber);

// A boot loader below 1.06 takes only firmware below 6.00, a newer one only 6.00 and above.
bool IsOldBootloader(SVersionNumber bootloader);
bool BootloaderTakes(SVersionNumber bootloader, SVersionNumber firmware);

struct NodeFirmwareChoice
{
    bool accepted = false;
    std::string error; // when not accepted, for the status line
    SVersionNumber version;
    std::string versionText;
    std::string file;
    std::string changelog;
};

// The single-node dialog's choice: the first "Firmware" entry of type "Node" for the node's model whose version
// fits the boot loader's generation.
NodeFirmwareChoice ChooseNodeFirmware(const std::string& description, std::int64_t nodeModelNumber,
                                      SVersionNumber bootloader);

// What the multi-node upgrade knows of one node.
struct NodeFirmwareTarget
{
    NodeModelType modelType = 0;
    SVersionNumber bootloader;
    int archVersion = 0;
};

enum class PackageMatchOutcome
{
    Accepted,
    Refused,     // the node's status says why
    Unsupported, // a package format newer than this program
};

struct MultiNodeFirmwareChoice
{
    PackageMatchOutcome outcome = PackageMatchOutcome::Refused;
    std::string reason; // when refused: what follows "Not in Network: " (may be empty)
    SVersionNumber version;
    std::string file;
    std::string changelog;
};

// The multi-node upgrade's match of one node against the description: the format version, "FwVersion" (else
// "Version"), "ArchVersion", and the models whose firmware does not depend on the boot loader's generation.
MultiNodeFirmwareChoice MatchMultiNodeFirmware(const std::string& description, const NodeFirmwareTarget& node);
} // namespace halvane
