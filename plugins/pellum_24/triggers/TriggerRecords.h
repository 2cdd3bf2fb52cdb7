#pragma once
// What the datalog database records of downloaded triggers, one record per row, and the texts the trigger windows
// show of them.
#include <cstdint>
#include <optional>
#include <string>

#include "model/DateTime.h"

struct STriggerNode
{
    int id = 0;
    int address = 0;
    std::string serialNumber;
    std::string model;
    std::string microcontroller;
    std::string radio;
    std::string memorySize;
};

struct STriggerSession
{
    int id = 0;
    int key = 0;                           // the node's row
    std::optional<SDateTime> downloadDate; // UTC; nothing when the row's text is no date
    int transmitPort = 0;
    int receivePort = 0;
    std::string host;
    int numberOfTriggers = 0;
};

struct STrigger
{
    int id = 0;
    int key = 0; // the session's row
    int triggerId = 0;
    int downloadSequence = 0;
    std::string filePath; // the data file's folder, ending with a separator
    std::string fileName;
    int clockFrequency = 0; // above 0 hertz, below 0 the negated seconds per sample, 0 unknown
    int numberOfSweeps = 0;
    int channelMask = 0; // bit i is channel i + 1
    int nodeAddress = 0;

    std::string FullPath() const { return filePath + fileName; }
};

enum class TriggerKind
{
    Node = 1,
    Session = 2,
    Trigger = 3,
};

namespace pellum
{
// "1,3,4" for the mask 0x0D; empty for 0.
std::string ActiveChannelsText(int mask);
// "%i Hz", "1 sample per %i sec", or "-" for an unknown rate.
std::string SampleRateText(int clockFrequency);
// A line break after each complete run of 40 characters.
std::string BrokenPathText(const std::string& path);
// The session's tree label, the form of the download's folder name: "03-15-2011 T14_05_09".
std::string SessionItemText(const STriggerSession& session);
// The label as a folder name: ':' to '-', ',' removed.
std::string ExportFolderName(const std::string& itemText);
// The download date in the user's time zone: "March 15, 2011 02:05:09 PM"; empty without a date.
std::string ListedDateText(const std::optional<SDateTime>& utc);
// The download date in the user's time zone and the locale's short date and time form.
std::string SessionDateText(const std::optional<SDateTime>& utc);
} // namespace pellum
