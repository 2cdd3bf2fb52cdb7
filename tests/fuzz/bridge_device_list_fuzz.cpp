// The bridge's device list reader (Devices.xml, *.brellin, and the same XML
// reader under Settings.xml) on arbitrary text. The depth scan must see the
// reader give up wherever the reader does, or a deep file could pass it.
#include "devices/BoundedXml.h"
#include "devices/DeviceListFile.h"

#include <boost/property_tree/xml_parser.hpp>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <sstream>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    std::vector<std::shared_ptr<ZUPH>> records;
    const std::string why = DeviceListFile::Parse(text, records);
    for (const auto& r : records)
        DeviceListFile::Render({r});

    const int depth = brellin::xmlNestingDepth(text);
    if (depth >= 0 && depth <= brellin::kMaxXmlDepth)
        return 0;
    if (depth > brellin::kMaxXmlDepth)
    {
        if (why.empty())
            std::abort(); // a document too deep was taken
        return 0;
    }
    // Shallow by the text's size alone: safe to hand to the reader itself.
    if (size > 2000)
        return 0;
    for (int flags : {0, static_cast<int>(boost::property_tree::xml_parser::trim_whitespace)})
    {
        boost::property_tree::ptree tree;
        std::istringstream in(text);
        try
        {
            boost::property_tree::xml_parser::read_xml(in, tree, flags);
        }
        catch (const boost::property_tree::xml_parser_error&)
        {
            continue;
        }
        std::abort(); // the scan refused what the reader takes
    }
    return 0;
}
