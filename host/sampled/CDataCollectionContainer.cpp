/*
 * Shows one sampled-data session in a window: a grid and a graph of the same nodes, one visible at
 * a time, under a row with the save path and the file size. The session is given this window,
 * whose display methods, such as NodeAdded and ShowSavePath, queue their work through later()
 * instead of touching widgets within the caller's call. Node events reach the session through
 * OnNodeEvent, which shares m_eventLock with the destructor. RequestClose waits for a running
 * sweep before it stops the session and closes the frame.
 */
#include "sampled/CDataCollectionContainer.h"
#include "messages/QueuedCall.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMdiArea>
#include <QMetaObject>
#include <QPainter>
#include <QPushButton>
#include <QTimer>
#include <filesystem>
#include <mutex>

#include "frame/CControlBarRegistry.h"
#include "locale/LocaleService.h"
#include "model/HostHelpers.h"
#include "frame/CMainFrame.h"
#include "messages/RegisteredMessages.h"
#include "model/CNode.h"
#include "model/MainWindowMessages.h"
#include "plugin/PluginHost.h"
#include "plugin/PluginInterface.h"
#include "sampled/CDataCollectorChildFrame.h"
#include "sampled/CDataView.h"
#include "sampled/CGraphView.h"
#include "tree/ToolbarStates.h"
#include "services/ChooserService.h"
#include "services/OpenerService.h"
#include "services/PromptService.h"
#include "ui/ReadOnlyEdit.h"
#include "util/AtomicFile.h"

namespace
{
constexpr int kSizeTimerMs = 1500;
constexpr int kViewEventAddNode = 1002;

halvane::CsvSymbols userSymbols()
{
    halvane::CsvSymbols s;
    s.list = halvane::LocaleService::listSeparator()[0];
    s.decimal = halvane::LocaleService::decimalPoint();
    s.time = GetTimeSeparator();
    return s;
}
} // namespace

CDataCollectionContainer::CDataCollectionContainer(QWidget* parent, halvane::SessionServices services)
    : CPXFormViewWnd(FORM_VIEW_SAMPLED_DATA, 208, parent)
{
    setObjectName("SampledDataView");
    setAutoFillBackground(true);
    QPalette p = palette();
    p.setColor(QPalette::Window, Qt::white);
    setPalette(p);
    m_session = std::make_unique<halvane::SampledDataSession>(*this, std::move(services), userSymbols());

    m_viewModeLabel = new QLabel("View Mode:", this);
    m_viewModeCombo = new QComboBox(this);
    m_viewModeCombo->setObjectName("ViewMode");
    m_viewModeCombo->addItems({"Data Grid", "Graph"});
    m_tare = new QCheckBox("Tare Visible Data", this);
    m_tare->hide();
    m_savingLabel = new QLabel("Saving To:", this);
    m_path = new QLineEdit(this);
    m_path->setObjectName("SavePath");
    halvane::ShowAsReadOnly(m_path);
    m_path->setEnabled(false);
    m_open = new QPushButton("Open", this);
    m_open->setObjectName("OpenMaster");
    m_open->setEnabled(false);
    m_sizeLabel = new QLabel("File Size:", this);
    m_sizeLabel->setObjectName("FileSizeLabel");
    m_sizeValue = new QLabel("Unknown", this);
    m_sizeValue->setObjectName("FileSize");
    m_sizeLabel->hide();
    m_sizeValue->hide();
    // layoutTopRow reads these widgets' current widths, so they need their natural size first; the
    // path field is left out because its width is worked out there.
    for (QWidget* w : {static_cast<QWidget*>(m_viewModeLabel), static_cast<QWidget*>(m_viewModeCombo),
                       static_cast<QWidget*>(m_savingLabel), static_cast<QWidget*>(m_open),
                       static_cast<QWidget*>(m_sizeLabel), static_cast<QWidget*>(m_sizeValue)})
        w->adjustSize();

    m_dataView = new CDataView(this, this);
    m_graphView = new CGraphView(this, this);
    m_sizeTimer = new QTimer(this);
    m_sizeTimer->setInterval(kSizeTimerMs);
    connect(m_sizeTimer, &QTimer::timeout, this, [this] { onSizeTimer(); });
    connect(m_viewModeCombo, &QComboBox::currentIndexChanged, this,
            [this](int index) { SetViewMode(index == 1 ? 2 : 1); });
    connect(m_open, &QPushButton::clicked, this, [this] { OnOpenMaster(); });
    m_target = new halvane::QtMessageTarget(this, [this](halvane::Message& m) { return onMessage(m); });
    // The combo already stands at 0 once it has items, so no change signal comes from here and the
    // explicit call below puts up the first view.
    m_viewModeCombo->setCurrentIndex(0);
    showCurrentView();
}

