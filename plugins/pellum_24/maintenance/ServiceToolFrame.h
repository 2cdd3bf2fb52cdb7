#pragma once
// What the EEPROM and Modbus tools share around their fields: the warning they open with, whose word
// "configuration" opens the node's configuration window on top of the tool, the status line and the buttons.
#include <functional>

class CNode;
class QDialog;
class QFormLayout;
class QLabel;

namespace pellum
{
// Lays the dialog out: the warning, the fields, the status line, then "Write", "Read" (the default button) and
// "Close". Returns the status line.
QLabel* LayOutServiceTool(QDialog* dialog, CNode* node, QFormLayout* fields, std::function<void()> onRead,
                          std::function<void()> onWrite);
} // namespace pellum
