// The node plug-in as the program loads it: its entry, its descriptor and its table.
#include <dlfcn.h>
#include <filesystem>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "NodeSimFixture.h"
#include "model/CNode.h"
#include "model/NodePluginOps.h"
#include "plugin/PluginInterface.h"

namespace
{
std::vector<std::string> g_lines;
void firstLog(int, int, std::string text)
{
    g_lines.push_back("first: " + text);
}
void secondLog(int, int, std::string text)
{
    g_lines.push_back("second: " + text);
}
} // namespace

TEST(PellumEntry, DescriptorTableAndHost)
{
    const auto path = std::filesystem::path(std::getenv("HALVANE_BIN_DIR")) / "plugins" / "pellum_24.so";
    void* module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(module, nullptr) << dlerror();
    auto entry = reinterpret_cast<VexaLoadPluginFn>(dlsym(module, VEXA_LOAD_PLUGIN_NAME));
    ASSERT_NE(entry, nullptr);

    SPluginHost first{nullptr, &firstLog, nullptr, nullptr, nullptr, nullptr};
    SPluginHost second{nullptr, &secondLog, nullptr, nullptr, nullptr, nullptr};
    PXChPlugin* a = nullptr;
    PXChPlugin* b = nullptr;
    ASSERT_TRUE(entry(&a, &first));
    ASSERT_TRUE(entry(&b, &second));
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a, b);
    EXPECT_STREQ(a->name, "Pellum 2.4 Ghz");
    EXPECT_STREQ(a->category, "Node");
    EXPECT_EQ(a->versionMajor, 1);
    EXPECT_EQ(a->versionMinor, 0);
    EXPECT_STREQ(a->description, "2.4 Ghz Pellum protocol");

    const auto* ops = static_cast<const SNodePluginOps*>(a->functions);
    const auto* entries = reinterpret_cast<void* const*>(ops);
    for (std::size_t i = 0; i < sizeof(SNodePluginOps) / sizeof(void*); ++i)
        EXPECT_NE(entries[i], nullptr) << "slot " << i;

    // The second host record is the one in use: a failing word write logs through it.
    CNode unbound(0x0042, nullptr, nullptr, 0);
    g_lines.clear();
    EXPECT_EQ(ops->WriteEepromWord(&unbound, 10, 1), -1);
    ASSERT_EQ(g_lines.size(), 1u);
    EXPECT_TRUE(g_lines[0].starts_with("second: ")) << g_lines[0];
    // The dispatcher does nothing for a non-zero flag; slot 40 does nothing at all.
    EXPECT_EQ(ops->RunCommand(nullptr, &unbound, 32408, 1, 0, 0, nullptr), 0);
    float result = 0;
    EXPECT_EQ(ops->ShuntCalibrate(&unbound, 0, 1, 2, 3, &result), 0);
    EXPECT_EQ(ops->ArmForDatalogging(&unbound, "x"), 1025);
}

namespace
{
class PellumTableOnTheWire : public pellumtest::NodeSimFixture
{
};
} // namespace

// The table's order is what the program and the other plug-ins rely on: each slot reached through it does its own
// command to the simulated node, and slot 40 sends nothing.
TEST_F(PellumTableOnTheWire, EachSlotDoesItsOwnCommand)
{
    start();
    const SNodePluginOps* ops = node->m_pluginOps;
    ASSERT_NE(ops, nullptr);
    EXPECT_EQ(sizeof(SNodePluginOps) / sizeof(void*), 44u);
    CNode* n = node.get();
    simNode->setEepromWord(200, 0x1234);
    const struct
    {
        const char* slot;
        std::function<int(std::uint16_t&)> call; // a word read back, or the word to look for in the node
        int address;                             // where the node keeps it; -1 for a read
        std::uint16_t expected;
        sim::Bytes sent; // the command's own bytes among what the base station heard
    } words[] = {
        {"12 ReadEepromV2", [&](std::uint16_t& v) { return ops->ReadEepromV2(n, 200, &v, 0); }, -1, 0x1234, {0x00, 0x03, 0x00, 0xC8}},
        {"13 ReadEepromWord", [&](std::uint16_t& v) { return ops->ReadEepromWord(n, 200, &v); }, -1, 0x1234, {}},
        {"21 ReadEepromV3", [&](std::uint16_t& v) { return ops->ReadEepromV3(n, 200, &v, 0); }, -1, 0x1234,
         {0x00, 0x07, 0x00, 0xC8}},
        {"22 ReadEepromV1", [&](std::uint16_t& v) { return ops->ReadEepromV1(n, 200, &v); }, -1, 0x1234,
         {0x03, 0x01, 0x23, 0x00, 0xC8}},
        {"14 WriteEepromWord", [&](std::uint16_t&) { return ops->WriteEepromWord(n, 202, 0x0A14); }, 202, 0x0A14, {}},
        {"24 WriteEepromV2", [&](std::uint16_t&) { return ops->WriteEepromV2(n, 204, 0x0A24); }, 204, 0x0A24,
         {0x00, 0x04, 0x00, 0xCC, 0x0A, 0x24}},
        {"25 WriteEepromV3", [&](std::uint16_t&) { return ops->WriteEepromV3(n, 206, 0x0A25); }, 206, 0x0A25,
         {0x00, 0x08, 0x00, 0xCE, 0x0A, 0x25}},
        {"26 WriteEepromV1", [&](std::uint16_t&) { return ops->WriteEepromV1(n, 208, 0x0A26); }, 208, 0x0A26,
         {0x04, 0x01, 0x23, 0xD0, 0x0A, 0x26}},
    };
    for (const auto& c : words)
    {
        SCOPED_TRACE(c.slot);
        simulator->clearTranscript();
        std::uint16_t value = 0;
        EXPECT_EQ(c.call(value), 0);
        EXPECT_EQ(c.address < 0 ? value : simNode->eepromWord(static_cast<std::uint16_t>(c.address)), c.expected);
        const sim::Bytes heard = written();
        EXPECT_NE(std::search(heard.begin(), heard.end(), c.sent.begin(), c.sent.end()), heard.end()) << hex(heard);
    }

    EXPECT_EQ(ops->WriteEepromFloat(n, 220, 1.5f), 0);
    EXPECT_EQ(nodeFloat(220), 1.5f);
    float read = 0;
    EXPECT_EQ(ops->ReadEepromFloat(n, 220, &read), 0);
    EXPECT_EQ(read, 1.5f);

    sim::Bytes page(264, 0x00);
    page[0] = 0xAB;
    page[1] = 0xCD;
    page[263] = 0x77;
    simNode->setDatalogPage(5, page);
    std::uint16_t pageWords[132]{};
    EXPECT_EQ(ops->DownloadPage(n, 5, pageWords), 0);
    EXPECT_EQ(pageWords[0], 0xABCD);
    EXPECT_EQ(pageWords[131] & 0xFF, 0x77);

    EXPECT_EQ(ops->PingShort(n), 1);
    simulator->clearTranscript();
    const std::size_t before = written().size();
    float result = 0;
    EXPECT_EQ(ops->ShuntCalibrate(n, 0, 1, 2, 3, &result), 0);
    EXPECT_EQ(written().size(), before) << "slot 40 sends nothing";
    simNode->setSilent(true);
    EXPECT_EQ(ops->PingShort(n), 0);
}
