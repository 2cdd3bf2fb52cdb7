#pragma once
#include <string>

// What the manual entry dialog takes and hands on.
namespace ManualEntry
{
// The address as typed without the "/" at either end, a colon and the port
// text: what the main dialog passes to the add operation.
std::string HostAndPort(const std::string& address, const std::string& port);

// The address without the "/" at either end.
std::string TrimmedAddress(const std::string& address);

// Whether the address (as typed) names a host: empty, an IP address (IPv6 with or without brackets) or a host
// name of letters, digits and hyphens in dot-separated labels.
bool IsHostAddress(const std::string& address);

// The port field: a value above 65535 or below 0 puts the last valid one back.
class PortField
{
  public:
    static constexpr int kDefault = 5000;
    // The text the field must show instead of `text`, or empty to keep it.
    std::string OnChange(const std::string& text);
    int Value() const { return m_value; }
    int LastValid() const { return m_lastValid; }

  private:
    int m_value = kDefault;
    int m_lastValid = kDefault;
};
} // namespace ManualEntry
