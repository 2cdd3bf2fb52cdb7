/*
 * Gives the settings their defaults and carries part of them to and from an XML file. Load lays
 * the file over the fields as they stand, so most entries that are missing or out of range change
 * nothing, and it keeps aside a file it cannot use. Save builds a new document and replaces the
 * old file whole. The minimum disk space has a second, byte-reversed copy in the registry, which
 * Load prefers to the file's value. Apart from that, a process-wide count of holders under a mutex
 * drives the flag that quiets the action log.
 */
#include "prefs/CPreferences.h"

#include "locale/LocaleService.h"
#include "locale/NumberText.h"
#include "settings/RegistryAccess.h"
#include "util/AtomicFile.h"
#include "util/Paths.h"

#include <bit>
#include <cmath>
#include <fcntl.h>
#include <limits>
#include <mutex>
#include <pugixml.hpp>
#include <sstream>
#include <unistd.h>

namespace
{

constexpr char kDeclaration[] = "<?xml version=\"1.0\" encoding=\"utf-8\" ?>\n";
constexpr char kRoot[] = "Preferences";
constexpr char kPreferencesKey[] = "Software\\Tessivo\\Pravex\\Preferences";
constexpr char kMinDiskSpaceValue[] = "MinDiskSpace";
constexpr char kDatabaseName[] = "datalogging.db";
// The graphs' narrowest X span is 2 sweeps; a shorter history has no span.
constexpr int kMinChartHistory = 2;

std::string joined(const std::string& folder, const char* name)
{
    return (std::filesystem::path(folder) / name).string();
}

// Each search starts after the element the previous one found; a failed
// search leaves the position where it was, so a key placed before one
// already found is not seen.
class ChildCursor
{
  public:
    explicit ChildCursor(pugi::xml_node parent) : m_parent(parent) {}

    pugi::xml_node find(const char* name)
    {
        pugi::xml_node n = m_last ? m_last.next_sibling() : m_parent.first_child();
        for (; n; n = n.next_sibling())
            if (n.type() == pugi::node_element && std::string_view(n.name()) == name)
            {
                // Only a hit moves the position. If MsgBox stands before BaseDir, finding BaseDir
                // leaves MsgBox behind, and the later search for it returns an empty node.
                m_last = n;
                return n;
            }
        return {};
    }

  private:
    pugi::xml_node m_parent;
    pugi::xml_node m_last;
};

// A whole number in int range with nothing else in the text; anything else
// leaves the field as it was.
void readInt(pugi::xml_node element, int& field, int lowest, int highest)
{
    if (auto v = halvane::parseInt(element.text().get()); v && *v >= lowest && *v <= highest)
        field = *v;
}

// The file is written with the user's decimal point; one written under
// another locale must still read, and no grouping is ever written, so either
// mark is taken as the decimal point.
std::optional<float> readDiskSpace(std::string_view text)
{
    std::string copy(text);
    // "1,5" becomes "1.5". A grouped "1,000" becomes "1.000" and so means one, not a thousand.
    for (char& c : copy)
        if (c == ',')
            c = '.';
    auto v = halvane::parseFloat(copy);
    // NaN, infinity and negative sizes are refused, and the caller then keeps the value it had.
    if (!v || !std::isfinite(*v) || *v < 0.0f)
        return std::nullopt;
    return v;
}

// Six significant digits, general notation, the user's decimal point.
std::string writeDiskSpace(float value)
{
    std::string text = halvane::toGeneralText(static_cast<double>(value), 6);
    const char point = halvane::LocaleService::decimalPoint();
    for (char& c : text)
        if (c == '.')
            c = point;
    return text;
}

} // namespace

std::string InstallFolder()
{
    return halvane::shippedDataDir().string();
}

std::string AppDataFolder()
{
    return halvane::dataDir().string();
}

// Members are initialised in the order the class declares them, so m_dataFolder is ready when the
// paths below are built from it, and m_baseDir when m_defaultBaseDir copies it. Reordering the
// fields would break this.
CPreferences::CPreferences()
    : m_dataFolder(AppDataFolder()), m_baseDir(joined(m_dataFolder, "Data")), m_defaultBaseDir(m_baseDir),
      m_appFolder(InstallFolder()), m_enableStreaming(1), m_enableLowDutyCycle(1), m_enablePower(1), m_enableRF(1),
      m_chartHistory(100000), m_showDropout(1), m_useModelTimeouts(1),
      m_datalogDatabase(joined(m_dataFolder, kDatabaseName)), m_loggingLevel(4), m_suppressActionLog(0), m_msgBox(0),
      m_resourceModule(nullptr), m_minDiskSpace(1.0f)
{
}

