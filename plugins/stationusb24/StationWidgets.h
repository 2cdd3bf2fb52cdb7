#pragma once
// What the plug-in's windows build their controls with.
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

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
// The initializer windows' common frame: the chip and base-station groups, Write All and Done below them, and the
// device count beside the status line.
inline void LayOutInitializer(QWidget* window, QWidget* chip, QWidget* station, QPushButton* writeAll,
                              QPushButton* done, QLabel* devicesPane, QLabel* statusPane)
{
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(writeAll);
    buttons->addStretch();
    buttons->addWidget(done);
    auto* panes = new QHBoxLayout;
    panes->addWidget(devicesPane);
    panes->addWidget(statusPane, 1);
    auto* layout = new QVBoxLayout(window);
    layout->addWidget(chip);
    layout->addWidget(station);
    layout->addLayout(buttons);
    layout->addLayout(panes);
}
} // namespace halvane::station
