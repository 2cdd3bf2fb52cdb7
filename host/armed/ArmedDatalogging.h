#pragma once
// The "Armed Datalogging" window: one row per node with its status and progress, "Trigger All", "Cancel
// Selected", the note to log with the trigger, "Download Triggers" and "Broadcast Stop All". The radio work runs on
// the run's worker threads; the window shows what they post.
#include <QDialog>
#include <memory>
#include <thread>
#include <vector>

#include "armed/ArmedDataloggingRun.h"

class QLineEdit;
class QPushButton;
class QTreeWidget;
class QTreeWidgetItem;

namespace halvane
{
class QtMessageTarget;
}

class ArmedDatalogging : public QDialog
{
    Q_OBJECT

  public:
    ArmedDatalogging(const halvane::armed::ArmedMap& nodes, QWidget* owner);
    ~ArmedDatalogging() override;

    halvane::armed::ArmedDataloggingRun& Run() { return *m_run; }
    QTreeWidget* List() const { return m_list; }
    QTreeWidgetItem* RowOf(int address) const;
    QPushButton* TriggerButton() const { return m_trigger; }
    QPushButton* CancelButton() const { return m_cancelSelected; }
    QPushButton* DownloadButton() const { return m_download; }
    QPushButton* StopAllButton() const { return m_stopAll; }
    QLineEdit* NoteEdit() const { return m_note; }

    void OnTriggerAll();
    void OnCancelSelected();
    void OnDownloadTriggers();
    void OnBroadcastStopAll();
    void reject() override;

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    std::intptr_t handle(halvane::Message& message);
    void startWorker(std::function<void()> work);
    void updateCancelButton(const QTreeWidgetItem* hit);

    halvane::QtMessageTarget* m_target = nullptr;
    std::unique_ptr<halvane::armed::ArmedDataloggingRun> m_run;
    QWidget* m_owner;
    std::vector<std::jthread> m_workers;
    QTreeWidget* m_list = nullptr;
    QPushButton* m_trigger = nullptr;
    QPushButton* m_cancelSelected = nullptr;
    QPushButton* m_download = nullptr;
    QPushButton* m_stopAll = nullptr;
    QPushButton* m_close = nullptr;
    QLineEdit* m_note = nullptr;
};
