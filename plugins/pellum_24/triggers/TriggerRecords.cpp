/*
 * Turns stored trigger fields into the texts shown to the user, without touching the database or
 * the files. Both date texts go through localTime, so a missing or impossible date ends as an
 * empty string. SessionItemText gives a label that ExportFolderName can turn into a folder name.
 */
#include "triggers/TriggerRecords.h"

#include <QDateTime>
#include <QLocale>
#include <QTimeZone>
#include <cstdio>

#include "model/DownloadedTriggers.h"

namespace pellum
{
namespace
{
std::optional<QDateTime> localTime(const std::optional<SDateTime>& utc)
{
    if (!utc)
        return std::nullopt;
    const QDateTime time(QDate(utc->year, utc->month, utc->day), QTime(utc->hour, utc->minute, utc->second),
                         QTimeZone::utc());
    // Fields that form no real date or time, such as February 30, are treated like a missing date.
    if (!time.isValid())
        return std::nullopt;
    return time.toLocalTime();
}
} // namespace

std::string ActiveChannelsText(int mask)
{
    std::string text;
    // Only the low eight bits count: 0x105 gives "1,3".
    for (int bit = 0; bit < 8; ++bit)
        if (mask & (1 << bit))
        {
            if (!text.empty())
                text += ',';
            text += std::to_string(bit + 1);
        }
    return text;
}

std::string SampleRateText(int clockFrequency)
{
    if (clockFrequency > 0)
        return std::to_string(clockFrequency) + " Hz";
    // Widened before the sign change, since negating the smallest int would overflow; -30 gives "1
    // sample per 30 sec".
    if (clockFrequency < 0)
        return "1 sample per " + std::to_string(-static_cast<long long>(clockFrequency)) + " sec";
    return "-";
}

std::string BrokenPathText(const std::string& path)
{
    std::string text;
    for (std::size_t i = 0; i < path.size(); i += 40)
    {
        text += path.substr(i, 40);
        // Only a full piece gets a break, even the last one: 80 characters give two breaks, and so
        // do 85.
        if (i + 40 <= path.size())
            text += '\n';
    }
    return text;
}

std::string SessionItemText(const STriggerSession& session)
{
    return session.downloadDate ? halvane::DownloadStampText(*session.downloadDate) : std::string();
}

std::string ExportFolderName(const std::string& itemText)
{
    std::string name;
    for (char c : itemText)
        if (c == ':')
            name += '-';
        else if (c != ',')
            name += c;
    return name;
}

std::string ListedDateText(const std::optional<SDateTime>& utc)
{
    const auto time = localTime(utc);
    // English month names and AM/PM whatever the locale, as the column was always written.
    return time ? QLocale::c().toString(*time, "MMMM dd, yyyy hh:mm:ss AP").toStdString() : std::string();
}

std::string SessionDateText(const std::optional<SDateTime>& utc)
{
    const auto time = localTime(utc);
    return time ? QLocale().toString(*time, QLocale::ShortFormat).toStdString() : std::string();
}
} // namespace pellum
