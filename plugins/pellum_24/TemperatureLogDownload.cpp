#include "TemperatureLogDownload.h"

#include <bit>
#include <chrono>
#include <cmath>
#include <ctime>
#include <sstream>

#include "DatalogDownload.h"
#include "PellumHost.h"
#include "datalog/CDatalogPageReader.h"
#include "datalog/DatalogNodeFacts.h"
#include "datalog/DownloadProgress.h"
#include "datalog/TriggerFileSink.h"
#include "db/DatalogDatabase.h"
#include "locale/LocaleService.h"
#include "model/CBasestation.h"
#include "model/CNode.h"
#include "model/DateTime.h"
#include "model/DownloadedTriggers.h"
#include "model/FeatureSet.h"
#include "model/HostHelpers.h"
#include "model/NodeLink.h"
#include "model/Pause.h"
#include "plugin/CommandIds.h"
#include "prefs/CPreferences.h"
#include "services/IProgress.h"
#include "services/PromptService.h"
#include "tables/NodeModelTables.h"
#include "tables/RadioTables.h"

namespace pellum
{
using namespace halvane;
namespace
{
using Clock = std::chrono::steady_clock;

// The memory of a node whose log has wrapped: every download page but the EEPROM pages and the one being logged.
constexpr std::uint64_t kWrappedDataBytes = 2161632;
constexpr int kWrappedProgressPages = 8191;
constexpr float kOpenSensor = 1000000.0f;
constexpr float kNoRhReading = 200.0f;

namespace location
{
constexpr int kActiveChannels = 12;
} // namespace location

int bcd(std::uint8_t b)
{
    return (b >> 4) * 10 + (b & 0x0F);
}

void failed(const std::string& text)
{
    Prompt(nullptr, text, "Download Failed", PromptButtons::Ok, PromptIcon::Warning);
}

std::string valueText(float value, char decimalPoint)
{
    std::ostringstream out;
    out.imbue(std::locale::classic());
    out << value;
    std::string text = out.str();
    if (decimalPoint != '.')
        for (char& c : text)
            if (c == '.')
                c = decimalPoint;
    return text;
}

// The download's phases share the window, the reader and the user's cancel.
class TemperatureDownload
{
  public:
    TemperatureDownload(CNode* node, IProgress& window) : m_node(node), m_window(window), m_start(ModelNow()) {}

    // Repeats a node read until it succeeds; false when the user cancelled.
    bool readWord(int address, std::uint16_t& value)
    {
        while (m_node->ReadEeprom(address, &value) != 0)
            if (!pump())
                return false;
        return true;
    }

    // Byte `x` of the memory with its retries; false when the user cancelled.
    bool readByte(CDatalogPageReader& reader, std::uint64_t x, std::uint8_t& byte)
    {
        for (;;)
        {
            const int result = reader.ReadByte(x, byte);
            if (reader.newPage())
            {
                reader.clearNewPage();
                m_stats.NewPage(reader.lastDownloadTime());
                ++m_page;
                m_window.StepIt();
                showText();
            }
            if (result == 0)
                return paced();
            if (!pump())
                return false;
            showText();
        }
    }

    void showText()
    {
        const std::int64_t elapsed = std::chrono::duration_cast<std::chrono::seconds>(ModelNow() - m_start).count();
        const std::string spent = MinutesSeconds(elapsed);
        const std::string left = MinutesSeconds(m_stats.RemainingSeconds());
        m_window.SetText("%s %i of %i\n%s %i of %i\n%s %i of %i\t\t\t%s %.2f KB/s\n%s %s\t\t%s %s\n%s %s\t\t%s %s",
                         HostText(563).c_str(), 1, 1, HostText(564).c_str(), 1, 1, HostText(565).c_str(), m_page,
                         m_stats.pagesToRead, HostText(566).c_str(), m_stats.RateKBs(), HostText(567).c_str(),
                         spent.c_str(), HostText(568).c_str(), left.c_str(), HostText(569).c_str(), spent.c_str(),
                         HostText(570).c_str(), left.c_str());
    }

    SDownloadProgress m_stats;

  private:
    bool pump() { return m_window.PeekAndPump(true) && !m_window.Cancelled(); }
    // Pumping after every byte would cost more than the bytes; a few times a second keeps Cancel answered.
    bool paced()
    {
        const Clock::time_point now = ModelNow();
        if (now - m_pumped < std::chrono::milliseconds(30))
            return true;
        m_pumped = now;
        return pump();
    }

