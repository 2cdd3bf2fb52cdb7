/*
 * Turns the stored external applications into menu items and starts the one whose command comes
 * back. The two halves meet in the list behind ExternalApps(): the build gives each application
 * the next free id and records it there with its location, and the launch looks the id up. An id
 * therefore holds only until the next build.
 */
#include "frame/ExternalAppMenu.h"

#include "app/Ccorvex2App.h"
#include "app/LogMessage.h"
#include "plugin/CommandIds.h"
#include "prefs/ExternalApplications.h"
#include "services/OpenerService.h"

#include <QAction>
#include <QMenu>

namespace halvane
{
using namespace commands;

void BuildExternalAppMenu(QMenu* popup, const std::function<void(int id)>& onCommand)
{
    std::vector<SExternalApp>& apps = ExternalApps();
    apps.clear();
    QAction* first = nullptr;
    const QList<QAction*> actions = popup->actions();
    for (QAction* a : actions)
    {
        const int id = a->data().toInt();
        if (id == ID_ADD_APPLICATION || id == ID_REMOVE_APPLICATION)
        {
            if (!first)
                first = a;
            continue;
        }
        popup->removeAction(a);
        a->deleteLater();
    }
    int id = kFirstExternalAppCommand;
    for (ExternalApplication& app : ReadExternalApplications())
    {
        // Applications beyond the last reserved id get no item.
        if (id > kLastExternalAppCommand)
            break;
        auto* item = new QAction(QString::fromStdString(app.name), popup);
        item->setData(id);
        QObject::connect(item, &QAction::triggered, popup, [onCommand, id] { onCommand(id); });
        popup->insertAction(first, item);
        // The strings are moved out last, after the item has copied the name.
        apps.push_back({id, std::move(app.location), std::move(app.name)});
        ++id;
    }
    if (!apps.empty())
        popup->insertSeparator(first);
}

void LaunchExternalApp(int commandId)
{
    for (const SExternalApp& app : ExternalApps())
    {
        if (app.commandId != commandId)
            continue;
        std::string error;
        if (StartProgram(app.location, {}, &error))
            LogMessage(0, LOG_KIND_COMPLETE, "Executing " + app.name);
        else
        {
            // Line breaks are dropped so that the failure stays one log line.
            std::string text;
            for (char c : error)
                if (c != '\r' && c != '\n')
                    text += c;
            // A program that did not start is a failure, and is shown as one.
            LogMessage(0, LOG_KIND_ERROR, text + "  " + app.location);
        }
        return;
    }
}

} // namespace halvane
