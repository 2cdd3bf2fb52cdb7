#pragma once
// What the base-station plug-ins build their context menus with.
#include <QMenu>
#include <initializer_list>
#include <utility>

class CBasestation;

namespace halvane::station::menus
{
// Inserts before the host's "Remove Base Station" (appends when it is missing).
class Inserter
{
  public:
    explicit Inserter(QMenu* menu) : m_menu(menu) {}

    QAction* before() const;
    void command(const char* text, int id);
    void separator();
    void popup(QMenu* sub);

  private:
    QMenu* m_menu;
};

// Removes every item but the command `keep` (-1 keeps none).
void removeAllExcept(QMenu* menu, int keep);
// Position past the end appends.
void insertAt(QMenu* menu, int position, QAction* action);
// Channels 11 to lastChannel, the checked channel's item marked.
QMenu* frequencyMenu(QMenu* parent, int lastChannel, int checkedChannel);
QMenu* popupOf(QMenu* parent, const char* title, std::initializer_list<std::pair<const char*, int>> items);
// The per-user Debug value holds the debug access code.
bool debugMode();
bool held(int key);

// The head of an available base station's menu: Monitor Mode, Reverify Base Station, a separator, "Add Nodes".
void insertAvailableHead(Inserter& in, QMenu* menu);
// "Network Broadcast" with its Sample, Communicate and Configure popups.
QMenu* networkBroadcastMenu(QMenu* parent, CBasestation* base);
// The menu of a base station in monitor mode; the broadcast start only when it is allowed.
void buildMonitoringMenu(QMenu* menu, bool lowDutyCycleBroadcast);
} // namespace halvane::station::menus
