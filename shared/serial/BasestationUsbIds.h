#pragma once
// The USB ids of the base stations' bridge chip: the ones port discovery takes for base stations, the bridge
// initializer counts and the udev rule opens to the logged-in user.
#include <string>
#include <vector>

namespace halvane
{
struct UsbIdentity
{
    int vendorId = 0x10C4;
    std::vector<int> productIds{0xEA60, 0xEA61};
    bool Matches(int vendor, int product) const;
};

// "VID_10C4" and "PID_EA60;PID_EA61" under Software\Tessivo\Halvane\Basestations, values UsbVendor and
// UsbProducts; the defaults where missing or unreadable.
UsbIdentity LoadUsbIdentity();
// Text forms of a device instance id; false for anything else.
bool ParseVendorText(const std::string& text, int* vendor);
bool ParseProductList(const std::string& text, std::vector<int>* products);
} // namespace halvane
