#pragma once
#include "devices/ZUPH.h"

#include <memory>
#include <optional>
#include <string>

// What the device list shows for a record and what the buttons beside it
// offer; the list view and the main dialog apply these.
namespace DeviceRows
{
enum Group
{
    UserDefined = 0,
    UPnPDiscovered = 1,
};

struct Row
{
    std::string key;
    std::string name;
    // Empty: the status column keeps what it shows.
    std::optional<std::string> status;
    std::string port;
    // The status's tip: why it failed, when it did.
    std::string reason;
};

Group GroupOf(const ZUPH& record);
Row RowOf(const ZUPH& record);

struct Buttons
{
    bool connectEnabled = false;
    // Empty: the Connect button keeps its text.
    std::string connectText;
    bool viewEnabled = false;
    bool removeEnabled = false;
};

// For the selected record, or none.
Buttons ButtonsFor(const std::shared_ptr<ZUPH>& record);

inline constexpr const char* kConnect = "Connect";
inline constexpr const char* kDisconnect = "Disconnect";
} // namespace DeviceRows
