#pragma once
// "Edit Presets": adds, changes and deletes the IEPE sensitivity presets, writing the preset file after every
// change. It works on its own copy of the presets; the channel dialog reads the file again when it closes.
#include <QDialog>
#include <filesystem>
#include <optional>
#include <string>

#include "config/channel/IepePresetFile.h"

class CEditNumericFloat;
class QComboBox;
class QLineEdit;
class QPushButton;

class CConfigIepePresets : public QDialog
{
  public:
    CConfigIepePresets(const pellum::config::IepePresetMap& presets, const std::string& select,
                       std::filesystem::path file, QWidget* parent = nullptr);

    const pellum::config::IepePresetMap& Presets() const { return m_presets; }
    // No edits of the title or sensitivity that are not in the file.
    bool Clean() const { return m_clean; }

    void OnBnClickedClose();
    void OnCbnSelchangePreset();
    void OnEnChangePresetField();
    void OnBnClickedApply();
    void OnBnClickedDeletePreset();

    QComboBox* m_select;              // 11657
    QLineEdit* m_title;               // 11652
    CEditNumericFloat* m_sensitivity; // 11653
    QPushButton* m_apply;             // 11658
    QPushButton* m_delete;            // 11659
    QPushButton* m_close;             // 1

  private:
    // Selects the first preset titled `select` exactly, else "---Add New---".
    void RefreshPresetList(const std::optional<std::string>& select);
    bool addItemSelected() const;
    // Writes the presets; on failure the presets go back to `before`, which is what the file still holds.
    bool SavePresetFile(const pellum::config::IepePresetMap& before);
    void showAdding(bool adding);
    void showFields(const QString& title, const QString& sensitivity);
    enum class Unsaved
    {
        Kept,      // Cancel, or Yes with edits that stay unsaved
        Saved,     // Yes, and they were saved
        Discarded, // No
    };
    // "Save Changes", and the save when the answer is Yes.
    Unsaved askAboutUnsavedEdits();

    pellum::config::IepePresetMap m_presets;
    std::filesystem::path m_file;
    int m_selected = -1;
    bool m_clean = true;
    bool m_tracking = true;
};
