/*
 * Keeps a mutex-guarded list of non-owned form views in which a window appears at most once. Views
 * are compared by identity, their window or else their own address, and lookups return raw
 * pointers after the lock is released. The mutex is not recursive and GetViewWindow is called
 * while it is held, so an override must not call back into the list.
 */
#include "model/CPXFormViewList.h"

#include <algorithm>

namespace
{
const void* identity(const CPXFormView* view)
{
    QWidget* window = view->GetViewWindow();
    return window ? static_cast<const void*>(window) : static_cast<const void*>(view);
}
} // namespace

CPXFormView::~CPXFormView()
{
    // Add does not set m_viewList, so this removal depends on the pointer having been set
    // elsewhere.
    if (m_viewList)
        m_viewList->Remove(this);
}

int CPXFormView::OnNodeEvent(int, void*)
{
    return 0;
}

int CPXFormViewList::Add(CPXFormView* view)
{
    if (!view)
        return -1;
    std::lock_guard lock(m_lock);
    const void* key = identity(view);
    if (std::any_of(m_views.begin(), m_views.end(), [&](CPXFormView* v) { return identity(v) == key; }))
        return -1;
    m_views.push_back(view);
    return 0;
}

int CPXFormViewList::Remove(CPXFormView* view)
{
    if (!view)
        return -1;
    std::lock_guard lock(m_lock);
    // A view leaving from its destructor no longer reaches its window: it is found by itself.
    const void* key = identity(view);
    auto it =
        std::find_if(m_views.begin(), m_views.end(), [&](CPXFormView* v) { return v == view || identity(v) == key; });
    if (it == m_views.end())
        return -1;
    // Compares the entry found, not the argument, since the two may be different objects sharing a
    // window. It has to come before erase, which invalidates the iterator.
    if (m_current == *it)
        m_current = nullptr;
    m_views.erase(it);
    return 0;
}

CPXFormView* CPXFormViewList::FindView(int id) const
{
    std::lock_guard lock(m_lock);
    auto it = std::find_if(m_views.begin(), m_views.end(), [&](CPXFormView* v) { return v->GetViewId() == id; });
    return it == m_views.end() ? nullptr : *it;
}

CPXFormView* CPXFormViewList::GetCurrent() const
{
    std::lock_guard lock(m_lock);
    return m_current;
}

void CPXFormViewList::SetCurrent(CPXFormView* view)
{
    std::lock_guard lock(m_lock);
    m_current = view;
}

std::vector<CPXFormView*> CPXFormViewList::Views() const
{
    std::lock_guard lock(m_lock);
    // Returns a copy, so the caller can walk it without holding the lock.
    return m_views;
}

bool CPXFormViewList::Contains(const CPXFormView* view) const
{
    std::lock_guard lock(m_lock);
    return std::find(m_views.begin(), m_views.end(), view) != m_views.end();
}

// Constant initialization makes the list usable even from constructors of other globals.
constinit CPXFormViewList g_formViewList;

CPXFormViewList* TheFormViewList()
{
    return &g_formViewList;
}
