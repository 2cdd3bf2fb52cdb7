// The udev rule the README has the user install, read the way udev reads it and matched against a fake sysfs: which
// ttys and which USB devices the logged-in user gets, and whether the bridge initializer counts the same devices.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <optional>
#include <regex>
#include <set>
#include <sstream>

#include "bridge/UsbBridge.h"
#include "tests/shared/serial/FakeSysfs.h"

using namespace halvane;
using namespace halvane::station;
namespace fs = std::filesystem;

namespace
{
// One comma-separated part of a rule line. ATTRS{idVendor}=="10c4" becomes name ATTRS, attribute
// idVendor, op == and value 10c4, without the quotes.
struct Key
{
    std::string name;
    std::string attribute; // the part in braces
    std::string op;
    std::string value;
};

// One rule line, its keys split by operator: == and != are conditions, the other operators assign
// something once the conditions hold.
struct Rule
{
    std::vector<Key> matches;
    std::vector<Key> assignments;
};

// Gives one Rule for each line that is neither blank nor a comment, in file order. The line is cut
// at commas before a part is parsed, so a quoted value with a comma in it would be reported as a
// failure. A part that does not parse fails the test but the rest of its rule is kept.
std::vector<Rule> readRules(const fs::path& file)
{
    std::ifstream in(file);
    EXPECT_TRUE(in.good()) << file;
    static const std::regex key(R"(\s*([A-Z_]+)(?:\{([^}]*)\})?\s*(==|!=|\+=|:=|=)\s*\"([^\"]*)\"\s*)");
    std::vector<Rule> rules;
    std::string line;
    while (std::getline(in, line))
    {
        // The index in the second test is valid because the first has already ruled out a line of
        // blanks.
        if (line.find_first_not_of(" \t") == std::string::npos || line[line.find_first_not_of(" \t")] == '#')
            continue;
        Rule rule;
        std::stringstream parts(line);
        std::string part;
        while (std::getline(parts, part, ','))
        {
            std::smatch m;
            if (!std::regex_match(part, m, key))
            {
                ADD_FAILURE() << "not a udev key: " << part;
                continue;
            }
            // Without braces the second group did not take part in the match, and attribute
            // becomes an empty string.
            Key k{m[1], m[2], m[3], m[4]};
            (k.op == "==" || k.op == "!=" ? rule.matches : rule.assignments).push_back(k);
        }
        rules.push_back(rule);
    }
    return rules;
}

// A device as udev sees it: its subsystem, type and sysfs folder, whose parents are its parent devices.
struct Device
{
    std::string subsystem;
    std::string devtype;
    fs::path folder;
};

// First line of a sysfs file without its trailing white space, since sysfs ends values with a
// newline. A file that cannot be opened gives nullopt, which differs from a file that is empty.
std::optional<std::string> attribute(const fs::path& folder, const std::string& name)
{
    std::ifstream in(folder / name);
    if (!in)
        return std::nullopt;
    std::string value;
    std::getline(in, value);
    while (!value.empty() && std::isspace(static_cast<unsigned char>(value.back())))
        value.pop_back();
    return value;
}

// True when the conditions of the rule hold together. Keys about the device itself are decided in
// the loop, and ATTRS keys are collected first because they have to be tried together on one
// folder after another. An unknown key fails the test rather than being passed over, which would
// make the rule look wider than it is.
bool matches(const Rule& rule, const Device& device, const fs::path& sysRoot)
{
    std::vector<const Key*> parentAttributes;
    for (const Key& k : rule.matches)
    {
        bool equal = false;
        if (k.name == "SUBSYSTEM")
            equal = device.subsystem == k.value;
        else if (k.name == "ENV" && k.attribute == "DEVTYPE")
            equal = device.devtype == k.value;
        else if (k.name == "ATTR")
            equal = attribute(device.folder, k.attribute) == k.value;
        else if (k.name == "ATTRS")
        {
            parentAttributes.push_back(&k);
            continue;
        }
        else
        {
            ADD_FAILURE() << "a match this reader does not know: " << k.name;
            return false;
        }
        // Handles both operators: with == an unequal value ends the match, with != an equal one
        // does. A missing attribute compares unequal to any value.
        if (equal != (k.op == "=="))
            return false;
    }
    if (parentAttributes.empty())
        return true;
    // ATTRS keys all hold on one device: the device itself or one of its parents.
    for (fs::path folder = device.folder; folder != sysRoot && folder.has_relative_path(); folder = folder.parent_path())
    {
        // For a tty the walk starts in folders without the ids and climbs until one folder
        // satisfies the whole group. It ends at sysRoot; the has_relative_path() test ends it for
        // a folder outside sysRoot too, as the parent of "/" is "/" again.
        bool all = true;
        for (const Key* k : parentAttributes)
            all = all && (attribute(folder, k->attribute) == k->value) == (k->op == "==");
        if (all)
            return true;
    }
    return false;
}

struct Granted
{
    std::set<std::string> tags;
    std::map<std::string, std::string> env;
};

// Runs the rules in file order and lets each matching one add to the result. Tags accumulate
// whichever operator is used, a later ENV value replaces an earlier one of the same name, and
// other assignments are ignored.
Granted apply(const std::vector<Rule>& rules, const Device& device, const fs::path& sysRoot)
{
    Granted out;
    for (const Rule& rule : rules)
    {
        if (!matches(rule, device, sysRoot))
            continue;
        for (const Key& k : rule.assignments)
        {
            if (k.name == "TAG")
                out.tags.insert(k.value);
            else if (k.name == "ENV")
                out.env[k.attribute] = k.value;
        }
    }
    return out;
}

// A row of the test: what is put into the fake sysfs and whether it should count as a base
// station. The pointers are borrowed, so strings whose c_str() is stored here must outlive the
// row.
struct Plugged
{
    const char* tty;
    const char* usbPath;
    const char* vendor;
    const char* product;
    const char* driver;
    bool basestation;
};

// Four lower-case hex digits with leading zeros, the way sysfs writes USB ids: 0x403 becomes
// "0403". The rule's values are compared as text, so case and padding matter.
std::string hex4(int value)
{
    char text[8];
    std::snprintf(text, sizeof text, "%04x", value);
    return text;
}
} // namespace

