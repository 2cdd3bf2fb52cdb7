#pragma once
// User texts of the system's error codes: "Error <hex> : " and the code's
// text from the program's string table. The families are chosen by the
// code's high byte: 0x2xx transport, 0x3xx radio protocol, 0x4xx plug-in
// binding. Stateless; any thread may call these.
#include <string>

class CPreferences;

// Uses the preferences of the process's host record.
std::string GetErrorText(int code);
std::string GetSerialErrorText(int code);
std::string GetProtocolErrorText(int code);
std::string GetPluginErrorText(int code);

// The same with the preferences given (null: no string table).
std::string GetErrorText(int code, const CPreferences* prefs);
std::string GetSerialErrorText(int code, const CPreferences* prefs);
std::string GetProtocolErrorText(int code, const CPreferences* prefs);
std::string GetPluginErrorText(int code, const CPreferences* prefs);

// The transport's codes of a port that failed in itself (its line hung up, its buffers not to be flushed, its
// descriptor gone), as the transport gives them and as the radio layer relays them: no retry can succeed.
inline constexpr int kPortPurgeFailed = 515;
inline constexpr int kPortReadWriteFailed = 519;
inline constexpr int kPortInvalidHandle = 520;
inline constexpr int kRelayedPortErrorOffset = 793 - 513;
bool IsPortGone(int code);
