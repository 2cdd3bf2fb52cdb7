/*
 * Lays out the main window's list and buttons and turns clicks into calls on m_events, naming a
 * device by the key of the selected row. News travels the other way: the static Post functions
 * queue a call to the dialog, and the queued handlers change the rows and buttons. The list holds
 * the selection, and UpdateButtons derives the button states from the selected record.
 * OnInitDialog has to follow the constructor, as it anchors the controls at the places given
 * there.
 */
#include "ui/CSerialConnectorTestDlg.h"
#include "messages/QueuedCall.h"

#include "app/Brellin.h"
#include "app/DeviceRows.h"
#include "app/ManualEntry.h"
#include "ui/BrellinSelect.h"
#include "ui/CAddZUPHDlg.h"
#include "ui/KeyState.h"
#include "services/PromptService.h"
#include "ui/ZUPHRecoveryDlg.h"

#include <QKeyEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QTimer>

CSerialConnectorTestDlg::CSerialConnectorTestDlg(std::shared_ptr<ISerialConnectorDlgEvents> events, QWidget* parent)
    : CResizableTrayDlg(parent), m_events(std::move(events)), m_icon(ProgramIcon())
{
    setObjectName("mainDialog");
    setWindowTitle(kCaption);
    setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowMinMaxButtonsHint |
                   Qt::WindowCloseButtonHint);
    setSizeGripEnabled(true);
    // The width adds up from the controls below: buttons start at 410, are 50 wide and leave a
    // margin of 7, which makes 467; the list's 7 + 187 and the same margin make 201.
    resize(DialogSize(467, 201));

    m_list = new CListCtrl_ZUPHList(this);
    m_list->setGeometry(DialogRect(7, 7, 396, 187));
    auto button = [this](const char* name, const char* text, int index)
    {
        auto* b = new QPushButton(text, this);
        b->setObjectName(name);
        // QDialog makes its push buttons auto-default, so Enter could press one of them.
        b->setAutoDefault(false);
        // Buttons are 19 units apart and 14 high, leaving gaps of 5: index 4 starts at 7 + 19 * 4
        // = 83.
        b->setGeometry(DialogRect(410, 7 + 19 * index, 50, 14));
        return b;
    };
    m_add = button("add", "Add", 0);
    m_remove = button("remove", "Remove", 1);
    m_connect = button("connect", DeviceRows::kConnect, 2);
    m_view = button("view", "View", 3);
    m_refresh = button("refresh", "Refresh", 4);

    connect(m_add, &QPushButton::clicked, this, &CSerialConnectorTestDlg::OnAdd);
    connect(m_remove, &QPushButton::clicked, this, &CSerialConnectorTestDlg::OnRemove);
    connect(m_connect, &QPushButton::clicked, this, &CSerialConnectorTestDlg::OnConnect);
    connect(m_view, &QPushButton::clicked, this, &CSerialConnectorTestDlg::OnView);
    connect(m_refresh, &QPushButton::clicked, this, &CSerialConnectorTestDlg::OnRefresh);
    connect(m_list, &QTreeWidget::itemSelectionChanged, this, &CSerialConnectorTestDlg::OnSelectionChanged);
    halvane::KeyState::instance().install();
}

QIcon CSerialConnectorTestDlg::ProgramIcon()
{
    // Two ends joined by a bridge: the program's own mark, drawn at run time.
    QPixmap pm(32, 32);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    p.setBrush(QColor(0, 92, 160));
    p.setPen(Qt::NoPen);
    p.drawRoundedRect(QRectF(1, 1, 30, 30), 6, 6);
    p.setBrush(Qt::white);
    p.drawEllipse(QRectF(5, 12, 8, 8));
    p.drawEllipse(QRectF(19, 12, 8, 8));
    p.setPen(QPen(Qt::white, 3));
    QPainterPath arc;
    // The arc joins the centres of the two circles, x = 5 + 4 = 9 and x = 19 + 4 = 23; its control
    // point at y = 4 lifts the middle to y = 10.
    arc.moveTo(9, 16);
    arc.quadTo(16, 4, 23, 16);
    // The white brush would otherwise fill the area under the arc.
    p.setBrush(Qt::NoBrush);
    p.drawPath(arc);
    p.end();
    return QIcon(pm);
}

