#pragma once
// What the plug-in's windows build their controls with.
#include <QPushButton>

namespace halvane::station
{
// A push button known by its control id; Enter does not press it unless it is made the default.
inline QPushButton* MakeButton(QWidget* parent, const char* text, const char* id)
{
    auto* b = new QPushButton(text, parent);
    b->setObjectName(id);
    b->setAutoDefault(false);
    return b;
}
} // namespace halvane::station
