#pragma once
// The "Download Triggers" window: the nodes with their type, triggers and status, the current node's and the total
// progress, "Start Download" (then "Cancel Download"), "Erase Node Triggers" and "View Downloaded Data".
#include <QDialog>
#include <memory>
#include <thread>
#include <vector>

#include "download/MultiDownloadRun.h"

class QLabel;
class QMenu;
class QProgressBar;
class QPushButton;
class QTimer;
class QTreeWidget;
class QTreeWidgetItem;

namespace halvane
{
class QtMessageTarget;
}

class MultiDownloader : public QDialog
{
    Q_OBJECT

  public:
    explicit MultiDownloader(const NodeMap& nodes, QWidget* parent = nullptr);
    ~MultiDownloader() override;

    halvane::download::MultiDownloadRun& Run() { return *m_run; }
    QTreeWidget* List() const { return m_list; }
    QTreeWidgetItem* RowOf(int address) const;
    QPushButton* DownloadButton() const { return m_download; }
    QPushButton* EraseButton() const { return m_erase; }
    QPushButton* ViewButton() const { return m_view; }
    QLabel* TotalText() const { return m_totalText; }
    QProgressBar* TotalBar() const { return m_totalBar; }
    QProgressBar* NodeBar() const { return m_nodeBar; }
    QLabel* NodeText() const { return m_nodeText; }
    QLabel* CurrentNodeText() const { return m_current; }

    void OnDownload();
    void OnErase();
    void OnViewData();
    // The list's right-click menu: "Refresh Node" reads the node of the current row again, while no worker runs.
    QMenu* RefreshMenu();
    void OnRefreshNode();
    void reject() override;

  protected:
    void showEvent(QShowEvent* event) override;

  private:
    std::intptr_t handle(halvane::Message& message);
    void onTimer(bool slow);
    void startWorker(std::function<void()> work);
    CNode* nodeOfCurrentRow() const;

    halvane::QtMessageTarget* m_target = nullptr;
    std::unique_ptr<halvane::download::MultiDownloadRun> m_run;
    std::vector<std::jthread> m_workers;
    bool m_shown = false;
    bool m_closeWhenIdle = false;
    QTimer* m_slow = nullptr;
    QTimer* m_fast = nullptr;
    QTreeWidget* m_list = nullptr;
    QPushButton* m_download = nullptr;
    QPushButton* m_erase = nullptr;
    QPushButton* m_view = nullptr;
    QProgressBar* m_nodeBar = nullptr;
    QProgressBar* m_totalBar = nullptr;
    QLabel* m_nodeText = nullptr;
    QLabel* m_totalText = nullptr;
    QLabel* m_current = nullptr;
    QLabel* m_trigger = nullptr;
    QLabel* m_page = nullptr;
    QLabel* m_rate = nullptr;
    QLabel* m_elapsed = nullptr;
    QLabel* m_remaining = nullptr;
};
