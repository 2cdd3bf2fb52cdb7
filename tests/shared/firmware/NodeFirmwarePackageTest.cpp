// Which node firmware of a package's description fits a node, for the single-node dialog and for the multi-node
// upgrade, and the one rule for model numbers both use (legacy up to 10000).
#include <gtest/gtest.h>

#include "firmware/NodeFirmwarePackage.h"

namespace
{
using namespace halvane;

// The opening tag can be replaced so a case can put attributes on the root, such as ZhexVersion.
// The closing tag is fixed, so a replacement must still open a FirmwareUpdates element.
std::string description(const std::string& entries, const std::string& root = "<FirmwareUpdates>")
{
    return "<?xml version=\"1.0\"?>" + root + entries + "</FirmwareUpdates>";
}

// Values go into the XML unescaped, so they must not hold quotes or markup characters. The last
// parameter takes whole attributes, for example FwVersion="6.20".
std::string node(const std::string& model, const std::string& version, const std::string& file,
                 const std::string& extra = {})
{
    return "<Firmware Type=\"Node\" Model=\"" + model + "\" Version=\"" + version + "\" File=\"" + file + "\" " +
           extra + "/>";
}

// A two-part model number of the table for the type.
std::int64_t twoPart(NodeModelType type)
{
    // The family is widened first so the product is formed in 64 bits. Family 3 with option 7
    // would give 30007. The type must have at least one option, or at(0) throws.
    return static_cast<std::int64_t>(GetModelFamily(type)) * 10000 + GetModelOptions(type).at(0).option;
}

TEST(NodeFirmwarePackage, ModelNumbersUpToTenThousandAreLegacy)
{
    // A legacy number is looked up whole, and 10000 is the last one treated so. From 10001 on it
    // is split: 10001 is 1 * 10000 + 1, so family 1, option 1. The expected values at this border
    // come from the lookup functions, so the test does not depend on whether the table knows these
    // numbers.
    EXPECT_EQ(1, NodeModelTypeOfNumber(2101));
    EXPECT_EQ(FindModelTypeByLegacyNumber(10000), NodeModelTypeOfNumber(10000));
    EXPECT_EQ(FindModelTypeByOption(1, 1), NodeModelTypeOfNumber(10001));
    EXPECT_EQ(45, NodeModelTypeOfNumber(twoPart(45)));
    // Zero stands for no type.
    EXPECT_EQ(0, NodeModelTypeOfNumber(-5));
}

TEST(NodeFirmwarePackage, SingleNodeChoiceFollowsTheBootloaderGeneration)
{
    // Both entries are for the same model, so only the boot loader can decide between them.
    const std::string both = description(node("2101", "5.20", "old.hex") + node("2101", "6.10", "new.hex", "Changelog=\"log.txt\""));
    const NodeFirmwareChoice modern = ChooseNodeFirmware(both, 2101, {1, 6});
    ASSERT_TRUE(modern.accepted);
    EXPECT_EQ("6.10", modern.versionText);
    EXPECT_EQ("new.hex", modern.file);
    EXPECT_EQ("log.txt", modern.changelog);
    // The lower version has to win here: 1.05 cannot take 6.10, so the choice falls back to 5.20.
    const NodeFirmwareChoice old = ChooseNodeFirmware(both, 2101, {1, 5});
    ASSERT_TRUE(old.accepted);
    EXPECT_EQ("old.hex", old.file);
}

TEST(NodeFirmwarePackage, SingleNodeRefusalsSayWhy)
{
    const std::string head = "The selected package does not contain compatible firmware.\r\n";
    // Versions need digits on both sides of the point, so "6.", ".5" and "6" all count as invalid.
    // A number that matches no known model is shown with at least four digits: 42 becomes 0042,
    // while 10000 stays as it is.
    struct Case
    {
        std::string entries;
        SVersionNumber bootloader;
        // Text expected after the common head. It is empty for a package without entries, where
        // the head is the whole message.
        std::string reason;
    } cases[] = {
        {node("2101", "6.10", "a"), {1, 5}, "Bootloader 1.05 only supports firmware versions below 6.00."},
        {node("2101", "5.99", "a"), {1, 6}, "Bootloader 1.06 only supports firmware versions 6.00 and above."},
        {node("2101", "6.", "a") + node("2101", ".5", "a") + node("2101", "6", "a"), {1, 6},
         "The package does not contain a valid firmware version."},
        {node("2110", "6.10", "a"), {1, 6}, "The firmware is for a " + GetModelName(10, false, true) + "."},
        {node("42", "6.10", "a"), {1, 6}, "The firmware is for a node with model number: 0042."},
        {node("10000", "6.10", "a"), {1, 6}, "The firmware is for a node with model number: 10000."},
        {"<Firmware Type=\"Basestation\" Model=\"2101\" Version=\"6.10\" File=\"a\"/>", {1, 6},
         "The firmware is for a basestation, not a node."},
        {"", {1, 6}, ""},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.entries);
        const NodeFirmwareChoice choice = ChooseNodeFirmware(description(c.entries), 2101, c.bootloader);
        EXPECT_FALSE(choice.accepted);
        EXPECT_EQ(head + c.reason, choice.error);
    }
}