CPreferences::~CPreferences() = default;

std::filesystem::path CPreferences::PrefsFile() const
{
    return std::filesystem::path(m_dataFolder) / "prefs.xml";
}

bool CPreferences::Load(std::vector<std::string>* notes)
{
    return Load(PrefsFile(), notes);
}

bool CPreferences::Save(std::string* why) const
{
    return Save(PrefsFile(), why);
}

bool CPreferences::Load(const std::filesystem::path& file, std::vector<std::string>* notes)
{
    auto note = [&](std::string text)
    {
        if (notes)
            notes->push_back(std::move(text));
    };
    for (const auto& temp : halvane::removeStaleTemporaries(file))
        note("Removed " + temp.string() + ", left by a save that was cut short");
    // Kept aside before the first save can write the defaults over it.
    auto keepAside = [&](const std::string& why)
    { note(why + "; the defaults are used and " + halvane::keepAsideAndTell(file)); };
    std::string content;
    const halvane::FileRead read = halvane::readRegularFile(file, content);
    // O_EXCL and O_NOFOLLOW make the creation below fail if a file or link has appeared since the
    // read, so nothing already there is opened or emptied; Load then returns false.
    if (read.outcome == halvane::FileRead::Outcome::Missing)
    {
        // A missing file is created empty, so the first start leaves one behind.
        int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
        if (fd < 0)
            return false;
        ::close(fd);
        return true;
    }
    if (read.outcome == halvane::FileRead::Outcome::Refused)
    {
        keepAside(read.why);
        return false;
    }

    pugi::xml_document doc;
    const pugi::xml_parse_result parsed =
        doc.load_buffer(content.data(), content.size(), pugi::parse_default, pugi::encoding_utf8);
    pugi::xml_node root = doc.document_element();
    if (!parsed || !root)
    {
        // The empty file that a first start creates has no root element and lands here on the next
        // start. Blank text holds nothing worth keeping, so it is neither moved nor noted.
        if (!halvane::blankText(content))
            keepAside(file.string() + " is not readable XML (" + parsed.description() + ")");
        return true;
    }

    // The root's name is not compared, but a document with neither section is some other file put in its place.
    if (std::string_view(root.name()) != kRoot && !root.child("General") && !root.child("Graphing"))
    {
        keepAside(file.string() + " holds no preferences (its root element is <" + root.name() + ">)");
        return true;
    }
    // Sections and keys are searched in the order Save writes them, because a cursor only moves
    // forward. Changing the order in one place without the other would lose settings on the next
    // load.
    ChildCursor top(root);
    if (pugi::xml_node general = top.find("General"))
    {
        ChildCursor in(general);
        if (pugi::xml_node n = in.find("BaseDir"))
            m_baseDir = n.text().get();
        if (pugi::xml_node n = in.find("MinDiskSpace"))
            if (auto v = readDiskSpace(n.text().get()))
                m_minDiskSpace = *v;
        // Read after the file's entry, so a usable registry copy wins. When there is none, the
        // file's number or the default stands. Without a General section the registry is not
        // consulted.
        float stored = 0.0f;
        if (ReadStoredMinDiskSpace(stored))
            m_minDiskSpace = stored;
        pugi::xml_node database = in.find("DatalogDatabase");
        // A missing or empty entry puts the default path back, even over a value the field held
        // before Load.
        if (database && *database.text().get() != '\0')
            m_datalogDatabase = database.text().get();
        else
            m_datalogDatabase = joined(m_dataFolder, kDatabaseName);
        if (pugi::xml_node n = in.find("LoggingLevel"))
            readInt(n, m_loggingLevel, 0, 7);
        if (pugi::xml_node n = in.find("MsgBox"))
        {
            // readInt needs an int to write to. The limits 0 to 255 make the narrowing back to one
            // byte lossless, and a refused value leaves the copy, and so the field, unchanged.
            int msgBox = m_msgBox;
            readInt(n, msgBox, 0, 255);
            m_msgBox = static_cast<std::uint8_t>(msgBox);
        }
    }
    // Plug-in entries of older files: stepped over, not kept.
    while (top.find("Plugin"))
    {
    }
    // The loop above ended on a failed search, which keeps the position at the last Plugin entry,
    // so Graphing is looked for after it.
    if (pugi::xml_node graphing = top.find("Graphing"))
    {
        ChildCursor in(graphing);
        if (pugi::xml_node n = in.find("ChartHistory"))
            readInt(n, m_chartHistory, kMinChartHistory, std::numeric_limits<int>::max());
        if (pugi::xml_node n = in.find("ShowDropout"))
            readInt(n, m_showDropout, 0, 1);
    }
    return true;
}