    CNode* m_node;
    IProgress& m_window;
    Clock::time_point m_start;
    Clock::time_point m_pumped{};
    int m_page = 0;
};
} // namespace

std::optional<STemperatureRecord> DecodeTemperatureRecord(const std::uint8_t* b)
{
    if (b[0] != kTemperatureRecordStart)
        return std::nullopt;
    std::uint16_t sum = 0;
    for (int i = 0; i < kTemperatureRecordBytes - 2; ++i)
        sum = static_cast<std::uint16_t>(sum + b[i]);
    const std::uint16_t check = static_cast<std::uint16_t>((b[43] << 8) | b[44]);
    if (check != sum)
        return std::nullopt;
    STemperatureRecord r;
    r.time.year = static_cast<std::uint16_t>(2000 + 100 * (b[3] & 0x03) + bcd(b[4]));
    r.time.month = static_cast<std::uint16_t>(bcd(b[5]));
    r.time.day = static_cast<std::uint16_t>(bcd(b[6]));
    r.time.hour = static_cast<std::uint16_t>(bcd(b[7]));
    r.time.minute = static_cast<std::uint16_t>(bcd(b[8]));
    r.time.second = static_cast<std::uint16_t>(bcd(b[9]));
    r.tenths = bcd(b[10]) % 10;
    for (int c = 0; c < 8; ++c)
    {
        const std::uint8_t* v = b + 11 + 4 * c;
        const std::uint32_t bits = (std::uint32_t{v[0]} << 24) | (std::uint32_t{v[1]} << 16) |
                                   (std::uint32_t{v[2]} << 8) | std::uint32_t{v[3]};
        r.values[c] = std::bit_cast<float>(bits);
    }
    return r;
}

std::string TemperatureLogHeader(int modelType, int address, const std::string& serial, const std::string& firmware,
                                 std::uint16_t activeChannels, const STemperatureLogFormat& f)
{
    const std::string& sep = f.listSeparator;
    std::string text = "Node" + sep + std::to_string(address) + "\r\nSN" + sep + serial + "\r\nFirmware" + sep +
                       firmware + "\r\nNum Channels" + sep +
                       std::to_string(std::popcount(static_cast<unsigned>(activeChannels & 0xFF))) + "\r\n\r\n\r\n";
    text += "Timestamp";
    const TemperatureLogColumns columns = GetTemperatureLogColumns(modelType);
    if (columns == LOG_ONE_CHANNEL)
        text += sep + "Channel 1" + sep + "CJC Temp";
    else
    {
        for (int c = 1; c <= 6; ++c)
            text += sep + "Channel " + std::to_string(c);
        text += sep + (columns == LOG_SIX_CHANNELS_RH ? "RH Temp" : "CJC Temp");
        text += sep + "%RH";
    }
    return text + "\r\n";
}

std::string TemperatureLogRow(const STemperatureRecord& r, const STemperatureLogFormat& f)
{
    std::string text = DateTimeText(r.time, f.timeSeparator) + f.decimalPoint + std::to_string(r.tenths);
    for (int c = 0; c < 8; ++c)
    {
        const float v = r.values[c];
        text += f.listSeparator;
        if (v == kOpenSensor)
            text += "OPEN";
        else if (!std::isnan(v) && !(c == 7 && v == kNoRhReading))
            text += valueText(v, f.decimalPoint);
    }
    return text + "\r\n";
}

void DownloadTemperatureLog(CNode* node)
{
    Log(0, 0, HostText(547));
    SPluginHost* host = Host();
    CPreferences* prefs = host ? host->prefs : nullptr;
    auto window = ShowNodeDownloadWindow(node, 6);
    TemperatureDownload download(node, *window);

    if (OpenNodeLink(node, kCommandVerifyRetries) != 0)
    {
        CloseNodeLink(node, LinkClose::Each);
        window->Hide();
        failed("Failed to download data.\n\nFailed to communicate with the node.");
        return;
    }
    auto closePorts = [&] { CloseNodeLink(node, LinkClose::Checked); };
    std::uint16_t address = 0, microcontroller = 0, radio = 0, logPage = 0, pageOffset = 0, wrapped = 0;
    if (!download.readWord(datalog_location::kNodeAddress, address) || !node->ReadModelInfo(10) ||
        !download.readWord(datalog_location::kMicrocontroller, microcontroller) ||
        !download.readWord(datalog_location::kRadioBand, radio) ||
        !download.readWord(datalog_location::kCurrentLogPage, logPage) ||
        !download.readWord(datalog_location::kCurrentPageOffset, pageOffset) ||
        !download.readWord(datalog_location::kLogWrapped, wrapped))
    {
        closePorts();
        window->Hide();
        return;
    }
    SDatalogNode row;
    row.address = address;
    row.serialNumber = node->GetSerialText();
    FeatureSet* features = node->GetFeatureSet();
    row.model = GetModelName(node->m_modelType, features && features->SupportsLossless(), false);
    row.microcontroller = FindMicrocontroller(microcontroller).name;
    row.radio = FindRadioBand(radio).name;
    if (CBasestation* base = node->m_pBasestation)
        row.comPort = base->GetComPort();
    const std::string database = prefs ? prefs->m_datalogDatabase : std::string();
    if (AddNodeToDatalogDatabase(database, row) != 0)
    {
        closePorts();
        window->Hide();
        failed("Failed to download triggers.\nDatabase error!");
        return;
    }
    DownloadRecord downloadRecord(database, MakeDownloadSession(row, node, 1));
    const SDatalogSession& session = downloadRecord.Session();

    const bool wrap = wrapped == 1;
    CDatalogPageReader reader(node, logPage, 0, DatalogReaderOptions{wrap, true, 0});
    const std::uint64_t size = wrap ? kWrappedDataBytes : reader.streamBytes();
    download.m_stats.pagesToRead = wrap ? kWrappedProgressPages : reader.extent().lastPage;
    window->SetRange(0, download.m_stats.pagesToRead + 1, 1);
    QuietActionLog quiet(prefs);
    std::filesystem::path folder;
    if (!prefs ||
        !CreateDownloadedTriggersFolder(prefs->m_baseDir, row.comPort, address, session.downloadDate, folder))
    {
        closePorts();
        window->Hide();
        failed("Failed to download triggers.\n\nFailed to create save directory: \n" + folder.string());
        return;
    }
    const std::string name = TriggerFileName(1, CurrentUtcTime());
    TriggerFileSink file;
    if (!file.Open(folder / name))
    {
        closePorts();
        window->Hide();
        failed("Failed to download triggers.\n\nInvalid File: \n" + (folder / name).string());
        return;
    }
    std::uint16_t activeChannels = 0, firmware = 0;
    if (!download.readWord(location::kActiveChannels, activeChannels) ||
        !download.readWord(datalog_location::kFirmwareVersion, firmware))
    {
        file.Close();
        closePorts();
        window->Hide();
        return;
    }
    SDatalogTrigger trigger;
    trigger.triggerId = 1;
    trigger.triggerDlSequence = 1;
    trigger.filePath = folder.string();
    trigger.fileName = file.Path().filename().string();
    trigger.clockFrequency = 0;
    trigger.numberOfSweeps = 1;
    trigger.channelMask = activeChannels;
    trigger.nodeAddress = node->GetAddress();
    node->SetFirmwareVersion(firmware >> 8, firmware & 0xFF);
    STemperatureLogFormat format;
    format.listSeparator = LocaleService::listSeparator();
    format.timeSeparator = std::string(1, GetTimeSeparator());
    format.decimalPoint = LocaleService::decimalPoint();
    file.Write(TemperatureLogHeader(node->m_modelType, address, row.serialNumber, node->GetFirmwareText(),
                                    activeChannels, format));
    download.showText();

    // A wrapped memory is read from the byte after the newest data round to it; records may span the turn.
    const std::uint64_t first = wrap ? reader.streamBytes() % size : 0;
    std::uint8_t record[kTemperatureRecordBytes];
    for (std::uint64_t i = 0; i + kTemperatureRecordBytes <= size;)
    {
        const std::uint64_t x = (first + i) % size;
        if (!download.readByte(reader, x, record[0]))
        {
            file.Close();
            closePorts();
            return;
        }
        if (record[0] != kTemperatureRecordStart)
        {
            ++i;
            continue;
        }
        for (int k = 1; k < kTemperatureRecordBytes; ++k)
            if (!download.readByte(reader, (x + static_cast<std::uint64_t>(k)) % size, record[k]))
            {
                file.Close();
                closePorts();
                return;
            }
        if (const auto decoded = DecodeTemperatureRecord(record))
        {
            file.Write(TemperatureLogRow(*decoded, format));
            i += kTemperatureRecordBytes;
        }
        else
            ++i;
    }
    if (!file.Close())
    {
        closePorts();
        window->Hide();
        failed("Failed to download triggers.\n\nInvalid File: \n" + file.Path().string());
        return;
    }
    downloadRecord.Add({trigger});
    downloadRecord.Store();
    window->Hide();
    PromptRequest done;
    done.text = "Data downloaded successfully!\n";
    done.title = "Download Complete";
    done.icon = PromptIcon::Information;
    done.customButtons = {"Browse data"};
    const bool browse = Prompt(done).answer == PromptAnswer::Custom;
    closePorts();
    if (browse)
        node->RunCommand(nullptr, halvane::commands::ID_NODE_BROWSE_TRIGGERS, 0, 0, 0, nullptr);
}
} // namespace pellum
