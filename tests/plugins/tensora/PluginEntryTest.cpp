/*
 * Loads the built tensora library through the plug-in loader and checks what a host sees of it:
 * the descriptor, the answers of the command entry and the menu item. The first test reaches the
 * plug-in through the function table found in the registry, and a failed load leaves that pointer
 * null, which ends the test before it is used. The second calls the channel cache directly and
 * compares the record pointers it hands out.
 */
#include <filesystem>
#include <gtest/gtest.h>

#include "CalibrationCache.h"
#include "TestEnv.h"
#include "model/CNode.h"
#include "model/ToolPluginOps.h"
#include "plugin/PluginLoader.h"

namespace
{

struct Loaded
{
    PluginRegistry registry;
    SPluginHost host{nullptr, nullptr, &registry, nullptr, nullptr, nullptr};
    const SToolPluginOps* ops = nullptr;
    PXChPlugin* descriptor = nullptr;

    Loaded()
    {
        // std::getenv gives null for an unset variable and a path cannot be made from null, so
        // HALVANE_BIN_DIR must be set before this constructor runs.
        const auto file = std::filesystem::path(std::getenv("HALVANE_BIN_DIR")) / "plugins" / "tensora.so";
        auto result = halvane::LoadPluginFileWithResult(&registry, &host, file.string());
        EXPECT_EQ(result.outcome, halvane::PluginLoadOutcome::Stored) << result.reason;
        descriptor = FindPluginIn(registry);
        ops = descriptor ? static_cast<const SToolPluginOps*>(descriptor->functions) : nullptr;
    }
    static PXChPlugin* FindPluginIn(PluginRegistry& r)
    {
        _VEXAInterface* tools = r.FindCategory("NodePlugin");
        if (!tools)
            return nullptr;
        auto it = tools->plugins.find("Strain");
        return it == tools->plugins.end() ? nullptr : it->second;
    }
};

TEST(TensoraEntry, DescriptorAndTheCommandsTakenWithoutAWindow)
{
    Loaded p;
    ASSERT_NE(p.ops, nullptr);
    EXPECT_STREQ(p.descriptor->description, "Tensora");
    EXPECT_EQ(p.descriptor->versionMajor, 1);
    EXPECT_EQ(p.descriptor->versionMinor, 2);

    CNode node(2, nullptr, nullptr, 0);
    std::uint8_t channel = 1;
    struct Case
    {
        int command, flag;
        std::uint8_t* data;
        int result;
    } cases[] = {
        {24001, 1, nullptr, -1}, // a nonzero flag shows nothing
        {32420, 1, &channel, -1}, {32416, 0, &channel, 0}, {32418, 0, &channel, 0},
        {32419, 0, &channel, 0},  {32417, 0, nullptr, 0}, // the broadcast carries no channel: nothing to configure
        {23400, 0, nullptr, -1},  {0, 0, nullptr, -1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(p.ops->RunCommand(&node, c.command, c.flag, 0, 0, c.data), c.result) << c.command;

    std::vector<int> classes{7, 8};
    int id = 0;
    std::string caption;
    // Asked twice with the same vector, which starts as 7 and 8 and must come back as just 3, so
    // the call has to replace the old contents, not append to them.
    for (int i = 0; i < 2; ++i)
    {
        EXPECT_EQ(p.ops->GetMenuItem(&classes, &id, &caption), 0);
        EXPECT_EQ(classes, std::vector<int>{3});
        EXPECT_EQ(id, 24001);
        EXPECT_EQ(caption, "Tensora");
    }
}

TEST(TensoraEntry, OneCacheRecordPerNode)
{
    // The first two nodes are separate objects with equal arguments, so one record for both shows
    // that the cache does not go by the object's address in memory.
    CNode a(2, nullptr, nullptr, 101), again(2, nullptr, nullptr, 101), other(3, nullptr, nullptr, 102);
    tensora::SNode_channel* first = tensora::GetNodeChannelCache(&a);
    first->Result(3)->slope = 1.5f;
    EXPECT_EQ(tensora::GetNodeChannelCache(&again), first);
    EXPECT_FLOAT_EQ(tensora::GetNodeChannelCache(&again)->Result(3)->slope, 1.5f);
    tensora::SNode_channel* second = tensora::GetNodeChannelCache(&other);
    EXPECT_NE(second, first);
    EXPECT_EQ(second->address, 3);
    EXPECT_FLOAT_EQ(second->Result(3)->slope, 0.0f);
    EXPECT_EQ(second->Result(0), nullptr);
    EXPECT_EQ(second->Result(9), nullptr);
}

} // namespace
