#include "ui/CResizableTrayDlg.h"

#include "app/Autostart.h"
#include "services/PromptService.h"
#include "util/Paths.h"

#include <QCloseEvent>
#include <QCursor>
#include <QTimer>
#include <QWindowStateChangeEvent>

namespace
{
std::function<bool()>& availability()
{
    static std::function<bool()> f;
    return f;
}
} // namespace

CResizableTrayDlg::CResizableTrayDlg(QWidget* parent) : CResizeDlg(parent) {}

CResizableTrayDlg::~CResizableTrayDlg()
{
    if (m_tray)
        m_tray->hide();
}

void CResizableTrayDlg::SetTrayAvailability(std::function<bool()> available)
{
    availability() = std::move(available);
}

bool CResizableTrayDlg::TrayAvailable()
{
    if (availability())
        return availability()();
    return QSystemTrayIcon::isSystemTrayAvailable();
}

QString CResizableTrayDlg::CutTip(const std::string& tip)
{
    return QString::fromStdString(tip).left(kTipLength);
}

void CResizableTrayDlg::SetTrayIcon(const QIcon& icon)
{
    m_icon = icon;
}

void CResizableTrayDlg::SetTrayTip(const std::string& tip)
{
    m_tip = CutTip(tip);
}

void CResizableTrayDlg::SetTrayMenu()
{
    m_menu = std::make_unique<QMenu>();
    m_menu->setTitle("Tray");
    QAction* show = m_menu->addAction("Show");
    show->setObjectName("trayShow");
    connect(show, &QAction::triggered, this, [this] { OnTrayShow(); });
    QAction* login = m_menu->addAction("Start at Login");
    login->setObjectName("trayStartAtLogin");
    login->setCheckable(true);
    // The entry may come and go from outside (the user's own desktop settings): read it each time the menu opens.
    connect(m_menu.get(), &QMenu::aboutToShow, login, [login] { login->setChecked(brellin::AutostartEnabled()); });
    login->setChecked(brellin::AutostartEnabled());
    connect(login, &QAction::triggered, this,
            [this, login](bool on)
            {
                const std::string why = brellin::SetAutostart(on, halvane::executableDir() / "Brellin");
                if (!why.empty())
                    halvane::Prompt(this, "Brellin could not change its start at login: " + why, "Brellin",
                                    halvane::PromptButtons::Ok, halvane::PromptIcon::Warning);
                login->setChecked(brellin::AutostartEnabled());
            });
    m_menu->addSeparator();
    QAction* exit = m_menu->addAction("Exit");
    exit->setObjectName("trayExit");
    connect(exit, &QAction::triggered, this, [this] { OnTrayExit(); });
    m_menu->setDefaultAction(show);
}

bool CResizableTrayDlg::AddTrayIcon()
{
    if (m_tray)
        return true;
    if (!TrayAvailable())
        return false;
    m_tray = new QSystemTrayIcon(m_icon, this);
    m_tray->setToolTip(m_tip);
    // The menu is shown by our own right-button handler, as the icon's clicks are ours.
    connect(m_tray, &QSystemTrayIcon::activated, this, &CResizableTrayDlg::OnActivated);
    m_tray->show();
    return true;
}

void CResizableTrayDlg::OnActivated(QSystemTrayIcon::ActivationReason reason)
{
    switch (reason)
    {
    case QSystemTrayIcon::Trigger:
        OnTrayLButtonDown();
        break;
    case QSystemTrayIcon::DoubleClick:
        OnTrayLButtonDblClk();
        break;
    case QSystemTrayIcon::Context:
        OnTrayRButtonDown();
        break;
    default:
        break;
    }
}

void CResizableTrayDlg::OnTrayLButtonDblClk()
{
    OnTrayShow();
}

void CResizableTrayDlg::OnTrayRButtonDown()
{
    if (!m_menu)
        return;
    // Its bottom at the cursor, so the menu opens above an icon at the foot of the screen; near the top the menu
    // is kept on the screen.
    const QPoint at = QCursor::pos();
    m_menu->popup(at - QPoint(0, m_menu->sizeHint().height()));
}

void CResizableTrayDlg::OnTrayShow()
{
    if (isMinimized())
        showNormal();
    else
        show();
    raise();
    activateWindow();
}

void CResizableTrayDlg::closeEvent(QCloseEvent* event)
{
    event->ignore();
    if (m_tray && m_minimizeToTray)
    {
        hide();
        return;
    }
    // Without an icon a hidden window could never come back.
    OnTrayExit();
}

void CResizableTrayDlg::changeEvent(QEvent* event)
{
    CResizeDlg::changeEvent(event);
    if (event->type() == QEvent::WindowStateChange && m_tray && m_minimizeToTray && isMinimized())
    {
        // Hidden once the minimize has gone through, so the desktop keeps no
        // minimized entry of a window that lives in the notification area.
        QTimer::singleShot(0, this,
                           [this]
                           {
                               if (isMinimized())
                               {
                                   setWindowState(windowState() & ~Qt::WindowMinimized);
                                   hide();
                               }
                           });
    }
}
