/*
 * Declares a page whose two public members carry its settings, while the edit fields stay private.
 */
#pragma once
// The "General" page: data directory and minimum free disk space.
#include "prefs/CSAPrefsSubDlg.h"

#include <string>

class CEditNumericFloat;
class QLineEdit;

class CPrefsGeneral : public CSAPrefsSubDlg
{
    Q_OBJECT

  public:
    CPrefsGeneral();

    bool DoDataExchange() override;

    std::string m_dataDirectory;
    float m_minDiskSpace;

  protected:
    void OnInitDialog() override;

  private:
    void onBrowse();
    void onResetToDefault();
    void onDiskSpaceLeft();

    // Both edits are null until OnInitDialog creates them, so DoDataExchange must not run before
    // that.
    QLineEdit* m_directoryEdit = nullptr;
    CEditNumericFloat* m_minDiskSpaceEdit = nullptr;
};
