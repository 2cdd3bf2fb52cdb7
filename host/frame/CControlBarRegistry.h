#pragma once
// The main frame's tool bars by key text, each with a word of enable bits
// (one per button) that the update of the bar's commands reads.
#include <functional>
#include <string>
#include <vector>

#include "tree/ToolbarStates.h"

class QMainWindow;
class QToolBar;

struct SControlBarEntry
{
    std::string key;
    QToolBar* bar = nullptr;
    int state = 0;
};

class CControlBarRegistry
{
  public:
    // 0, or -1 when the key is present already (nothing added). Inserted
    // before `position` when 0 <= position <= count, else appended.
    int Add(SControlBarEntry* entry, int position = -1);
    QToolBar* FindBar(const std::string& key) const;
    void SetState(const std::string& key, int state);
    void Apply(const ToolbarStates& states); // each in order
    // True when the first entry with the key has every bit of the mask.
    bool HasState(const std::string& key, int mask) const;
    // Docks the bars in one row at the top, in registration order.
    void DockAll();

    void SetOwner(QMainWindow* frame) { m_frame = frame; }
    // Runs after every state change, so that the buttons follow at once.
    void SetOnChange(std::function<void()> onChange) { m_onChange = std::move(onChange); }
    const std::vector<SControlBarEntry*>& Entries() const { return m_entries; }

  private:
    std::vector<SControlBarEntry*> m_entries;
    QMainWindow* m_frame = nullptr;
    std::function<void()> m_onChange;
};

// The main frame's registry, for code that switches buttons from elsewhere; null without a frame.
CControlBarRegistry* TheControlBarRegistry();
void SetControlBarRegistry(CControlBarRegistry* registry);
