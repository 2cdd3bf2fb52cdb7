#include "sampled/CDataCollectorChildFrame.h"

#include <QCloseEvent>
#include <QMetaObject>
#include <QPointer>

#include "messages/RegisteredMessages.h"
#include "model/CNode.h"
#include "sampled/CDataCollectionContainer.h"
#include "ui/PromptService.h"

CDataCollectorChildFrame::CDataCollectorChildFrame(QWidget* parent) : QMdiSubWindow(parent)
{
    setWindowTitle("Sampled Data");
    setAttribute(Qt::WA_DeleteOnClose);
    m_target = new halvane::QtMessageTarget(this,
                                            [this](halvane::Message& m) -> std::intptr_t
                                            {
                                                if (m.id != WMU_CLOSEING_APP)
                                                    return 0;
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
    if (!m_view || m_closeRequested || !m_view->Session().RemoveInactiveBasestations())
    {
        QMdiSubWindow::closeEvent(event);
        return;
    }
    bool stop = false;
    if (m_view->Session().IsAnyNodeSampling())
    {
        halvane::PromptRequest request;
        request.parent = this;
        request.title = "Close Sampled Data Window";
        request.text = "There are currently nodes being monitored.  If you close this window the data will no longer "
                       "continue to be saved.\nDo you want to Exit and Stop all the nodes, or Exit and allow the nodes "
                       "to continue sampling?\n";
        request.icon = halvane::PromptIcon::Question;
        request.buttons = halvane::PromptButtons::None;
        request.customButtons = {"Exit, Stop Nodes", "Exit, Nodes Continue", "Cancel"};
        const halvane::PromptReply reply = halvane::Prompt(request);
        if (reply.customIndex == 2 || reply.customIndex < 0)
        {
            event->ignore();
            return;
        }
        stop = reply.customIndex == 0;
    }
    // The view stops or releases the base stations, then closes this frame for good.
    event->ignore();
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
    halvane::PromptRequest request;
    request.parent = this;
    request.title = "Node " + std::to_string(address) + ": Save Collected Data?";
    request.text = "Node " + std::to_string(address) +
                   " has unsaved data in the Sampled Data view.\nDo you want to save or discard the data before "
                   "starting a new session?";
    request.icon = halvane::PromptIcon::Question;
    request.buttons = halvane::PromptButtons::None;
    request.customButtons = {"Save Data", " Discard Data ", "Cancel"};
    const halvane::PromptReply reply = halvane::Prompt(request);
    if (reply.customIndex == 0)
        return 1;
    if (reply.customIndex == 1)
        return 2;
    return 3;
}
