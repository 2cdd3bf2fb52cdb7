// The analog plug-in as the program loads it: its one entry, its descriptor and which entries its table fills.
#include <dlfcn.h>
#include <filesystem>
#include <gtest/gtest.h>

#include "model/BasestationPluginOps.h"
#include "plugin/PluginInterface.h"

TEST(AnalogEntry, DescriptorAndTable)
{
    const auto path = std::filesystem::path(std::getenv("HALVANE_BIN_DIR")) / "plugins" / "stationanalog24.so";
    void* module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(module, nullptr) << dlerror();
    auto entry = reinterpret_cast<VexaLoadPluginFn>(dlsym(module, VEXA_LOAD_PLUGIN_NAME));
    ASSERT_NE(entry, nullptr);
    SPluginHost host{};
    PXChPlugin* descriptor = nullptr;
    ASSERT_TRUE(entry(&descriptor, &host));
    ASSERT_NE(descriptor, nullptr);
    EXPECT_STREQ(descriptor->name, "Analog 2.4 Ghz");
    EXPECT_STREQ(descriptor->category, "Basestation");
    EXPECT_EQ(descriptor->versionMajor, 1);
    EXPECT_EQ(descriptor->versionMinor, 0);
    EXPECT_STREQ(descriptor->description, "2.4 Ghz Basestation analog protocol");

    const auto* entries = reinterpret_cast<void* const*>(descriptor->functions);
    // No checksummed EEPROM commands, no radio tests, no beacon.
    const bool filled[15] = {true, true, true, true, true, false, false, false,
                             true, true, true, true, true, false, false};
    for (int i = 0; i < 15; ++i)
        EXPECT_EQ(entries[i] != nullptr, filled[i]) << "slot " << i;
    // Only the entry is visible: no other symbol resolves.
    EXPECT_EQ(dlsym(module, "_ZN7halvane6analog8OpenPortEP11CBasestation"), nullptr);
}
