#pragma once
// The "Plugins" page: what the plug-in folder holds, with a details box.
#include "prefs/CSAPrefsSubDlg.h"

#include <filesystem>
#include <string>
#include <vector>

class QTreeWidget;

class CPrefsPlugins : public CSAPrefsSubDlg
{
    Q_OBJECT

  public:
    CPrefsPlugins();

    // Where the page looks; the program's own plug-in folder unless moved before the page opens.
    void SetPluginFolder(const std::filesystem::path& folder) { m_pluginFolder = folder; }
    QTreeWidget* List() const { return m_list; }
    // The file of the selected row; empty when none is selected.
    std::string SelectedFile() const;

    void Rescan();
    void ShowInfo();

    std::filesystem::path m_pluginFolder;

  protected:
    void OnInitDialog() override;

  private:
    void scan();

    QTreeWidget* m_list = nullptr;
};
