#pragma once
// The warning the EEPROM and Modbus tools open with: its word "configuration" opens the node's configuration
// window on top of the tool.
class CNode;
class QLabel;
class QWidget;

namespace pellum
{
QLabel* MakeServiceToolText(CNode* node, QWidget* parent);
} // namespace pellum