CDataCollectionContainer::~CDataCollectionContainer()
{
    if (m_viewList)
    {
        m_viewList->Remove(this);
        m_viewList = nullptr;
    }
    // Waits for node events that hold the shared lock to finish. An event that gets the lock
    // afterwards finds m_destroyed set and returns -1 without touching the session.
    std::unique_lock lock(m_eventLock);
    m_destroyed = true;
    m_session.reset();
}

int CDataCollectionContainer::OnNodeEvent(int code, void* data)
{
    std::shared_lock lock(m_eventLock);
    if (m_destroyed || !m_session)
        return -1;
    return m_session->OnNodeEvent(code, data);
}

// Queues f instead of running it in the caller's call. The QPointer turns null when the window is
// destroyed, so a call still waiting then does nothing. Lambdas passed in must own copies of what
// they use, since the caller's arguments may be gone by then.
template <class F> void CDataCollectionContainer::later(F f)
{
    halvane::QueueCall(this, [self = QPointer<CDataCollectionContainer>(this), f = std::move(f)]() mutable
                       { if (self) f(); });
}

void CDataCollectionContainer::SetViewMode(int mode)
{
    // Set before the combo is touched: setCurrentIndex emits a change that re-enters here with the
    // same mode, finds the index matching and goes no deeper. Every mode but 2 means the grid.
    m_viewMode = mode == 2 ? 2 : 1;
    if (m_viewModeCombo->currentIndex() != m_viewMode - 1)
        m_viewModeCombo->setCurrentIndex(m_viewMode - 1);
    showCurrentView();
}

void CDataCollectionContainer::showCurrentView()
{
    // The top 40 pixels are left for the row of controls: a window of 800 by 600 gives a view of
    // 780 by 550. The hidden view gets its new geometry when it is next shown.
    const QRect target = rect().adjusted(10, 40, -10, -10);
    QWidget* shown = m_viewMode == 2 ? static_cast<QWidget*>(m_graphView) : static_cast<QWidget*>(m_dataView);
    QWidget* hidden = m_viewMode == 2 ? static_cast<QWidget*>(m_dataView) : static_cast<QWidget*>(m_graphView);
    hidden->hide();
    shown->setGeometry(target);
    shown->show();
}

// The size value is its own label: without a space's width it reads as "File Size:22.86 KB".
int CDataCollectionContainer::sizeGap() const
{
    return m_sizeLabel->fontMetrics().horizontalAdvance(' ');
}

void CDataCollectionContainer::layoutTopRow()
{
    int x = 10;
    auto place = [&x](QWidget* w, int y, int gap, int width = -1, int height = -1)
    {
        x += gap;
        w->setGeometry(x, y, width < 0 ? w->width() : width, height < 0 ? w->height() : height);
        x += w->width();
    };
    place(m_viewModeLabel, 10, 0);
    place(m_viewModeCombo, 10, 0);
    place(m_savingLabel, 10, 5);
    // Everything right of the path field, measured first so that the field can take what remains:
    // width 800, x 250 and tail 200 leave 350. The field stops shrinking at 100, and in a narrower
    // window the widgets after it run past the edge.
    const int tail = 5 + m_open->width() + 5 + m_sizeLabel->width() + sizeGap() + m_sizeValue->width() + 10;
    place(m_path, 11, 0, std::max(100, width() - x - tail), 20);
    place(m_open, 10, 5);
    place(m_sizeLabel, 10, 5);
    place(m_sizeValue, 10, sizeGap());
}

void CDataCollectionContainer::resizeEvent(QResizeEvent* event)
{
    CPXFormViewWnd::resizeEvent(event);
    layoutTopRow();
    showCurrentView();
}

QString CDataCollectionContainer::SavePathText() const
{
    return m_path->text();
}

