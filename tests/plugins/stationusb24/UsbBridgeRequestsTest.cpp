// The bridge chip's product string and serial number as the chip's vendor requests carry them, against a fake chip
// that keeps what it is given: the request bytes, the read-back, and what the initializer shows when the chip
// refuses or gives back something else.
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <vector>

#include "bridge/UsbBridge.h"

using namespace halvane::station;

namespace
{
struct Transfer
{
    std::uint8_t requestType;
    std::uint8_t request;
    std::uint16_t value;
    std::uint16_t index;
    std::vector<std::uint8_t> data; // what was sent, or the length asked for as that many zeros
    bool operator==(const Transfer&) const = default;
};

// A chip that stores the descriptor written under each value and gives it back on a read.
class FakeChip final : public UsbControlBridge
{
  public:
    std::vector<Transfer> transfers;
    std::map<std::uint16_t, std::vector<std::uint8_t>> stored;
    std::optional<std::uint16_t> refuseWritesOf;
    std::optional<std::vector<std::uint8_t>> answerReadsWith;

    int DeviceCount(int* count) override
    {
        *count = 1;
        return 0;
    }
    int Open(int, Handle* handle) override
    {
        *handle = 3;
        return 0;
    }
    int Close(Handle) override { return 0; }

  protected:
    int ControlTransfer(Handle handle, std::uint8_t requestType, std::uint8_t request, std::uint16_t value,
                        std::uint16_t index, std::uint8_t* data, std::uint16_t length) override
    {
        EXPECT_EQ(handle, 3);
        if (requestType == cp210x::kWriteRequestType)
        {
            transfers.push_back({requestType, request, value, index, {data, data + length}});
            if (refuseWritesOf == value)
                return -9; // the device stalled the request
            stored[value] = {data, data + length};
            return length;
        }
        transfers.push_back({requestType, request, value, index, std::vector<std::uint8_t>(length)});
        const std::vector<std::uint8_t>& answer = answerReadsWith ? *answerReadsWith : stored[value];
        const std::size_t n = std::min<std::size_t>(answer.size(), length);
        std::copy_n(answer.begin(), n, data);
        return static_cast<int>(n);
    }
};

std::vector<std::uint8_t> descriptor(std::initializer_list<std::uint8_t> utf16le)
{
    // Made whole at once: growing a two-byte vector by insert sets off a false out-of-bounds warning of the compiler.
    std::vector<std::uint8_t> d(utf16le.size() + 2);
    d[0] = static_cast<std::uint8_t>(utf16le.size() + 2);
    d[1] = 0x03;
    std::copy(utf16le.begin(), utf16le.end(), d.begin() + 2);
    return d;
}

std::string program(FakeChip& chip, const std::string& product, const std::string& serial)
{
    std::string last;
    const BridgeTexts texts{"one bridge, please", "Status: Closing device"};
    ProgramUsbBridge(
        chip, nullptr, product, serial, [&](const char* text) { last = text; }, texts);
    return last;
}
} // namespace

TEST(UsbBridgeRequests, ProductStringAndSerialNumberGoOutAsVendorRequestsAndAreReadBack)
{
    FakeChip chip;
    EXPECT_EQ(program(chip, "Base", "12"), "Status: CP2101 Initialization Successful");
    const std::vector<std::uint8_t> asked(255);
    const std::vector<Transfer> expected{
        {0x40, 0xFF, 0x3703, 0, descriptor({'B', 0, 'a', 0, 's', 0, 'e', 0})},
        {0xC0, 0xFF, 0x3703, 0, asked},
        {0x40, 0xFF, 0x3704, 0, descriptor({'1', 0, '2', 0})},
        {0xC0, 0xFF, 0x3704, 0, asked},
    };
    EXPECT_EQ(chip.transfers, expected);
}

TEST(UsbBridgeRequests, TheInitializerStopsAtTheStepTheChipFails)
{
    struct Case
    {
        const char* what;
        std::optional<std::uint16_t> refuse;
        std::optional<std::vector<std::uint8_t>> readBack;
        std::string product;
        std::string status;
    } cases[] = {
        {"the product string refused", 0x3703, std::nullopt, "Base", "Error: Couldn't set product string"},
        {"the serial number refused", 0x3704, std::nullopt, "Base", "Error: Couldn't set serial number"},
        {"another text given back", std::nullopt, descriptor({'B', 0, 'x', 0}), "Base",
         "Error: Product strings didn't match"},
        {"no string descriptor given back", std::nullopt, std::vector<std::uint8_t>{0x04, 0x01, 'B', 0}, "Base",
         "Error: Couldn't get product string"},
        {"a descriptor longer than its answer", std::nullopt, std::vector<std::uint8_t>{0x08, 0x03, 'B', 0}, "Base",
         "Error: Couldn't get product string"},
        {"a text no descriptor holds", std::nullopt, std::nullopt, std::string(127, 'B'),
         "Error: Couldn't set product string"},
        {"a text that is not UTF-8", std::nullopt, std::nullopt, "Base\xC3", "Error: Couldn't set product string"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        FakeChip chip;
        chip.refuseWritesOf = c.refuse;
        chip.answerReadsWith = c.readBack;
        EXPECT_EQ(program(chip, c.product, "12"), c.status);
    }
    // A text that does not fit is refused before anything is sent.
    FakeChip chip;
    EXPECT_NE(chip.SetProductString(3, std::string(127, 'B')), 0);
    EXPECT_TRUE(chip.transfers.empty());
    EXPECT_EQ(chip.SetProductString(3, std::string(126, 'B')), 0);
}

TEST(UsbBridgeRequests, TextsBeyondAsciiTravelAsUtf16)
{
    const std::string text = "B\xC3\xA4se \xE2\x82\xAC \xF0\x9D\x84\x9E"; // "Bäse € 𝄞"
    const std::vector<std::uint8_t> encoded = EncodeStringDescriptor(text);
    EXPECT_EQ(encoded,
              descriptor({'B', 0, 0xE4, 0, 's', 0, 'e', 0, ' ', 0, 0xAC, 0x20, ' ', 0, 0x34, 0xD8, 0x1E, 0xDD}));
    std::string decoded;
    ASSERT_TRUE(DecodeStringDescriptor(encoded.data(), encoded.size(), &decoded));
    EXPECT_EQ(decoded, text);
    FakeChip chip;
    EXPECT_EQ(program(chip, text, "\xC3\xA4"), "Status: CP2101 Initialization Successful");
    const std::vector<std::uint8_t> loneSurrogate = descriptor({0x34, 0xD8});
    EXPECT_FALSE(DecodeStringDescriptor(loneSurrogate.data(), loneSurrogate.size(), &decoded));
}
