#pragma once
#include <optional>
#include <string>

class QWidget;

// Picks a device list file (*.brellin) to open; empty when cancelled.
std::optional<std::string> BrellinSelect(QWidget* parent);
