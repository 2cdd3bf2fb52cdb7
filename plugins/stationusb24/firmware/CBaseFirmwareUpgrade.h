#pragma once
// "Firmware Upgrade": the controls of the base-station firmware upgrade; BaseFirmwareUpgrade does the work.
#include <QDialog>
#include <memory>

#include "firmware/BaseFirmwareUpgrade.h"

class CBasestation;
class CStaticColor;
class QCheckBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;

class CBaseFirmwareUpgrade : public QDialog, public halvane::station::IFirmwareUpgradeView
{
  public:
    explicit CBaseFirmwareUpgrade(
        CBasestation* base, QWidget* parent = nullptr,
        halvane::station::BaseFirmwareUpgrade::PackageFactory packages = halvane::station::MakeFirmwarePackage);
    ~CBaseFirmwareUpgrade() override;

    // The probe and the remembered package; false when the dialog must not be shown.
    bool Initialize();
    void ShowSteps(bool show);
    void OnBrowse();
    void OnWrite();
    void OnCloseButton();
    void OnViewChangelog();

    void SetStatus(const std::string& text, bool error) override;
    void SetPackageVersionText(const std::string& text) override;
    void SetDeviceVersionText(const std::string& text) override;
    void EnableWrite(bool enable) override;
    void ShowChangelog(bool show) override;
    QWidget* Window() override { return this; }

    halvane::station::UpgradeSteps Steps() const;
    halvane::station::BaseFirmwareUpgrade& Logic() { return *m_logic; }

    QLineEdit* m_file;            // 10034
    QLabel* m_packageVersion;     // 10046
    QLabel* m_deviceVersion;      // 10048
    CStaticColor* m_status;       // 10018
    QPushButton* m_browse;        // 3
    QPushButton* m_write;         // 11001
    QPushButton* m_viewChangelog; // 10045
    QPushButton* m_close;         // 1
    QGroupBox* m_stepsGroup;      // 10047
    QCheckBox* m_enterBootloader; // 10024
    QCheckBox* m_cyclePower;      // 10025
    QCheckBox* m_verifyDevice;    // 10026
    QCheckBox* m_erase;           // 10027
    QCheckBox* m_eraseFlash;      // 10019
    QCheckBox* m_write5;          // 10028
    QCheckBox* m_writeFlash;      // 10021
    QCheckBox* m_writeEeprom;     // 10022
    QCheckBox* m_run;             // 10029

  private:
    CBasestation* m_base;
    std::unique_ptr<halvane::station::BaseFirmwareUpgrade> m_logic;
    bool m_stepsShown = true;
    bool m_rawHexFilter = false;
};

