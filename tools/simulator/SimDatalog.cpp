/*
 * Builds log memory for simulated nodes and writes it into their pages. For sweep data,
 * DescribedDatalog turns each trigger description into a SimTrigger, has EncodeTrigger write its
 * bytes and joins them into one stream, which LoadDatalog cuts into pages. For temperature data,
 * DescribedTemperatureLog makes the records and LoadTemperatureLog encodes and stores them. Both
 * loaders finish by setting the EEPROM words that say how far the log reaches. The functions share
 * no state; what links them is the byte layout, so header fields and data rows have to agree
 * before encoding.
 */
#include "SimDatalog.h"

#include <cmath>
#include <cstring>

#include "BaseStationDescription.h"
#include "SimNode.h"

namespace halvane::sim
{
namespace
{
void put16(Bytes& b, std::uint16_t v)
{
    b.push_back(static_cast<std::uint8_t>(v >> 8));
    b.push_back(static_cast<std::uint8_t>(v));
}
void put32(Bytes& b, std::uint32_t v)
{
    put16(b, static_cast<std::uint16_t>(v >> 16));
    put16(b, static_cast<std::uint16_t>(v));
}
std::uint32_t bitsOf(float f)
{
    std::uint32_t u;
    std::memcpy(&u, &f, 4);
    return u;
}
// Only the slopes and offsets of the channel blocks use this order; float sweeps go through put32
// instead. 1.0f, bits 0x3F800000, becomes 00 00 80 3F.
void putFloatLowFirst(Bytes& b, float f)
{
    const std::uint32_t u = bitsOf(f);
    for (int i = 0; i < 4; ++i)
        b.push_back(static_cast<std::uint8_t>(u >> (8 * i)));
}
// Holds for 0 to 99, one decimal digit per nibble: 47 becomes 0x47.
std::uint8_t bcd(int v)
{
    return static_cast<std::uint8_t>((v / 10) << 4 | (v % 10));
}
} // namespace

// Writes the fields as given and checks none against another: the caller keeps blocks, extra
// sizes, mask, sweepsField and the row widths consistent, because a reader finds the next trigger
// by computing from them.
Bytes EncodeTrigger(const SimTrigger& t)
{
    Bytes b{0xFF, 0xFF, static_cast<std::uint8_t>(t.extended ? 0xFD : 0xFE), t.idOrType};
    if (!t.extended)
    {
        put16(b, t.sweepsField);
        put16(b, t.index);
        b.push_back(0);
        b.push_back(t.mask);
        put16(b, t.rateCode);
    }
    else
    {
        b.push_back(t.major);
        b.push_back(t.minor);
        put16(b, t.reserved);
        put16(b, t.sweepsField);
        put16(b, t.index);
        b.push_back(0);
        b.push_back(t.mask);
        put16(b, t.rateCode);
        if (t.major >= 2)
        {
            b.push_back(t.dataType);
            b.push_back(0);
        }
        // The length is that of the comment without its pad byte. The pad keeps the fields after
        // it on an even offset: a 5-character comment stores length 5 and takes 6 bytes.
        put16(b, static_cast<std::uint16_t>(t.comment.size()));
        b.insert(b.end(), t.comment.begin(), t.comment.end());
        if (t.comment.size() % 2)
            b.push_back(0);
        put16(b, t.extraPerChannel);
        for (const SimChannelBlock& ch : t.blocks)
        {
            b.push_back(ch.equation);
            b.push_back(ch.unit);
            putFloatLowFirst(b, ch.slope);
            putFloatLowFirst(b, ch.offset);
            b.insert(b.end(), ch.extra.begin(), ch.extra.end());
        }
        // The size of the end bytes stands before the start time, the bytes themselves after it.
        put16(b, static_cast<std::uint16_t>(t.endExtra.size()));
        put32(b, t.startSeconds);
        put32(b, t.startNanoseconds);
        b.insert(b.end(), t.endExtra.begin(), t.endExtra.end());
    }
    // A dataType of 2 counts only where the header has a byte to announce it, so a classic or 1.x
    // trigger gets its word rows even when dataType is 2.
    const bool floats = t.extended && t.major >= 2 && t.dataType == 2;
    if (floats)
        for (const auto& row : t.floats)
            for (float f : row)
                put32(b, bitsOf(f));
    else
        for (const auto& row : t.words)
            for (std::uint16_t w : row)
                put16(b, w);
    return b;
}

Bytes DescribedDatalog(const DatalogDescription& description)
{
    Bytes stream;
    std::uint16_t index = 1;
    for (const DatalogTriggerDescription& d : description.triggers)
    {
        SimTrigger t;
        t.extended = d.extended;
        t.idOrType = d.idOrType;
        t.major = d.major;
        t.minor = d.minor;
        t.index = index++;
        t.mask = d.mask;
        t.rateCode = d.rateCode;
        t.dataType = d.floats ? 2 : 0;
        t.comment = d.comment;
        t.startSeconds = d.startSeconds;
        // Version 2.1 stores its sweep count in hundreds, rounded up so that a short trigger does
        // not store 0: 250 sweeps give (250 + 99) / 100 = 3.
        const bool hundreds = d.extended && d.major == 2 && d.minor == 1;
        t.sweepsField = static_cast<std::uint16_t>(hundreds ? (d.sweeps + 99) / 100 : d.sweeps);
        // One block and one value per set bit of the mask; c below counts active channels, not
        // channel numbers.
        const int channels = __builtin_popcount(d.mask);
        if (d.extended)
            for (int c = 0; c < channels; ++c)
                t.blocks.push_back({1, 6, 0.001f, -2048.0f, {}});
        for (std::uint32_t r = 0; r < d.sweeps; ++r)
        {
            std::vector<std::uint16_t> words;
            std::vector<float> floats;
            for (int c = 0; c < channels; ++c)
            {
                // A full swing takes 64 sweeps and each further active channel runs a quarter turn
                // ahead. Words stay within 548 and 3548: the first channel peaks at sweep 16, the
                // second already at sweep 0.
                const double phase = 2 * M_PI * (static_cast<double>(r) / 64.0 + c / 4.0);
                words.push_back(static_cast<std::uint16_t>(2048 + 1500 * std::sin(phase)));
                floats.push_back(static_cast<float>(1.5 * std::sin(phase)));
            }
            // Both forms are filled in; EncodeTrigger picks the one that fits the header.
            t.words.push_back(words);
            t.floats.push_back(floats);
        }
        const Bytes b = EncodeTrigger(t);
        stream.insert(stream.end(), b.begin(), b.end());
    }
    return stream;
}

// Unit 1 starts at page 2, where the stream begins, hence the + 1. 1000 bytes give 1000 / 528 + 1
// = 2 and offset 472; an exact multiple of 528 gives the next unit with offset 0.
std::pair<std::uint16_t, std::uint16_t> LogPositionFor(std::size_t bytes)
{
    return {static_cast<std::uint16_t>(bytes / 528 + 1), static_cast<std::uint16_t>(bytes % 528)};
}

void LoadDatalog(SimNode& node, Bytes stream, std::uint16_t triggers, std::uint16_t memoryPages)
{
    // Padding comes before the position is computed, so that the offset in word 2 stays even and
    // covers the pad byte.
    if (stream.size() % 2)
        stream.push_back(0xFF);
    const auto [logPage, offset] = LogPositionFor(stream.size());
    for (std::size_t at = 0, page = 2; at < stream.size(); at += SimNode::kPageBytes, ++page)
    {
        // The last piece may be shorter than a page.
        const auto end = std::min(stream.size(), at + SimNode::kPageBytes);
        node.setDatalogPage(static_cast<std::uint16_t>(page), Bytes(stream.begin() + static_cast<std::ptrdiff_t>(at),
                                                                    stream.begin() + static_cast<std::ptrdiff_t>(end)));
    }
    node.setEepromWord(0, logPage);
    node.setEepromWord(2, offset);
    node.setEepromWord(4, triggers);
    node.setEepromWord(116, memoryPages);
}

void LoadTemperatureLog(SimNode& node, const std::vector<SimTemperatureRecord>& records, std::uint16_t activeChannels)
{
    Bytes memory;
    for (const SimTemperatureRecord& r : records)
    {
        const Bytes b = EncodeTemperatureRecord(r);
        memory.insert(memory.end(), b.begin(), b.end());
    }
    // Rounded up, since records run on across page borders and the last page is filled with 0xFF.
    // Three pages occupy pages 2 to 4 and set word 0 to (3 + 4) / 2 = 3, the unit starting at page
    // 6. No records means no page is written and word 0 becomes 2.
    const std::size_t pages = (memory.size() + SimNode::kPageBytes - 1) / SimNode::kPageBytes;
    memory.resize(pages * SimNode::kPageBytes, 0xFF);
    for (std::size_t p = 0; p < pages; ++p)
        node.setDatalogPage(static_cast<std::uint16_t>(2 + p),
                            Bytes(memory.begin() + static_cast<std::ptrdiff_t>(p * SimNode::kPageBytes),
                                  memory.begin() + static_cast<std::ptrdiff_t>((p + 1) * SimNode::kPageBytes)));
    // The node logs into the unit after its complete pages and reports the ones before the page it is filling.
    node.setEepromWord(0, static_cast<std::uint16_t>((pages + 4) / 2));
    node.setEepromWord(2, 0);
    node.setEepromWord(122, 0);
    node.setEepromWord(12, activeChannels);
}

std::vector<SimTemperatureRecord> DescribedTemperatureLog(const TemperatureLogDescription& d)
{
    std::vector<SimTemperatureRecord> records;
    for (int i = 0; i < d.records; ++i)
    {
        const std::int64_t at = d.start + std::int64_t{i} * d.interval;
        const std::int64_t days = at / 86400;
        const std::int64_t inDay = at % 86400;
        // Civil date of a day count since 1970-01-01.
        std::int64_t z = days + 719468;
        // Works in eras of 400 years, 146097 days each, with years that begin on 1 March so that a
        // leap day falls at the end. It needs a non-negative z. For 1700000000 seconds, days is
        // 19675 and z 739143, giving era 5, doe 8658, yoe 23, doy 258 and mp 8: 14 November 2023.
        const std::int64_t era = z / 146097;
        const std::int64_t doe = z - era * 146097;
        const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
        const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
        const std::int64_t mp = (5 * doy + 2) / 153;
        const int day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
        const int month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
        // January and February close the March-based year, so they belong to the next calendar
        // year.
        const int year = static_cast<int>(yoe + era * 400 + (month <= 2 ? 1 : 0));
        SimTemperatureRecord r;
        r.century = static_cast<std::uint8_t>((year - 2000) / 100);
        r.year = (year - 2000) % 100;
        r.month = month;
        r.day = day;
        r.hour = static_cast<int>(inDay / 3600);
        r.minute = static_cast<int>(inDay / 60 % 60);
        r.second = static_cast<int>(inDay % 60);
        r.tenths = i % 10;
        for (int c = 0; c < 8; ++c)
            r.values[c] = 20.0f + static_cast<float>(c) + 0.25f * static_cast<float>(i);
        r.values[7] = 45.5f; // %RH
        if (i % 10 == 9)
            r.values[2] = 1000000.0f;
        // The middle record gets the wrong sum, index 5 of 10; logs of one or two records stay
        // without one.
        r.badCheck = i == d.records / 2 && d.records > 2;
        records.push_back(r);
    }
    return records;
}

Bytes EncodeTemperatureRecord(const SimTemperatureRecord& r)
{
    Bytes b{0xBB};
    put16(b, r.reserved);
    for (std::uint8_t v : {r.century, bcd(r.year), bcd(r.month), bcd(r.day), bcd(r.hour), bcd(r.minute),
                           bcd(r.second), bcd(r.tenths)})
        b.push_back(v);
    for (float v : r.values)
        put32(b, bitsOf(v));
    // Taken over the 43 bytes written so far, start byte included, so it has to follow the last
    // float. At most 43 * 255 = 10965, it cannot wrap; badCheck makes it one too high.
    std::uint16_t sum = 0;
    for (std::uint8_t v : b)
        sum = static_cast<std::uint16_t>(sum + v);
    put16(b, static_cast<std::uint16_t>(r.badCheck ? sum + 1 : sum));
    return b;
}

} // namespace halvane::sim
