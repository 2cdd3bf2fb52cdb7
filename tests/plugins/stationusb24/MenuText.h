#pragma once
// Menus as text, for tests that compare what a plug-in built.
#include <QMenu>
#include <string>

#include "ui/MenuCommand.h"

namespace halvane::test
{
// The menu as one line: "text#id" per command, "-" per separator, "title{...}" per popup, "*" after a check mark.
inline std::string flatten(const QMenu* menu)
{
    std::string out;
    for (QAction* a : menu->actions())
    {
        if (!out.empty())
            out += "|";
        if (a->isSeparator())
            out += "-";
        else if (a->menu())
            out += a->text().toStdString() + "{" + flatten(a->menu()) + "}";
        else
            out +=
                a->text().toStdString() + "#" + std::to_string(halvane::MenuCommandId(a)) + (a->isChecked() ? "*" : "");
    }
    return out;
}

// The host's menu for a verified base station: some entries of its own, "Remove Base Station" last.
inline void hostMenu(QMenu& menu)
{
    menu.addAction(halvane::MakeMenuCommand(&menu, "Host Item", 40000));
    menu.addSeparator();
    menu.addAction(halvane::MakeMenuCommand(&menu, "Remove Base Station", 32801));
}

} // namespace halvane::test
