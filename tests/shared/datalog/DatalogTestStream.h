#pragma once
// A datalog stream served as a node's pages, and a download's side of the reading functions, for the reader and
// file tests.
#include <map>

#include "SimDatalog.h"
#include "datalog/CDatalogPageReader.h"
#include "datalog/TriggerReader.h"

namespace halvane::test
{
namespace sim = halvane::sim;

// Pages of a stream as the node plug-in delivers them: 132 words each, the first byte the high one.
class StreamPages
{
  public:
    // The node logs whole words: an odd stream gets a filler byte, as the simulator's memory does.
    explicit StreamPages(sim::Bytes stream) : m_stream(std::move(stream))
    {
        if (m_stream.size() % 2)
            m_stream.push_back(0xFF);
    }
    CDatalogPageReader::PageDownload download()
    {
        return [this](std::uint16_t page, std::uint16_t* words)
        {
            ++m_requests[page];
            if (m_failing.count(page) && m_failing[page] != 0)
            {
                if (m_failing[page] > 0)
                    --m_failing[page];
                return 1;
            }
            for (int i = 0; i < kDatalogPageWords; ++i)
            {
                const std::size_t at = static_cast<std::size_t>(page - 2) * kDatalogPageBytes + 2 * i;
                const std::uint8_t hi = at < m_stream.size() ? m_stream[at] : 0xFF;
                const std::uint8_t lo = at + 1 < m_stream.size() ? m_stream[at + 1] : 0xFF;
                words[i] = static_cast<std::uint16_t>(hi << 8 | lo);
            }
            return 0;
        };
    }
    CDatalogPageReader reader(std::uint16_t memoryPages = 0)
    {
        const auto [j, b] = sim::LogPositionFor(m_stream.size());
        CDatalogPageReader::Options options;
        options.memoryPages = memoryPages;
        return CDatalogPageReader(download(), j, b, options);
    }
    // Fails the page `times` times (-1: always).
    void fail(std::uint16_t page, int times) { m_failing[page] = times; }
    int requests(std::uint16_t page) { return m_requests[page]; }

  private:
    sim::Bytes m_stream;
    std::map<std::uint16_t, int> m_failing;
    std::map<std::uint16_t, int> m_requests;
};

class Monitor : public ITriggerReadMonitor
{
  public:
    void SetWaiting(bool w) override
    {
        waiting = w;
        if (w)
            ++waits;
    }
    void UpdateProgress() override
    {
        ++updates;
        if (waiting && waits >= loseAfterWaits)
            lost = true;
        if (cancelAfterUpdates >= 0 && updates >= cancelAfterUpdates)
            cancelled = true;
    }
    bool Cancelled() const override { return cancelled; }
    bool Lost() const override { return lost; }
    void TriggerIndexRead(std::uint16_t index) override { indexes.push_back(index); }

    bool waiting = false, cancelled = false, lost = false;
    int waits = 0, updates = 0;
    int loseAfterWaits = 1 << 30;
    int cancelAfterUpdates = -1;
    std::vector<std::uint16_t> indexes;
};

} // namespace halvane::test
