/*
 * Turns numeric error codes into user texts. GetErrorText picks a family by the code's high byte,
 * the family's switch maps the code to a string id or a fixed text, and familyText puts the hex
 * code in front. The overloads without preferences take them from the plug-in host and then follow
 * the same path.
 */
#include "errors/ErrorText.h"

#include "locale/NumberText.h"
#include "plugin/PluginHost.h"
#include "prefs/CPreferences.h"
#include "strings/StringTable.h"

#include <optional>

namespace
{

// Shared fallback: a code that its family does not list gets this string.
constexpr unsigned kUnknownOnCom = 340;

// A string id, or nothing for the code whose text is fixed.
struct TextSource
{
    // One of the two must be set: familyText tries fixed first and otherwise dereferences id
    // unchecked.
    std::optional<unsigned> id;
    const char* fixed = nullptr;
};

// The codes run in two blocks, 0x201 to 0x209 and 0x210 to 0x214, while the string ids run on from
// 326 to 339. Codes between the blocks, such as 522, get the fallback.
TextSource serialSource(int code)
{
    switch (code)
    {
    case 513:
        return {326};
    case 514:
        return {327};
    case 515:
        return {328};
    case 516:
        return {329};
    case 517:
        return {330};
    case 518:
        return {331};
    case 519:
        return {332};
    case 520:
        return {333};
    case 521:
        return {334};
    case 528:
        return {335};
    case 529:
        return {336};
    case 530:
        return {337};
    case 531:
        return {338};
    case 532:
        return {339};
    default:
        return {kUnknownOnCom};
    }
}

TextSource protocolSource(int code)
{
    // The port errors relayed by the radio layer reuse the transport texts.
    if (code >= 793 && code <= 801)
        return serialSource(code - 793 + 513);
    // The relayed codes have no gap where the transport codes do, so each block needs its own
    // shift: 801 becomes 521, but 802 becomes 528. Only the text is borrowed; the hex shown is
    // still that of the relayed code.
    if (code >= 802 && code <= 806)
        return serialSource(code - 802 + 528);
    switch (code)
    {
    case 769:
        return {352};
    case 770:
        return {353};
    case 771:
        return {354};
    case 772:
        return {355};
    case 773:
        return {356};
    case 775:
        return {357};
    case 776:
        return {358};
    case 777:
        return {359};
    case 779:
        return {361};
    case 780:
        return {362};
    case 781:
        return {363};
    case 782:
        return {364};
    case 783:
        return {365};
    case 784:
        return {366};
    case 785:
        return {367};
    case 786:
        return {368};
    case 787:
        return {369};
    case 788:
        return {370};
    case 808:
        return {396};
    case 809:
        return {360};
    case 817:
        return {371};
    case 820:
        return {std::nullopt, "Stop Node Failed"};
    case 821:
        return {768};
    case 822:
        return {769};
    default:
        return {kUnknownOnCom};
    }
}

TextSource pluginSource(int code)
{
    switch (code)
    {
    case 1025:
        return {372};
    case 1026:
        return {373};
    case 1027:
        return {374};
    default:
        return {kUnknownOnCom};
    }
}

// Without preferences or a string table the result is one fixed English text and the code is not
// shown. A string missing from the table leaves just the prefix with the code.
std::string familyText(int code, const CPreferences* prefs, TextSource source)
{
    if (prefs == nullptr || prefs->m_resourceModule == nullptr)
        return "Language file error";
    std::string hex = halvane::toHexText(static_cast<unsigned>(code));
    // Lowers the hex letters, so the B in the code 779 (0x30B) is shown as b.
    for (char& c : hex)
        if (c >= 'A' && c <= 'F')
            c = static_cast<char>(c - 'A' + 'a');
    std::string text = "Error " + hex + " : ";
    if (source.fixed != nullptr)
        text += source.fixed;
    else if (auto loaded = prefs->m_resourceModule->Load(*source.id))
        text += *loaded;
    return text;
}

// The host record must exist by the time this is called; a null prefs in it is handled by
// familyText.
const CPreferences* hostPreferences()
{
    return ThePluginHost()->prefs;
}

} // namespace

std::string GetSerialErrorText(int code, const CPreferences* prefs)
{
    return familyText(code, prefs, serialSource(code));
}

std::string GetProtocolErrorText(int code, const CPreferences* prefs)
{
    return familyText(code, prefs, protocolSource(code));
}

std::string GetPluginErrorText(int code, const CPreferences* prefs)
{
    return familyText(code, prefs, pluginSource(code));
}

std::string GetErrorText(int code, const CPreferences* prefs)
{
    // 771 is 0x303, so the mask gives 0x300 and the protocol family, which loads string 354. A
    // code outside the three families is shown in decimal and needs no preferences.
    switch (code & 0xFF00)
    {
    case 0x200:
        return GetSerialErrorText(code, prefs);
    case 0x300:
        return GetProtocolErrorText(code, prefs);
    case 0x400:
        return GetPluginErrorText(code, prefs);
    default:
        return "Error " + halvane::toText(code) + ": Unknown Error";
    }
}

std::string GetErrorText(int code)
{
    return GetErrorText(code, hostPreferences());
}
std::string GetSerialErrorText(int code)
{
    return GetSerialErrorText(code, hostPreferences());
}
std::string GetProtocolErrorText(int code)
{
    return GetProtocolErrorText(code, hostPreferences());
}
std::string GetPluginErrorText(int code)
{
    return GetPluginErrorText(code, hostPreferences());
}

// Tests each code in both forms: 519 as the transport gives it and 519 + 280 = 799 as relayed. The
// single offset is enough because all three codes lie in the first transport block, 513 to 521.
bool IsPortGone(int code)
{
    for (const int gone : {kPortPurgeFailed, kPortReadWriteFailed, kPortInvalidHandle})
        if (code == gone || code == gone + kRelayedPortErrorOffset)
            return true;
    return false;
}