QString CDataCollectionContainer::SizeText() const
{
    // isHidden reports an explicit hide, not whether the window is on screen, so this also works
    // in a window not yet shown.
    return m_sizeValue->isHidden() ? QString() : m_sizeValue->text();
}

// The node is held as a bare pointer until the queued call runs, so it has to live that long.
void CDataCollectionContainer::NodeAdded(CNode* node)
{
    later(
        [this, node]
        {
            m_dataView->AddNode(node);
            m_graphView->AddNode(node);
        });
}

void CDataCollectionContainer::ShowSavePath(const std::string& text)
{
    later(
        [this, text]
        {
            // The first text to arrive stays. The test is made when the call runs, so a master
            // path set in the meantime is not overwritten; ShowMasterPath replaces the text in any
            // case.
            if (!m_path->text().isEmpty())
                return;
            m_path->setText(QString::fromStdString(text));
            m_path->setEnabled(true);
            m_open->setEnabled(true);
        });
}

void CDataCollectionContainer::ShowMasterPath(const std::string& path)
{
    later(
        [this, path]
        {
            m_path->setText(QString::fromStdString(path));
            m_path->setEnabled(true);
            m_open->setEnabled(true);
        });
}

void CDataCollectionContainer::ShowMessage(const std::string& text, const std::string& caption,
                                           halvane::PromptIcon icon)
{
    later([this, text, caption, icon]
          { halvane::Prompt(this, text, caption, halvane::PromptButtons::Ok, icon); });
}

void CDataCollectionContainer::StartSizeTimer()
{
    // A QTimer must be started in the thread it lives in, so a caller on another thread cannot
    // start it directly.
    later([this] { m_sizeTimer->start(); });
}

void CDataCollectionContainer::EnableSamplingUi(bool enable)
{
    later(
        [enable]
        {
            if (CControlBarRegistry* bars = TheControlBarRegistry())
                for (const char* key : {halvane::kNodeBarKey, halvane::kComPortBarKey, halvane::kStreamingBarKey})
                    bars->SetState(key, 0);
            halvane::PostToMainWindow(WMU_ENABLE_MAIN_MENU, enable ? 1 : 0, 0);
            halvane::PostToMainWindow(WMU_ENABLE_TAB_BAR, enable ? 1 : 0, 0);
        });
}

int CDataCollectionContainer::AskSaveCollectedData(CNode* node)
{
    return m_childFrame ? m_childFrame->AskSaveCollectedData(node) : 0;
}

// Returns 0 when the chosen file holds the data, also when it is the session's own file, and -1
// when there is no source file, the user cancels or the copy fails.
int CDataCollectionContainer::SaveNodeData(TreeItemId item)
{
    const std::string source = m_session->CurrentNodeFile(item);
    if (source.empty())
        return -1;
    CNode* node = m_dataView->NodeOf(item);
    halvane::ChooseRequest request;
    request.parent = this;
    request.fileName = "Node " + std::to_string(node ? node->GetAddress() : 0) + " Sampled Data.csv";
    request.defaultExtension = "csv";
    request.filter = "CSV Files (*.csv)|*.csv|Text Files (*.txt)|*.txt|All Files (*.*)|*.*||";
    const auto target = halvane::ChooseSaveFile(request);
    if (!target)
        return -1;
    const halvane::FileCopy copy = halvane::copyFileAtomically(source, *target);
    if (copy.outcome == halvane::FileCopy::Outcome::SameFile)
    {
        halvane::Prompt(this,
                        *target + " is the file this session writes the node's data to: it already holds all of it, "
                                  "so there is nothing to save.",
                        "Save Stream", halvane::PromptButtons::Ok, halvane::PromptIcon::Information);
        return 0;
    }
    if (copy.outcome == halvane::FileCopy::Outcome::Failed)
    {
        halvane::Prompt(this, "The data could not be saved to " + *target + ".\n\n" + copy.why, "Save Stream",
                        halvane::PromptButtons::Ok, halvane::PromptIcon::Warning);
        return -1;
    }
    m_session->MarkNodeFileSaved(item);
    return 0;
}

void CDataCollectionContainer::StopAllNodes()
{
    m_session->StopSession(true);
}

void CDataCollectionContainer::DropNode(TreeItemId item)
{
    m_session->RemoveNode(item);
}

