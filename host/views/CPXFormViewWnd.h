#pragma once
// The window side of the document windows (streaming graphs, sampled data):
// a kind by which the form-view list finds it, an active flag, and leaving
// the list when the window goes.
#include "model/CPXFormViewList.h"

#include <QPointer>
#include <QWidget>

class QMdiArea;
class QMdiSubWindow;

class CPXFormViewWnd : public QWidget, public CPXFormView
{
    Q_OBJECT

  public:
    // Kind 0 with template 105 is a streaming graph, kind 1 with template 208 sampled data.
    CPXFormViewWnd(int kind, int templateId, QWidget* parent = nullptr);
    CPXFormViewWnd() : CPXFormViewWnd(FORM_VIEW_STREAMING_GRAPH, 0) {}
    ~CPXFormViewWnd() override;

    QWidget* GetViewWindow() const override { return const_cast<CPXFormViewWnd*>(this); }
    int TemplateId() const { return m_templateId; }
    bool IsActiveView() const { return m_isActive != 0; }

    // A command of the main frame while this view is the active document; true when the view took it.
    virtual bool OnFrameCommand(int) { return false; }

    int m_isActive = 0;

  protected:
    void showEvent(QShowEvent* event) override;
    virtual void OnActivateView(bool activate);

  private:
    int m_templateId;
    QPointer<QMdiSubWindow> m_frame;
};

namespace halvane
{
// The main frame's document area; null without a main frame.
QMdiArea* MainDocumentArea();
// Puts the frame with its view into the area, lists the view for the plug-ins and shows it maximised.
void ShowDocumentWindow(QMdiArea* area, QMdiSubWindow* frame, CPXFormViewWnd* view);
} // namespace halvane
