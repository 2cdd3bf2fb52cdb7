#pragma once
// The node plug-in's own download of a node's datalog memory, on the user-interface thread under a progress
// window: one triggered-event file per trigger in a new session folder, and the node, session and trigger rows of
// the datalog database. The outcome is shown to the user.
#include <memory>

#include "services/IProgress.h"

class CNode;
class CPreferences;

namespace pellum
{
void DownloadNodeTriggers(CNode* node);

// The modal progress window both of the plug-in's downloads run under, `rows` text rows high, already shown.
std::unique_ptr<halvane::IProgress> ShowNodeDownloadWindow(CNode* node, int rows);

// While a download reads the memory, the action log is kept quiet.
class QuietActionLog
{
  public:
    explicit QuietActionLog(CPreferences* prefs);
    ~QuietActionLog();
    QuietActionLog(const QuietActionLog&) = delete;
    QuietActionLog& operator=(const QuietActionLog&) = delete;

  private:
    CPreferences* m_prefs;
};
} // namespace pellum
