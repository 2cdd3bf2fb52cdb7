#pragma once
// The host's list of open form views (the streaming-graph and sampled-data windows), which plug-ins search through
// the host record to deliver node events.
#include <mutex>
#include <vector>

class CPXFormViewList;
class QWidget;

enum : int
{
    FORM_VIEW_STREAMING_GRAPH = 0,
    FORM_VIEW_SAMPLED_DATA = 1,
};

// The form-view side that the list and the plug-ins see. A view leaves its list when it is destroyed.
class CPXFormView
{
  public:
    explicit CPXFormView(int viewId) : m_viewId(viewId) {}
    CPXFormView(const CPXFormView&) = delete;
    CPXFormView& operator=(const CPXFormView&) = delete;
    virtual ~CPXFormView();

    int GetViewId() const { return m_viewId; }
    // The view's window; a view without one is told apart by itself.
    virtual QWidget* GetViewWindow() const { return nullptr; }
    // A node event (1000: a sample sweep, ...) handed straight to the view; runs on the caller's thread.
    virtual int OnNodeEvent(int code, void* data);

    int m_viewId;
    CPXFormViewList* m_viewList = nullptr;
};

class CPXFormViewList
{
  public:
    // -1 when a view with the same window is in the list already.
    int Add(CPXFormView* view);
    // -1 when no entry has the view's window.
    int Remove(CPXFormView* view);
    // The first view with the id, or null.
    CPXFormView* FindView(int id) const;
    CPXFormView* GetCurrent() const;
    void SetCurrent(CPXFormView* view);
    std::vector<CPXFormView*> Views() const;
    // Whether the view is still open (a pointer kept elsewhere may outlive its window).
    bool Contains(const CPXFormView* view) const;

  private:
    mutable std::mutex m_lock;
    std::vector<CPXFormView*> m_views;
    CPXFormView* m_current = nullptr;
};

// The program's one list, whose address the host record carries from the start.
extern CPXFormViewList g_formViewList;
CPXFormViewList* TheFormViewList();
