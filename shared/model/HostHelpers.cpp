/*
 * Answers small questions for host code and plug-ins: key state, separators, the date column's
 * pattern, floats out of EEPROM words and channel labels. The functions keep no state of their
 * own; they read the key tracker, the system locale or their arguments. BuildDateTimeFormat takes
 * its separator from GetTimeSeparator, so the pattern and a text written with that separator
 * agree.
 */
#include "model/HostHelpers.h"

#include <QLocale>
#include <QString>
#include <cstring>

#include "locale/LocaleService.h"
#include "model/CNode.h"
#include "model/DateTime.h"
#include "ui/KeyState.h"

std::uint16_t IsKeyDown(int key)
{
    bool down = false;
    auto& keys = halvane::KeyState::instance();
    switch (key)
    {
    case 1:
        down = keys.isMouseButtonDown(Qt::LeftButton);
        break;
    case 2:
        down = keys.isMouseButtonDown(Qt::RightButton);
        break;
    case 4:
        down = keys.isMouseButtonDown(Qt::MiddleButton);
        break;
    // Codes 1, 2 and 4 never get here, so they cannot be asked for as keyboard keys.
    default:
        down = keys.isKeyDown(key);
        break;
    }
    return down ? 0x8001 : 0;
}

std::string SeparatorName(char separator)
{
    switch (separator)
    {
    case '\t':
        return "tab";
    case '\'':
        return "apostrophe";
    case ',':
        return "comma";
    case '.':
        return "period";
    case ':':
        return "colon";
    case ';':
        return "semicolon";
    default:
        return std::string(1, separator);
    }
}

namespace
{
// The character between hours and minutes in the locale's time format; ':' when it has none.
QString timeSeparator(const QLocale& locale)
{
    // "h:mm AP" has its hours end at 1 and its minutes start at 2, which leaves ":"; "HH.mm"
    // leaves ".".
    const QString format = locale.timeFormat(QLocale::ShortFormat);
    int hours = format.indexOf(QLatin1Char('h'), 0, Qt::CaseInsensitive);
    if (hours < 0)
        return QStringLiteral(":");
    int i = hours;
    while (i < format.size() && format[i].toLower() == QLatin1Char('h'))
        ++i;
    int minutes = format.indexOf(QLatin1Char('m'), i);
    // Covers both a format without minutes (-1) and one with nothing between the two.
    if (minutes <= i)
        return QStringLiteral(":");
    return format.mid(i, minutes - i);
}
} // namespace

std::string BuildDateTimeFormat(int decimalPlaces)
{
    return halvane::DateTimePattern(decimalPlaces, GetTimeSeparator(), halvane::LocaleService::decimalPoint());
}

char GetTimeSeparator()
{
    const QString separator = timeSeparator(QLocale::system());
    // A longer separator is cut to its first character; one outside Latin-1 becomes 0 and so falls
    // back to ':'.
    const char c = separator.isEmpty() ? 0 : separator[0].toLatin1();
    return c ? c : ':';
}

float WordsToFloat(int firstWord, int secondWord)
{
    // The words 0x0000 and 0x803F give the bytes 00 00 80 3F, thus the bits 0x3F800000, which is
    // 1.0. Bits above the low 16 of either argument are ignored.
    const unsigned char bytes[4] = {
        static_cast<unsigned char>((firstWord >> 8) & 0xFF),
        static_cast<unsigned char>(firstWord & 0xFF),
        static_cast<unsigned char>((secondWord >> 8) & 0xFF),
        static_cast<unsigned char>(secondWord & 0xFF),
    };
    // The bytes are given from the lowest up; assemble the value so the result does not depend on the host.
    const std::uint32_t bits = std::uint32_t(bytes[0]) | (std::uint32_t(bytes[1]) << 8) |
                               (std::uint32_t(bytes[2]) << 16) | (std::uint32_t(bytes[3]) << 24);
    float value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

std::string GetActiveChannelLabel(std::uint16_t channelMask, int n, const CNode* node)
{
    int seen = 0;
    for (int bit = 0; bit < 16; ++bit)
    {
        if (channelMask & (1u << bit))
        {
            // The label is found by bit position, not by n: mask 0x000A with n = 2 gives label 3.
            // An n below 1 never matches and ends in "".
            if (++seen == n)
                return node ? node->m_channels.m_labels[bit] : std::string();
        }
    }
    return "";
}
