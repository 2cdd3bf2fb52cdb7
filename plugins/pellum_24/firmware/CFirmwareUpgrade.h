#pragma once
// "Firmware Upgrade": one node's boot loader, firmware and type, the firmware package (or raw hex file) chosen for
// it, and "Write". The work is NodeFirmwareUpgrade's; this maps its controls.
#include <QDialog>
#include <memory>

#include "firmware/NodeFirmwareUpgrade.h"

class CNode;
class CStaticColor;
class QCheckBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;

class CFirmwareUpgrade : public QDialog, public pellum::firmware::INodeFirmwareView
{
  public:
    CFirmwareUpgrade(CNode* node, bool fullMode, QWidget* parent = nullptr);
    ~CFirmwareUpgrade() override;

    // The start-up checks and the remembered file; false when the dialog must not be shown.
    bool Initialize();
    void OnBrowse();
    void OnWrite();
    void OnViewChangeLog();
    void ShowAdvanced(bool show);
    bool AdvancedShown() const { return m_advancedShown; }
    pellum::firmware::NodeFirmwareUpgrade& Logic() { return *m_logic; }

    QLabel* m_bootloader;     // 11296
    QLabel* m_firmware;       // 11311
    QLabel* m_nodeType;       // 11336
    QLabel* m_path;           // 11000
    QLabel* m_packageVersion; // 11314
    CStaticColor* m_status;   // 11319
    QPushButton* m_browse;    // 2
    QPushButton* m_changeLog; // 11310
    QPushButton* m_write;     // 11001
    QGroupBox* m_advanced;    // 11312
    QLineEdit* m_startPage;   // 11300
    QPushButton* m_close;     // 1

  protected:
    void accept() override;
    // Esc is the dialog's cancel id, which is "Browse".
    void reject() override;

  private:
    void ShowBootloaderVersion(const std::string& text) override;
    void ShowFirmwareVersion(const std::string& text) override;
    void ShowNodeType(const std::string& text) override;
    void ShowPath(const std::string& path) override;
    void ShowStatus(const std::string& text, bool red) override;
    void ShowPackageVersion(const std::string& text) override;
    void EnableWrite(bool enable) override;
    void ShowChangeLogButton(bool show) override;
    std::string StartPageText() const override;

    std::unique_ptr<pellum::firmware::NodeFirmwareUpgrade> m_logic;
    bool m_advancedShown = true;
};

namespace pellum
{
// The dispatcher's "Upgrade Firmware": F3 held gives the basic mode.
int RunFirmwareUpgradeDialog(CNode* node);
} // namespace pellum
