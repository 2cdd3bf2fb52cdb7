/*
 * Decides which USB devices count as base stations, using ids kept in the per-user registry.
 * Loading starts from the built-in defaults and reads the vendor and the product list separately,
 * so one unreadable value leaves the other in force. Each text is parsed in full before its result
 * replaces a default.
 */
#include "serial/BasestationUsbIds.h"

#include <algorithm>
#include <cctype>

#include "locale/NumberText.h"
#include "settings/CRegistryKey.h"

namespace halvane
{
bool UsbIdentity::Matches(int vendor, int product) const
{
    return vendor == vendorId && std::find(productIds.begin(), productIds.end(), product) != productIds.end();
}

namespace
{
constexpr char kIdentityKey[] = "Software\\Tessivo\\Halvane\\Basestations";

std::string upper(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::toupper(c); });
    return text;
}

// Trims and uppercases the text, then wants exactly a four-character tag and four characters of
// hex. " vid_10c4 " becomes "VID_10C4", and its "10C4" yields 4292. On failure *value is left as
// it was.
bool parseTagged(const std::string& text, const char* tag, int* value)
{
    std::string t = upper(text);
    while (!t.empty() && std::isspace(static_cast<unsigned char>(t.front())))
        t.erase(t.begin());
    while (!t.empty() && std::isspace(static_cast<unsigned char>(t.back())))
        t.pop_back();
    if (t.size() != 8 || t.rfind(tag, 0) != 0)
        return false;
    auto parsed = parseUnsigned(t.substr(4), 16);
    if (!parsed)
        return false;
    *value = static_cast<int>(*parsed);
    return true;
}
} // namespace

bool ParseVendorText(const std::string& text, int* vendor)
{
    return parseTagged(text, "VID_", vendor);
}

bool ParseProductList(const std::string& text, std::vector<int>* products)
{
    std::vector<int> out;
    std::size_t start = 0;
    // The <= lets the empty piece after a trailing separator be parsed too: "PID_EA60;" has size
    // 9, start becomes 9, and the empty part fails the whole list.
    while (start <= text.size())
    {
        std::size_t end = text.find_first_of(";,", start);
        std::string part = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
        int product = 0;
        if (!parseTagged(part, "PID_", &product))
            return false;
        out.push_back(product);
        if (end == std::string::npos)
            break;
        start = end + 1;
    }
    if (out.empty())
        return false;
    *products = out;
    return true;
}

UsbIdentity LoadUsbIdentity()
{
    UsbIdentity identity;
    CRegistryKey key;
    if (!key.Open(HKEY_CURRENT_USER, kIdentityKey))
        return identity;
    std::string text;
    int vendor = 0;
    if (key.ReadString("UsbVendor", text) && ParseVendorText(text, &vendor))
        identity.vendorId = vendor;
    std::vector<int> products;
    if (key.ReadString("UsbProducts", text) && ParseProductList(text, &products))
        identity.productIds = products;
    key.Close();
    return identity;
}

} // namespace halvane
