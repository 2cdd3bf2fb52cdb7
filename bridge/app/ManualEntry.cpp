/*
 * Checks and tidies what the user types for a device address and port. Address functions drop
 * slashes at both ends first, so they agree on what the host is. The checks are on form alone; no
 * name is looked up.
 */
#include "app/ManualEntry.h"

#include <arpa/inet.h>
#include <cctype>
#include <charconv>

namespace ManualEntry
{
std::string TrimmedAddress(const std::string& address)
{
    auto first = address.find_first_not_of('/');
    if (first == std::string::npos)
        return {};
    // For "//host/" first is 2 and the last kept index is 5, giving 4 characters.
    return address.substr(first, address.find_last_not_of('/') - first + 1);
}

std::string HostAndPort(const std::string& address, const std::string& port)
{
    return TrimmedAddress(address) + ":" + port;
}

bool IsHostAddress(const std::string& address)
{
    std::string host = TrimmedAddress(address);
    // An empty address passes, so a caller that needs a host must test for that separately.
    if (host.empty())
        return true;
    if (host.size() > 2 && host.front() == '[' && host.back() == ']')
        host = host.substr(1, host.size() - 2);
    in6_addr six{};
    // A colon cannot occur in a host name or IPv4 address, so only IPv6 is left.
    if (host.find(':') != std::string::npos)
        return ::inet_pton(AF_INET6, host.c_str(), &six) == 1;
    if (host.size() > 253)
        return false;
    // Dotted digits alone are an IPv4 address or nothing.
    if (host.find_first_not_of("0123456789.") == std::string::npos)
    {
        in_addr four{};
        return ::inet_pton(AF_INET, host.c_str(), &four) == 1;
    }
    std::size_t start = 0;
    for (;;)
    {
        const std::size_t dot = host.find('.', start);
        const std::string label = host.substr(start, dot == std::string::npos ? std::string::npos : dot - start);
        // An empty label means a leading, trailing or doubled dot; 63 per label and 253 in total
        // are the DNS limits.
        if (label.empty() || label.size() > 63 || label.front() == '-' || label.back() == '-')
            return false;
        for (unsigned char ch : label)
            if (!std::isalnum(ch) && ch != '-')
                return false;
        if (dot == std::string::npos)
            return true;
        start = dot + 1;
    }
}

// Returns the text to put back in the field, or empty when the new one is accepted. After 8080,
// typing "80800" returns "8080" and leaves both members unchanged.
std::string PortField::OnChange(const std::string& text)
{
    long long v = 0;
    auto r = std::from_chars(text.data(), text.data() + text.size(), v);
    // A text that is no number (empty, being typed) holds no value yet.
    if (r.ec == std::errc::result_out_of_range)
        v = 65536;
    else if (r.ec != std::errc())
        v = 0;
    if (v > 65535 || v < 0)
        return std::to_string(m_lastValid);
    m_value = static_cast<int>(v);
    m_lastValid = m_value;
    return {};
}
} // namespace ManualEntry
