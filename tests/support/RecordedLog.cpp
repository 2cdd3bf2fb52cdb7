/*
 * Appends log lines under a mutex to one list that lives as long as the process, and searches or
 * copies it under that same mutex. Lines of earlier tests stay until clear() is called.
 */
#include "RecordedLog.h"

#include <algorithm>

namespace halvane::test
{
RecordedLog& RecordedLog::instance()
{
    static RecordedLog log;
    return log;
}

void RecordedLog::record(int level, int kind, std::string text)
{
    RecordedLog& self = instance();
    std::lock_guard lock(self.m_mutex);
    self.m_lines.push_back({level, kind, std::move(text)});
}

std::vector<RecordedLog::Line> RecordedLog::lines() const
{
    std::lock_guard lock(m_mutex);
    return m_lines;
}

bool RecordedLog::contains(const std::string& part) const
{
    std::lock_guard lock(m_mutex);
    // Each line is searched on its own, so a part that runs across two lines isn't found.
    return std::any_of(m_lines.begin(), m_lines.end(),
                       [&](const Line& line) { return line.text.find(part) != std::string::npos; });
}

std::string RecordedLog::text() const
{
    std::lock_guard lock(m_mutex);
    std::string all;
    for (const Line& line : m_lines)
        all += line.text + "\n";
    return all;
}

void RecordedLog::clear()
{
    std::lock_guard lock(m_mutex);
    m_lines.clear();
}
} // namespace halvane::test
