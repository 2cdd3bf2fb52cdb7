/*
 * Turns the fetched manifest text into a version, a download address and a size text, and compares
 * and prints versions. The parser walks the root's children once, forward, then trims and checks
 * the address and size before it fills in the manifest. The outcome becomes Ok as the last step,
 * so a result with any other outcome carries an empty manifest.
 */
#include "tools/UpdateManifest.h"

#include <QUrl>
#include <climits>
#include <cstdio>
#include <pugixml.hpp>

#include "strings/Format.h"

namespace halvane
{
namespace
{
// A size text longer than this is no size; the status box has room for a line.
constexpr std::size_t kMaxSizeText = 64;
constexpr std::size_t kMaxLocationText = 2048;

bool usableLocation(const std::string& text)
{
    if (text.empty() || text.size() > kMaxLocationText)
        return false;
    // Strict mode makes a malformed address invalid instead of having Qt repair it into something
    // else.
    const QUrl url(QString::fromStdString(text), QUrl::StrictMode);
    // Only a web page or download the browser shows the user; never a local file or a program to run.
    return url.isValid() && (url.scheme() == "https" || url.scheme() == "http") && !url.host().isEmpty();
}

bool printable(const std::string& text)
{
    return !HasControlCharacter(text);
}

// A manifest laid out on lines puts a value's text between line breaks and indents.
std::string withoutSurroundingBlanks(const std::string& text)
{
    return QString::fromStdString(text).trimmed().toStdString();
}
} // namespace

bool IsNewerVersion(const SProductVersion& a, const SProductVersion& b)
{
    // The first differing part decides: 2.0.0 is newer than 1.9.9, and equal versions are not
    // newer.
    if (a.major != b.major)
        return a.major > b.major;
    if (a.minor != b.minor)
        return a.minor > b.minor;
    return a.revision > b.revision;
}

std::string VersionText(const SProductVersion& v)
{
    // Three ints of at most 11 characters, the "v", two dots and the terminator need 37 bytes.
    char text[48];
    std::snprintf(text, sizeof text, "v%i.%i.%i", v.major, v.minor, v.revision);
    return text;
}

int LeadingInteger(std::string_view text)
{
    std::size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t' || text[i] == '\n' || text[i] == '\r' ||
                               text[i] == '\v' || text[i] == '\f'))
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-'))
        negative = text[i++] == '-';
    long long value = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i)
    {
        value = value * 10 + (text[i] - '0');
        // Checked after each digit, so the long long cannot overflow however many digits follow;
        // "-2147483648" also leaves here, with INT_MIN.
        if (value > INT_MAX)
            return negative ? INT_MIN : INT_MAX;
    }
    return static_cast<int>(negative ? -value : value);
}

ManifestParse ParseUpdateManifest(std::string_view text)
{
    ManifestParse result;
    pugi::xml_document document;
    if (!document.load_buffer(text.data(), text.size(), pugi::parse_default, pugi::encoding_utf8))
        return result;
    const pugi::xml_node root = document.document_element();
    if (!root)
        return result;
    result.outcome = ManifestOutcome::MissingElement;
    pugi::xml_node at = root.first_child();
    // All calls share the cursor `at`, which moves past each match. Unknown elements are skipped,
    // but a Minor standing before Major is never found.
    auto next = [&](const char* name) -> std::optional<std::string>
    {
        for (; at; at = at.next_sibling())
            if (at.type() == pugi::node_element && std::string_view(at.name()) == name)
            {
                std::string value = at.child_value();
                at = at.next_sibling();
                return value;
            }
        return std::nullopt;
    };
    const auto major = next("Major");
    const auto minor = major ? next("Minor") : std::nullopt;
    const auto revision = minor ? next("Revision") : std::nullopt;
    const auto location = revision ? next("FileLocation") : std::nullopt;
    const auto size = location ? next("FileSize") : std::nullopt;
    // Each lookup runs if the one before succeeded, so a present size means all five are present
    // and can be dereferenced.
    if (!size)
        return result;
    const std::string fileLocation = withoutSurroundingBlanks(*location);
    const std::string fileSize = withoutSurroundingBlanks(*size);
    if (!usableLocation(fileLocation) || fileSize.size() > kMaxSizeText || !printable(fileSize))
        return result;
    // Needs no trimming: leading blanks are skipped and reading stops at the first non-digit, so
    // "12b" gives 12.
    result.manifest.version = {LeadingInteger(*major), LeadingInteger(*minor), LeadingInteger(*revision)};
    result.manifest.fileLocation = fileLocation;
    result.manifest.fileSize = fileSize;
    result.outcome = ManifestOutcome::Ok;
    return result;
}
} // namespace halvane
