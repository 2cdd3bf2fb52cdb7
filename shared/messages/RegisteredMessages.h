#pragma once
// Messages registered by name: one number per name, the same in the program
// and in every plug-in, since the table lives once in the shared library.
#include <string>
#include <string_view>

using MessageId = unsigned int;

namespace halvane
{

// The number of `name`, handing out the next free one from 0xC000 on first
// sight. Names are compared exactly (case and GUID included). Returns 0 for an
// empty name or when the range is used up. Thread-safe.
MessageId registerMessage(std::string_view name);

// The name registered for `id`; empty when none is.
std::string registeredMessageName(MessageId id);

inline constexpr MessageId kFirstRegisteredMessage = 0xC000;
inline constexpr MessageId kLastRegisteredMessage = 0xFFFF;

// The registered strings, exactly as every deliverable registers them.
namespace message_names
{
inline constexpr char WMU_ACTION_LOG[] = "WMU_ACTION_LOG-{9B46F53B-CD0B-451b-B4A1-69CADA1550AC}";
inline constexpr char WMU_CLOSEING_APP[] = "WMU_CLOSEING_APP-{06B8897E-6DDE-4e17-A14B-0033AF9ED455}";
inline constexpr char WMU_ENABLE_MAIN_MENU[] = "WMU_ENABLE_MAIN_MENU-{A7069389-0D11-45f3-BE11-8543A612E701}";
inline constexpr char WMU_ENABLE_TAB_BAR[] = "WMU_ENABLE_TAB_BAR-{F791495E-CD53-4f58-B95F-BB23453BF3CB}";
inline constexpr char WMU_MDI_CREATE_VIEW[] = "WMU_MDI_CREATE_VIEW-{ABF1E476-CEB1-47f8-999B-FD8660058994}";
inline constexpr char WMU_MDI_ACTIVATE_VIEW[] = "WMU_MDI_ACTIVATE_VIEW-{0D2FF152-F4B7-4e9e-9190-9AE6E90E659F}";
inline constexpr char WMU_DISABLE_NODE_TOOLBAR[] = "WMU_DISABLE_NODE_TOOLBAR-{6020C83B-EAAC-4735-9F05-3921FDE0968F}";
inline constexpr char WMU_SPLASH_SET_DESCRIPTION[] =
    "WMU_SPLASH_SET_DESCRIPTION-{7B6B7277-67AD-491a-ACF7-8749FFEB2682}";
inline constexpr char WMU_SERVERPAGE_NODE_REMOVE[] =
    "WMU_SERVERPAGE_NODE_REMOVE-{89A6BC12-9995-464c-9EC2-0948243F42FC}";
inline constexpr char WMU_DOCUMENTS_NODE_ASSOCIATION_TEST[] =
    "WMU_DOCUMENTS_NODE_ASSOCIATION_TEST-{1E648E7F-53C7-4d88-BF95-2DD176BF1B21}";
inline constexpr char WMU_SETUP_GRAPH[] = "WMU_SETUP_GRAPH-{41AA7609-EB57-4c56-8BE8-C7DA1844E8CB}";
inline constexpr char WMU_SET_PLOT_COLOR[] = "WMU_SET_PLOT_COLOR-{D193D09F-0530-4e37-B27E-3628B323CB23}";
inline constexpr char WMU_GRAPH_VALUES[] = "WMU_GRAPH_VALUES-{7CD7EE4E-125A-4c93-B63B-C03A98187481}";
inline constexpr char WMU_NODE_STREAM_COMPLETE[] = "WMU_NODE_STREAM_COMPLETE-{C8BFF7B7-8583-4857-942E-C124415A075F}";
inline constexpr char WMU_NODE_STREAM_START[] = "WMU_NODE_STREAM_START-{EB191FC5-4247-4b04-B63D-770D331EB18F}";
inline constexpr char WMU_NODE_STREAM_STOP[] = "WMU_NODE_STREAM_STOP-{D572DCF5-E3DD-4039-8AA1-54293ED8F601}";
// These two share the stream-complete GUID; their names keep them apart.
inline constexpr char WMU_LDC_DESTROY_OLD[] = "WMU_LDC_DESTROY_OLD-{C8BFF7B7-8583-4857-942E-C124415A075F}";
inline constexpr char WMU_LDC_NEW_GRAPH[] = "WMU_LDC_NEW_GRAPH-{C8BFF7B7-8583-4857-942E-C124415A075F}";
inline constexpr char WMU_CLOSE_PARENT[] = "WMU_CLOSE_PARENT-{795AA1A6-66D8-43a5-AF46-5DA0C756F35D}";
inline constexpr char WhatIsLosslessCallbackMessage[] = "WhatIsLosslessCallbackMessage";
inline constexpr char WhatIsHighCapCallbackMessage[] = "WhatIsHighCapCallbackMessage";
inline constexpr char WhatIsBeaconCallbackMessage[] = "WhatIsBeaconCallbackMessage";
} // namespace message_names

} // namespace halvane

// The numbers, registered when the shared library is loaded. Read them from
// functions, not from initialisers of other static data.
extern const MessageId WMU_ACTION_LOG;
extern const MessageId WMU_CLOSEING_APP;
extern const MessageId WMU_ENABLE_MAIN_MENU;
extern const MessageId WMU_ENABLE_TAB_BAR;
extern const MessageId WMU_MDI_CREATE_VIEW;
extern const MessageId WMU_MDI_ACTIVATE_VIEW;
extern const MessageId WMU_DISABLE_NODE_TOOLBAR;
extern const MessageId WMU_SPLASH_SET_DESCRIPTION;
extern const MessageId WMU_SERVERPAGE_NODE_REMOVE;
extern const MessageId WMU_DOCUMENTS_NODE_ASSOCIATION_TEST;
extern const MessageId WMU_SETUP_GRAPH;
extern const MessageId WMU_SET_PLOT_COLOR;
extern const MessageId WMU_GRAPH_VALUES;
extern const MessageId WMU_NODE_STREAM_COMPLETE;
extern const MessageId WMU_NODE_STREAM_START;
extern const MessageId WMU_NODE_STREAM_STOP;
extern const MessageId WMU_LDC_DESTROY_OLD;
extern const MessageId WMU_LDC_NEW_GRAPH;
extern const MessageId WMU_CLOSE_PARENT;
extern const MessageId WhatIsLosslessCallbackMessage;
extern const MessageId WhatIsHighCapCallbackMessage;
extern const MessageId WhatIsBeaconCallbackMessage;
