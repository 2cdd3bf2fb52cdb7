/*
 * Checks that the plug-in registry finds a descriptor by category and then by name, and that the
 * process has one host record leading to one registry. The first two tests fill a registry of
 * their own with records from makeRecord. The last works on the shared host, and the registry it
 * creates there stays for later tests in the process.
 */
#include "plugin/PluginHost.h"

#include <gtest/gtest.h>

namespace
{
// Records keep only pointers to these descriptors, so they live as long as the program. The name
// comes first and the category second.
PXChPlugin serialDescriptor{"Serial", "Communications", 1, 1, "d", "a", "c", "h", nullptr};
PXChPlugin strainDescriptor{"Strain", "NodePlugin", 1, 2, "d", "a", "c", "h", nullptr};

// The plug-in is filed under its own name, but its own category is not compared with the one
// given, so callers must pass a matching pair. A null plug-in gives a category with nothing in it.
_VEXAInterface* makeRecord(const char* category, PXChPlugin* plugin)
{
    auto* record = new _VEXAInterface;
    record->category = category;
    if (plugin)
        record->plugins.emplace(plugin->name, plugin);
    return record;
}
} // namespace

TEST(PluginRegistry, LookupNeedsCategoryAndNameAndIsCaseSensitive)
{
    PluginRegistry registry;
    registry.StoreCategory(makeRecord("Communications", &serialDescriptor));
    registry.StoreCategory(makeRecord("NodePlugin", &strainDescriptor));

    struct Case
    {
        const char* category;
        const char* name;
        PXChPlugin* expected;
    };
    // Both descriptors are stored, so the mixed rows show that a name is looked up only inside its
    // own category, and the lower-case rows that neither part ignores case.
    const Case cases[] = {
        {"Communications", "Serial", &serialDescriptor},
        {"NodePlugin", "Strain", &strainDescriptor},
        {"Communications", "Strain", nullptr}, // name in another category
        {"Basestation", "Serial", nullptr},    // category never loaded
        {"communications", "Serial", nullptr},
        {"Communications", "serial", nullptr},
        {"", "", nullptr},
    };
    for (const Case& c : cases)
        EXPECT_EQ(registry.FindPlugin(c.category, c.name), c.expected) << c.category << " / " << c.name;
}

TEST(PluginRegistry, StoringACategoryAgainReplacesItsRecord)
{
    PluginRegistry registry;
    registry.StoreCategory(makeRecord("Communications", &serialDescriptor));
    // The new record is empty on purpose: were records merged, Serial would still be found below.
    _VEXAInterface* empty = makeRecord("Communications", nullptr);
    registry.StoreCategory(empty);
    EXPECT_EQ(registry.FindCategory("Communications"), empty);
    EXPECT_EQ(registry.FindPlugin("Communications", "Serial"), nullptr);
    EXPECT_EQ(registry.Categories().size(), 1u);
}

TEST(PluginHost, RecordStartsSafeAndRegistryIsCreatedOnce)
{
    SPluginHost* host = ThePluginHost();
    ASSERT_NE(host, nullptr);
    ASSERT_NE(host->log, nullptr);
    // The call only has to return, which shows that the record has a log function that can be
    // called before one is installed.
    host->log(0, 1, "dropped before the program installs its log");
    EXPECT_EQ(host->reserved, nullptr);

    // The first call may create the registry; the later ones, the accessor and the host record
    // must all lead to that same object.
    PluginRegistry* first = CreatePluginRegistry();
    EXPECT_EQ(CreatePluginRegistry(), first);
    EXPECT_EQ(ThePluginRegistry(), first);
    EXPECT_EQ(host->registry, first);
    // The name is made up, so the lookup gives null whatever the shared registry already holds.
    EXPECT_EQ(FindRegisteredPlugin("Communications", "no such plug-in"), nullptr);
}
