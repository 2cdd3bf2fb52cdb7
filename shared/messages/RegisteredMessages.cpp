/*
 * Hands out message numbers by name from one process-wide table and, at load time, registers the
 * names this library knows. The first request for a name appends it to a vector, whose index gives
 * the number, and records it in a map; later requests find it in the map. Both containers change
 * together under one mutex, and entries are never removed, so a number stays valid until the
 * process ends.
 */
#include "messages/RegisteredMessages.h"

#include <map>
#include <mutex>
#include <vector>

namespace halvane
{
namespace
{
struct MessageTable
{
    std::mutex mutex;
    // The transparent std::less<> lets a string_view be looked up without building a std::string
    // first.
    std::map<std::string, MessageId, std::less<>> byName;
    std::vector<std::string> names; // index = id - kFirstRegisteredMessage
};

// Built on first use, so registering from any static initialiser is safe.
MessageTable& table()
{
    static MessageTable* instance = new MessageTable; // never destroyed: plug-ins may register at exit
    return *instance;
}
} // namespace

MessageId registerMessage(std::string_view name)
{
    if (name.empty())
        return 0;
    MessageTable& t = table();
    std::lock_guard lock(t.mutex);
    if (auto it = t.byName.find(name); it != t.byName.end())
        return it->second;
    // The difference is 0x3FFF, so the 16384th name still fits and gets 0xFFFF; with 16384 names
    // stored the next one is refused.
    if (t.names.size() > kLastRegisteredMessage - kFirstRegisteredMessage)
        return 0;
    // With three names stored the next number is 0xC003, and the name goes to index 3, where
    // registeredMessageName looks for it.
    MessageId id = kFirstRegisteredMessage + static_cast<MessageId>(t.names.size());
    t.names.emplace_back(name);
    t.byName.emplace(std::string(name), id);
    return id;
}

std::string registeredMessageName(MessageId id)
{
    MessageTable& t = table();
    std::lock_guard lock(t.mutex);
    // The lower bound is tested first because the subtraction is unsigned and would wrap for a
    // smaller id.
    if (id < kFirstRegisteredMessage || id - kFirstRegisteredMessage >= t.names.size())
        return {};
    return t.names[id - kFirstRegisteredMessage];
}

} // namespace halvane

namespace names = halvane::message_names;
using halvane::registerMessage;

// These run top to bottom when the library loads. The numbers depend on what registered earlier,
// so only the names may be stored or compared between processes.
const MessageId WMU_ACTION_LOG = registerMessage(names::WMU_ACTION_LOG);
const MessageId WMU_CLOSEING_APP = registerMessage(names::WMU_CLOSEING_APP);
const MessageId WMU_ENABLE_MAIN_MENU = registerMessage(names::WMU_ENABLE_MAIN_MENU);
const MessageId WMU_ENABLE_TAB_BAR = registerMessage(names::WMU_ENABLE_TAB_BAR);
const MessageId WMU_MDI_CREATE_VIEW = registerMessage(names::WMU_MDI_CREATE_VIEW);
const MessageId WMU_MDI_ACTIVATE_VIEW = registerMessage(names::WMU_MDI_ACTIVATE_VIEW);
const MessageId WMU_DISABLE_NODE_TOOLBAR = registerMessage(names::WMU_DISABLE_NODE_TOOLBAR);
const MessageId WMU_SPLASH_SET_DESCRIPTION = registerMessage(names::WMU_SPLASH_SET_DESCRIPTION);
const MessageId WMU_SERVERPAGE_NODE_REMOVE = registerMessage(names::WMU_SERVERPAGE_NODE_REMOVE);
const MessageId WMU_DOCUMENTS_NODE_ASSOCIATION_TEST = registerMessage(names::WMU_DOCUMENTS_NODE_ASSOCIATION_TEST);
const MessageId WMU_SETUP_GRAPH = registerMessage(names::WMU_SETUP_GRAPH);
const MessageId WMU_SET_PLOT_COLOR = registerMessage(names::WMU_SET_PLOT_COLOR);
const MessageId WMU_GRAPH_VALUES = registerMessage(names::WMU_GRAPH_VALUES);
const MessageId WMU_NODE_STREAM_COMPLETE = registerMessage(names::WMU_NODE_STREAM_COMPLETE);
const MessageId WMU_NODE_STREAM_START = registerMessage(names::WMU_NODE_STREAM_START);
const MessageId WMU_NODE_STREAM_STOP = registerMessage(names::WMU_NODE_STREAM_STOP);
const MessageId WMU_LDC_DESTROY_OLD = registerMessage(names::WMU_LDC_DESTROY_OLD);
const MessageId WMU_LDC_NEW_GRAPH = registerMessage(names::WMU_LDC_NEW_GRAPH);
const MessageId WMU_CLOSE_PARENT = registerMessage(names::WMU_CLOSE_PARENT);
const MessageId WhatIsLosslessCallbackMessage = registerMessage(names::WhatIsLosslessCallbackMessage);
const MessageId WhatIsHighCapCallbackMessage = registerMessage(names::WhatIsHighCapCallbackMessage);
const MessageId WhatIsBeaconCallbackMessage = registerMessage(names::WhatIsBeaconCallbackMessage);
