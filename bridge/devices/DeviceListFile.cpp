/*
 * Turns the XML device list into ZUPH records and back. LoadReporting reads the file with a size
 * limit and passes the text to Parse, which appends a record per entry and returns an empty string
 * or a reason. Save goes the other way, handing Render's text to an atomic write. Records appended
 * before Parse stops stay in the caller's vector, so a non-empty reason does not mean that nothing
 * was loaded.
 */
#include "devices/DeviceListFile.h"

#include "devices/BoundedXml.h"
#include "util/AtomicFile.h"

#include <boost/property_tree/ptree.hpp>
#include <boost/property_tree/xml_parser.hpp>

#include <algorithm>
#include <filesystem>
#include <iostream>
#include <optional>
#include <sstream>

namespace pt = boost::property_tree;

namespace
{
std::string trimmed(const std::string& s)
{
    const char* ws = " \t\n\r";
    auto b = s.find_first_not_of(ws);
    if (b == std::string::npos)
        return {};
    auto e = s.find_last_not_of(ws);
    return s.substr(b, e - b + 1);
}

// Tells a missing child (nullopt) from one that is present but blank (an empty string); callers
// treat the two differently for the port and the label.
std::optional<std::string> text(const pt::ptree& device, const char* name)
{
    auto child = device.get_child_optional(pt::ptree::path_type(name, '/'));
    if (!child)
        return std::nullopt;
    return trimmed(child->data());
}
} // namespace

std::string DeviceListFile::Parse(const std::string& xml, std::vector<std::shared_ptr<ZUPH>>& out, bool* cutShort)
{
    if (cutShort)
        *cutShort = false;
    // The reader stops at the first NUL byte and would take what comes before it as the whole file.
    if (xml.find('\0') != std::string::npos)
        return "it holds binary data";
    pt::ptree tree;
    try
    {
        // Flags of 0 keep the blanks around text and the comments as nodes, which is why text()
        // trims and the search for a root below passes over some names.
        brellin::readXmlBounded(xml, tree, 0);
    }
    catch (const pt::xml_parser_error& e)
    {
        return e.message();
    }
    auto root = tree.get_child_optional(pt::ptree::path_type("brellin", '/'));
    if (!root)
    {
        // Names that begin with '<' are the property tree's own, such as <xmlcomment>, not
        // elements of the document.
        for (const auto& [name, child] : tree)
            if (!name.empty() && name[0] != '<')
                return "its root element is <" + name + ">, not <brellin>";
        return "it has no <brellin> element";
    }
    // A missing Version, or one other than "2", selects the older wan_ip and port form.
    auto version = tree.get_optional<std::string>(pt::ptree::path_type("brellin/<xmlattr>/Version", '/'));
    bool v2 = version && *version == "2";
    // Counted beforehand so that the message can say how many entries are lost: if the third of
    // five has no br_host, entry is 3, rest is 2, and the text reads "it and the 2 entries after
    // it are not read".
    const auto entries = std::count_if(root->begin(), root->end(), [](const auto& c) { return c.first == "device"; });
    long entry = 0;
    for (const auto& [name, device] : *root)
    {
        if (name != "device")
            continue;
        ++entry;
        NetAddress data, control;
        // An entry without its address ends the list: the entries before it are taken, it and the rest are not.
        auto missing = [&](const char* element)
        {
            if (cutShort)
                *cutShort = true;
            const long rest = entries - entry;
            return "entry " + std::to_string(entry) + " has no <" + element + ">; it and the " + std::to_string(rest) +
                   (rest == 1 ? " entry" : " entries") + " after it are not read";
        };
        if (v2)
        {
            // An empty address is none: it would be a row with an empty key, a COM port and an Error.
            auto br = text(device, "br_host");
            if (!br || br->empty())
                return missing("br_host");
            auto cp = text(device, "cp_host");
            if (!cp || cp->empty())
                return missing("cp_host");
            data = NetAddress::Parse(*br);
            control = NetAddress::Parse(*cp);
        }
        else
        {
            auto host = text(device, "wan_ip");
            if (!host || host->empty())
                return missing("wan_ip");
            auto port = text(device, "port");
            // Only a missing port element gives 5000; one that is present but blank stays empty.
            data = NetAddress(*host, port ? *port : "5000");
            control = NetAddress(*host, "http");
        }
        // The address stands in for a missing label, while a label element that is present but
        // blank gives an empty name.
        std::string label = data.ToString();
        if (auto l = text(device, "label"))
            label = *l;
        out.push_back(std::make_shared<ZUPH>(control, data, label));
    }
    return {};
}

void DeviceListFile::Load(std::vector<std::shared_ptr<ZUPH>>& out) const
{
    LoadReporting(out);
}

std::string DeviceListFile::LoadReporting(std::vector<std::shared_ptr<ZUPH>>& out) const
{
    std::string text;
    auto read = halvane::readRegularFile(m_path, text, kMaxFileBytes);
    // A missing file is an empty list and not an error, so nothing is reported.
    if (read.outcome == halvane::FileRead::Outcome::Missing)
        return {};
    if (read.outcome == halvane::FileRead::Outcome::Refused)
        return read.why;
    if (halvane::blankText(text))
        return m_path + " is not a device list (it is empty)";
    bool cutShort = false;
    std::string why = Parse(text, out, &cutShort);
    if (why.empty())
        return why;
    // When the list was cut short the file is a device list and its first entries are in out, so
    // the message must not deny that it is one.
    return cutShort ? m_path + ": " + why : m_path + " is not a device list (" + why + ")";
}

std::string DeviceListFile::Render(const std::vector<std::shared_ptr<ZUPH>>& records)
{
    pt::ptree tree;
    // Setting the attribute also creates the brellin element, so get_child below finds it even
    // when there are no records.
    tree.put(pt::ptree::path_type("brellin/<xmlattr>/Version", '/'), "2");
    auto& root = tree.get_child(pt::ptree::path_type("brellin", '/'));
    for (const auto& r : records)
    {
        auto& device = root.add_child(pt::ptree::path_type("device", '/'), pt::ptree());
        device.put(pt::ptree::path_type("label", '/'), r->Name());
        // ToString writes the form that NetAddress::Parse reads back in the version 2 branch
        // above.
        device.put(pt::ptree::path_type("br_host", '/'), r->DataAddress().ToString());
        device.put(pt::ptree::path_type("cp_host", '/'), r->ControlAddress().ToString());
    }
    std::ostringstream out;
    pt::write_xml(out, tree, pt::xml_writer_make_settings<std::string>(' ', 0, "utf-8"));
    return out.str();
}

bool DeviceListFile::Save(const std::vector<std::shared_ptr<ZUPH>>& records) const
{
    try
    {
        std::filesystem::path path(m_path);
        // A bare file name has no parent, and there is then no folder to create.
        if (path.has_parent_path())
            std::filesystem::create_directories(path.parent_path());
        // A reason returned here ends the save before anything is written.
        if (const std::string refused = halvane::refusedLink(path, "brellin", "device list"); !refused.empty())
        {
            std::cerr << "Brellin: cannot write " << m_path << ": " << refused << "\n";
            return false;
        }
        // This is halvane's function from util/AtomicFile.h, not the one of the same name in the
        // brellin namespace. What it or Render throws ends in the handler below as false.
        halvane::writeFileAtomically(path, Render(records));
        return true;
    }
    catch (const std::exception& e)
    {
        // The list in memory stays; the next change writes the file again.
        std::cerr << "Brellin: cannot write " << m_path << ": " << e.what() << "\n";
        return false;
    }
}
