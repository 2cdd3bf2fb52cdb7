#pragma once
#include "devices/NetAddress.h"

#include <optional>
#include <string>

// The address View may open for an aggregator's web page: only http or https,
// with a host and path made of URL characters. Anything else (another scheme,
// blanks, quotes, control characters) is never handed to the desktop.
std::optional<std::string> WebPageUrl(const NetAddress& controlAddress);