TEST(BridgeUdevRule, TheUserGetsThePortAndTheChipOfEveryBaseStationIdAndTheInitializerCountsTheSame)
{
    const UsbIdentity identity; // the ids port discovery takes when no setting names others
    // The table below has one row for each of the two ids; a third id would need its own row.
    ASSERT_EQ(identity.productIds.size(), 2u);
    const std::string vendor = hex4(identity.vendorId);
    const std::string first = hex4(identity.productIds[0]), second = hex4(identity.productIds[1]);
    const Plugged plugged[] = {
        {"ttyUSB0", "1-1", vendor.c_str(), first.c_str(), "cp210x", true},
        {"ttyUSB1", "1-2", vendor.c_str(), second.c_str(), "cp210x", true},
        {"ttyUSB2", "1-3", vendor.c_str(), "ea70", "cp210x", false}, // another bridge of the same maker
        {"ttyUSB3", "1-4", "0403", first.c_str(), "ftdi_sio", false}, // the same product id from another maker
    };
    test::FakeSystem system;
    for (const Plugged& p : plugged)
        system.addUsbSerial(p.tty, p.usbPath, p.vendor, p.product, "0001", p.driver);
    const fs::path usbRoot = system.sys() / "devices/pci0000:00/0000:00:14.0/usb1";
    // The root hub: a USB device that is nobody's base station.
    std::ofstream(usbRoot / "idVendor") << "1d6b\n";
    std::ofstream(usbRoot / "idProduct") << "0002\n";

    const auto rules = readRules(HALVANE_UDEV_RULE);
    ASSERT_FALSE(rules.empty());
    // listed and listedPaths grow together in listUsb, so an index into one names the same device
    // in the other.
    std::vector<UsbDeviceIds> listed;
    std::vector<std::string> grantedChips;
    std::vector<std::string> listedPaths;
    auto listUsb = [&](const fs::path& folder)
    {
        // Both id files must exist, because the optionals are dereferenced unchecked; that is why
        // the root hub got its files before this runs.
        listed.push_back({std::stoi(*attribute(folder, "idVendor"), nullptr, 16),
                          std::stoi(*attribute(folder, "idProduct"), nullptr, 16)});
        listedPaths.push_back(folder.filename().string());
        if (apply(rules, {"usb", "usb_device", folder}, system.sys()).tags.count("uaccess"))
            grantedChips.push_back(folder.filename().string());
    };
    listUsb(usbRoot);
    for (const Plugged& p : plugged)
    {
        // The class entry is resolved to the real device folder, since matches() climbs by path
        // and finds the ids only among that folder's parents.
        const fs::path tty = fs::canonical(system.sys() / "class/tty" / p.tty);
        const Granted port = apply(rules, {"tty", "", tty}, system.sys());
        EXPECT_EQ(port.tags.count("uaccess"), p.basestation ? 1u : 0u) << p.tty;
        EXPECT_EQ(port.env.count("ID_MM_DEVICE_IGNORE") ? port.env.at("ID_MM_DEVICE_IGNORE") : "",
                  p.basestation ? "1" : "")
            << p.tty;
        // The interface below the USB device is a device of subsystem usb too, without the ids.
        EXPECT_TRUE(apply(rules, {"usb", "usb_interface", usbRoot / p.usbPath / (std::string(p.usbPath) + ":1.0")},
                          system.sys())
                        .tags.empty())
            << p.usbPath;
        listUsb(usbRoot / p.usbPath);
    }
    EXPECT_EQ(grantedChips, (std::vector<std::string>{"1-1", "1-2"}));

    std::vector<std::string> counted;
    // BridgeDevices returns indexes into listed. The root hub was listed first and holds index 0,
    // so the two base stations are expected at 1 and 2.
    for (std::size_t at : BridgeDevices(listed, identity))
        counted.push_back(listedPaths[at]);
    EXPECT_EQ(counted, grantedChips) << "the initializer counts exactly the chips the user may open";
}

TEST(BridgeUdevRule, TheCountFollowsTheProductIdsOfTheSettings)
{
    const std::vector<UsbDeviceIds> devices = {{0x10C4, 0xEA60}, {0x10C4, 0xEA61}, {0x10C4, 0xEA70}, {-1, -1}};
    // bridges holds the expected indexes into devices. The default identity takes the first two,
    // naming 0xEA70 alone takes index 2, and another vendor takes none although its product ids
    // agree. The entry with -1 for both ids is never expected.
    struct Case
    {
        UsbIdentity identity;
        std::vector<std::size_t> bridges;
    } cases[] = {
        {UsbIdentity{}, {0, 1}},
        {UsbIdentity{0x10C4, {0xEA70}}, {2}},
        {UsbIdentity{0x0403, {0xEA60, 0xEA61}}, {}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(BridgeDevices(devices, c.identity), c.bridges) << c.identity.vendorId;
}
