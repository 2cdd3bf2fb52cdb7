/*
 * Picks the firmware entry that fits a node from a package's XML description. Both choosers walk
 * the "Firmware" entries in document order, drop an entry at the first test it fails, remember
 * that test in a flag, and return the first entry that passes them all. When none passes, the
 * flags are turned into one message, the test that comes latest in the loop taking precedence,
 * since that entry came closest to fitting. Model numbers go through NodeModelTypeOfNumber and
 * version limits through BootloaderTakes in both, so the two differ only in the attributes they
 * read and the extra rules of the multi-node match.
 */
#include "firmware/NodeFirmwarePackage.h"

#include <cstdio>
#include <cstdlib>
#include <pugixml.hpp>


namespace halvane
{
namespace
{
constexpr std::int64_t kLastLegacyModelNumber = 10000;

// Reads the leading digits and ignores what follows them. Text without a number, such as a missing
// attribute, gives 0, and strtoll clamps a number too large for it.
std::int64_t decimal(const char* text)
{
    return std::strtoll(text, nullptr, 10);
}

bool parseDescription(const std::string& description, pugi::xml_document& doc)
{
    return static_cast<bool>(doc.load_buffer(description.data(), description.size()));
}
} // namespace

// Type 0 stands for no known model, and callers have to test for it. 10000 is still a legacy
// number; 12340007 splits into family 1234 and option 7.
NodeModelType NodeModelTypeOfNumber(std::int64_t modelNumber)
{
    if (modelNumber < 0)
        return 0;
    if (modelNumber <= kLastLegacyModelNumber)
        return FindModelTypeByLegacyNumber(static_cast<std::uint16_t>(modelNumber));
    const std::int64_t family = modelNumber / 10000;
    // Checked before the cast, which would otherwise cut a large family down to 16 bits and could
    // hit another model.
    if (family > 0xFFFF)
        return 0;
    return FindModelTypeByOption(static_cast<std::uint16_t>(family), static_cast<std::uint16_t>(modelNumber % 10000));
}

bool IsOldBootloader(SVersionNumber bootloader)
{
    return bootloader < SVersionNumber(1, 6);
}

bool BootloaderTakes(SVersionNumber bootloader, SVersionNumber firmware)
{
    const bool modern = firmware >= SVersionNumber(6, 0);
    return IsOldBootloader(bootloader) ? !modern : modern;
}

NodeFirmwareChoice ChooseNodeFirmware(const std::string& description, std::int64_t nodeModelNumber,
                                      SVersionNumber bootloader)
{
    NodeFirmwareChoice choice;
    // One flag for each reason to drop an entry, read only when the loop ends without a match.
    bool forBasestation = false, wrongModel = false, badVersion = false, wrongBootloader = false;
    std::int64_t wrongModelValue = 0;
    pugi::xml_document doc;
    const NodeModelType nodeType = NodeModelTypeOfNumber(nodeModelNumber);
    if (parseDescription(description, doc))
        for (pugi::xml_node entry : doc.child("FirmwareUpdates").children("Firmware"))
        {
            if (std::string(entry.attribute("Type").as_string()) != "Node")
            {
                forBasestation = true;
                continue;
            }
            const std::int64_t model = decimal(entry.attribute("Model").as_string());
            const NodeModelType type = NodeModelTypeOfNumber(model);
            // The test for 0 is needed because two unknown numbers both map to 0 and would
            // otherwise count as the same model.
            if (type != nodeType || type == 0)
            {
                // The last entry for another model is the one named.
                wrongModelValue = model;
                wrongModel = true;
                continue;
            }
            const std::string versionText = entry.attribute("Version").as_string();
            SVersionNumber version;
            if (!SVersionNumber::Parse(versionText, &version))
            {
                badVersion = true;
                continue;
            }
            if (!BootloaderTakes(bootloader, version))
            {
                wrongBootloader = true;
                continue;
            }
            choice.accepted = true;
            choice.version = version;
            choice.versionText = versionText;
            choice.file = entry.attribute("File").as_string();
            choice.changelog = entry.attribute("Changelog").as_string();
            return choice;
        }
    choice.error = "The selected package does not contain compatible firmware.\r\n";
    // Ordered from the last test in the loop back to the first. A package with one entry for
    // another model and one with an unfit version is reported as a boot loader problem. A
    // description that does not parse, or has no entries, leaves just the first sentence.
    if (wrongBootloader)
        choice.error += "Bootloader " + bootloader.Format() +
                        (IsOldBootloader(bootloader) ? " only supports firmware versions below 6.00."
                                                     : " only supports firmware versions 6.00 and above.");
    else if (badVersion)
        choice.error += "The package does not contain a valid firmware version.";
    else if (wrongModel)
    {
        const NodeModelType type = NodeModelTypeOfNumber(wrongModelValue);
        if (type != 0)
            choice.error += "The firmware is for a " + GetModelName(type, false, true) + ".";
        else
        {
            // The fixed words take 24 characters and a 64-bit number at most 20, so 48 leaves room
            // for the closing zero. The number is padded to four digits, 7 showing as 0007.
            char number[48];
            std::snprintf(number, sizeof number, "node with model number: %04lld",
                          static_cast<long long>(wrongModelValue));
            choice.error += std::string("The firmware is for a ") + number + ".";
        }
    }
    else if (forBasestation)
        choice.error += "The firmware is for a basestation, not a node.";
    return choice;
}

MultiNodeFirmwareChoice MatchMultiNodeFirmware(const std::string& description, const NodeFirmwareTarget& node)
{
    MultiNodeFirmwareChoice choice;
    pugi::xml_document doc;
    parseDescription(description, doc);
    const pugi::xml_node root = doc.child("FirmwareUpdates");
    // Without the root element the default goes back: Refused with an empty reason.
    if (!root)
        return choice;
    const std::string format = root.attribute("ZhexVersion").as_string();
    // Format 4 and a missing attribute are accepted, 5 is not. This comes before the entries are
    // looked at, so a newer format is never reported as a mismatch of the node.
    if (!format.empty() && decimal(format.c_str()) > 4)
    {
        choice.outcome = PackageMatchOutcome::Unsupported;
        return choice;
    }
    bool notForNodes = false, noFirmware = false, badVersion = false, wrongArch = false, wrongBootloader = false;
    for (pugi::xml_node entry : root.children("Firmware"))
    {
        if (std::string(entry.attribute("Type").as_string()) != "Node")
        {
            notForNodes = true;
            continue;
        }
        const NodeModelType type = NodeModelTypeOfNumber(decimal(entry.attribute("Model").as_string()));
        // A node of unknown type matches nothing, not even an entry whose model is unknown too.
        if (type != node.modelType || node.modelType == 0)
        {
            noFirmware = true;
            continue;
        }
        std::string versionText = entry.attribute("FwVersion").as_string();
        if (versionText.empty())
            versionText = entry.attribute("Version").as_string();
        SVersionNumber version;
        if (!SVersionNumber::Parse(versionText, &version))
        {
            badVersion = true;
            continue;
        }
        std::string arch = entry.attribute("ArchVersion").as_string();
        // An entry without "ArchVersion" counts as version 0 and so fits a node whose archVersion
        // is 0.
        if (arch.empty())
            arch = "0";
        if (decimal(arch.c_str()) != node.archVersion)
        {
            wrongArch = true;
            continue;
        }
        // Set before the boot loader test, which is harmless: an entry that passes returns at
        // once, and the flag is read only after the loop.
        wrongBootloader = true;
        // These models' firmware does not depend on the boot loader's generation.
        static constexpr NodeModelType kAnyBootloader[] = {23, 31, 32, 42, 43, 44, 45, 46, 55, 56};
        bool any = false;
        for (NodeModelType t : kAnyBootloader)
            any = any || t == node.modelType;
        if (!any && !BootloaderTakes(node.bootloader, version))
            continue;
        choice.outcome = PackageMatchOutcome::Accepted;
        choice.version = version;
        choice.file = entry.attribute("File").as_string();
        choice.changelog = entry.attribute("Changelog").as_string();
        return choice;
    }
    // Same precedence as in ChooseNodeFirmware, with a bad version and a wrong architecture
    // sharing one text. A package without entries sets no flag and leaves the reason empty.
    if (wrongBootloader)
        choice.reason = "Bootloader " + node.bootloader.Format() +
                        (IsOldBootloader(node.bootloader) ? " only supports FW below v6.00."
                                                          : " only supports FW v6.00 and above.");
    else if (badVersion || wrongArch)
        choice.reason = "Invalid FW version in the selected file.";
    else if (noFirmware || notForNodes)
        choice.reason = "No FW found for this node type.";
    return choice;
}
} // namespace halvane
