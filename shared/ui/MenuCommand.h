#pragma once
// Context menus carry their command ids in the actions' data, so the host and every plug-in can build, search and
// route the same menu.
#include <QAction>
#include <QMenu>

namespace halvane
{
inline int MenuCommandId(const QAction* action)
{
    bool ok = false;
    const int id = action ? action->data().toInt(&ok) : 0;
    return ok ? id : 0;
}

inline QAction* MakeMenuCommand(QMenu* owner, const QString& text, int id)
{
    auto* action = new QAction(text, owner);
    action->setData(id);
    return action;
}

// The first action of the menu itself (not its submenus) with the id; null when none.
inline QAction* FindMenuCommand(const QMenu* menu, int id)
{
    for (QAction* action : menu->actions())
        if (!action->isSeparator() && !action->menu() && MenuCommandId(action) == id)
            return action;
    return nullptr;
}
} // namespace halvane
