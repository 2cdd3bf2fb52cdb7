/*
 * Copies the memory of a temperature logger into a text file and records it in the datalog
 * database. TemperatureLogRun goes through the phases in a fixed order, and a phase that returns
 * false has already cleaned up, so Run just stops. Under it, TemperatureDownload reads words and
 * bytes with retries, moves the progress window and notices Cancel. The bytes are searched for
 * records, which are checked, decoded and written as rows. The database entry comes last, after
 * the file has closed without an error.
 */
#include "TemperatureLogDownload.h"

#include <bit>
#include <chrono>
#include <cmath>
#include <ctime>
#include <memory>
#include <optional>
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
#include "strings/Format.h"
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

// Reads two decimal digits packed into one byte: 0x47 gives 4 * 10 + 7 = 47.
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
    // The classic locale writes a plain '.' and no digit grouping whatever the program's locale
    // is, so the swap below has one character to look for. With ',' as the decimal point, 12.5
    // becomes 12,5. The stream's default of six significant digits applies: 1234.567 becomes
    // 1234.57.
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

    // A node word is tried as page 0 of a download is, three times, the tries' own failures kept out of the log;
    // false when the user cancelled or the node answered none of them (Unanswered()).
    bool readWord(int address, std::uint16_t& value)
    {
        QuietActionLog quiet(Host() ? Host()->prefs : nullptr);
        for (int attempt = 0; attempt < kWordTries; ++attempt)
        {
            if (m_node->ReadEeprom(address, &value) == 0)
                return true;
            // Cancel is looked at after a failed try, so a cancel during the last one still counts
            // as a cancel and not as silence.
            if (!pump())
                return false;
        }
        // Reached after three failed tries without a cancel. This flag is how callers tell a
        // silent node from a user who gave up, as both return false.
        m_unanswered = true;
        return false;
    }
    bool readModel()
    {
        if (m_node->ReadModelInfo(10))
            return true;
        m_unanswered = !m_window.Cancelled();
        return false;
    }
    bool Unanswered() const { return m_unanswered; }

    // Byte `x` of the memory with its retries; false when the user cancelled.
    bool readByte(CDatalogPageReader& reader, std::uint64_t x, std::uint8_t& byte)
    {
        // A failed read is repeated without a limit, so the loop ends with the byte or with
        // Cancel.
        for (;;)
        {
            const int result = reader.ReadByte(x, byte);
            if (reader.newPage())
            {
                // The reader's flag is cleared here so that one page moves the count and the bar
                // once, however many of its bytes are then read.
                reader.clearNewPage();
                m_stats.NewPage(reader.lastDownloadTime());
                ++m_page;
                m_window.StepIt();
                showText();
            }
            if (result == 0)
                return paced();
            // Pumped after each failed read without the pacing below, so Cancel works while the
            // node is silent.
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
        // There is one session and one trigger, so both are shown as 1 of 1 and the same times
        // appear twice. The arguments must keep the order of the placeholders.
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
        // Within 30 ms of the last pump the byte is accepted without a look at Cancel, so a click
        // may wait that long and one read more.
        if (now - m_pumped < std::chrono::milliseconds(30))
            return true;
        m_pumped = now;
        return pump();
    }

    static constexpr int kWordTries = 3;

    CNode* m_node;
    IProgress& m_window;
    Clock::time_point m_start;
    Clock::time_point m_pumped{};
    int m_page = 0;
    bool m_unanswered = false;
};
} // namespace

