#pragma once
// Node state files between a node and the disk: the node's EEPROM read whole and saved, and a saved file written
// back word by word, verified. The "Node State" dialog and the configuration's information tab both go through
// these; where the two front ends differ (messages, what follows a load) the caller says which it is.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "model/NodeStateFile.h"

class CNode;
class QWidget;

namespace pellum
{
enum class StateRead
{
    Read,
    LinkFailed,
    FirstPageFailed,
    SecondPageFailed,
};

// Page 0 and, when the node keeps a second page, page 1, in location order (words[k] = location 2k). Opens,
// verifies and closes the node's link itself; nothing is kept open on any path.
StateRead ReadNodeStateWords(CNode* node, std::vector<std::uint16_t>& words);

// The text of a saved node state: `eeprom` words at 0, 2, 4, ...
std::string ComposeNodeStateText(std::span<const std::uint16_t> words);

// The serial number the words of a file give the node it came from, when the file holds all three words.
std::optional<std::uint32_t> NodeStateSerial(std::span<const halvane::SNodeStateEntry> entries);

// What of a file is written onto this node: the file's words as the node's firmware takes them, never the
// firmware's own version word nor the power-cycle word.
std::vector<halvane::SNodeStateEntry> NodeStateWritesFor(const halvane::NodeStateFile& file, CNode* node);

enum class NodeStateFrontEnd
{
    Dialog,
    InformationTab,
};

// Asks for a file and writes it onto the node: 0 written (the node's power cycled), -1 the file could not be
// read or used, or the link failed, -2 the user stopped (chooser, a question, a retry prompt, Cancel).
int RestoreNodeStateFromFile(CNode* node, QWidget* parent, NodeStateFrontEnd frontEnd);

// The information tab's save: reads the node and asks where to keep it. 0 saved, -1 failed (the user was told),
// -2 the chooser was cancelled.
int SaveNodeStateFromNode(CNode* node, QWidget* parent);

// Asks where to save the words and writes them: 0, -1 the file could not be written (the user was told), -2
// cancelled.
int SaveNodeStateWords(std::span<const std::uint16_t> words, QWidget* parent);
} // namespace pellum
