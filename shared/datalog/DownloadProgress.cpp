/*
 * Keeps a sliding window of page download times and derives the rate, the remaining time and the
 * percentage from it and the page counter. NewPage feeds both; the other methods only read them.
 */
#include "datalog/DownloadProgress.h"

#include <algorithm>
#include <cstdio>

namespace halvane
{
namespace
{
// A page is 267 bytes on the wire with its command and checksum: the rate's kilobytes per page.
constexpr double kPageKB = 267.0;
} // namespace

void SDownloadProgress::NewPage(std::chrono::steady_clock::duration took)
{
    ++pageCounter;
    std::int64_t ms = std::chrono::duration_cast<std::chrono::milliseconds>(took).count();
    // A download too short to measure counts as 267 ms, which is a rate of 1 KB/s.
    if (ms <= 0)
        ms = 267;
    m_pageMs.push_back(ms);
    m_sumMs += ms;
    if (m_pageMs.size() > 50)
    {
        m_sumMs -= m_pageMs.front();
        m_pageMs.pop_front();
    }
}

double SDownloadProgress::RateKBs() const
{
    if (m_pageMs.empty() || m_sumMs <= 0)
        return 0;
    // Bytes per millisecond equal kilobytes per second: an average of 89 ms gives 267 / 89 = 3.
    return kPageKB / (static_cast<double>(m_sumMs) / static_cast<double>(m_pageMs.size()));
}

std::int64_t SDownloadProgress::RemainingSeconds() const
{
    const int left = std::max(0, pagesToRead - pageCounter);
    // Before the first page is timed, 267 ms per page is assumed.
    const double average = m_pageMs.empty() || m_sumMs <= 0
                               ? kPageKB
                               : static_cast<double>(m_sumMs) / static_cast<double>(m_pageMs.size());
    return static_cast<std::int64_t>(left * average / 1000.0);
}

float SDownloadProgress::Percent() const
{
    if (pagesToRead <= 0)
        return 100.0f;
    return std::clamp(100.0f * static_cast<float>(pageCounter) / static_cast<float>(pagesToRead), 0.0f, 100.0f);
}

std::string MinutesSeconds(std::int64_t seconds)
{
    if (seconds < 0)
        seconds = 0;
    char text[32];
    // Whole hours are dropped: 3725 seconds read "02:05".
    std::snprintf(text, sizeof text, "%02lld:%02lld", static_cast<long long>((seconds / 60) % 60),
                  static_cast<long long>(seconds % 60));
    return text;
}
} // namespace halvane
