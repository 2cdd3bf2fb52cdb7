/*
 * Formats a stream recording as text and puts it on disk. The free functions only build strings in
 * memory, with the separator handed in by the caller, and StreamCsvFile owns the open handle and
 * writes those strings unchanged, so the caller decides their order. The column header takes
 * channels from bit 0 of the mask upwards, and the values of a row must come in that same order. A
 * write needs a successful open before it; close may come at any time, and the destructor calls it
 * too.
 */
#include "streaming/StreamCsvFile.h"

#include <cerrno>
#include <charconv>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <stdexcept>
#include <system_error>

#include "locale/LocaleService.h"
#include "model/DateTime.h"
#include "strings/Format.h"
#include "tables/UnitTables.h"
#include "util/ExclusiveFile.h"

namespace halvane
{
namespace
{
// The shortest text that reads back as the same float, so a stored 0.000732 is written so and not as the double
// nearest to it (0.0007319999859); never more than ten significant digits, in the user's decimal point.
std::string floatText(float value)
{
    char buffer[64];
    // std::to_chars ignores the locale and writes a '.', which is why the user's decimal point is
    // put in afterwards.
    auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
    std::string text = ec == std::errc() ? std::string(buffer, end) : Format("%.10g", value);
    if (text.size() > 16)
        text = Format("%.10g", value);
    else if (const std::size_t point = text.find('.'); point != std::string::npos)
        text[point] = LocaleService::decimalPoint();
    return text;
}

// A stream of the same node within the same second needs another name; this many are tried.
constexpr int kMostSuffixes = 1000;
} // namespace

std::string StreamHeaderBlock(const StreamHeaderInfo& info, char sep)
{
    // A string and not the char itself: adding a char to a literal such as "Com" would move the
    // pointer instead of joining text.
    const std::string s(1, sep);
    std::string text = "Com" + s + " " + std::to_string(info.comPort) + "\r\n";
    // This one line has always ended in a bare line feed; readers of these files expect it so.
    if (info.baseSerial)
        text += "Base Serial" + s + " " + *info.baseSerial + "\n";
    text += "Node" + s + " " + std::to_string(info.address) + "\r\n";
    if (!info.label.empty())
        text += "Name" + s + CsvField(" " + info.label, sep) + "\r\n";
    text += "SN" + s + " " + info.serial + "\r\n";
    text += "Firmware" + s + " " + info.firmware + "\r\n";
    text += "Time" + s + " " + info.time + "\r\n";
    // The mask is written in decimal: channels 1 and 3 set bits 0 and 2, which gives 5. The second
    // line end leaves an empty line after the block.
    text += "Actual Active Channels" + s + " " + std::to_string(info.channelMask) + "\r\n\r\n";
    return text;
}

std::string AppliedFiltersBlock(const std::array<SChannelCalibration, 16>& calibrations, std::uint16_t mask, char sep)
{
    std::string lines;
    for (int c = 0; c < 16; ++c)
    {
        const SChannelCalibration& cal = calibrations[c];
        // Bit 0 is channel 1, so mask 5 looks at channels 1 and 3. An active channel without a
        // valid conversion gets no line.
        if (!(mask & (1u << c)) || !cal.IsValid())
            continue;
        // The leading separator leaves the first cell empty: with ',' the line of channel 3 begins
        // ",Channel,3,Units,".
        lines += sep;
        lines += "Channel";
        lines += sep;
        lines += std::to_string(c + 1);
        lines += sep;
        lines += "Units";
        lines += sep;
        lines += CsvField(GetUnitSymbol(DisplayUnit(cal)), sep);
        lines += sep;
        lines += "Slope";
        lines += sep;
        lines += Format("%.7g", cal.slope);
        lines += sep;
        lines += "Offset";
        lines += sep;
        lines += Format("%.7g", cal.offset);
        lines += "\r\n";
    }
    return lines.empty() ? std::string() : "\r\nApplied Filters\r\n" + lines;
}

std::string ColumnHeaderLine(const std::array<std::string, 16>& labels, std::uint16_t mask, char sep)
{
    std::string line = "Sweeps";
    for (int c = 0; c < 16; ++c)
    {
        if (!(mask & (1u << c)))
            continue;
        // With ',', mask 5 and the label "Load" on channel 3 the line reads "Sweeps,Channel
        // 1,Channel 3 - Load".
        std::string field = "Channel " + std::to_string(c + 1);
        if (!labels[c].empty())
            field += " - " + labels[c];
        line += sep;
        line += CsvField(field, sep);
    }
    return line + "\r\n";
}

void AppendStreamRow(std::string& text, long long sweep, const std::vector<float>& values, char sep)
{
    text += std::to_string(static_cast<int>(sweep));
    text += sep;
    for (std::size_t i = 0; i < values.size(); ++i)
    {
        text += floatText(values[i]);
        if (i + 1 < values.size())
            text += sep;
    }
    text += "\r\n";
}

StreamFileName StreamFileNameFor(const std::string& baseDir, int address, std::chrono::system_clock::time_point now)
{
    // The name carries whole seconds only, so two calls within one second give the same name;
    // open() settles that with a suffix.
    const std::time_t t = std::chrono::system_clock::to_time_t(now);
    const std::string name = "Node_" + std::to_string(address) + " " + FileStamp(UtcFromUnixSeconds(t, 0)) + ".csv";
    return {(std::filesystem::path(baseDir) / "Streaming").string(), name};
}

StreamCsvFile::~StreamCsvFile()
{
    close();
}

bool StreamCsvFile::open(const StreamFileName& where, std::string* error)
{
    close();
    m_folder = where.folder;
    m_name = where.name;
    std::error_code ec;
    std::filesystem::create_directories(m_folder, ec);
    std::error_code made;
    // This test decides, not the result of create_directories. `ec` is kept apart so that the
    // message can still give the reason the creation failed.
    if (!std::filesystem::is_directory(m_folder, made))
    {
        if (error)
            *error = "the folder " + m_folder + " cannot be made (" +
                     (ec ? ec.message() : std::string("it is not a folder")) + ")";
        return false;
    }
    const ExclusiveFile created = CreateExclusive(m_folder, where.name, 1, kMostSuffixes);
    if (!created.file)
    {
        if (error)
            *error = "the file " + (std::filesystem::path(m_folder) / where.name).string() + " cannot be made (" +
                     std::strerror(created.error) + ")";
        return false;
    }
    // The handle now belongs to this object, and close() releases it.
    m_file = created.file;
    m_name = created.name;
    return true;
}

std::string StreamCsvFile::path() const
{
    return (std::filesystem::path(m_folder) / m_name).string();
}

void StreamCsvFile::write(const std::string& text)
{
    if (!m_file)
        throw std::runtime_error("The stream file is not open.");
    // Flushing after each write makes a full disk show up here as an exception and not unnoticed
    // at the close. Empty text passes: zero bytes asked for, zero written.
    if (std::fwrite(text.data(), 1, text.size(), m_file) != text.size() || std::fflush(m_file) != 0)
        throw std::runtime_error(std::strerror(errno));
}

void StreamCsvFile::close()
{
    if (m_file)
        std::fclose(m_file);
    // Cleared so that a second close, such as the destructor's after an explicit one, does
    // nothing.
    m_file = nullptr;
}

} // namespace halvane
