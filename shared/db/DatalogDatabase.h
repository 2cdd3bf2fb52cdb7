#pragma once
// The datalog database (datalogging.db): one row per node by serial text, one per download session, one per
// trigger file. The writers of the program's and the node plug-in's downloads; each call opens its own
// connection, so calls from different threads need no lock.
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "model/DateTime.h"

namespace halvane
{

struct SDatalogNode
{
    std::int32_t id = 0; // out: the node's row
    std::int32_t address = 0;
    std::string serialNumber;
    std::string model;
    std::string microcontroller;
    std::string radio;
    std::string memorySize;
    // Not stored; they travel with the node into the trigger files.
    std::string nodeLabel;
    std::string baseLabel;
    std::string baseSerial;
    std::uint16_t comPort = 0;
};

struct SDatalogSession
{
    std::int32_t id = 0; // out: the session's row
    std::int32_t key = 0; // the node's row
    SDateTime downloadDate; // UTC
    std::int32_t txBasePort = 0;
    std::int32_t rxBasePort = 0;
    std::string host;
    std::int32_t numTriggers = 0;
};

struct SDatalogTrigger
{
    std::int32_t id = 0; // out: the trigger's row
    std::int32_t key = 0; // the session's row
    std::int32_t triggerId = 0;
    std::int32_t triggerDlSequence = 0;
    std::string filePath;
    std::string fileName;
    std::int32_t clockFrequency = 0;
    std::int32_t numberOfSweeps = 0;
    std::int32_t channelMask = 0;
    std::int32_t nodeAddress = 0;
};

// The text a failed node write shows when the database file cannot be opened.
std::string DatabaseNotFoundText(const std::string& path);

// The writers without their message: empty on success, else the text the user is shown. A node already known by
// its serial text keeps its first row; sessions and triggers take the ids their inserts were given.
std::string WriteDatalogNode(const std::filesystem::path& database, SDatalogNode& node);
std::string WriteDatalogSession(const std::filesystem::path& database, SDatalogSession& session);
std::string WriteDatalogTrigger(const std::filesystem::path& database, SDatalogTrigger& trigger);
// A download's session and the rows of its trigger files in one transaction: every row or, on a failure, none.
// Each trigger's key becomes the session's id.
std::string WriteDatalogDownload(const std::filesystem::path& database, SDatalogSession& session,
                                 std::vector<SDatalogTrigger>& triggers);

// The writers both downloads call with the configured path: 0, or -1 after the failure was shown in a warning
// box captioned "Error".
int AddNodeToDatalogDatabase(const std::string& database, SDatalogNode& node);
int AddSessionToDatalogDatabase(const std::string& database, SDatalogSession& session);
int AddTriggerToDatalogDatabase(const std::string& database, SDatalogTrigger& trigger);
int AddDownloadToDatalogDatabase(const std::string& database, SDatalogSession& session,
                                 std::vector<SDatalogTrigger>& triggers);

} // namespace halvane