void CDataCollectionContainer::OnOpenMaster()
{
    using halvane::OpenResult;
    const std::string master = m_session->MasterPath();
    // Without a master path the field's text is used. As the path may be a folder or a file, the
    // folder shown on failure depends on which: /data/run/master.csv leads to /data/run, while a
    // folder stands for itself.
    const std::string path = master.empty() ? m_path->text().toStdString() : master;
    const OpenResult result = halvane::OpenDocument(path);
    if (result == OpenResult::Ok)
        return;
    // Without a program for .csv files the open fails quietly: the user still needs to find the files.
    const std::filesystem::path p(path);
    const std::string folder = std::filesystem::is_directory(p) ? path : p.parent_path().string();
    std::string text;
    switch (result)
    {
    case OpenResult::NoApplication:
        text = "No program on this desktop opens this file.";
        break;
    case OpenResult::FileNotFound:
        text = "The file could not be found.";
        break;
    case OpenResult::PathNotFound:
        text = "The folder could not be found.";
        break;
    default:
        text = "The file could not be opened.";
        break;
    }
    text += "\n\nThe session's files are in:\n" + folder;
    halvane::Prompt(this, text, "Open", halvane::PromptButtons::Ok, halvane::PromptIcon::Warning);
}

void CDataCollectionContainer::RequestClose(bool stopNodes, bool closeProgram)
{
    m_session->SetClosing(true);
    // Waiting by timer keeps this thread's event loop running. The window is the timer's context,
    // so a pending retry is dropped if the window goes first.
    if (m_session->InSweep())
    {
        // A sweep is being stored on a reader thread: ask again once it is done.
        QTimer::singleShot(10, this, [this, stopNodes, closeProgram] { RequestClose(stopNodes, closeProgram); });
        return;
    }
    m_session->StopSession(stopNodes);
    m_session->SetClosing(true);
    if (m_childFrame)
    {
        // The frame lets go of this view before its close is queued, so it cannot reach the view
        // through m_view while closing. Both closes are queued and so run after this method has
        // returned, the frame's before the main window's.
        m_childFrame->m_view = nullptr;
        QMetaObject::invokeMethod(m_childFrame, "close", Qt::QueuedConnection);
    }
    if (closeProgram)
        if (SPluginHost* host = ThePluginHost(); host && host->mainWnd)
            QMetaObject::invokeMethod(host->mainWnd, "close", Qt::QueuedConnection);
}

void CDataCollectionContainer::onSizeTimer()
{
    const auto display = m_session->OnSizeTimer();
    if (!display.changed)
        return;
    // The labels start hidden and appear with the first size. A longer value takes its room from
    // the path field, so the row is laid out again.
    m_sizeLabel->show();
    m_sizeValue->show();
    m_sizeValue->setText(QString::fromStdString(display.text));
    m_sizeValue->adjustSize();
    layoutTopRow();
}

std::intptr_t CDataCollectionContainer::onMessage(halvane::Message& m)
{
    if (m.id == WMU_DOCUMENTS_NODE_ASSOCIATION_TEST)
        return m_session->HasStore(static_cast<TreeItemId>(m.wParam)) ? 1 : 0;
    if (m.id == WMU_SERVERPAGE_NODE_REMOVE)
    {
        // The node leaves both views even when the session has no store for it, in which case the
        // answer is -1.
        const auto item = static_cast<TreeItemId>(m.wParam);
        m_graphView->RemoveNode(item);
        m_dataView->RemoveNodeRow(item);
        if (!m_session->HasStore(item))
            return -1;
        m_session->RemoveNode(item);
        return 0;
    }
    return 0;
}

namespace halvane
{
CDataCollectionContainer* OpenSampledDataWindow()
{
    QMdiArea* area = MainDocumentArea();
    if (!area)
        return nullptr;
    auto* child = new CDataCollectorChildFrame;
    // The frame is the view's parent and so deletes it. The two are linked both ways before the
    // window is shown, as AskSaveCollectedData and RequestClose work through the frame.
    auto* view = new CDataCollectionContainer(child);
    child->m_view = view;
    view->SetChildFrame(child);
    ShowDocumentWindow(area, child, view);
    return view;
}
} // namespace halvane
