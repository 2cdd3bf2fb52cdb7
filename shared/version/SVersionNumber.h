#pragma once
// A firmware or datalogging version. Versions order by major, then minor.
#include <compare>
#include <cstdint>
#include <string>
#include <string_view>

struct SVersionNumber
{
    std::int32_t major = 0;
    std::int32_t minor = 0;

    SVersionNumber() = default;
    SVersionNumber(std::int32_t majorVersion, std::int32_t minorVersion) : major(majorVersion), minor(minorVersion) {}

    friend auto operator<=>(const SVersionNumber&, const SVersionNumber&) = default;

    // Major in decimal, '.', minor in at least two digits: 2.01, 10.15.
    std::string Format() const;

    // Text with a '.' that is neither its first nor its last character: the decimal number before the first '.'
    // is the major, the one after it the minor (as C's atoi reads them). False, and `out` unchanged, otherwise.
    static bool Parse(std::string_view text, SVersionNumber* out);
};

static_assert(sizeof(SVersionNumber) == 8);
