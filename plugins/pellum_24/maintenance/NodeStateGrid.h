#pragma once
// The words of the "Node State" grid: locations 0 to 254 of a node as editable texts, filled from the node, from a
// node state file or from the node's factory file, and written back to the node.
#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

class CNode;
class QWidget;

namespace halvane
{
class NodeStateFile;
}

namespace pellum
{
class NodeStateGrid
{
  public:
    static constexpr int kFields = 128;
    // Fields 0 to 126 are written; 127 (location 254) is neither needed nor written.
    static constexpr int kWrittenFields = 127;

    std::array<std::string, kFields> m_fields;

    // "000:" .. "254:".
    static std::string LocationLabel(int field);

    // Page 0 into the fields; false (the fields as they were) when the link or the page failed.
    bool LoadFromNode(CNode* node);
    // The `EEPROM` words of a file into emptied fields, as a signed number each.
    void LoadFromFile(const halvane::NodeStateFile& file);

    // The node's factory file as the registry names it for the node's cached page 0; nullopt when none is known.
    static std::optional<std::filesystem::path> FactoryFile(CNode* node);

    enum class Write
    {
        Written,  // every word written, the power cycled
        Refused,  // a field is empty or not a word; the user was told and nothing was sent
        LinkFailed,
        Stopped, // the user gave up at a retry prompt or cancelled; the words before stay written
    };
    // Checks every field first, then writes them verified behind a progress window and cycles the node's power once
    // at the end so that it starts with the new words. The power-cycle word itself is never written from the grid.
    Write WriteToNode(CNode* node, QWidget* parent);

    // The value a field's text gives, when it is a whole number from -32768 to 65535.
    static std::optional<std::uint16_t> FieldWord(const std::string& text);
};
} // namespace pellum
