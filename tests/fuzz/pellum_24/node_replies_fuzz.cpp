// Node replies from the radio: every reply check and the sweep reader over arbitrary bytes.
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "NodeWire.h"

// The answers are thrown away, so an input fails only by a crash, a hang or a sanitizer report.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace pellum;
    const std::span<const std::uint8_t> bytes(data, size);
    // A span of fixed extent 13 over fewer bytes would itself be undefined, so shorter inputs skip
    // this check.
    if (size >= 13)
        (void)IsValidPingReply(std::span<const std::uint8_t, 13>(data, 13), size, 0x0123);
    std::uint16_t value = 0;
    for (int generation : {2, 3})
    {
        (void)CheckEepromReadReply(generation, bytes, size, 100, &value);
        (void)CheckEepromWriteReply(generation, bytes, size, 100, 7);
    }
    (void)IsCompleteReply(bytes, size, size);
    (void)IsValidStreamStartReply(bytes, size);
    if (size >= 2)
    {
        // The reply's own first bytes also choose the request: 0xC5 asks for a count of 5, within
        // 0 to 63.
        const std::uint16_t count = data[0] & 0x3F;
        const auto type = static_cast<ModbusType>(data[1] % 3);
        (void)CheckModbusReadReply(bytes, size, 0x0123, type, 1, 5, count);
        (void)CheckModbusWriteReply(bytes, size, 0x0123, 1, 5);
        (void)ParseModbusFailure(bytes, size, data[0] & 1, 0x0123, 5);
    }
    // The two bytes after the page hold its checksum.
    if (size >= kPageBytes + 2)
    {
        std::uint16_t words[kPageWords];
        if (IsPageChecksumAccepted(bytes.first(kPageBytes), WordAt(bytes, kPageBytes)))
            DecodePageWords(bytes.first(kPageBytes), words);
    }
    if (size >= 1)
    {
        // 0x83 gives arguments 4 and 1; the first stays within 1 to 16.
        SweepReader reader(1 + data[0] % 16, data[0] >> 7);
        for (std::size_t i = 1; i < size; ++i)
            if (reader.Feed(data[i]) != SweepReader::Result::NeedMore)
                break;
    }
    return 0;
}
