#pragma once
// The window that moves several nodes of one base station to a new channel,
// with a row per node; the work runs on one worker thread.
#include "commands/NodeMap.h"
#include "tools/FrequencyChangeRun.h"

#include <QDialog>
#include <memory>
#include <thread>

class QLabel;
class QPushButton;
class QTreeWidget;

class MultiFrequencyChange : public QDialog
{
    Q_OBJECT

  public:
    MultiFrequencyChange(const NodeMap& nodes, int channel, QWidget* parent = nullptr);
    ~MultiFrequencyChange() override;

    QTreeWidget* List() const { return m_list; }
    QString StatusText() const;
    bool Completed() const { return m_run->Completed(); }
    void OnCancel();

    void done(int result) override;

  protected:
    void showEvent(QShowEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

  private:
    void onStep(int address, halvane::FrequencyStep step);
    void onComplete();
    void finishWorker();

    NodeMap m_nodes;
    int m_channel;
    std::unique_ptr<halvane::FrequencyChangeRun> m_run;
    std::jthread m_thread;
    QTreeWidget* m_list;
    QPushButton* m_cancel;
    QLabel* m_status;
    bool m_closing = false;
};
