#pragma once
// Every line logged through the host record's callback, for the tests that look at them. The callback is a plain
// function, so the record is one for the process.
#include <mutex>
#include <string>
#include <vector>

namespace halvane::test
{
class RecordedLog
{
  public:
    struct Line
    {
        int level;
        int kind;
        std::string text;
    };

    static RecordedLog& instance();
    // The host record's log callback.
    static void record(int level, int kind, std::string text);

    std::vector<Line> lines() const;
    // True when a line holds the part.
    bool contains(const std::string& part) const;
    // Every line's text, each ended by a new line: what a failing test prints.
    std::string text() const;
    void clear();

  private:
    mutable std::mutex m_mutex;
    std::vector<Line> m_lines;
};
} // namespace halvane::test
