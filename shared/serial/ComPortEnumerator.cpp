/*
 * Presents the port table in the shapes Windows-style callers expect: device map entries, a
 * step-by-step enumeration and property rows. The enumerator and the query rescan the table first,
 * while the device map takes the ports as the table last saw them. The map and the Service
 * property share one driver naming, so a port carries the same driver name in both.
 */
#include "serial/ComPortEnumerator.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <exception>
#include <stdexcept>
#include <thread>

namespace halvane::serial
{
namespace
{

std::string lower(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

// The mask keeps the result at four digits, which fits the buffer with its terminator; 0x60 gives
// "0060".
std::string hex4(int value)
{
    char buffer[8];
    std::snprintf(buffer, sizeof buffer, "%04X", value & 0xFFFF);
    return buffer;
}

constexpr int kMaxComNumber = 256;

} // namespace

std::string windowsDriverName(const SerialPortInfo& port)
{
    // The names the drivers of today register under; the others of the
    // mapping list are older names of the same drivers.
    if (port.portFolderLink)
        return "ftvspc";
    if (port.driver == "cp210x")
        return "silabser";
    return port.driver;
}

std::vector<std::pair<std::string, std::string>> serialCommEntries(PortTable& table)
{
    return serialCommEntries(table.ports());
}

// Numbers the entries per driver name, in the order of the ports given. A folder link at COM1 and
// CP210x ports at COM3 and COM4 give ftvspc0, silabser0 and silabser1. The index is a position,
// not an identity: with COM3 gone, COM4 becomes silabser0.
std::vector<std::pair<std::string, std::string>> serialCommEntries(const std::vector<SerialPortInfo>& ports)
{
    std::vector<std::pair<std::string, std::string>> entries;
    std::map<std::string, int> indexes;
    for (const SerialPortInfo& port : ports)
    {
        std::string driver = windowsDriverName(port);
        if (driver.empty())
            driver = "serial";
        int index = indexes[driver]++;
        entries.emplace_back("\\Device\\" + driver + std::to_string(index), "COM" + std::to_string(port.number));
    }
    return entries;
}

// Copies the ports, so a rescan made elsewhere during the enumeration doesn't shift m_index under
// it. Opening again starts over from a new copy.
bool ComPortEnumerator::Open()
{
    m_table.rescan();
    m_ports = m_table.ports();
    m_index = 0;
    m_open = true;
    return true;
}

bool ComPortEnumerator::Next(std::string& name, int& number)
{
    if (!m_open)
        return false;
    // Running out closes the enumeration, so further calls return false until Open is called
    // again.
    if (m_index >= m_ports.size())
    {
        Close();
        return false;
    }
    const SerialPortInfo& port = m_ports[m_index++];
    // Ports come in ascending order, so once a number exceeds 256 the remaining ones do too, and
    // stopping here skips no usable port. COM256 itself is still returned.
    if (port.number < 1 || port.number > kMaxComNumber)
    {
        Close();
        return false;
    }
    name = "COM" + std::to_string(port.number);
    number = port.number;
    return true;
}

void ComPortEnumerator::Close()
{
    m_ports.clear();
    m_index = 0;
    m_open = false;
}

// Builds the PNP id from the kind of port. Vendor 0x10C4, product 0xEA60 and serial number 0001
// give USB\VID_10C4&PID_EA60\0001; without a serial number the kernel name takes the last place.
WmiObject serialPortProperties(const SerialPortInfo& port)
{
    const std::string com = "COM" + std::to_string(port.number);
    std::string pnp;
    if (port.portFolderLink)
        pnp = "FTVSPC\\PORTS\\" + com;
    else if (port.vendorId >= 0)
        pnp = "USB\\VID_" + hex4(port.vendorId) + "&PID_" + hex4(port.productId) + "\\" +
              (port.serialNumber.empty() ? port.kernelName : port.serialNumber);
    else
        pnp = "SERIAL\\" + port.kernelName;
    WmiObject o;
    o["DeviceID"] = com;
    o["PNPDeviceID"] = pnp;
    o["Description"] = port.description;
    o["Caption"] = port.description + " (" + com + ")";
    o["Name"] = port.description + " (" + com + ")";
    o["ProviderType"] = std::string("RS232 Serial Port");
    o["Service"] = windowsDriverName(port);
    o["Status"] = std::string("OK");
    o["StatusInfo"] = std::int64_t{3}; // enabled
    return o;
}

WMI_Helper::WMI_Helper(std::string nameSpace, std::string className, PortTable& table)
    : m_nameSpace(std::move(nameSpace)), m_className(std::move(className)), m_table(table)
{
}

// The answer is all or nothing: a name that isn't found throws, and rows already built are
// dropped. Names are looked up once per port, so with no ports present an unknown property goes
// unnoticed and the result is empty.
std::vector<WmiObject> WMI_Helper::Query(const std::vector<std::string>& properties)
{
    std::vector<WmiObject> results;
    std::exception_ptr failure;
    std::thread worker(
        [&]
        {
            try
            {
                std::string ns = lower(m_nameSpace);
                if (ns != "root\\cimv2" && ns != "\\\\.\\root\\cimv2")
                    throw std::runtime_error("Could not connect to namespace " + m_nameSpace +
                                             ". Error code = 0x8004100e");
                const std::string query = "SELECT * FROM " + m_className;
                if (lower(m_className) != "win32_serialport")
                    throw std::runtime_error("Query: '" + query + "' has failed. Error code = 0x80041010");
                m_table.rescan();
                for (const SerialPortInfo& port : m_table.ports())
                {
                    WmiObject all = serialPortProperties(port);
                    WmiObject row;
                    for (const std::string& name : properties)
                    {
                        // Property names compare without regard to case, as WMI's do.
                        auto it = std::find_if(all.begin(), all.end(),
                                               [&](const auto& p) { return lower(p.first) == lower(name); });
                        if (it == all.end())
                            throw std::runtime_error("Failed to find value for " + name);
                        // The row is keyed by the caller's own spelling: asking for "deviceid"
                        // gives a row with "deviceid", not "DeviceID".
                        row[name] = it->second;
                    }
                    results.push_back(std::move(row));
                }
            }
            catch (...)
            {
                // An exception leaving the thread function would end the process, so it is kept
                // here and rethrown on the calling thread.
                failure = std::current_exception();
            }
        });
    // The thread works on this function's locals by reference, so it must have finished before
    // they are read or go out of scope.
    worker.join();
    if (failure)
        std::rethrow_exception(failure);
    return results;
}

} // namespace halvane::serial
