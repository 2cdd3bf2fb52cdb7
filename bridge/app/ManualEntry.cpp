#include "app/ManualEntry.h"

#include <charconv>

namespace ManualEntry
{
std::string HostAndPort(const std::string& address, const std::string& port)
{
    auto first = address.find_first_not_of('/');
    std::string trimmed;
    if (first != std::string::npos)
        trimmed = address.substr(first, address.find_last_not_of('/') - first + 1);
    return trimmed + ":" + port;
}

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
