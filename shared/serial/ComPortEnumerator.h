#pragma once
// The two ways the device tree asks for COM ports, answered from the port
// table: an enumerator of every port's name and number, and the serial-port
// query with its named properties (Win32_SerialPort's names, which the
// callers look for).
#include <cstdint>
#include <string>
#include <utility>
#include <variant>
#include <vector>
#include <map>

#include "serial/PortTable.h"

namespace halvane::serial
{

// The driver names callers test ports against, with the Linux driver each
// stands for; an empty Linux driver means the links of the port folder.
struct DriverNameMapping
{
    const char* windowsName;
    const char* linuxDriver;
};
inline constexpr DriverNameMapping kDriverNameMappings[] = {
    {"cyg_reg", "cp210x"}, // the CP210x driver under its first maker's name
    {"slabser", "cp210x"}, {"silabser", "cp210x"}, {"vserial", ""}, {"ftvspc", ""},
};

// The driver name a port is known by to those callers: "silabser" for a
// CP210x, "ftvspc" for a port-folder link, else the Linux driver itself.
std::string windowsDriverName(const SerialPortInfo& port);

// The serial-device map: one (value name, port name) pair per port, value
// names "\Device\<driver name><index>" as a serial driver registers them.
std::vector<std::pair<std::string, std::string>> serialCommEntries(PortTable& table = PortTable::instance());
std::vector<std::pair<std::string, std::string>> serialCommEntries(const std::vector<SerialPortInfo>& ports);

class ComPortEnumerator
{
  public:
    explicit ComPortEnumerator(PortTable& table = PortTable::instance()) : m_table(table) {}
    ~ComPortEnumerator() { Close(); }
    ComPortEnumerator(const ComPortEnumerator&) = delete;
    ComPortEnumerator& operator=(const ComPortEnumerator&) = delete;

    // Takes a fresh look at the ports; true when the enumeration can begin.
    bool Open();
    // The next port as "COM<n>" and n, ascending; false when none is left. A
    // number beyond 256 ends the enumeration.
    bool Next(std::string& name, int& number);
    void Close();

  private:
    PortTable& m_table;
    std::vector<SerialPortInfo> m_ports;
    std::size_t m_index = 0;
    bool m_open = false;
};

using WmiValue = std::variant<std::monostate, std::string, std::int64_t>;
using WmiObject = std::map<std::string, WmiValue>;

// Runs one query over the serial ports on a thread of its own and hands back
// the requested properties of every port. Only "root\CIMV2" and
// "Win32_SerialPort" are served; anything else fails as the query would.
class WMI_Helper
{
  public:
    WMI_Helper(std::string nameSpace, std::string className, PortTable& table = PortTable::instance());

    // Throws std::runtime_error: "Failed to find value for <name>" for a
    // property the class does not have; the connection and query failures
    // with their codes. The error raised on the query thread reaches the
    // caller.
    std::vector<WmiObject> Query(const std::vector<std::string>& properties);

  private:
    std::string m_nameSpace;
    std::string m_className;
    PortTable& m_table;
};

// Every property the query serves, for one port.
WmiObject serialPortProperties(const SerialPortInfo& port);

} // namespace halvane::serial
