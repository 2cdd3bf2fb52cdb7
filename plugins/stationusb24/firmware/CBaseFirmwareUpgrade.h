#pragma once
// "Firmware Upgrade": the controls of the base-station firmware upgrade; BaseFirmwareUpgrade does the work.
#include <QDialog>
#include <functional>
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
    // The analog base station's form: its own upgrade; "Browse" is the dialog's cancel button (Esc and the close
    // box choose a file), and F2 allows a raw HEX file for the one choice it is held for.
    using LogicFactory =
        std::function<std::unique_ptr<halvane::station::IBaseFirmwareLogic>(halvane::station::IFirmwareUpgradeView&)>;
    CBaseFirmwareUpgrade(CBasestation* base, QWidget* parent, LogicFactory analogLogic);
    ~CBaseFirmwareUpgrade() override;
    void reject() override;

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
    // The USB form's upgrade.
    halvane::station::BaseFirmwareUpgrade& Logic() { return *m_usbLogic; }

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
    void build();

    CBasestation* m_base;
    std::unique_ptr<halvane::station::IBaseFirmwareLogic> m_logic;
    halvane::station::BaseFirmwareUpgrade* m_usbLogic = nullptr;
    bool m_analogForm = false;
    bool m_stepsShown = true;
    bool m_rawHexFilter = false;
};

