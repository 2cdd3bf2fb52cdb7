/*
 * Ties a document view's active flag to the state of the MDI frame that holds it, and its place in
 * the form-view list to its own lifetime. ShowDocumentWindow lists the view and shows the frame;
 * the first show event then starts following the frame's activation, and the destructor takes the
 * view off the list.
 */
#include "views/CPXFormViewWnd.h"

#include <QMdiArea>
#include <QMdiSubWindow>

#include "frame/CMainFrame.h"
#include "plugin/PluginHost.h"
#include "plugin/PluginInterface.h"

CPXFormViewWnd::CPXFormViewWnd(int kind, int templateId, QWidget* parent)
    : QWidget(parent), CPXFormView(kind), m_templateId(templateId)
{
}

CPXFormViewWnd::~CPXFormViewWnd()
{
    // Leave the list while the window still answers for itself: the base's own
    // clean-up no longer sees the window and would miss the entry.
    if (m_viewList)
    {
        m_viewList->Remove(this);
        m_viewList = nullptr;
    }
}

void CPXFormViewWnd::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    auto* frame = qobject_cast<QMdiSubWindow*>(parentWidget());
    // Show events repeat; remembering the frame keeps the same one from being connected twice.
    if (!frame || frame == m_frame)
        return;
    m_frame = frame;
    connect(frame, &QMdiSubWindow::windowStateChanged, this,
            [this](Qt::WindowStates, Qt::WindowStates now) { OnActivateView(now.testFlag(Qt::WindowActive)); });
    OnActivateView(frame->isActiveWindow() && frame->windowState().testFlag(Qt::WindowActive));
}

void CPXFormViewWnd::OnActivateView(bool activate)
{
    m_isActive = activate ? 1 : 0;
}

namespace halvane
{
QMdiArea* MainDocumentArea()
{
    SPluginHost* host = ThePluginHost();
    auto* frame = host ? qobject_cast<CMainFrame*>(host->mainWnd) : nullptr;
    return frame ? frame->MdiArea() : nullptr;
}

void ShowDocumentWindow(QMdiArea* area, QMdiSubWindow* frame, CPXFormViewWnd* view)
{
    frame->setWidget(view);
    area->addSubWindow(frame);
    // The destructor removes the view only through this pointer.
    view->m_viewList = TheFormViewList();
    TheFormViewList()->Add(view);
    frame->showMaximized();
}
} // namespace halvane
