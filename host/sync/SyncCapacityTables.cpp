/*
 * Works out how much of the radio bandwidth a node takes and writes the results as two CSV files.
 * WriteCapacityTables builds each text in memory from a standard and a high capacity section. For
 * each rate and channel count, section calls the lambda it was given, which gets two plans from
 * planFor, and row prints the pair as one line. The standard sections pass no grouping, so their
 * group size stays 1.
 */
#include "sync/SyncCapacityTables.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>

#include "tables/OptionTables.h"

namespace halvane::sync
{
namespace
{
struct Plan
{
    int tx;
    int group;
    double percent;
};

// `grouping` allows a group size above 1 when the bytes fit `groupLimit` (a half payload unless given).
Plan planFor(double bytesPerSecond, int payload, bool grouping, double groupLimit = -1)
{
    int group = 1;
    // The half is an integer division made before the conversion: a payload of 48 gives a limit of
    // 24.
    if (groupLimit < 0)
        groupLimit = payload / 2;
    // The group is the largest power of two whose data fits one payload, at most 16. With 10 bytes
    // a second and a payload of 64, the quotient 6.4 is cut to 6 and then to 4. The limit must not
    // exceed the payload, or the quotient could fall to 0.
    if (grouping && bytesPerSecond <= groupLimit)
        group = std::min(16, static_cast<int>(std::pow(2.0, std::floor(std::log2(std::floor(payload / bytesPerSecond))))));
    // Transmissions round up to a power of two. One channel of 2 bytes at 512 Hz is 1024 bytes;
    // over 48 that is 21.3, so 22, then 32, and a share of about 25.02 percent. The share is not
    // capped at 100.
    const int tx = static_cast<int>(std::pow(2.0, std::ceil(std::log2(std::ceil(bytesPerSecond * group / payload)))));
    return {tx, group, static_cast<double>(tx) / group * 8 / 1023.0 * 100};
}

std::string row(const SRateOption& rate, int channels, const Plan& a, const Plan& b)
{
    char text[160];
    std::snprintf(text, sizeof text, "%s,%d,%d,%d,%g%%,%d,%d,%g%%\n", rate.text.c_str(), channels, a.tx, a.group,
                  a.percent, b.tx, b.group, b.percent);
    return text;
}

// The rows of one section, fastest rate last, from "512 Hz" on; high capacity only for the slow rates.
template <class Triples> std::string section(bool highCapacity, Triples triples)
{
    std::string out;
    for (int i = static_cast<int>(SAMPLE_RATES_4096HZ.size()) - 1; i >= 3; --i)
    {
        const SRateOption& rate = SAMPLE_RATES_4096HZ[i];
        // Codes up to 108 have no high capacity rows, and code 109 gets just the row for one
        // channel.
        if (highCapacity && rate.code <= 108)
            continue;
        const double hz = 1.0 / rate.periodSeconds;
        const int last = highCapacity && rate.code == 109 ? 1 : 16;
        for (int channels = 1; channels <= last; ++channels)
        {
            auto [a, b] = triples(hz, channels);
            out += row(rate, channels, a, b);
        }
    }
    return out;
}

bool write(const std::string& path, const std::string& text)
{
    std::ofstream file(path);
    file << text;
    // A file that did not open makes the insertion fail as well, so this one check covers both.
    return static_cast<bool>(file);
}
} // namespace

bool WriteCapacityTables(const std::string& baseDir)
{
    const char* losslessHeader = "Sample Rate, # Channels, Tx/Group-Low BW, Group Size-Low BW, % Bandwidth-Low BW, "
                                 "Tx/Group-High BW, Group Size-High BW, % Bandwidth-High BW \n";
    auto losslessPayload = [](double hz) { return hz >= 512 ? 48 : 64; };
    auto plainPayload = [](double hz) { return hz >= 512 ? 48 : 96; };
    std::string lossless = "Synchronized Sampling Table - Lossless \nStandard Capacity \n\n";
    lossless += losslessHeader;
    lossless += section(false, [&](double hz, int channels) {
        const double bytes = channels * hz * 2;
        const Plan low = planFor(bytes, losslessPayload(hz), false);
        // The second plan packs into 32 bytes instead, unless the first already needs 64
        // transmissions or the rate is 512 Hz or more; then both columns are equal.
        const Plan high = low.tx >= 64 || hz >= 512 ? low : planFor(bytes, 32, false);
        return std::pair{low, high};
    });
    lossless += "\n\nHigh Capacity \n\n";
    lossless += losslessHeader;
    lossless += section(true, [&](double hz, int channels) {
        const double bytes = channels * hz * 2;
        const Plan low = planFor(bytes, losslessPayload(hz), true);
        const Plan trial = planFor(bytes, 32, true, 16);
        const Plan high = static_cast<double>(low.tx) / low.group > 63 || hz >= 512 ? low : trial;
        return std::pair{low, high};
    });

    const char* plainHeader = "Sample Rate, # Channels, Tx/Group, Group Size, % Bandwidth, Tx/Group-Float, "
                              "Group Size-Float, % Bandwidth-Float \r\n";
    std::string plain = "Synchronized Sampling Table - Non-Lossless \nStandard Capacity \n\n";
    plain += plainHeader;
    plain += section(false, [&](double hz, int channels) {
        // Two bytes a sample for the first plan, four for the float plan.
        return std::pair{planFor(channels * hz * 2, plainPayload(hz), false),
                         planFor(channels * hz * 4, plainPayload(hz), false)};
    });
    plain += "\n\nHigh Capacity \n\n";
    plain += plainHeader;
    plain += section(true, [&](double hz, int channels) {
        return std::pair{planFor(channels * hz * 2, plainPayload(hz), true),
                         planFor(channels * hz * 4, plainPayload(hz), true)};
    });
    // The separator is written as the tables always had it.
    const bool first = write(baseDir + "//SyncTDMA_Lossless.csv", lossless);
    // Written even when the first file failed, since the result is combined only afterwards.
    const bool second = write(baseDir + "//SyncTDMA.csv", plain);
    return first && second;
}
} // namespace halvane::sync
