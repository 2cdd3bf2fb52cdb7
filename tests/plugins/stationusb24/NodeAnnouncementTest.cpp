/*
 * A table of framed packets is run through DecodeAnnouncement, which sorts each into long, short
 * or no announcement. Valid packets come from fromNode(), and the broken ones are made by changing
 * bytes afterwards or by framing them with other flags, another type or another payload length.
 * For the two recognised kinds the test also checks the decoded fields.
 */
#include <gtest/gtest.h>
#include <string>

#include "NodeAnnouncement.h"
#include "PacketBytes.h"

using halvane::AnnouncementKind;
using halvane::test::Bytes;
using halvane::test::fromNode;

namespace
{
// Channel 15, model 0x0011 0x0002, serial 0x00BC614E, firmware 10.3.
const Bytes kLongPayload = {15, 0, 0, 0x00, 0x11, 0x00, 0x02, 0x00, 0xBC, 0x61, 0x4E, 10, 3, 0, 0};

// The two RSSI bytes sit just before the 16-bit checksum, at the fourth and third place from the
// end. They are not part of the sum, so changing them must leave the packet valid.
Bytes withRssi(Bytes b, std::uint8_t node, std::uint8_t base)
{
    b[b.size() - 4] = node;
    b[b.size() - 3] = base;
    return b;
}

// Flipping one bit always changes the byte, and the checksum is not computed again. A long packet
// has 6 + 15 + 4 = 25 bytes, so index 24 is the low checksum byte and index 14 is the 0xBC of the
// serial number.
Bytes spoilByte(Bytes b, std::size_t at)
{
    b[at] ^= 0x10;
    return b;
}

struct AnnouncementCase
{
    std::string name;
    Bytes packet;
    AnnouncementKind kind;
};

// GoogleTest finds this overload by the argument's type and prints the case's name where it would
// otherwise dump its bytes.
void PrintTo(const AnnouncementCase& c, std::ostream* os)
{
    *os << c.name;
}

class AnnouncementTable : public ::testing::TestWithParam<AnnouncementCase>
{
};

TEST_P(AnnouncementTable, Recognised)
{
    const AnnouncementCase& c = GetParam();
    SNodeDiscoveryInfo info;
    SNodeDiscoveryShort shortInfo;
    EXPECT_EQ(halvane::DecodeAnnouncement(c.packet.data(), int(c.packet.size()), info, shortInfo), c.kind);
    // The decoded fields are compared only for the kind that fills them; for a refused packet the
    // returned kind is all that counts. In the short form 0x09 0x71 is the model 2417.
    if (c.kind == AnnouncementKind::Long)
    {
        EXPECT_EQ(info.nodeAddress, 0x0102);
        EXPECT_EQ(info.radioChannel, 15);
        EXPECT_EQ(info.modelNumber, 0x00110002u);
        EXPECT_EQ(info.serialNumber, 12345678u);
        EXPECT_EQ(info.firmware, 0x0A03);
    }
    if (c.kind == AnnouncementKind::Short)
    {
        EXPECT_EQ(shortInfo.nodeAddress, 0x0203);
        EXPECT_EQ(shortInfo.radioChannel, 13);
        EXPECT_EQ(shortInfo.legacyModelNumber, 2417);
    }
}

// The case names become part of the test names, so they have to be unique and made of letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Announcements, AnnouncementTable,
    ::testing::Values(
        AnnouncementCase{"long", fromNode(0x07, 0x17, 0x0102, kLongPayload), AnnouncementKind::Long},
        AnnouncementCase{"long_rssi_outside_sum", withRssi(fromNode(0x07, 0x17, 0x0102, kLongPayload), 0x11, 0x22),
             AnnouncementKind::Long},
        AnnouncementCase{"long_bad_sum", spoilByte(fromNode(0x07, 0x17, 0x0102, kLongPayload), 24), AnnouncementKind::None},
        AnnouncementCase{"long_changed_serial_byte", spoilByte(fromNode(0x07, 0x17, 0x0102, kLongPayload), 14),
             AnnouncementKind::None},
        AnnouncementCase{"long_wrong_type", fromNode(0x07, 0x18, 0x0102, kLongPayload), AnnouncementKind::None},
        AnnouncementCase{"long_wrong_flags", fromNode(0x05, 0x17, 0x0102, kLongPayload), AnnouncementKind::None},
        AnnouncementCase{"short_node_flags", fromNode(0x07, 0x07, 0x0203, {13, 0x09, 0x71}), AnnouncementKind::Short},
        AnnouncementCase{"short_zero_flags", fromNode(0x00, 0x00, 0x0203, {13, 0x09, 0x71}), AnnouncementKind::Short},
        AnnouncementCase{"short_flags_bit3_set", fromNode(0x0F, 0x07, 0x0203, {13, 0x09, 0x71}), AnnouncementKind::None},
        AnnouncementCase{"short_type_not_7", fromNode(0x07, 0x06, 0x0203, {13, 0x09, 0x71}), AnnouncementKind::None},
        AnnouncementCase{"short_bad_sum", spoilByte(fromNode(0x07, 0x07, 0x0203, {13, 0x09, 0x71}), 12), AnnouncementKind::None},
        AnnouncementCase{"short_payload_4", fromNode(0x07, 0x07, 0x0203, {13, 0x09, 0x71, 0}), AnnouncementKind::None}),
    [](const ::testing::TestParamInfo<AnnouncementCase>& info) { return info.param.name; });
} // namespace
