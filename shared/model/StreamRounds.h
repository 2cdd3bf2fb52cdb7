#pragma once
// The rounds of a calibration stream read sweep by sweep with CNode::ReadStream: a round without a new sweep repeats
// the last one (before the first there is nothing to repeat), the first rounds are dropped while the stream settles,
// and any other result ends the stream.
#include <cstdint>
#include <optional>

namespace halvane
{
// Codes of CNode::ReadStream.
inline constexpr int kStreamSweep = 0;
inline constexpr int kStreamEnded = 777;
inline constexpr int kStreamNoSweep = 778;
inline constexpr int kStreamDroppedRounds = 10;

class StreamRounds
{
  public:
    struct Round
    {
        bool ended = false;
        std::optional<std::uint16_t> value; // the round's value, once past the dropped rounds
    };
    Round Next(int result, std::uint16_t value)
    {
        if (result == kStreamSweep)
            m_last = value;
        else if (result != kStreamNoSweep)
            return {true, std::nullopt};
        if (!m_last || m_rounds++ < kStreamDroppedRounds)
            return {};
        return {false, m_last};
    }

  private:
    std::optional<std::uint16_t> m_last;
    int m_rounds = 0;
};
} // namespace halvane
