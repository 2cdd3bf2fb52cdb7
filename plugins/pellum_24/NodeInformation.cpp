/*
 * Reads a node's identity, firmware, memory use and channel calibrations over an opened link and
 * turns them into CNode fields and tree lines. LoadNodeInformation pings first, then tries the
 * whole of page 0; if that fails, the needed words are read singly into the same kind of image, so
 * both routes share the decoding functions. ApplyIdentity has to run before
 * ApplyChannelCalibrations, because it refreshes the feature set that decides how the calibration
 * blocks are understood. What the node object does not hold, the memory figures, travels in
 * SNodeMemoryUse to NodeInformationLines. GetNodeStatusText works apart from this, from fields
 * already stored, without radio traffic.
 */
#include "NodeInformation.h"

#include "NodeCommands.h"

#include <QApplication>
#include <QCursor>
#include <chrono>
#include <cstdio>

#include "PellumHost.h"
#include "model/RestorePointKey.h"
#include "model/CBasestation.h"
#include "model/CNode.h"
#include "model/ErasedWord.h"
#include "model/NodeLink.h"
#include "model/FeatureSet.h"
#include "model/HostHelpers.h"
#include "model/Pause.h"
#include "tables/EepromLocations.h"
#include "tables/ModelFamilies.h"
#include "tables/NodeModelTables.h"
#include "tables/RadioTables.h"
#include "plugin/CommandIds.h"
#include "strings/Format.h"

namespace pellum
{
namespace
{
constexpr int kLoadInfoHeader = 546;

constexpr int kMicrocontrollerWord = 120;
// This location also falls inside a calibration block: index 6 starts at 150 + 10 * 6 = 210, so
// 212 is that block's first slope word as well.
constexpr int kWord212 = 212;
constexpr int kRadioChannelWord = 90;
constexpr int kCalibrationBase = 150;
constexpr int kCalibrationStride = 10;
constexpr int kChannelsWithCalibration = 8;

// Converts an EEPROM byte location to its word index, so location 120 is word 60. Nothing is
// checked here: the location must lie in 0 to 263 for the 132-word image.
std::uint16_t at(const NodePage0& page, int location)
{
    return page[static_cast<std::size_t>(location / 2)];
}

int location(const char* name)
{
    return FindEepromLocation(name);
}

bool legacyTemperatureData(CNode* node)
{
    return node->GetFeatureSet()->UsesLegacyTemperatureData();
}

// Decides both whether the single-location path reads the word and whether
// ApplyChannelCalibrations stores it, so the two cannot disagree.
bool keepsWord212(CNode* node)
{
    return legacyTemperatureData(node) || ModelHas(node->m_modelType, MODEL_PARDO_CALIBRATION);
}

bool showsMemory(int type)
{
    return ModelHas(type, MODEL_SHOWS_MEMORY);
}

bool lossless(CNode* node)
{
    return node->GetFeatureSet()->SupportsLossless();
}

// The wait cursor for the length of the command, where there is a user interface to show it.
class WaitCursor
{
  public:
    // The cast gives null under a plain QCoreApplication or with no application object, where
    // setting a cursor is not possible.
    WaitCursor() : m_shown(qobject_cast<QApplication*>(QCoreApplication::instance()) != nullptr)
    {
        if (m_shown)
            QApplication::setOverrideCursor(QCursor(Qt::WaitCursor));
    }
    ~WaitCursor()
    {
        if (m_shown)
            QApplication::restoreOverrideCursor();
    }
    // Qt keeps override cursors on a stack; a copy of this object would pop it a second time.
    WaitCursor(const WaitCursor&) = delete;
    WaitCursor& operator=(const WaitCursor&) = delete;

