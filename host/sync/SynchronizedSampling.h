#pragma once
// The "Synchronized Sampling" window: the chosen nodes of one base station with their settings, plan and status;
// the network options; planning, writing and starting the network. The work runs on worker threads (SyncNetwork);
// the window shows what they post.
#include <QDialog>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include "commands/NodeMap.h"
#include "commands/NodeOperationCommands.h"
#include "messages/Message.h"

class QCheckBox;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QSpinBox;
class QTreeWidget;
class QTreeWidgetItem;

namespace halvane
{
class QtMessageTarget;
namespace sync
{
class PlanShown;
class SyncNetwork;
} // namespace sync
} // namespace halvane

class SynchronizedSampling : public QDialog
{
    Q_OBJECT

  public:
    enum Column
    {
        kColumnNodes,
        kColumnType,
        kColumnChannels,
        kColumnRate,
        kColumnSweeps,
        kColumnBandwidth,
        kColumnStatus,
    };

    // Shown modeless; it deletes itself when closed.
    SynchronizedSampling(const NodeMap& nodes, QWidget* owner);
    ~SynchronizedSampling() override;

    halvane::sync::SyncNetwork& Network() { return *m_network; }
    QTreeWidget* List() const { return m_list; }
    QTreeWidgetItem* RowOf(int address) const;
    QPushButton* ApplyButton() const { return m_apply; }
    QPushButton* StartButton() const { return m_start; }
    QPushButton* ConfigureButton() const { return m_configure; }
    QPushButton* RemoveButton() const { return m_remove; }
    QPushButton* RefreshButton() const { return m_refresh; }
    QCheckBox* HighCapacityBox() const { return m_highCapacity; }
    QCheckBox* LosslessBox() const { return m_lossless; }
    QCheckBox* BeaconBox() const { return m_beacon; }
    QLabel* BandwidthText() const { return m_percent; }
    QLabel* ContentionNote() const { return m_contention; }
    QProgressBar* BandwidthBar() const { return m_bar; }
    // True while a worker runs.
    bool Busy() const;

    void OnApply();
    void OnStart();
    void OnConfigure();
    void OnRemove();
    void OnRefresh();
    void OnOptionChanged();
    void OnBrowse();
    void OnCancel();
    void reject() override;

  protected:
    void closeEvent(QCloseEvent* event) override;

  private:
    std::intptr_t handle(halvane::Message& message);
    void updateButtonsForSelection();
    void sortRows(const halvane::sync::PlanShown& plan);
    void showOptions(std::uintptr_t flags);
    void enableRowButtons();
    void showAllBandwidths(const halvane::sync::PlanShown& plan);
    void setStatusText(QTreeWidgetItem* row, int status, int samplingAction);
    void showFreeSpace();
    void startWorker(std::function<void()> work);
    void showContextMenu(const QPoint& at);
    std::vector<int> selectedAddresses() const;
    CNode* nodeOf(int address) const;
    void logStartOutcomes() const;

    halvane::QtMessageTarget* m_target = nullptr;
    std::unique_ptr<halvane::sync::SyncNetwork> m_network;
    QWidget* m_owner;
    std::vector<std::jthread> m_workers;
    int m_workersRunning = 0; // started and whose last message is not handled yet
    std::string m_groupSelectName;
    bool m_closing = false;
    // The opener quiets the log only while it opens this window; the window keeps it quiet until it closes.
    std::optional<halvane::SuppressActionLog> m_quiet{std::in_place};

    QTreeWidget* m_list = nullptr;
    QPushButton* m_configure = nullptr;
    QPushButton* m_start = nullptr;
    QPushButton* m_apply = nullptr;
    QPushButton* m_refresh = nullptr;
    QPushButton* m_browse = nullptr;
    QPushButton* m_remove = nullptr;
    QProgressBar* m_bar = nullptr;
    QLabel* m_percent = nullptr;
    QLabel* m_contention = nullptr;
    QLabel* m_updating = nullptr;
    QLabel* m_freeSpace = nullptr;
    QLineEdit* m_folder = nullptr;
    QCheckBox* m_limit = nullptr;
    QSpinBox* m_limitMb = nullptr;
    QCheckBox* m_highCapacity = nullptr;
    QCheckBox* m_lossless = nullptr;
    QCheckBox* m_beacon = nullptr;
};
