/*
 * Turns EEPROM words into node state XML and back. On the way out PageEntries numbers the words,
 * Compose makes the text and Save stores it; on the way in Read fetches the text and Parse reduces
 * it to word elements in file order. Parse keeps incomplete elements and odd numbers, because the
 * views judge them differently: EntriesToWrite skips or stops, GridFields drops, RestoreImage can
 * refuse the whole file.
 */
#include "model/NodeStateFile.h"

#include <pugixml.hpp>
#include <sstream>

#include "locale/NumberText.h"
#include "util/AtomicFile.h"

namespace halvane
{
namespace
{
constexpr const char* kDeclaration = "<?xml version=\"1.0\" encoding=\"utf-8\" ?>";

std::optional<long long> numberIn(pugi::xml_node element)
{
    return parseLongLong(element.text().get());
}

// Going through unsigned makes the cut well defined for negative numbers too: -1 gives 65535, and
// 65537 gives 1.
std::uint16_t low16(long long value)
{
    return static_cast<std::uint16_t>(static_cast<unsigned long long>(value) & 0xFFFFu);
}
} // namespace

std::vector<SNodeStateEntry> NodeStateFile::PageEntries(std::span<const std::uint16_t> words,
                                                        std::uint16_t firstLocation)
{
    std::vector<SNodeStateEntry> entries;
    entries.reserve(words.size());
    // Locations are byte addresses and a word is two bytes, hence the factor 2: word 131 of a page
    // starting at 0 gets location 262.
    for (std::size_t i = 0; i < words.size(); ++i)
        entries.push_back({static_cast<std::uint16_t>(firstLocation + 2 * i), words[i]});
    return entries;
}

std::string NodeStateFile::Compose(std::span<const SNodeStateEntry> entries, Kind kind)
{
    pugi::xml_document document;
    auto root = document.append_child("Node_State");
    // The case of the name decides who can use the file later: GridFields and RestoreImage look at
    // EEPROM alone, so both pass over every word of a Saved file.
    const char* wordName = kind == Kind::RestorePoint ? "EEPROM" : "eeprom";
    for (const auto& entry : entries)
    {
        auto word = root.append_child(wordName);
        word.append_child("Number").text().set(toText(unsigned{entry.location}).c_str());
        word.append_child("Value").text().set(toText(unsigned{entry.value}).c_str());
    }
    std::ostringstream text;
    // Written by hand because its line ending differs by kind; format_no_declaration keeps pugixml
    // from adding a second one.
    text << kDeclaration << (kind == Kind::RestorePoint ? "\r\n" : "\n");
    document.save(text, "\t", pugi::format_indent | pugi::format_no_declaration, pugi::encoding_utf8);
    return text.str();
}

std::string NodeStateFile::Save(const std::filesystem::path& path, std::string_view text)
{
    return tryWriteFileAtomically(path, text);
}

std::optional<NodeStateFile> NodeStateFile::Read(const std::filesystem::path& path, std::string& reason)
{
    std::string text;
    // A FIFO or a device in its place is named for what it is, and never waited on.
    const FileRead read = readRegularFile(path, text, kMaxFileBytes);
    if (read.outcome == FileRead::Outcome::Missing)
    {
        reason = path.string() + ": no such file";
        return std::nullopt;
    }
    if (read.outcome == FileRead::Outcome::Refused)
    {
        reason = read.why;
        return std::nullopt;
    }
    // Parse knows no path, so its reason gets the path put in front here.
    auto file = Parse(text, reason);
    if (!file)
        reason = path.string() + ": " + reason;
    return file;
}

std::optional<NodeStateFile> NodeStateFile::Parse(std::string_view text, std::string& reason)
{
    if (text.size() > kMaxFileBytes)
    {
        reason = "too large for a node state file";
        return std::nullopt;
    }
    pugi::xml_document document;
    // Document types are parsed only to refuse them: a node state file has no use for entity declarations.
    const auto parsed = document.load_buffer(text.data(), text.size(), pugi::parse_default | pugi::parse_doctype,
                                             pugi::encoding_utf8);
    if (!parsed)
    {
        reason = std::string("not a valid XML file (") + parsed.description() + ")";
        return std::nullopt;
    }
    // By default pugixml drops a document type silently; parse_doctype turns it into a top-level
    // node that this loop can find.
    for (auto node = document.first_child(); node; node = node.next_sibling())
        if (node.type() == pugi::node_doctype)
        {
            reason = "declares a document type, which a node state file never does";
            return std::nullopt;
        }
    auto root = document.document_element();
    if (!root)
    {
        reason = "holds no element";
        return std::nullopt;
    }

    NodeStateFile file;
    for (auto element = root.first_child(); element; element = element.next_sibling())
    {
        if (element.type() != pugi::node_element)
            continue;
        const std::string_view name = element.name();
        if (name != "EEPROM" && name != "eeprom")
            continue;
        WordElement word;
        word.upperCase = name == "EEPROM";
        // Only a Value after Number counts, and the first of several wins; with Value before
        // Number the word stays without a value.
        if (auto number = element.child("Number"))
        {
            word.number = numberIn(number);
            for (auto after = number.next_sibling("Value"); after; after = after.next_sibling("Value"))
            {
                word.value = numberIn(after);
                break;
            }
        }
        // Stored even without a number: such an EEPROM element still counts when EntriesToWrite
        // looks for the last upper-case one.
        file.m_elements.push_back(word);
    }
    return file;
}

std::vector<SNodeStateEntry> NodeStateFile::EntriesToWrite(bool takesHighLocations) const
{
    // The size is the mark for no upper-case element. For eeprom 0, EEPROM 2, eeprom 4, lastUpper
    // is 1, so the order becomes 2, 4 and location 0 is left out.
    std::size_t lastUpper = m_elements.size();
    for (std::size_t i = 0; i < m_elements.size(); ++i)
        if (m_elements[i].upperCase)
            lastUpper = i;

    std::vector<const WordElement*> order;
    for (const auto& element : m_elements)
        if (element.upperCase)
            order.push_back(&element);
    for (std::size_t i = lastUpper == m_elements.size() ? 0 : lastUpper + 1; i < m_elements.size(); ++i)
        if (!m_elements[i].upperCase)
            order.push_back(&m_elements[i]);

    std::vector<SNodeStateEntry> entries;
    for (const WordElement* element : order)
    {
        if (!element->number)
            continue;
        // Tested on the full number, before low16 could fold 65538 to 2, and before the value
        // check, so a high location without a value also ends the list. Of 252, 256, 10 only 252
        // is kept.
        if (*element->number > 254 && !takesHighLocations)
            break;
        if (!element->value)
            continue;
        entries.push_back({low16(*element->number), low16(*element->value)});
    }
    return entries;
}

std::map<int, long long> NodeStateFile::GridFields() const
{
    std::map<int, long long> fields;
    for (const auto& element : m_elements)
    {
        if (!element.upperCase || !element.number || !element.value)
            continue;
        // Integer division puts 4 and 5 both at index 2; 254 gives 127, the last index, and 256
        // gives 128 and is dropped. The value is not cut to 16 bits here, unlike in the other two
        // views.
        const long long index = *element.number / 2;
        if (index >= 0 && index < 128)
            fields[static_cast<int>(index)] = *element.value;
    }
    return fields;
}

std::optional<std::array<std::uint16_t, NodeStateFile::kPageWords>> NodeStateFile::RestoreImage(
    std::string& reason) const
{
    std::array<std::uint16_t, kPageWords> image{};
    // Both the count of words stored and the key to the next one: after locations 0 and 2 it is 2,
    // so 4 is due and 6 would be refused.
    std::size_t next = 0;
    for (const auto& element : m_elements)
    {
        if (!element.upperCase || !element.number)
            continue;
        // Comes first, as it keeps image[next] in bounds: a 133rd numbered element is refused here
        // whatever its number.
        if (next == kPageWords)
        {
            reason = "holds location " + toText(*element.number) + " beyond the last location " +
                     toText(static_cast<unsigned>(2 * (kPageWords - 1))) + " of a restore point";
            return std::nullopt;
        }
        if (*element.number != static_cast<long long>(2 * next))
        {
            reason = "holds location " + toText(*element.number) + " where location " + toText(static_cast<unsigned>(2 * next)) +
                     " was due";
            return std::nullopt;
        }
        if (!element.value)
        {
            reason = "holds no value for location " + toText(*element.number);
            return std::nullopt;
        }
        image[next++] = low16(*element.value);
    }
    if (next != kPageWords)
    {
        reason = "ends after " + toText(static_cast<unsigned long long>(next)) + " of the " +
                 toText(static_cast<unsigned long long>(kPageWords)) + " words of a restore point";
        return std::nullopt;
    }
    return image;
}

} // namespace halvane
