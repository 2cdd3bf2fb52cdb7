#pragma once
// The statistics behind a download's progress texts: pages counted as they arrive, the transfer rate as a moving
// average over the last 50 page downloads, the time still to go, and "%M:%S" times.
#include <chrono>
#include <cstdint>
#include <deque>
#include <string>

namespace halvane
{
class SDownloadProgress
{
  public:
    int triggers = 0;
    int pageCounter = 2;
    int pagesToRead = 0;
    int triggerIndex = 0;

    // A page beyond every earlier one arrived; its download took `took`.
    void NewPage(std::chrono::steady_clock::duration took);
    double RateKBs() const;
    std::int64_t RemainingSeconds() const;
    float Percent() const;

  private:
    std::deque<std::int64_t> m_pageMs;
    std::int64_t m_sumMs = 0;
};

// Minutes and seconds of a time span, "%02d:%02d".
std::string MinutesSeconds(std::int64_t seconds);
} // namespace halvane
