#pragma once
// Node state files (*.pxn): a node's EEPROM words as XML, one word element per location with a `Number` (byte
// address) and a `Value` child. The one reader and writer of the format for the program, the plug-ins and the
// restore points.
//
// Writing: Compose() builds the text, Save() puts it on disk.
// Reading: Read() or Parse() give a NodeStateFile; its three views are what the different readers take from it:
//   EntriesToWrite()   the words a node state load writes to a node, in file order;
//   GridFields()       the values the EEPROM grid shows, by word index;
//   RestoreImage()     a restore point's page 0 image, numbers checked in sequence.
#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace halvane
{

// One word as a reader collects it; both fields keep the low 16 bits of the file's decimal text.
struct SNodeStateEntry
{
    std::uint16_t location;
    std::uint16_t value;

    bool operator==(const SNodeStateEntry&) const = default;
};

class NodeStateFile
{
  public:
    // Words of EEPROM page 0 (locations 0 to 262) in a restore point's image.
    static constexpr std::size_t kPageWords = 132;
    // A whole two-page file is some 15 kB; anything far beyond that is not one.
    static constexpr std::size_t kMaxFileBytes = 1 << 20;

    enum class Kind
    {
        // Saved by the node state dialogs: `eeprom` elements, declaration line ended by LF.
        Saved,
        // Restore points and factory files: `EEPROM` elements, declaration line ended by CR LF.
        RestorePoint,
    };

    // One word element of the file as read, before any reader's rules.
    struct WordElement
    {
        bool upperCase = false; // `EEPROM` rather than `eeprom`
        std::optional<long long> number;
        // The `Value` that follows `Number`; absent without a `Number`.
        std::optional<long long> value;
    };

    // {location, value} for every word of `words`, at locations firstLocation, firstLocation + 2, ...
    static std::vector<SNodeStateEntry> PageEntries(std::span<const std::uint16_t> words,
                                                    std::uint16_t firstLocation = 0);
    // The whole file text: declaration line, root `Node_State`, one word element per entry in the given order.
    static std::string Compose(std::span<const SNodeStateEntry> entries, Kind kind);
    // Writes the text (replacing the file as one step); empty on success, else the reason with the path.
    static std::string Save(const std::filesystem::path& path, std::string_view text);

    // nullopt with `reason` set when the file cannot be read, is too large, is not XML, or declares a document
    // type (whose entities no node state file needs). The root's name is not checked.
    static std::optional<NodeStateFile> Read(const std::filesystem::path& path, std::string& reason);
    static std::optional<NodeStateFile> Parse(std::string_view text, std::string& reason);

    const std::vector<WordElement>& Elements() const { return m_elements; }

    // What a node state load writes: every `EEPROM` element in order, then the `eeprom` elements after the last
    // `EEPROM` one (all of them when there is none). An element without a numeric `Number` or `Value` is skipped.
    // Unless `takesHighLocations` (firmware that keeps words above 254), collecting stops at the first location
    // above 254.
    std::vector<SNodeStateEntry> EntriesToWrite(bool takesHighLocations) const;

    // What the EEPROM grid shows: word index (Number / 2, 0 to 127) -> Value as written in the file, from the
    // `EEPROM` elements only; later elements of one index replace earlier ones.
    std::map<int, long long> GridFields() const;

    // A restore point's image: the `EEPROM` elements' numbers must run 0, 2, ... 262 with a value each.
    // nullopt with `reason` set otherwise, including a file whose numbers run past the page.
    std::optional<std::array<std::uint16_t, kPageWords>> RestoreImage(std::string& reason) const;

  private:
    std::vector<WordElement> m_elements;
};

} // namespace halvane