std::optional<STemperatureRecord> DecodeTemperatureRecord(const std::uint8_t* b)
{
    if (b[0] != kTemperatureRecordStart)
        return std::nullopt;
    // A 16-bit sum that wraps on overflow. It takes in the start byte and leaves out the two check
    // bytes at the end.
    std::uint16_t sum = 0;
    for (int i = 0; i < kTemperatureRecordBytes - 2; ++i)
        sum = static_cast<std::uint16_t>(sum + b[i]);
    // Stored high byte first: 0x12 and 0x34 give 0x1234. The comparison is what rejects a start
    // byte that merely turned up inside other data.
    const std::uint16_t check = static_cast<std::uint16_t>((b[43] << 8) | b[44]);
    if (check != sum)
        return std::nullopt;
    STemperatureRecord r;
    // The low two bits of b[3] count centuries after 2000 and b[4] holds the packed year: 0 and
    // 0x24 give 2024, 1 and 0x05 give 2105.
    r.time.year = static_cast<std::uint16_t>(2000 + 100 * (b[3] & 0x03) + bcd(b[4]));
    r.time.month = static_cast<std::uint16_t>(bcd(b[5]));
    r.time.day = static_cast<std::uint16_t>(bcd(b[6]));
    r.time.hour = static_cast<std::uint16_t>(bcd(b[7]));
    r.time.minute = static_cast<std::uint16_t>(bcd(b[8]));
    r.time.second = static_cast<std::uint16_t>(bcd(b[9]));
    // Keeps the lower digit alone: 0x37 gives 37, and then 7.
    r.tenths = bcd(b[10]) % 10;
    for (int c = 0; c < 8; ++c)
    {
        // Eight floats, high byte first, fill bytes 11 to 42, right up to the check bytes. The
        // bytes 41 C8 00 00 give 25.0.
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
    // The channel count is the number of bits set in the low byte of the mask: 0x0107 is cut to
    // 0x07 and gives 3.
    std::string text = "Node" + sep + std::to_string(address) + "\r\nSN" + sep + serial + "\r\nFirmware" + sep +
                       firmware + "\r\nNum Channels" + sep +
                       std::to_string(std::popcount(static_cast<unsigned>(activeChannels & 0xFF))) + "\r\n\r\n\r\n";
    text += "Timestamp";
    const TemperatureLogColumns columns = GetTemperatureLogColumns(modelType);
    if (columns == LOG_ONE_CHANNEL)
        text += sep + "Channel 1" + sep + "CJC Temp";
    else
    {
        // Six channels, a temperature and %RH make eight columns, one for each value that
        // TemperatureLogRow writes.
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
        // The separator is written even when the cell stays empty, so later values keep their
        // columns.
        text += f.listSeparator;
        if (v == kOpenSensor)
            text += "OPEN";
        else if (!std::isnan(v) && !(c == 7 && v == kNoRhReading))
            text += valueText(v, f.decimalPoint);
    }
    return text + "\r\n";
}

namespace
{
// One download of a temperature logger's memory as its phases, in their order: the link, the node's words, its
// database row, the reader, the file, the log's layout and header, the records, the finish. A phase that fails has
// told the user and closed what it opened; the members are declared in the order the phases make them, so what
// the destructors finish (the quiet log, the session's rows) they finish in that order backwards.
class TemperatureLogRun
{
  public:
    explicit TemperatureLogRun(CNode* node)
        : m_node(node), m_prefs(Host() ? Host()->prefs : nullptr), m_window(ShowNodeDownloadWindow(node, 6)),
          m_download(node, *m_window)
    {
    }

    void Run()
    {
        // The chain stops at the first phase that fails, and that phase has already closed the
        // ports and hidden the window.
        if (!openLink() || !readNodeWords() || !addNodeRow())
            return;
        // Made after addNodeRow because the session is built from the row that phase fills in.
        m_record.emplace(database(), MakeDownloadSession(m_row, m_node, 1));
        openReader();
        m_quiet.emplace(m_prefs);
        if (!createFile() || !readLogLayout())
            return;
        writeHeader();
        // The trigger is stored by finish alone, so a cancelled copy adds none to the database.
        if (copyRecords())
            finish();
    }

  private:
    void closePorts() { CloseNodeLink(m_node, LinkClose::Checked); }
    std::string database() const { return m_prefs ? m_prefs->m_datalogDatabase : std::string(); }
    // Ports closed and the window gone, then the failure's text if there is one.
    void fail(const std::string& text = {})
    {
        closePorts();
        m_window->Hide();
        if (!text.empty())
            failed(text);
    }

    bool openLink()
    {
        if (OpenNodeLink(m_node, kCommandVerifyRetries) == 0)
            return true;
        CloseNodeLink(m_node, LinkClose::Each);
        m_window->Hide();
        failed("Failed to download data.\n\nFailed to communicate with the node.");
        return false;
    }

    bool readNodeWords()
    {
        // Stops at the first read that fails, so the unanswered flag that failUnlessCancelled
        // looks at belongs to that read.
        if (m_download.readWord(datalog_location::kNodeAddress, m_address) && m_download.readModel() &&
            m_download.readWord(datalog_location::kMicrocontroller, m_microcontroller) &&
            m_download.readWord(datalog_location::kRadioBand, m_radio) &&
            m_download.readWord(datalog_location::kCurrentLogPage, m_logPage) &&
            m_download.readWord(datalog_location::kCurrentPageOffset, m_pageOffset) &&
            m_download.readWord(datalog_location::kLogWrapped, m_wrapped))
            return true;
        failUnlessCancelled();
        return false;
    }

    // A cancel ends the download without a word; a node that stopped answering ends it with its failure, once.
    void failUnlessCancelled()
    {
        if (!m_download.Unanswered())
        {
            fail();
            return;
        }
        Log(0, 1, halvane::Format("Node %i did not answer the download.", int(m_node->GetAddress())));
        fail("Failed to download triggers.\n\nFailed to communicate with the node.");
    }

    bool addNodeRow()
    {
        m_row.address = m_address;
        m_row.serialNumber = m_node->GetSerialText();
        FeatureSet* features = m_node->GetFeatureSet();
        m_row.model = GetModelName(m_node->m_modelType, features && features->SupportsLossless(), false);
        m_row.microcontroller = FindMicrocontroller(m_microcontroller).name;
        m_row.radio = FindRadioBand(m_radio).name;
        // A node without a base station keeps the row's default port.
        if (CBasestation* base = m_node->m_pBasestation)
            m_row.comPort = base->GetComPort();
        if (AddNodeToDatalogDatabase(database(), m_row) == 0)
            return true;
        fail("Failed to download triggers.\nDatabase error!");
        return false;
    }

    void openReader()
    {
        // Exactly 1 means wrapped; another value, such as 0 or 0xFFFF, is treated as a log that
        // has not wrapped.
        m_wrap = m_wrapped == 1;
        m_reader.emplace(m_node, m_logPage, 0, DatalogReaderOptions{m_wrap, true, 0});
        // The number of bytes copyRecords goes through: the fixed size once the log has wrapped,
        // otherwise what the reader says has been written.
        m_size = m_wrap ? kWrappedDataBytes : m_reader->streamBytes();
        m_download.m_stats.pagesToRead = m_wrap ? kWrappedProgressPages : m_reader->extent().lastPage;
        m_window->SetRange(0, m_download.m_stats.pagesToRead + 1, 1);
    }

    bool createFile()
    {
        std::string why;
        // Without preferences there is no base folder, so that case ends as a folder that could
        // not be made. A reason is added to the message when there is one.
        if (!m_prefs || !CreateDownloadedTriggersFolder(m_prefs->m_baseDir, m_row.comPort, m_address,
                                                        m_record->Session().downloadDate, m_folder, &why))
        {
            fail("Failed to download triggers.\n\nFailed to create save directory: \n" + m_folder.string() +
                 (why.empty() ? std::string() : "\n\n" + why));
            return false;
        }
        const std::string name = TriggerFileName(1, CurrentUtcTime());
        if (m_file.Open(m_folder / name))
            return true;
        fail("Failed to download triggers.\n\nInvalid File: \n" + (m_folder / name).string());
        return false;
    }

    bool readLogLayout()
    {
        if (m_download.readWord(location::kActiveChannels, m_activeChannels) &&
            m_download.readWord(datalog_location::kFirmwareVersion, m_firmware))
            return true;
        // The file is already open in this phase, so it is closed before the failure is shown.
        m_file.Close();
        failUnlessCancelled();
        return false;
    }

    void writeHeader()
    {
        // The whole log is recorded as a single trigger with one sweep.
        m_trigger.triggerId = 1;
        m_trigger.triggerDlSequence = 1;
        m_trigger.filePath = m_folder.string();
        m_trigger.fileName = m_file.Path().filename().string();
        m_trigger.clockFrequency = 0;
        m_trigger.numberOfSweeps = 1;
        m_trigger.channelMask = m_activeChannels;
        m_trigger.nodeAddress = m_node->GetAddress();
        // The high byte and the low byte are the two parts of the version: 0x0305 gives 3 and 5.
        // It is set before GetFirmwareText is called for the header below.
        m_node->SetFirmwareVersion(m_firmware >> 8, m_firmware & 0xFF);
        // Fetched once for the whole file, so the header and the rows use the same separators.
        m_format.listSeparator = LocaleService::listSeparator();
        m_format.timeSeparator = std::string(1, GetTimeSeparator());
        m_format.decimalPoint = LocaleService::decimalPoint();
        m_file.Write(TemperatureLogHeader(m_node->m_modelType, m_address, m_row.serialNumber, m_node->GetFirmwareText(),
                                          m_activeChannels, m_format));
        m_download.showText();
    }

    // False when the user cancelled: the file is closed and the ports with it, the window left to its owner.
    bool copyRecords()
    {
        // A wrapped memory is read from the byte after the newest data round to it; records may span the turn.
        const std::uint64_t first = m_wrap ? m_reader->streamBytes() % m_size : 0;
        std::uint8_t record[kTemperatureRecordBytes];
        // Here i counts the bytes gone through and x is the place in memory. With a wrapped size
        // of 2161632 and first at 1000, i = 0 reads byte 1000 and i = 2160632 reads byte 0. The
        // bound stops a record from running past the newest data into the oldest.
        for (std::uint64_t i = 0; i + kTemperatureRecordBytes <= m_size;)
        {
            const std::uint64_t x = (first + i) % m_size;
            if (!m_download.readByte(*m_reader, x, record[0]))
                return cancelled();
            if (record[0] != kTemperatureRecordStart)
            {
                ++i;
                continue;
            }
            // The remainder is taken for each byte, as the end of memory can fall inside a record:
            // from x = 2161630 in a wrapped memory, k = 2 reads byte 0.
            for (int k = 1; k < kTemperatureRecordBytes; ++k)
                if (!m_download.readByte(*m_reader, (x + static_cast<std::uint64_t>(k)) % m_size, record[k]))
                    return cancelled();
            // A good record is stepped over whole. After a bad one the search moves on by a single
            // byte, so a real record that begins inside the rejected bytes is still found.
            if (const auto decoded = DecodeTemperatureRecord(record))
            {
                m_file.Write(TemperatureLogRow(*decoded, m_format));
                i += kTemperatureRecordBytes;
            }
            else
                ++i;
        }
        // A memory too short for one record skips the loop and still succeeds, with a file that
        // holds just the header.
        return true;
    }

    // Returns false so that copyRecords can clean up and leave in one statement.
    bool cancelled()
    {
        m_file.Close();
        closePorts();
        return false;
    }

    void finish()
    {
        // Checked before anything is stored, so a file that did not close properly gets no row in
        // the database.
        if (!m_file.Close())
        {
            fail("Failed to download triggers.\n\nInvalid File: \n" + m_file.Path().string());
            return;
        }
        m_record->Add({m_trigger});
        // A file no row points at is no download the browser can show.
        if (m_record->Store() != 0)
        {
            fail("Failed to download triggers.\nDatabase error!");
            return;
        }
        m_window->Hide();
        PromptRequest done;
        done.text = "Data downloaded successfully!\n";
        done.title = "Download Complete";
        done.icon = PromptIcon::Information;
        done.customButtons = {"Browse data"};
        const bool browse = Prompt(done).answer == PromptAnswer::Custom;
        // The answer is kept while the ports are closed, so the browse command starts after the
        // download's link has ended.
        closePorts();
        if (browse)
            m_node->RunCommand(nullptr, halvane::commands::ID_NODE_BROWSE_TRIGGERS, 0, 0, 0, nullptr);
    }

    CNode* m_node;
    CPreferences* m_prefs;
    std::unique_ptr<IProgress> m_window;
    // Holds a reference to the window, so m_window has to stay declared above it and be built
    // first.
    TemperatureDownload m_download;
    std::uint16_t m_address = 0, m_microcontroller = 0, m_radio = 0, m_logPage = 0, m_pageOffset = 0, m_wrapped = 0;
    SDatalogNode m_row;
    std::optional<DownloadRecord> m_record;
    bool m_wrap = false;
    // Empty until the node's words are read, because the log page and the wrap flag are needed to
    // make it.
    std::optional<CDatalogPageReader> m_reader;
    std::uint64_t m_size = 0;
    std::optional<QuietActionLog> m_quiet;
    std::filesystem::path m_folder;
    TriggerFileSink m_file;
    std::uint16_t m_activeChannels = 0, m_firmware = 0;
    SDatalogTrigger m_trigger;
    STemperatureLogFormat m_format;
};
} // namespace

void DownloadTemperatureLog(CNode* node)
{
    Log(0, 0, HostText(547));
    // The run is a temporary: its destructors finish the window, the log and the session as this
    // statement ends, whichever way Run returned.
    TemperatureLogRun(node).Run();
}
} // namespace pellum