void CSerialConnectorTestDlg::OnInitDialog()
{
    setWindowIcon(m_icon);
    m_connect->setEnabled(false);
    m_view->setEnabled(false);
    m_remove->setEnabled(false);
    m_events->OnDialogReady();
    // InitAnchors marks the client size and each AddAnchor the control's rectangle, so both must
    // see the same layout.
    InitAnchors();
    // A window 40 pixels wider moves the buttons 40 to the right, with their size and top
    // unchanged.
    for (auto* b : {m_add, m_remove, m_connect, m_view, m_refresh})
        AddAnchor(b, Follow, Follow, Keep, Keep);
    AddAnchor(m_list, Stretch, Stretch, Stretch, Stretch, ExcludeFromErase);
    SetTrayIcon(m_icon);
    SetTrayTip(kAppTitle);
    SetTrayMenu();
    AddTrayIcon();
}

void CSerialConnectorTestDlg::PostDeviceAdded(CSerialConnectorTestDlg* dialog, const std::shared_ptr<ZUPH>& record)
{
    // Queued before the listener is attached, so no change it posts can enter the queue ahead of
    // the insertion. The captured pointer keeps the record alive until the call has run.
    halvane::QueueCall(dialog, [dialog, record] { dialog->OnDeviceAdded(record); });
    record->AddChangeListener([dialog](const std::shared_ptr<ZUPH>& r) { PostDeviceChanged(dialog, r); });
}

void CSerialConnectorTestDlg::PostDeviceChanged(CSerialConnectorTestDlg* dialog, const std::shared_ptr<ZUPH>& record)
{
    if (record)
        halvane::QueueCall(dialog, [dialog, record] { dialog->OnDeviceChanged(record); });
}

void CSerialConnectorTestDlg::PostDevicesRemoved(CSerialConnectorTestDlg* dialog,
                                                 const std::vector<std::shared_ptr<ZUPH>>& records)
{
    halvane::QueueCall(dialog, [dialog, records] { dialog->OnDevicesRemoved(records); });
}

void CSerialConnectorTestDlg::PostServiceFailed(CSerialConnectorTestDlg* dialog, const std::string& text)
{
    halvane::QueueCall(dialog, [dialog, text] { dialog->OnServiceFailed(text); });
}

void CSerialConnectorTestDlg::OnDeviceAdded(const std::shared_ptr<ZUPH>& record)
{
    m_list->InsertRow(record);
}

void CSerialConnectorTestDlg::OnDeviceChanged(const std::shared_ptr<ZUPH>& record)
{
    m_list->UpdateRow(record);
    if (m_list->IsSelected(record))
        UpdateButtons(record);
}

void CSerialConnectorTestDlg::OnDevicesRemoved(const std::vector<std::shared_ptr<ZUPH>>& records)
{
    // Drawn once when all have gone.
    m_list->setUpdatesEnabled(false);
    for (const auto& r : records)
        m_list->DeleteRow(r);
    m_list->setUpdatesEnabled(true);
}

void CSerialConnectorTestDlg::OnServiceFailed(const std::string& text)
{
    // A file of many aggregators can fail many times over: one box at a time, the rest are on standard error.
    if (m_failureShown)
        return;
    // Set before the box opens: queued failures can arrive while it is up and must find the flag.
    m_failureShown = true;
    halvane::Prompt(this, text, kAppTitle);
    m_failureShown = false;
}

