#pragma once
#include "ui/CResizeDlg.h"

#include <QIcon>
#include <QMenu>
#include <QSystemTrayIcon>
#include <functional>
#include <memory>
#include <string>

// A resizable dialog that lives in the notification area where the desktop
// has one: minimize and close then hide it, a double-click on its icon shows
// it again and the icon's menu offers Show and Exit. Where no notification
// area exists the window stays reachable: minimize is the desktop's own and
// the close box is Exit, so no process is left that nobody can reach.
class CResizableTrayDlg : public CResizeDlg
{
    Q_OBJECT

  public:
    static constexpr int kTipLength = 127;

    explicit CResizableTrayDlg(QWidget* parent = nullptr);
    ~CResizableTrayDlg() override;

    void SetTrayIcon(const QIcon& icon);
    void SetTrayTip(const std::string& tip);
    void SetTrayMenu();
    // False where the desktop has no notification area.
    bool AddTrayIcon();
    bool TrayIconAdded() const { return m_tray != nullptr; }
    QString TrayTip() const { return m_tip; }
    QMenu* TrayMenu() const { return m_menu.get(); }

    // Whether a notification area exists; tests replace the question.
    static void SetTrayAvailability(std::function<bool()> available);
    static bool TrayAvailable();

    // The text of a tip as the notification area keeps it.
    static QString CutTip(const std::string& tip);

  protected:
    virtual void OnTrayLButtonDown() {}
    virtual void OnTrayLButtonDblClk();
    virtual void OnTrayRButtonDown();
    virtual void OnTrayMouseMove() {}
    // The menu's commands.
    virtual void OnTrayShow();
    virtual void OnTrayExit() = 0;

    void closeEvent(QCloseEvent* event) override;
    void changeEvent(QEvent* event) override;

  private:
    void OnActivated(QSystemTrayIcon::ActivationReason reason);

    std::unique_ptr<QMenu> m_menu;
    QSystemTrayIcon* m_tray = nullptr;
    QIcon m_icon;
    QString m_tip;
    bool m_minimizeToTray = true;
};
