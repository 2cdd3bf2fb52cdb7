#pragma once
// The sampled-data window's view: the "View Mode:" switch between the live node list and the graphs, the "Saving To:"
// row with the session's Master file and its size, and the session model behind them. Node events reach it on the
// ports' reader threads; everything it does to its windows is queued to the user-interface thread.
#include <QPointer>
#include <QWidget>
#include <atomic>
#include <memory>
#include <shared_mutex>

#include "messages/QtMessageTarget.h"
#include "sampled/SampledDataSession.h"
#include "views/CPXFormViewWnd.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QTimer;
class CDataView;
class CGraphView;
class CDataCollectorChildFrame;

class CDataCollectionContainer : public CPXFormViewWnd, public halvane::SampledDataUi
{
    Q_OBJECT

  public:
    explicit CDataCollectionContainer(QWidget* parent = nullptr,
                                      halvane::SessionServices services = halvane::ProgramSessionServices());
    ~CDataCollectionContainer() override;

    int OnNodeEvent(int code, void* data) override;

    halvane::SampledDataSession& Session() { return *m_session; }
    CDataView* DataView() const { return m_dataView; }
    CGraphView* GraphView() const { return m_graphView; }
    void SetChildFrame(CDataCollectorChildFrame* frame) { m_childFrame = frame; }
    CDataCollectorChildFrame* ChildFrame() const { return m_childFrame; }

    // 1 the data grid, 2 the graph.
    int ViewMode() const { return m_viewMode; }
    void SetViewMode(int mode);
    // The close request of the frame and of the program's end: stop or release the base stations, then close.
    void RequestClose(bool stopNodes, bool closeProgram);
    int SaveNodeData(TreeItemId item) override;
    void StopAllNodes();
    // Clears a node's store and the sampling controls' state after a removal from the lists.
    void DropNode(TreeItemId item);
    void OnOpenMaster();
    QString SavePathText() const;
    QString SizeText() const;

    // SampledDataUi
    void NodeAdded(CNode* node) override;
    void ShowSavePath(const std::string& text) override;
    void ShowMasterPath(const std::string& path) override;
    void ShowMessage(const std::string& text, const std::string& caption, halvane::PromptIcon icon) override;
    void StartSizeTimer() override;
    void EnableSamplingUi(bool enable) override;
    int AskSaveCollectedData(CNode* node) override;

  protected:
    void resizeEvent(QResizeEvent* event) override;

  private:
    std::intptr_t onMessage(halvane::Message& message);
    void showCurrentView();
    void layoutTopRow();
    int sizeGap() const;
    void onSizeTimer();
    template <class F> void later(F f);

    std::unique_ptr<halvane::SampledDataSession> m_session;
    // Node events hold it shared; the window's end takes it alone, so no event runs into a half-destroyed session.
    std::shared_mutex m_eventLock;
    bool m_destroyed = false;
    int m_viewMode = 1;
    QLabel* m_viewModeLabel = nullptr;
    QComboBox* m_viewModeCombo = nullptr;
    QCheckBox* m_tare = nullptr;
    QLabel* m_savingLabel = nullptr;
    QLineEdit* m_path = nullptr;
    QPushButton* m_open = nullptr;
    QLabel* m_sizeLabel = nullptr;
    QLabel* m_sizeValue = nullptr;
    QTimer* m_sizeTimer = nullptr;
    CDataView* m_dataView = nullptr;
    CGraphView* m_graphView = nullptr;
    CDataCollectorChildFrame* m_childFrame = nullptr;
    halvane::QtMessageTarget* m_target = nullptr;
};

namespace halvane
{
// Opens a sampled-data window in the main frame's document area and lists it; null without a main frame.
CDataCollectionContainer* OpenSampledDataWindow();
} // namespace halvane
