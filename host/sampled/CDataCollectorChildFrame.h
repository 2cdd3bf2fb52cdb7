#pragma once
// The frame around a sampled-data window: always maximised, titled "Sampled Data"; closing it while nodes are still
// monitored asks whether they stop or go on sampling, and a node's unsaved data is offered for saving before a new
// session of it starts.
#include <QMdiSubWindow>

#include "messages/QtMessageTarget.h"

class CDataCollectionContainer;
class CNode;

class CDataCollectorChildFrame : public QMdiSubWindow
{
    Q_OBJECT

  public:
    explicit CDataCollectorChildFrame(QWidget* parent = nullptr);
    // 1 save, 2 discard, 3 cancel; 0 without a view.
    int AskSaveCollectedData(CNode* node);

    CDataCollectionContainer* m_view = nullptr;

  protected:
    void closeEvent(QCloseEvent* event) override;

  private:
    halvane::QtMessageTarget* m_target = nullptr;
    bool m_closeRequested = false;
};
