#pragma once
// "Node Firmware Upgrade": one firmware package written to several nodes of one base station, a row per node. The
// sequences are MultiNodeFirmwareRun's and run on one worker at a time; this window shows what they report.
#include <QDialog>
#include <functional>
#include <memory>
#include <thread>

#include "commands/NodeMap.h"
#include "tools/MultiNodeFirmwareRun.h"

class CStaticColor;
class QLabel;
class QPushButton;
class QTreeWidget;

class MultiNodeFirmwareUpgrade : public QDialog, public halvane::IMultiNodeUpgradeView
{
  public:
    MultiNodeFirmwareUpgrade(const NodeMap& nodes, QWidget* parent, bool enforceBootloader);
    ~MultiNodeFirmwareUpgrade() override;

    void OnBrowse();
    void OnWrite();
    halvane::MultiNodeFirmwareRun& Run() { return *m_run; }
    // Joins the last worker (its work has ended, or ends at the next stop check).
    void WaitForWorker();

    QTreeWidget* m_list;     // 11442
    QPushButton* m_browse;   // 11444
    QPushButton* m_write;    // 11443
    QPushButton* m_close;    // IDOK
    QLabel* m_path;          // 11000
    CStaticColor* m_message; // 11319

  protected:
    void showEvent(QShowEvent* event) override;
    // Close: stops the worker, waits for it, then closes; during a stop's abort, once the abort has ended.
    void accept() override;
    // Esc and the close box stop the worker and wait for it; the window stays open. During a stop's abort they wait
    // for the abort, which they leave to run.
    void reject() override;

  private:
    // The view, called on the worker: each report is carried to the user-interface thread.
    void RowStatus(int address, const std::string& text) override;
    void EnableWrite(bool enable) override;
    void ShowMessageLine(bool show) override;
    void Message(const std::string& text, bool error) override;
    void RowInfo(int address, int index, bool before) override;
    void EnableBrowse(bool enable) override;
    void WriteCaption(const std::string& caption) override;

    void later(std::function<void()> work);
    bool startWorker(int (halvane::MultiNodeFirmwareRun::*body)());
    // Runs the window's own events (the rows' reports, painting) and no input until the worker has ended, then
    // takes the reports it left behind.
    void waitWithoutInput();
    bool writing() const;
    // Stop: the write is stopped, then the abort puts the nodes back; nothing the user does meanwhile cuts it short.
    void stopAndAbort();
    void setRowStatus(int address, const QString& text);
    void logOutcome();

    std::unique_ptr<halvane::MultiNodeFirmwareRun> m_run;
    std::jthread m_thread;
    bool m_started = false;
    bool m_stopping = false; // from Stop until the abort has ended
    bool m_closeWhenStopped = false;
};