  private:
    bool m_shown;
};

// One location into the image, with its retries.
bool readInto(CNode* node, NodePage0& page, int address)
{
    // The sign needs its own test, since -1 / 2 is 0 in C++ and would pass as word 0. The upper
    // test refuses locations from 264 on.
    if (address < 0 || address / 2 >= static_cast<int>(page.size()))
        return false;
    std::uint16_t value = 0;
    for (int attempt = 0; attempt < kLoadInfoAttempts; ++attempt)
    {
        if (node->ReadEeprom(address, &value) == 0)
        {
            page[static_cast<std::size_t>(address / 2)] = value;
            return true;
        }
    }
    return false;
}

// Stops at the first location that fails after its retries; words read before it stay in the
// image.
bool readAll(CNode* node, NodePage0& page, std::initializer_list<int> addresses)
{
    for (int address : addresses)
        if (!readInto(node, page, address))
            return false;
    return true;
}

// The page could not be read: the same words one location at a time. No restore point comes of this path.
bool readLocationByLocation(CNode* node, NodePage0& page, SNodeMemoryUse& memory)
{
    halvane::ModelPause(std::chrono::milliseconds(200));
    node->ReadModelInfo(10);
    if (!readAll(node, page,
                 {location("SERIAL_ID"), location("SERIAL_ID_EXPANDED_MSW"), location("SERIAL_ID_EXPANDED_LSW"),
                  location("FW_VERSION"), kMicrocontrollerWord, location("CURRENT_LOG_PAGE"),
                  location("CURRENT_PAGE_OFFSET"), location("EXPANDED_MEMORY_FLAG"), location("DATA_SETS_STORED")}))
        return false;
    // Identity is applied before the remaining reads because it refreshes the feature set, and
    // that decides whether word 212 and the blocks' first words are needed at all.
    memory = ApplyIdentity(node, page);
    if (keepsWord212(node) && !readInto(node, page, kWord212))
        return false;
    const bool legacy = legacyTemperatureData(node);
    for (int c = 0; c < kChannelsWithCalibration; ++c)
    {
        const int block = kCalibrationBase + kCalibrationStride * c;
        // Legacy nodes get a fixed equation and unit in ApplyChannelCalibrations, so their block's
        // first word is not fetched. The four slope and offset words are needed for both kinds.
        if (!legacy && !readInto(node, page, block))
            return false;
        if (!readAll(node, page, {block + 2, block + 4, block + 6, block + 8}))
            return false;
    }
    ApplyChannelCalibrations(node, page);
    return true;
}

// For exits where the link never opened or has already been closed; fail() is the one that closes
// it first.
int failed(CNode* node)
{
    Log(0, 1, "Failed to load the information of node " + std::to_string(node->m_address));
    return -1;
}

int fail(CNode* node)
{
    CloseNodeLink(node, LinkClose::Each);
    return failed(node);
}

} // namespace

// Counts in half pages of 264 bytes. With log page 100, offset 300 and size word 400, that is 201
// half pages, 20100 / 400 = 50.25, returned as 50. A size of 0 gives 0 rather than a division by
// zero.
std::uint8_t MemoryPercentFull(std::uint16_t logPage, std::uint16_t pageOffset, std::uint16_t memorySize)
{
    if (memorySize == 0)
        return 0;
    const long halfPages = 2L * logPage + (pageOffset >= 264 ? 1 : 0);
    const long percent = static_cast<long>(static_cast<double>(halfPages) * 100.0 / memorySize);
    // A size word that does not fit the log pointer would not fit a byte either.
    return static_cast<std::uint8_t>(percent > 255 ? 255 : percent);
}

SNodeMemoryUse ApplyIdentity(CNode* node, const NodePage0& page)
{
    node->SetSerialNumber(ComposeModelNumber(at(page, location("SERIAL_ID")),
                                             at(page, location("SERIAL_ID_EXPANDED_MSW")),
                                             at(page, location("SERIAL_ID_EXPANDED_LSW"))));
    const std::uint16_t firmware = at(page, location("FW_VERSION"));
    // High byte first, low byte second: 0x0A05 is passed on as 10 and 5.
    node->SetFirmwareVersion(firmware >> 8, firmware & 0xFF);
    node->m_microcontroller = FindMicrocontroller(at(page, kMicrocontrollerWord)).id;
    // Comes after the firmware and microcontroller are set and before anything asks the feature
    // set about temperature data or lossless support.
    node->RefreshFeatureSet();
    SNodeMemoryUse memory;
    memory.percentFull =
        MemoryPercentFull(at(page, location("CURRENT_LOG_PAGE")), at(page, location("CURRENT_PAGE_OFFSET")),
                          at(page, location("EXPANDED_MEMORY_FLAG")));
    memory.triggers = at(page, location("DATA_SETS_STORED"));
    // The percentage above is computed even from erased words; these flags are what keeps such a
    // number from being displayed.
    memory.percentKnown = !halvane::IsErasedWord(at(page, location("CURRENT_LOG_PAGE"))) &&
                          !halvane::IsErasedWord(at(page, location("EXPANDED_MEMORY_FLAG")));
    memory.triggersKnown = !halvane::IsErasedWord(memory.triggers);
    return memory;
}

void KeepRestorePoint(CNode* node, NodePage0& page)
{
    std::string key = halvane::RestorePointKey(page);
    // The key is built from the page just read, and the comparison that follows depends on this
    // load having run first. Only a comparison result of 0 leads to a new restore point.
    node->RunCommand(nullptr, halvane::commands::ID_NODE_LOAD_LAST_RESTORE_POINT, 0, 0, 0, &key);
    if (node->RunCommand(nullptr, halvane::commands::ID_NODE_COMPARE_RESTORE_POINT, 0, 0, 0, page.data()) == 0)
    {
        // The create command is passed no image of its own, so the reference image is set just
        // before it.
        node->RunCommand(nullptr, halvane::commands::ID_NODE_SET_REFERENCE_IMAGE, 0, 0, 0, page.data());
        node->RunCommand(nullptr, halvane::commands::ID_NODE_CREATE_RESTORE_POINT, 0, 0, 0, nullptr);
    }
}

void ApplyChannelCalibrations(CNode* node, const NodePage0& page)
{
    const bool legacy = legacyTemperatureData(node);
    for (int c = 0; c < kChannelsWithCalibration; ++c)
    {
        const int block = kCalibrationBase + kCalibrationStride * c;
        SChannelCalibration& cal = node->m_channels.m_calibrations[static_cast<std::size_t>(c)];
        if (legacy)
        {
            // Fixed for legacy nodes: equation 4 throughout, unit 9 for indexes 0 to 6 and unit 32
            // for index 7.
            cal.equation = 4;
            cal.unit = c == kChannelsWithCalibration - 1 ? 32 : 9;
        }
        else
        {
            // High byte is the equation, low byte the unit. 0x0409 gives equation 4, unit 9.
            // 0x0207 gives equation 2, whose unit is forced to 4 whatever was stored, and 0x0309
            // falls back to equation 0 but keeps unit 9.
            const std::uint16_t action = at(page, block);
            int equation = action >> 8;
            int unit = action & 0xFF;
            if (equation == 2)
                unit = 4;
            else if (equation == 1)
                unit = 3;
            // Must follow the unit choice, which looks at the stored equation: for such a model
            // 0x0207 ends as equation 4 with unit 4.
            if (ModelHas(node->m_modelType, MODEL_PARDO_CALIBRATION))
                equation = 4;
            else if (equation != 1 && equation != 2 && equation != 4)
                equation = 0;
            cal.equation = equation;
            cal.unit = unit;
        }
        cal.slope = WordsToFloat(at(page, block + 2), at(page, block + 4));
        cal.offset = WordsToFloat(at(page, block + 6), at(page, block + 8));
    }
    if (keepsWord212(node))
        node->m_word212 = at(page, kWord212);
}

std::vector<STreeInfoLine> NodeInformationLines(CNode* node, const SNodeMemoryUse& memory)
{
    const bool isLossless = lossless(node);
    std::vector<STreeInfoLine> lines;
    lines.push_back({"Model: " + GetModelName(node->m_modelType, isLossless, false), 2});
    const std::string radio = GetNodeRadioText(node->m_modelType, isLossless);
    if (!radio.empty())
        lines.push_back({"Options: " + radio, 5});
    lines.push_back({"S/N: " + node->GetSerialText(), 3});
    lines.push_back({"Firmware: " + node->GetFirmwareText(), 4});
    // Models without this capability get no memory lines at all, while erased words on a capable
    // model still get a line, with the not-set text in place of a number.
    if (showsMemory(node->m_modelType))
    {
        lines.push_back({memory.percentKnown ? halvane::Format("Memory Full: %i%%", memory.percentFull)
                                             : std::string("Memory Full: ") + halvane::kNotSetText,
                         6});
        lines.push_back({memory.triggersKnown ? halvane::Format("Num Triggers: %i", memory.triggers)
                                              : std::string("Num Triggers: ") + halvane::kNotSetText,
                         7});
    }
    return lines;
}

int LoadNodeInformation(CNode* node)
{
    if (!node)
        return -1;
    WaitCursor wait;
    Log(0, 0, HostText(kLoadInfoHeader));
    if (OpenNodeLink(node, kCommandVerifyRetries) != 0)
        return failed(node);
    node->VerifyBasestations(2);
    // A first answered ping marks the node known without its channel, so what counts is what was known before it.
    const bool channelKnown = node->m_infoCached;

    std::uint8_t reply[13] = {};
    if (node->Ping(reply, 0) != 0)
    {
        // These mark the signal as unknown: -100 is below the -95 that GetNodeStatusText accepts
        // as a reading.
        node->m_nodeRssi = 0;
        node->m_rssi = -100;
        node->SetState(NODE_STATE_UNKNOWN);
        return fail(node);
    }
    // The reply bytes are signed strengths, so 0xC4 becomes -60, not 196.
    node->m_nodeRssi = static_cast<std::int8_t>(reply[9]);
    node->m_rssi = static_cast<std::int8_t>(reply[10]);

    NodePage0 page{};
    bool pageRead = false;
    for (int attempt = 0; attempt < kLoadInfoAttempts && !pageRead; ++attempt)
        pageRead = node->DownloadPage(0, page.data()) == 0;

    SNodeMemoryUse memory;
    if (pageRead)
    {
        // The model is set first because both the refreshed feature set and the calibration
        // decoding that follow are used together with the model type.
        node->SetModelFromInfo(page.data());
        memory = ApplyIdentity(node, page);
        ApplyChannelCalibrations(node, page);
        KeepRestorePoint(node, page);
    }
    else
    {
        // A failed download may have left part of a page behind; clearing it makes each word
        // either zero or read singly.
        page.fill(0);
        if (!readLocationByLocation(node, page, memory))
            return fail(node);
    }

    if (!channelKnown)
    {
        std::uint16_t channel = 0;
        if (!node->ReadEepromRetry(kRadioChannelWord, &channel, kLoadInfoAttempts))
        {
            node->ClosePorts();
            return failed(node);
        }
        // A word that is no radio channel leaves the channel unknown, not cached.
        if (IsRadioChannel(channel))
        {
            node->m_radioChannel = channel;
            node->MarkInfoCached();
        }
    }

    // The close is checked, so a failure here reports -1 and leaves the tree lines untouched,
    // although the node's fields already hold the new values.
    if (CloseNodeLink(node, LinkClose::Checked) != 0)
        return failed(node);
    if (node->m_treeCallbacks && node->m_treeCallbacks->SetInfoLines)
        node->m_treeCallbacks->SetInfoLines(node->m_treeItem, NodeInformationLines(node, memory));
    Log(0, 5, "Node " + std::to_string(node->m_address) + " information loaded");
    return 0;
}

int GetNodeStatusText(CNode* node, std::string* text)
{
    if (!node || !text)
        return 0;
    const bool isLossless = lossless(node);
    *text += "\nModel: " + GetModelName(node->m_modelType, isLossless, false);
    const std::string capability = GetNodeCapabilityText(node->m_modelType, isLossless);
    if (!capability.empty())
        *text += "\nOptions: " + capability;
    // Only the available and other-frequency states go on to the frequency and signal lines; the
    // others return with what has been appended so far.
    switch (node->m_state)
    {
    case NODE_STATE_UNKNOWN:
        *text += "\nStatus: Unknown";
        return 0;
    case NODE_STATE_UNAVAILABLE:
        *text += "\nStatus: Unavailable";
        return 0;
    case NODE_STATE_AVAILABLE:
        *text += "\nStatus: Available";
        break;
    case NODE_STATE_OTHER_FREQUENCY:
        *text += "\nStatus: On other frequency";
        break;
    default:
        return 0;
    }
    if (node->m_infoCached)
    {
        *text += "\nFrequency: " + FormatRadioChannelFrequency(node->m_radioChannel);
        // Readings outside -95 to 50 are shown as unknown, which covers the -100 stored after an
        // unanswered ping.
        if (node->m_rssi >= -95 && node->m_rssi <= 50)
            *text += halvane::Format("\r\nRSSI: %i dBm", int(node->m_rssi));
        else
            *text += "\r\nRSSI: Unknown";
    }
    return 0;
}
} // namespace pellum
