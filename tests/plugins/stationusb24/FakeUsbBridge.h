/*
 * Keeps the state of a USB bridge in public fields, which a test sets before a call and inspects
 * afterwards. Open hands out the one handle, 7, and raises a counter that Close lowers, so a
 * counter back at 0 shows that opens and closes matched. Strings that are set come back from the
 * getters, unless a switch makes the product string fail or differ.
 */
#pragma once
// A CP210x bridge in memory: its device count, its two strings as set, and a read-back that can differ or fail.
#include <string>

#include "bridge/UsbBridge.h"

namespace halvane::test
{
using halvane::station::IUsbBridge;

class FakeBridge final : public IUsbBridge
{
  public:
    int devices = 1;
    std::string product = "Base Station Bridge";
    std::string serial = "0001";
    bool readBackDiffers = false;
    bool productUnreadable = false;
    bool countFails = false;
    int opened = 0;

    int DeviceCount(int* count) override
    {
        if (countFails)
            return -1;
        *count = devices;
        return 0;
    }
    int Open(int index, Handle* handle) override
    {
        // With one device only index 0 opens; the handle is left untouched on failure.
        if (index >= devices)
            return -1;
        ++opened;
        *handle = 7;
        return 0;
    }
    int Close(Handle handle) override
    {
        // Closing more often than opening is reported as a failure.
        if (handle != 7 || opened == 0)
            return -1;
        --opened;
        return 0;
    }
    int SetProductString(Handle, const std::string& text) override
    {
        product = text;
        return 0;
    }
    int SetSerialNumber(Handle, const std::string& text) override
    {
        serial = text;
        return 0;
    }
    int GetProductString(Handle, std::string* text) override
    {
        if (productUnreadable)
            return -1;
        *text = readBackDiffers ? product + "?" : product;
        return 0;
    }
    int GetSerialNumber(Handle, std::string* text) override
    {
        *text = serial;
        return 0;
    }
};
} // namespace halvane::test
