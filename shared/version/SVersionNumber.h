#pragma once
// A firmware or datalogging version. Versions order by major, then minor.
#include <compare>
#include <cstdint>
#include <string>

struct SVersionNumber
{
    std::int32_t major = 0;
    std::int32_t minor = 0;

    SVersionNumber() = default;
    SVersionNumber(std::int32_t majorVersion, std::int32_t minorVersion) : major(majorVersion), minor(minorVersion) {}

    friend auto operator<=>(const SVersionNumber&, const SVersionNumber&) = default;

    // Major in decimal, '.', minor in at least two digits: 2.01, 10.15.
    std::string Format() const;
};

static_assert(sizeof(SVersionNumber) == 8);
