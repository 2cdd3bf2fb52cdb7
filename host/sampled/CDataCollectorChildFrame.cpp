/*
 * Brings the closing of a sampled-data window down to one path: the close button and the message
 * that the program is ending both queue a RequestClose on the view, which ends the monitoring and
 * then closes the frame. A close event can therefore arrive twice, first as a request that is
 * refused while the frame hides, then as the real one that m_closeRequested lets through. The
 * frame also asks about a node's unsaved data and turns the chosen button into a result code.
 */
#include "sampled/CDataCollectorChildFrame.h"

#include <QCloseEvent>
#include <QMetaObject>
#include <QPointer>

#include "messages/RegisteredMessages.h"
#include "model/CNode.h"
#include "sampled/CDataCollectionContainer.h"
#include "services/PromptService.h"

namespace
{
// The index of the button chosen among the three given; -1 when the box was closed.
int askWithButtons(QWidget* parent, std::string title, std::string text, std::vector<std::string> buttons)
{
    halvane::PromptRequest request;
    request.parent = parent;
    request.title = std::move(title);
    request.text = std::move(text);
    request.icon = halvane::PromptIcon::Question;
    request.buttons = halvane::PromptButtons::None;
    request.customButtons = std::move(buttons);
    return halvane::Prompt(request).customIndex;
}
} // namespace

CDataCollectorChildFrame::CDataCollectorChildFrame(QWidget* parent) : QMdiSubWindow(parent)
{
    setWindowTitle("Sampled Data");
    setAttribute(Qt::WA_DeleteOnClose);
    m_target = new halvane::QtMessageTarget(this,
                                            [this](halvane::Message& m) -> std::intptr_t
                                            {
                                                if (m.id != WMU_CLOSEING_APP)
                                                    return 0;
                                                // Queued, so the message handler returns before the
                                                // view begins to close; the QPointer turns the call
                                                // into nothing if the view is deleted first.
                                                if (m_view)
                                                    QMetaObject::invokeMethod(
                                                        m_view, [view = QPointer(m_view)]
                                                        { if (view) view->RequestClose(false, true); },
                                                        Qt::QueuedConnection);
                                                return 0;
                                            });
}

void CDataCollectorChildFrame::closeEvent(QCloseEvent* event)
{
    // With no view, a close already under way, or a false result from RemoveInactiveBasestations,
    // the frame closes at once; otherwise the event is refused below.
    if (!m_view || m_closeRequested || !m_view->Session().RemoveInactiveBasestations())
    {
        QMdiSubWindow::closeEvent(event);
        return;
    }
    bool stop = false;
    if (m_view->Session().IsAnyNodeSampling())
    {
        const int answer = askWithButtons(
            this, "Close Sampled Data Window",
            "There are currently nodes being monitored.  If you close this window the data will no longer continue "
            "to be saved.\nDo you want to Exit and Stop all the nodes, or Exit and allow the nodes to continue "
            "sampling?\n",
            {"Exit, Stop Nodes", "Exit, Nodes Continue", "Cancel"});
        // A closed box gives -1 and counts as Cancel: the window stays open and m_closeRequested
        // stays false.
        if (answer == 2 || answer < 0)
        {
            event->ignore();
            return;
        }
        stop = answer == 0;
    }
    // The view stops or releases the base stations, then closes this frame for good.
    event->ignore();
    // Set before the call is queued, so the close that the view makes later passes the test above
    // without asking again.
    m_closeRequested = true;
    hide();
    QMetaObject::invokeMethod(
        m_view, [view = QPointer(m_view), stop] { if (view) view->RequestClose(stop, false); }, Qt::QueuedConnection);
}

int CDataCollectorChildFrame::AskSaveCollectedData(CNode* node)
{
    if (!m_view || !node)
        return 0;
    const int address = node->GetAddress();
    const int answer = askWithButtons(this, "Node " + std::to_string(address) + ": Save Collected Data?",
                                      "Node " + std::to_string(address) +
                                          " has unsaved data in the Sampled Data view.\nDo you want to save or "
                                          "discard the data before starting a new session?",
                                      {"Save Data", " Discard Data ", "Cancel"});
    // Index 0 becomes 1 and index 1 becomes 2; Cancel (2) and a closed box (-1) both become 3.
    return answer == 0 ? 1 : answer == 1 ? 2 : 3;
}
