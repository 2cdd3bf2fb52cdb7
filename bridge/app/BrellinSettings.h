#pragma once
#include "endpoints/WebsocketppEndpoint.h"

#include <string>

// The program's settings, from Settings.xml in its configuration folder.
struct BrellinSettings
{
    WebSocketSettings webSocket;
    // The vendor domain in URN form of the aggregators' UPnP types.
    std::string deviceDomain = "tessivo-com";
    std::string serviceDomain = "tessivo-com";

    std::string DeviceType() const { return "urn:" + deviceDomain + ":device:zuph:1"; }
    std::string BasestationServiceType() const { return "urn:" + serviceDomain + ":service:Basestation:1"; }

    // What was wrong with the file, as the user is told it (standard error has it too); empty when nothing was.
    std::string problem;

    // Missing file or values keep the defaults; a value that does not parse
    // is reported and keeps its default.
    static BrellinSettings Load(const std::string& path);
};
