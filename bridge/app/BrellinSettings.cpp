/*
 * Builds the settings from an XML file, starting from the defaults and overwriting them value by
 * value. A file that is missing, refused, malformed or has another root element returns the
 * defaults at once. Past those checks the values are independent: a bad one is reported and the
 * rest still load.
 */
#include "app/BrellinSettings.h"

#include "devices/BoundedXml.h"
#include "util/AtomicFile.h"

#include <boost/property_tree/ptree.hpp>
#include <boost/property_tree/xml_parser.hpp>

#include <charconv>
#include <filesystem>
#include <iostream>
#include <optional>

namespace pt = boost::property_tree;

namespace
{
// The '/' separator replaces property_tree's usual '.'. An element that is present but empty gives
// an empty string, not nullopt, so it does replace a text default.
std::optional<std::string> value(const pt::ptree& t, const char* name)
{
    auto v = t.get_optional<std::string>(pt::ptree::path_type(std::string("Brellin/") + name, '/'));
    if (!v)
        return std::nullopt;
    return *v;
}

bool parseFlag(const std::string& s, bool& out)
{
    if (s == "1" || s == "true")
        return out = true, true;
    if (s == "0" || s == "false")
        return out = false, true;
    return false;
}

// The whole text must be a positive number: "500" passes, while "500ms", "0" and "-5" fail. On
// failure `out` is untouched, which is how the default survives in Load.
bool parseMs(const std::string& s, std::chrono::milliseconds& out)
{
    long v = 0;
    auto r = std::from_chars(s.data(), s.data() + s.size(), v);
    if (r.ec != std::errc() || r.ptr != s.data() + s.size() || v <= 0)
        return false;
    out = std::chrono::milliseconds(v);
    return true;
}
} // namespace

BrellinSettings BrellinSettings::Load(const std::string& path)
{
    BrellinSettings s;
    std::string text;
    auto read = halvane::readRegularFile(path, text);
    if (read.outcome == halvane::FileRead::Outcome::Missing)
        return s;
    // Standard error gets each line, but `problem` keeps only the first, so the user is shown one
    // cause.
    auto tell = [&](const std::string& line)
    {
        std::cerr << "Brellin: " << line << "\n";
        if (s.problem.empty())
            s.problem = line;
    };
    if (read.outcome == halvane::FileRead::Outcome::Refused)
    {
        tell(read.why + "; defaults are used");
        return s;
    }
    pt::ptree t;
    try
    {
        brellin::readXmlBounded(text, t, pt::xml_parser::trim_whitespace);
    }
    catch (const std::exception& e)
    {
        tell(path + " is not readable, defaults are used: " + e.what());
        return s;
    }
    if (!t.get_child_optional(pt::ptree::path_type("Brellin", '/')))
    {
        std::string root;
        // The parser stores comments under a key that starts with '<', so such keys are passed
        // over to find the real root name for the message.
        for (const auto& [name, child] : t)
            if (root.empty() && !name.empty() && name[0] != '<')
                root = name;
        tell(path + (root.empty() ? std::string(" has no <Brellin> element") : " has the root element <" + root + ">, not <Brellin>") +
             "; defaults are used");
        return s;
    }
    auto bad = [&](const char* name) { tell(path + ": " + name + " is not valid"); };
    // The parser runs only when the element exists, so an absent one is not reported as bad.
    if (auto v = value(t, "VerifyServerCertificate"); v && !parseFlag(*v, s.webSocket.verifyServerCertificate))
        bad("VerifyServerCertificate");
    if (auto v = value(t, "CAFile"))
        s.webSocket.caFile = *v;
    if (auto v = value(t, "AllowedSelfSignedCertificate"))
        s.webSocket.allowedSelfSignedSha256 = *v;
    if (auto v = value(t, "ReconnectDelayMs"); v && !parseMs(*v, s.webSocket.initialBackoff))
        bad("ReconnectDelayMs");
    if (auto v = value(t, "MaxReconnectDelayMs"); v && !parseMs(*v, s.webSocket.maxBackoff))
        bad("MaxReconnectDelayMs");
    if (auto v = value(t, "DeviceDomain"))
        s.deviceDomain = *v;
    if (auto v = value(t, "ServiceDomain"))
        s.serviceDomain = *v;
    return s;
}