bool CPreferences::Save(const std::filesystem::path& file, std::string* why) const
{
    const auto refused = [&](std::string reason)
    {
        if (why)
            *why = std::move(reason);
        return false;
    };
    if (std::string link = halvane::refusedLink(file, kRoot, "preferences file"); !link.empty())
        return refused(std::move(link));
    // Fields without an entry below, such as m_enableRF and m_useModelTimeouts, are not written. A
    // new entry must also be read in Load at the matching place.
    pugi::xml_document doc;
    pugi::xml_node root = doc.append_child(kRoot);
    pugi::xml_node general = root.append_child("General");
    general.append_child("BaseDir").text() = m_baseDir.c_str();
    general.append_child("MinDiskSpace").text() = writeDiskSpace(m_minDiskSpace).c_str();
    general.append_child("DatalogDatabase").text() = m_datalogDatabase.c_str();
    general.append_child("LoggingLevel").text() = halvane::toText(m_loggingLevel).c_str();
    general.append_child("MsgBox").text() = halvane::toText(static_cast<unsigned>(m_msgBox)).c_str();
    pugi::xml_node graphing = root.append_child("Graphing");
    graphing.append_child("ChartHistory").text() = halvane::toText(m_chartHistory).c_str();
    graphing.append_child("ShowDropout").text() = halvane::toText(m_showDropout).c_str();

    std::ostringstream text;
    // The declaration is written by hand, so format_no_declaration is needed to keep pugixml from
    // adding a second one.
    text << kDeclaration;
    doc.save(text, "\t", pugi::format_indent | pugi::format_no_declaration, pugi::encoding_utf8);
    // Written whole or not at all: a crash while saving keeps the old file.
    if (std::string failure = halvane::tryWriteFileAtomically(file, text.str()); !failure.empty())
        return refused(std::move(failure));
    return true;
}

namespace
{

// Swaps the outer and the inner byte pairs, and is its own inverse, so both conversions below use
// it. 1.5 has the bits 0x3FC00000: 3F moves to the lowest byte and C0 to the one above, giving
// 0x0000C03F.
std::uint32_t reversedBytes(std::uint32_t v)
{
    return (v & 0xFFu) << 24 | (v & 0xFF00u) << 8 | (v & 0xFF0000u) >> 8 | (v & 0xFF000000u) >> 24;
}

} // namespace

std::uint32_t MinDiskSpaceToStored(float gigabytes)
{
    return reversedBytes(std::bit_cast<std::uint32_t>(gigabytes));
}

float MinDiskSpaceFromStored(std::uint32_t stored)
{
    return std::bit_cast<float>(reversedBytes(stored));
}

bool ReadStoredMinDiskSpace(float& gigabytes)
{
    int stored = 0;
    if (!ReadRegistryDword(HKEY_CURRENT_USER, kPreferencesKey, kMinDiskSpaceValue, stored))
        return false;
    // The registry call hands over a signed int; the cast keeps its bits. Those can form any
    // float: 0x0000C0BF turns into 0xBFC00000, which is -1.5 and is refused. The caller's variable
    // is written only on success.
    float value = MinDiskSpaceFromStored(static_cast<std::uint32_t>(stored));
    if (!std::isfinite(value) || value < 0.0f)
        return false;
    gigabytes = value;
    return true;
}

bool WriteStoredMinDiskSpace(float gigabytes)
{
    return WriteRegistryDword(HKEY_CURRENT_USER, kPreferencesKey, kMinDiskSpaceValue, MinDiskSpaceToStored(gigabytes));
}

namespace
{
std::mutex g_quietLock;
// Counts holds for the whole process, not for one CPreferences object.
int g_quietHolders = 0;
} // namespace

void HoldQuietLog(CPreferences* prefs)
{
    // Covers the count and the flag together. Otherwise a release that had just reached zero could
    // clear the flag after a new hold had raised it.
    const std::lock_guard lock(g_quietLock);
    ++g_quietHolders;
    if (prefs)
        StoreShared(prefs->m_suppressActionLog, 1);
}

void ReleaseQuietLog(CPreferences* prefs)
{
    const std::lock_guard lock(g_quietLock);
    // With two holds, the first release takes the count from 2 to 1 and leaves the flag up; the
    // second reaches 0 and lowers it. The test for > 0 keeps a surplus release from driving the
    // count negative, and prefs is tested last so that a null pointer still gives up its hold.
    if (g_quietHolders > 0 && --g_quietHolders == 0 && prefs)
        StoreShared(prefs->m_suppressActionLog, 0);
}
