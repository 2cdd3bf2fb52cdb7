/*
 * Walks a node's paged memory from a start page and decides whether the firmware image there can
 * be installed. Each page is cut into 22-byte slots, and the slots are read in order while three
 * facts are carried along: data seen, end record seen, and the current upper address. Data bytes
 * gather in an address map as they come, so a refused image still returns what was read up to that
 * point. The '!' slot is the way to an installed verdict.
 */
#include "SimNodeBoot.h"

namespace halvane::sim
{
namespace
{
constexpr std::size_t kSlot = 22;
constexpr std::size_t kRecord = 88;
constexpr std::size_t kPage = 264;
// Bounds the walk, since the page number wraps at 16 bits and would otherwise go round without
// end.
constexpr int kMostPages = 4096;

bool blank(const Bytes& page)
{
    for (std::uint8_t b : page)
        if (b != 0xFF)
            return false;
    return true;
}
} // namespace

NodeBootResult BootNodeImage(const std::map<std::uint16_t, Bytes>& memory, std::uint16_t startPage)
{
    NodeBootResult result;
    bool endOfFile = false;
    bool data = false;
    std::uint32_t upper = 0;
    int blankRun = 0;
    for (int n = 0; n < kMostPages; ++n)
    {
        const auto it = memory.find(static_cast<std::uint16_t>(startPage + n));
        Bytes page = it == memory.end() ? Bytes{} : it->second;
        // Short or unwritten pages are padded with 0xFF, so every slot read below stays within 264
        // bytes; a longer page is cut.
        page.resize(kPage, 0xFF);
        if (blank(page))
        {
            if (++blankRun == 2)
                break;
            continue;
        }
        blankRun = 0;
        for (std::size_t at = 0; at + kSlot <= kPage;)
        {
            const std::uint8_t* slot = page.data() + at;
            if (slot[0] == 0x21)
            {
                if (!endOfFile)
                    result.verdict = kBootIncomplete;
                else if (!data)
                    result.verdict = kBootNoHex;
                else
                {
                    result.verdict = kBootInstalled;
                    const auto major = result.program.find(0);
                    const auto minor = result.program.find(1);
                    result.version = static_cast<std::uint16_t>(
                        (major == result.program.end() ? 0 : major->second) << 8 |
                        (minor == result.program.end() ? 0 : minor->second));
                }
                return result;
            }
            if (slot[0] == 0xFF)
                break;
            if (slot[0] == 0xB5)
            {
                // Records are four slots long: a skip met at byte 110 goes to (110 / 88 + 1) * 88
                // = 176.
                at = (at / kRecord + 1) * kRecord;
                continue;
            }
            if (slot[0] != 0x3A)
            {
                result.verdict = data ? kBootBadChecksum : kBootNoHex;
                return result;
            }
            const std::size_t count = slot[1];
            // At most 16 data bytes fit. This must come before the sum, which would otherwise read
            // past the slot.
            if (5 + count + 1 > kSlot)
            {
                result.verdict = kBootBadChecksum;
                return result;
            }
            std::uint8_t sum = 0;
            for (std::size_t i = 1; i <= 5 + count; ++i)
                sum = static_cast<std::uint8_t>(sum + slot[i]);
            if (sum != 0)
            {
                result.verdict = kBootBadChecksum;
                return result;
            }
            const std::uint32_t offset = static_cast<std::uint32_t>(slot[2]) << 8 | slot[3];
            switch (slot[4])
            {
            case 0x00:
                for (std::size_t i = 0; i < count; ++i)
                    result.program[upper + offset + static_cast<std::uint32_t>(i)] = slot[5 + i];
                data = data || count > 0;
                break;
            case 0x01:
                endOfFile = true;
                break;
            case 0x02:
                if (count == 2)
                    upper = (static_cast<std::uint32_t>(slot[5]) << 8 | slot[6]) << 4;
                break;
            case 0x04:
                if (count == 2)
                    upper = (static_cast<std::uint32_t>(slot[5]) << 8 | slot[6]) << 16;
                break;
            default:
                break;
            }
            at += kSlot;
        }
    }
    // Reached after two blank pages in a row or the page limit, with no '!' found.
    result.verdict = data ? kBootIncomplete : kBootNoHex;
    return result;
}
} // namespace halvane::sim
