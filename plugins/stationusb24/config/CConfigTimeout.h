#pragma once
// "Configure Timeout": the read time-out the PC uses with one base station, applied only after pings at the new
// value have succeeded; and "Base Station Lock Configuration": the region, which caps the transmit power.
#include <QDialog>

class CBasestation;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;

class CConfigTimeout : public QDialog
{
  public:
    explicit CConfigTimeout(CBasestation* base, QWidget* parent = nullptr);

    void OnTimeoutChanged();
    void OnTimeoutKillFocus();
    void OnTestValue();
    void OnApply();
    // One base-station ping straight through the port object.
    bool PingBasestation();

    QLineEdit* m_edit;     // 10017
    QLabel* m_range;       // 10141
    QLabel* m_result;      // 10144
    QPushButton* m_test;   // 10056
    QPushButton* m_apply;  // 1
    QPushButton* m_cancel; // 2

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    int editValue() const;

    CBasestation* m_base;
};

class CBaseLockConfig : public QDialog
{
  public:
    explicit CBaseLockConfig(CBasestation* base, QWidget* parent = nullptr);

    // The load; false when the base station could not be reached and the dialog must not show.
    bool Initialize();
    // 0 written; -1 failed, cancelled, or no region chosen.
    int WriteLockOptions();
    void OnWriteToBasestation();

    QComboBox* m_region;  // 11680
    QPushButton* m_write; // 10056
    QPushButton* m_close; // 1

  private:
    CBasestation* m_base;
};

namespace halvane::station
{
int RunTimeoutConfiguration(CBasestation* base);
int RunLockConfiguration(CBasestation* base);
} // namespace halvane::station
