#pragma once
#include "app/ISerialConnectorDlgEvents.h"
#include "ui/CListCtrl_ZUPHList.h"
#include "ui/CResizableTrayDlg.h"

#include <QPushButton>
#include <memory>

// The bridge program's main window: the aggregators with their status and
// port, and the commands on them. Changes of the list arrive as queued calls,
// so the listeners below may run on any thread.
class CSerialConnectorTestDlg : public CResizableTrayDlg
{
    Q_OBJECT

  public:
    static constexpr const char* kCaption = "Brellin 2.1.3";
    static constexpr const char* kAppTitle = "Brellin";

    explicit CSerialConnectorTestDlg(std::shared_ptr<ISerialConnectorDlgEvents> events, QWidget* parent = nullptr);

    // Disables the record buttons, starts the services, anchors the controls
    // and puts the icon into the notification area.
    void OnInitDialog();

    // Listeners of the device list and its records; they only post.
    static void PostDeviceAdded(CSerialConnectorTestDlg* dialog, const std::shared_ptr<ZUPH>& record);
    static void PostDeviceChanged(CSerialConnectorTestDlg* dialog, const std::shared_ptr<ZUPH>& record);
    // The records that left together, in one turn of the window's loop.
    static void PostDevicesRemoved(CSerialConnectorTestDlg* dialog, const std::vector<std::shared_ptr<ZUPH>>& records);
    static void PostServiceFailed(CSerialConnectorTestDlg* dialog, const std::string& text);

    virtual void DeselectAll();
    // Shows the window (restored when minimized) in front, as a second start asks.
    void BringToFront();

    CListCtrl_ZUPHList* List() const { return m_list; }
    QPushButton* AddButton() const { return m_add; }
    QPushButton* RemoveButton() const { return m_remove; }
    QPushButton* ConnectButton() const { return m_connect; }
    QPushButton* ViewButton() const { return m_view; }
    QPushButton* RefreshButton() const { return m_refresh; }

    static QIcon ProgramIcon();

  signals:
    // Exit was chosen: the services have stopped and the program may end.
    void exitChosen();

  protected:
    void OnTrayExit() override;
    void keyPressEvent(QKeyEvent* event) override;
    void reject() override {}
    void accept() override {}

  private:
    void OnAdd();
    void OnRemove();
    void OnConnect();
    void OnView();
    void OnRefresh();
    void OnSelectionChanged();
    void OnDeviceAdded(const std::shared_ptr<ZUPH>& record);
    void OnDeviceChanged(const std::shared_ptr<ZUPH>& record);
    void OnDevicesRemoved(const std::vector<std::shared_ptr<ZUPH>>& records);
    void OnServiceFailed(const std::string& text);
    void UpdateButtons(const std::shared_ptr<ZUPH>& record);

    std::shared_ptr<ISerialConnectorDlgEvents> m_events;
    CListCtrl_ZUPHList* m_list;
    bool m_failureShown = false;
    QPushButton* m_add;
    QPushButton* m_remove;
    QPushButton* m_connect;
    QPushButton* m_view;
    QPushButton* m_refresh;
    QIcon m_icon;
};
