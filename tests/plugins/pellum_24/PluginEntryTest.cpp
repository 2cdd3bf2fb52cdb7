// The node plug-in as the program loads it: its entry, its descriptor and its table.
#include <dlfcn.h>
#include <filesystem>
#include <gtest/gtest.h>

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
