/*
 * Hands out message numbers by name and checks that the mapping holds in both directions.
 * Registering a known string returns its existing number, and a new string gets a number of its
 * own. Names stay registered for later calls, so a test that needs a fresh number must use a name
 * no other test uses.
 */
#include "messages/RegisteredMessages.h"

#include <gtest/gtest.h>

#include <set>
#include <thread>
#include <vector>

TEST(RegisteredMessages, EveryNumberCarriesItsExactString)
{
    // The strings are spelled out here and not taken from message_names, so that a change there is
    // noticed. Three of them end in the same GUID and differ only in the part before it, so the
    // whole string has to serve as the key.
    struct Case
    {
        MessageId id;
        const char* exact;
    };
    const Case cases[] = {
        {WMU_ACTION_LOG, "WMU_ACTION_LOG-{9B46F53B-CD0B-451b-B4A1-69CADA1550AC}"},
        {WMU_CLOSEING_APP, "WMU_CLOSEING_APP-{06B8897E-6DDE-4e17-A14B-0033AF9ED455}"},
        {WMU_ENABLE_MAIN_MENU, "WMU_ENABLE_MAIN_MENU-{A7069389-0D11-45f3-BE11-8543A612E701}"},
        {WMU_ENABLE_TAB_BAR, "WMU_ENABLE_TAB_BAR-{F791495E-CD53-4f58-B95F-BB23453BF3CB}"},
        {WMU_MDI_CREATE_VIEW, "WMU_MDI_CREATE_VIEW-{ABF1E476-CEB1-47f8-999B-FD8660058994}"},
        {WMU_MDI_ACTIVATE_VIEW, "WMU_MDI_ACTIVATE_VIEW-{0D2FF152-F4B7-4e9e-9190-9AE6E90E659F}"},
        {WMU_DISABLE_NODE_TOOLBAR, "WMU_DISABLE_NODE_TOOLBAR-{6020C83B-EAAC-4735-9F05-3921FDE0968F}"},
        {WMU_SPLASH_SET_DESCRIPTION, "WMU_SPLASH_SET_DESCRIPTION-{7B6B7277-67AD-491a-ACF7-8749FFEB2682}"},
        {WMU_SERVERPAGE_NODE_REMOVE, "WMU_SERVERPAGE_NODE_REMOVE-{89A6BC12-9995-464c-9EC2-0948243F42FC}"},
        {WMU_DOCUMENTS_NODE_ASSOCIATION_TEST,
         "WMU_DOCUMENTS_NODE_ASSOCIATION_TEST-{1E648E7F-53C7-4d88-BF95-2DD176BF1B21}"},
        {WMU_SETUP_GRAPH, "WMU_SETUP_GRAPH-{41AA7609-EB57-4c56-8BE8-C7DA1844E8CB}"},
        {WMU_SET_PLOT_COLOR, "WMU_SET_PLOT_COLOR-{D193D09F-0530-4e37-B27E-3628B323CB23}"},
        {WMU_GRAPH_VALUES, "WMU_GRAPH_VALUES-{7CD7EE4E-125A-4c93-B63B-C03A98187481}"},
        {WMU_NODE_STREAM_COMPLETE, "WMU_NODE_STREAM_COMPLETE-{C8BFF7B7-8583-4857-942E-C124415A075F}"},
        {WMU_NODE_STREAM_START, "WMU_NODE_STREAM_START-{EB191FC5-4247-4b04-B63D-770D331EB18F}"},
        {WMU_NODE_STREAM_STOP, "WMU_NODE_STREAM_STOP-{D572DCF5-E3DD-4039-8AA1-54293ED8F601}"},
        {WMU_LDC_DESTROY_OLD, "WMU_LDC_DESTROY_OLD-{C8BFF7B7-8583-4857-942E-C124415A075F}"},
        {WMU_LDC_NEW_GRAPH, "WMU_LDC_NEW_GRAPH-{C8BFF7B7-8583-4857-942E-C124415A075F}"},
        {WMU_CLOSE_PARENT, "WMU_CLOSE_PARENT-{795AA1A6-66D8-43a5-AF46-5DA0C756F35D}"},
        {WhatIsLosslessCallbackMessage, "WhatIsLosslessCallbackMessage"},
        {WhatIsHighCapCallbackMessage, "WhatIsHighCapCallbackMessage"},
        {WhatIsBeaconCallbackMessage, "WhatIsBeaconCallbackMessage"},
    };
    std::set<MessageId> seen;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.exact);
        EXPECT_GE(c.id, halvane::kFirstRegisteredMessage);
        EXPECT_LE(c.id, halvane::kLastRegisteredMessage);
        EXPECT_EQ(halvane::registeredMessageName(c.id), c.exact);
        EXPECT_EQ(halvane::registerMessage(c.exact), c.id);
        // The insert fails if an earlier row already had this number.
        EXPECT_TRUE(seen.insert(c.id).second) << "number given twice";
    }
}

TEST(RegisteredMessages, NamesAreComparedExactly)
{
    const MessageId menu = halvane::registerMessage(halvane::message_names::WMU_ENABLE_MAIN_MENU);
    // Each entry misses the real name in one respect: all lower case, 45F3 for 45f3, no GUID, or a
    // trailing space.
    const char* near[] = {
        "wmu_enable_main_menu-{a7069389-0d11-45f3-be11-8543a612e701}",
        "WMU_ENABLE_MAIN_MENU-{A7069389-0D11-45F3-BE11-8543A612E701}", // GUID case
        "WMU_ENABLE_MAIN_MENU",
        "WMU_ENABLE_MAIN_MENU-{A7069389-0D11-45f3-BE11-8543A612E701} ",
    };
    for (const char* name : near)
    {
        SCOPED_TRACE(name);
        MessageId id = halvane::registerMessage(name);
        EXPECT_NE(id, 0u);
        EXPECT_NE(id, menu);
        // A near miss is not refused but kept as a name of its own, with a lasting number.
        EXPECT_EQ(halvane::registerMessage(name), id);
    }
}

TEST(RegisteredMessages, EmptyAndUnknownNumbersHaveNoName)
{
    EXPECT_EQ(halvane::registerMessage(""), 0u);
    // The last number of the range is valid but not given out here, so being in range does not
    // imply having a name. The others lie outside it, one of them directly below the first.
    for (MessageId id : {0u, 1u, halvane::kFirstRegisteredMessage - 1, halvane::kLastRegisteredMessage, 0x10000u})
        EXPECT_EQ(halvane::registeredMessageName(id), "") << id;
}

TEST(RegisteredMessages, ThreadsRegisteringOneNameGetOneNumber)
{
    // Sized up front because each thread keeps a reference to its own element; growing the vector
    // would move them.
    std::vector<MessageId> ids(8);
    {
        // Leaving this block joins the threads, so the numbers are complete before they are
        // compared.
        std::vector<std::jthread> threads;
        for (MessageId& id : ids)
            threads.emplace_back([&id] { id = halvane::registerMessage("WMU_RACE_TEST-{threads}"); });
    }
    for (MessageId id : ids)
        EXPECT_EQ(id, ids.front());
    // Eight equal zeros would pass the loop above, and zero means that nothing was registered.
    EXPECT_NE(ids.front(), 0u);
}
