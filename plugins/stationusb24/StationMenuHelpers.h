#pragma once
// What the base-station plug-ins build their context menus with.
#include <QMenu>
#include <initializer_list>
#include <utility>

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
} // namespace halvane::station::menus