TEST(NodeFirmwarePackage, MultiNodeMatchAsATable)
{
    // The fields are model type, boot loader and architecture. Type 10 is what the legacy number
    // 2110 stands for.
    const NodeFirmwareTarget morva{10, {1, 6}, 0};
    const NodeFirmwareTarget oldBoot{10, {1, 5}, 0};
    const NodeFirmwareTarget quorin{45, {1, 5}, 1};
    // With type 45's own number the model fits, so the architecture is left to decide.
    const std::string q = std::to_string(twoPart(45));
    // A filled FwVersion beats Version: 5.00 with FwVersion 6.20 is judged and reported as 6.20,
    // which boot loader 1.06 accepts. An empty one falls back to Version. An entry without
    // ArchVersion does not fit architecture 1 and is refused with the same text as a malformed
    // version. The 10001 row works out its expected outcome at run time, because it depends on
    // whether the table has family 1 option 1.
    struct Case
    {
        const char* name;
        std::string description;
        NodeFirmwareTarget target;
        PackageMatchOutcome outcome;
        // The formatted version for an accepted row, otherwise the reason. It is empty when the
        // format is unsupported or the package has no entries.
        std::string reasonOrVersion;
    } cases[] = {
        {"fits", description(node("2110", "6.10", "f")), morva, PackageMatchOutcome::Accepted, "6.10"},
        {"FwVersion first", description(node("2110", "5.00", "f", "FwVersion=\"6.20\"")), morva,
         PackageMatchOutcome::Accepted, "6.20"},
        {"empty FwVersion", description(node("2110", "6.10", "f", "FwVersion=\"\"")), morva,
         PackageMatchOutcome::Accepted, "6.10"},
        {"format 4", description(node("2110", "6.10", "f"), "<FirmwareUpdates ZhexVersion=\"4\">"), morva,
         PackageMatchOutcome::Accepted, "6.10"},
        {"format 5", description(node("2110", "6.10", "f"), "<FirmwareUpdates ZhexVersion=\"5\">"), morva,
         PackageMatchOutcome::Unsupported, ""},
        {"old boot loader", description(node("2110", "6.00", "f")), oldBoot, PackageMatchOutcome::Refused,
         "Bootloader 1.05 only supports FW below v6.00."},
        {"new boot loader", description(node("2110", "5.99", "f")), morva, PackageMatchOutcome::Refused,
         "Bootloader 1.06 only supports FW v6.00 and above."},
        {"any boot loader for type 45", description(node(q, "6.00", "f", "ArchVersion=\"1\"")), quorin,
         PackageMatchOutcome::Accepted, "6.00"},
        {"architecture", description(node(q, "6.00", "f")), quorin, PackageMatchOutcome::Refused,
         "Invalid FW version in the selected file."},
        {"bad version", description(node("2110", "6.", "f")), morva, PackageMatchOutcome::Refused,
         "Invalid FW version in the selected file."},
        {"other model", description(node("2101", "6.10", "f")), morva, PackageMatchOutcome::Refused,
         "No FW found for this node type."},
        {"legacy 10000 is no two-part number", description(node("10000", "6.10", "f")),
         {NodeModelTypeOfNumber(10000), {1, 6}, 0}, PackageMatchOutcome::Refused, "No FW found for this node type."},
        {"10001 is family 1 option 1", description(node("10001", "6.10", "f")),
         {FindModelTypeByOption(1, 1), {1, 6}, 0},
         FindModelTypeByOption(1, 1) ? PackageMatchOutcome::Accepted : PackageMatchOutcome::Refused,
         FindModelTypeByOption(1, 1) ? "6.10" : "No FW found for this node type."},
        {"no entries", description(""), morva, PackageMatchOutcome::Refused, ""},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const MultiNodeFirmwareChoice choice = MatchMultiNodeFirmware(c.description, c.target);
        EXPECT_EQ(c.outcome, choice.outcome);
        if (c.outcome == PackageMatchOutcome::Accepted)
            EXPECT_EQ(c.reasonOrVersion, choice.version.Format());
        else
            EXPECT_EQ(c.reasonOrVersion, choice.reason);
    }
}
} // namespace
