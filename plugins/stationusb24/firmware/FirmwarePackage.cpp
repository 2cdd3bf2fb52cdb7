/*
 * Reads a firmware package's description and picks from it the firmware entry that fits the
 * connected base station. ReadPackageDescription opens and unlocks the package and extracts the
 * XML text; MatchBasestationFirmware works on that text alone and needs no package. Both report a
 * failure as text for the user.
 */
#include "firmware/FirmwarePackage.h"

#include <charconv>
#include <cstdio>
#include <pugixml.hpp>

#include "tables/BasestationModelTables.h"

namespace halvane::station
{
namespace
{
// Leading spaces are skipped here because from_chars does not accept them. Parsing stops at the
// first other character, so " 12a" gives 12; text without a number, or with one too large, gives
// 0.
long decimal(const std::string& text)
{
    long value = 0;
    std::size_t at = 0;
    while (at < text.size() && text[at] == ' ')
        ++at;
    std::from_chars(text.data() + at, text.data() + text.size(), value);
    return value;
}
} // namespace

int BasestationModelIndexOf(std::int32_t modelNumber)
{
    int index = 0;
    // Numbers up to 10000 are looked up whole; larger ones are split, so 20005 is family 2, number
    // 5. The unsigned cast sends negative numbers to the second lookup.
    if (static_cast<std::uint32_t>(modelNumber) < 10001)
        GetBasestationModelIndex(static_cast<std::uint16_t>(modelNumber), &index);
    else
        GetBasestationModelIndexByFamily(static_cast<std::uint16_t>(modelNumber / 10000),
                                         static_cast<std::uint16_t>(modelNumber % 10000), &index);
    return index;
}

PackageMatch MatchBasestationFirmware(const std::string& description, std::int32_t deviceModelNumber,
                                      std::uint16_t architectureVersion)
{
    PackageMatch m;
    bool noBase = false, otherModel = false, badVersion = false, tooLow = false, otherArch = false;
    long otherModelValue = 0;
    pugi::xml_document doc;
    doc.load_buffer(description.data(), description.size());
    const pugi::xml_node root = doc.child("FirmwareUpdates");
    if (root)
    {
        const std::string zhex = root.attribute("ZhexVersion").value();
        // A missing or empty attribute passes; 4 is accepted and 5 refused before any entry is
        // looked at.
        if (!zhex.empty() && decimal(zhex) > 4)
        {
            m.error = "The selected zhex is not supported by this version of Halvane.";
            return m;
        }
        const int deviceIndex = BasestationModelIndexOf(deviceModelNumber);
        for (pugi::xml_node fw : root.children("Firmware"))
        {
            const std::string type = fw.attribute("Type").value();
            const long model = decimal(fw.attribute("Model").value());
            std::string versionText = fw.attribute("FwVersion").value();
            // FwVersion takes precedence, and Version is used only when it is absent or empty.
            if (versionText.empty())
                versionText = fw.attribute("Version").value();
            const long arch = decimal(fw.attribute("ArchVersion").value());
            // Each entry is dropped at its first failed test, which sets a flag for the message
            // below. The first entry to pass them all is returned, even if a later one has a
            // higher version.
            if (type != "Basestation")
            {
                noBase = true;
                continue;
            }
            // Compares table indexes, not model numbers, so different numbers that lead to the
            // same index still match.
            if (deviceIndex != BasestationModelIndexOf(static_cast<std::int32_t>(model)))
            {
                otherModel = true;
                otherModelValue = model;
                continue;
            }
            SVersionNumber version;
            if (!SVersionNumber::Parse(versionText, &version))
            {
                badVersion = true;
                continue;
            }
            if (!(version > SVersionNumber(1, 0)))
            {
                tooLow = true;
                continue;
            }
            if (arch != architectureVersion)
            {
                otherArch = true;
                continue;
            }
            m.matched = true;
            m.version = version;
            m.versionText = versionText;
            m.firmwareEntry = fw.attribute("File").value();
            m.changelogEntry = fw.attribute("Changelog").value();
            return m;
        }
    }
    m.error = "The selected package does not contain compatible firmware.\r\n";
    // Only one reason is given, by this ranking and not by entry order: a package with one entry
    // for another model and one with too low a version reports the version.
    if (tooLow)
        m.error += "The firmware version must be greater than 1.0";
    else if (badVersion)
        m.error += "The package does not contain a valid firmware version.";
    else if (otherArch)
        m.error += "No firmware found for this device's firmware architecture.";
    else if (otherModel)
    {
        // With several entries for other models, this is the last one seen. A model whose index is
        // 0 is shown by number, padded to four digits, so 42 reads 0042.
        const int index = BasestationModelIndexOf(static_cast<std::int32_t>(otherModelValue));
        std::string what;
        if (index != 0)
            what = GetBasestationModelName(index);
        else
        {
            char text[64];
            std::snprintf(text, sizeof text, "base station with model number: %04ld", otherModelValue);
            what = text;
        }
        m.error += "The firmware is for a " + what + ".";
    }
    else if (noBase)
        m.error += "No base station firmware was found.";
    return m;
}
bool ReadPackageDescription(IFirmwarePackage* package, const std::string& path, const PackageTexts& texts,
                            std::string& description, std::string& error)
{
    if (!package || !package->Open(path))
    {
        error = texts.invalid;
        return false;
    }
    // Tries the passwords in turn until the package no longer reports itself protected. An
    // unprotected package leaves the loop before any is tried.
    for (const std::string& password : PackagePasswords())
    {
        if (!package->IsProtected())
            break;
        package->OpenWithPassword(password);
    }
    if (package->IsProtected())
    {
        error = "The selected firmware package is protected.\r\nHalvane was unable to unlock it.";
        return false;
    }
    if (!package->ExtractFile("description.xml", description))
    {
        error = texts.noDescriptor;
        return false;
    }
    return true;
}
} // namespace halvane::station
