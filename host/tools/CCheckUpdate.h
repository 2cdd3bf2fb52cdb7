#pragma once
// "Check For Updates": a second after it opens, fetches the update manifest, compares versions and offers the
// newer installer's page, which Upgrade hands to the desktop.
#include <QDialog>
#include <memory>
#include <string>

#include "tools/UpdateCheck.h"

class QLabel;
class QProgressBar;
class QPushButton;

class CCheckUpdate : public QDialog
{
  public:
    // `client` (tests) replaces the program's HTTP client; `address` the configured manifest address.
    explicit CCheckUpdate(QWidget* parent = nullptr, std::unique_ptr<halvane::IHttpClient> client = nullptr,
                          std::string address = {});
    ~CCheckUpdate() override;

    // The check itself, as the timer's first tick runs it. The window's input is served meanwhile: Cancel (or
    // closing the window) ends the request at once.
    void OnTimer();
    void OnUpgrade();
    void OnCancel();
    bool Checking() const { return m_checking; }
    void reject() override;

    QLabel* m_status;         // 1063
    QProgressBar* m_progress; // 1062
    QPushButton* m_upgrade;   // 1064
    QPushButton* m_ok;        // 1
    QPushButton* m_cancel;    // shown while the check runs
    std::string m_fileLocation;

  private:
    std::unique_ptr<halvane::IHttpClient> m_client;
    std::string m_address;
    bool m_checked = false;
    bool m_checking = false;
    bool m_closeWhenDone = false;
};