void CSerialConnectorTestDlg::OnAdd()
{
    // Holding Control replaces the entry dialog with the choice of a device file; cancelling
    // either one changes nothing.
    if (halvane::IsKeyHeld(Qt::Key_Control))
    {
        if (auto path = BrellinSelect(this))
            m_events->OnOpenDeviceFile(*path);
        return;
    }
    CAddZUPHDlg dlg(this);
    if (dlg.exec() != QDialog::Accepted)
        return;
    m_events->OnAddDevice(ManualEntry::HostAndPort(dlg.AddressText(), dlg.PortText()), dlg.NameText());
}

void CSerialConnectorTestDlg::OnRemove()
{
    std::string key = m_list->SelectedKey();
    if (!key.empty())
        m_events->OnRemoveDevice(key);
}

void CSerialConnectorTestDlg::OnConnect()
{
    std::string key = m_list->SelectedKey();
    if (key.empty())
        return;
    // The button's caption picks the command, so a click does what the user read; UpdateButtons
    // sets that caption from the record.
    if (m_connect->text() == DeviceRows::kDisconnect)
        m_events->OnDisconnect(key);
    else
        m_events->OnConnect(key);
}

void CSerialConnectorTestDlg::OnView()
{
    std::string key = m_list->SelectedKey();
    if (!key.empty())
        m_events->OnViewDevice(key);
}

void CSerialConnectorTestDlg::OnRefresh()
{
    if (!halvane::IsKeyHeld(Qt::Key_Control))
    {
        m_events->OnRefresh();
        return;
    }
    std::unique_ptr<ZUPHRecoveryDlg> dlg;
    // Setting up the listeners can throw, and an exception must not leave a slot into Qt's event
    // loop.
    try
    {
        dlg = std::make_unique<ZUPHRecoveryDlg>(this);
    }
    catch (const std::exception& e)
    {
        halvane::Prompt(this, std::string("Cannot listen for ZUPHs on this computer's addresses: ") + e.what(),
                        kAppTitle, halvane::PromptButtons::Ok, halvane::PromptIcon::Warning);
        return;
    }
    dlg->exec();
}

void CSerialConnectorTestDlg::OnSelectionChanged()
{
    std::string key = m_list->SelectedKey();
    if (key.empty())
    {
        UpdateButtons(nullptr);
        return;
    }
    auto record = m_events->FindDevice(key);
    if (!record)
    {
        // Its record is gone: so is the row.
        m_list->DeleteRow(m_list->FindRow(key));
        return;
    }
    UpdateButtons(record);
}

void CSerialConnectorTestDlg::UpdateButtons(const std::shared_ptr<ZUPH>& record)
{
    DeviceRows::Buttons b = DeviceRows::ButtonsFor(record);
    // An empty text leaves the caption as it is, and with it the command OnConnect would send.
    if (!b.connectText.empty() && m_connect->text() != QString::fromStdString(b.connectText))
        m_connect->setText(QString::fromStdString(b.connectText));
    m_connect->setEnabled(b.connectEnabled);
    m_view->setEnabled(b.viewEnabled);
    m_remove->setEnabled(b.removeEnabled);
}

void CSerialConnectorTestDlg::DeselectAll()
{
    m_list->DeselectAll();
}

void CSerialConnectorTestDlg::BringToFront()
{
    OnTrayShow();
}

void CSerialConnectorTestDlg::OnTrayExit()
{
    // Services stop before exitChosen is emitted, since its receivers may end the program.
    m_events->OnExit();
    hide();
    emit exitChosen();
}

void CSerialConnectorTestDlg::keyPressEvent(QKeyEvent* event)
{
    // Escape and Enter are handled here so that QDialog does not see them: its own handling would
    // reject on Escape or press a default button on Enter.
    switch (event->key())
    {
    case Qt::Key_Escape:
        DeselectAll();
        event->accept();
        return;
    case Qt::Key_Return:
    case Qt::Key_Enter:
        event->accept();
        return;
    default:
        CResizableTrayDlg::keyPressEvent(event);
    }
}
