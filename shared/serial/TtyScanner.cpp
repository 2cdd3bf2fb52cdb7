/*
 * Builds the list of serial ports by walking class/tty under the sysfs root and reading the small
 * attribute files there. scanTtyDevices first indexes the by-id and by-path links by the node they
 * lead to, then lets describeTtyDevice accept or reject each class entry, and joins the two by
 * device node. A folder that does not exist gives an empty result instead of an exception.
 */
#include "serial/TtyScanner.h"

#include <algorithm>
#include <charconv>
#include <fstream>
#include <map>
#include <system_error>

namespace fs = std::filesystem;

namespace halvane::serial
{
namespace
{

// A missing file and an empty attribute both give an empty text, so callers need no separate check
// for existence.
std::string readAttribute(const fs::path& file)
{
    std::ifstream in(file);
    std::string line;
    if (in)
        std::getline(in, line);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r' || line.back() == ' '))
        line.pop_back();
    return line;
}

// from_chars stops at the first character that is no hex digit, so the end must be compared too:
// "10c4" gives 4292, while "10c4x" and "0x10c4" give -1.
int parseHex(const std::string& text)
{
    int value = -1;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, 16);
    if (ec != std::errc() || end != text.data() + text.size() || text.empty())
        return -1;
    return value;
}

fs::path resolveLink(const fs::path& link)
{
    std::error_code ec;
    fs::path target = fs::read_symlink(link, ec);
    if (ec)
        return {};
    // A relative target counts from the link's own folder: ../../ttyUSB0 in /dev/serial/by-id
    // becomes /dev/ttyUSB0 once normalised.
    if (target.is_relative())
        target = link.parent_path() / target;
    return target.lexically_normal();
}

// Every link in one of the /dev/serial folders, keyed by the node it names.
std::map<fs::path, fs::path> linksByTarget(const fs::path& folder)
{
    std::map<fs::path, fs::path> links;
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
    {
        if (!it->is_symlink(ec))
            continue;
        fs::path target = resolveLink(it->path());
        if (target.empty())
            continue;
        // Two links to one node: keep the first in name order, so the choice
        // does not depend on the order the folder lists them in.
        auto [pos, inserted] = links.emplace(target, it->path());
        if (!inserted && it->path() < pos->second)
            pos->second = it->path();
    }
    return links;
}

void fillUsbIdentity(const fs::path& deviceDir, const fs::path& sysRoot, TtyDevice& out)
{
    std::error_code ec;
    fs::path root = fs::weakly_canonical(sysRoot, ec);
    // Climbs from the port towards the sysfs root and stops at the nearest directory with both id
    // files, so a hub further up is not taken for the device. A port with no USB device above it
    // keeps the ids at -1.
    for (fs::path dir = deviceDir; !dir.empty() && dir != root && dir != dir.root_path(); dir = dir.parent_path())
    {
        if (!fs::exists(dir / "idVendor", ec) || !fs::exists(dir / "idProduct", ec))
            continue;
        out.vendorId = parseHex(readAttribute(dir / "idVendor"));
        out.productId = parseHex(readAttribute(dir / "idProduct"));
        out.serialNumber = readAttribute(dir / "serial");
        out.product = readAttribute(dir / "product");
        out.manufacturer = readAttribute(dir / "manufacturer");
        return;
    }
}

} // namespace

bool describeTtyDevice(const fs::path& classEntry, const TtyScanOptions& options, TtyDevice& out)
{
    std::error_code ec;
    const fs::path deviceLink = classEntry / "device";
    if (!fs::is_symlink(deviceLink, ec) && !fs::is_directory(deviceLink, ec))
        return false;
    // From here on a false return can leave `out` partly filled; its content counts only when the
    // result is true.
    out = TtyDevice{};
    out.kernelName = classEntry.filename().string();
    // rfind at position 0 is a prefix test; ttyUSB0 and ttyACM0 do not match and need no type.
    if (out.kernelName.rfind("ttyS", 0) == 0)
    {
        // Type 0 is the 8250 driver's "no UART here".
        std::string type = readAttribute(classEntry / "type");
        if (type.empty() || type == "0")
            return false;
    }
    // The kernel's console (a virtual machine's ttyS0): whatever a base-station
    // probe wrote there would land on the system console.
    if (readAttribute(classEntry / "console") == "Y")
        return false;
    out.devNode = options.devRoot / out.kernelName;
    // The links must be resolved here: fillUsbIdentity climbs by parent_path, and from the
    // unresolved path it would climb through class/tty instead of the device's parents.
    fs::path deviceDir = fs::weakly_canonical(deviceLink, ec);
    if (ec)
        return false;
    fs::path driver = resolveLink(deviceDir / "driver");
    out.driver = driver.empty() ? std::string() : driver.filename().string();
    fillUsbIdentity(deviceDir, options.sysRoot, out);
    return true;
}

std::vector<TtyDevice> scanTtyDevices(const TtyScanOptions& options)
{
    std::vector<TtyDevice> devices;
    std::error_code ec;
    const auto byId = linksByTarget(options.devRoot / "serial" / "by-id");
    const auto byPath = linksByTarget(options.devRoot / "serial" / "by-path");
    for (fs::directory_iterator it(options.sysRoot / "class" / "tty", ec), end; !ec && it != end; it.increment(ec))
    {
        TtyDevice device;
        if (!describeTtyDevice(it->path(), options, device))
            continue;
        // The map keys were normalised by resolveLink; the node needs the same form to be found.
        fs::path node = device.devNode.lexically_normal();
        if (auto found = byId.find(node); found != byId.end())
            device.byId = found->second;
        if (auto found = byPath.find(node); found != byPath.end())
            device.byPath = found->second;
        devices.push_back(std::move(device));
    }
    // Directory order is unspecified. The comparison is by text, so ttyUSB10 comes before ttyUSB2.
    std::sort(devices.begin(), devices.end(),
              [](const TtyDevice& a, const TtyDevice& b) { return a.kernelName < b.kernelName; });
    return devices;
}

} // namespace halvane::serial
