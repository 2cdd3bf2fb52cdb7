#pragma once
// The record of ID_BUILD_GROUP_MENU, handed by address to the plug-in of every selected item in selection order.
// A plug-in creates the popup when the pointer is still null, or adds to the one there; `level` is kept by the
// plug-ins between their calls (0 at first).
class QMenu;

struct SGroupMenuRequest
{
    QMenu* menu = nullptr;
    int kind = 0; // 1 base stations, 2 base stations and nodes, 5 nodes on several, 6 on one, 7 both
    int level = 0;
};
