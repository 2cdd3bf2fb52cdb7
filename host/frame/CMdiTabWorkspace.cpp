/*
 * Keeps a tab strip in step with the document windows of a QMdiArea. Attach wraps the area and the
 * strip in a holder that becomes the frame's central widget; from then on activations, filtered
 * events and a timer lead to Synchronize, which compares the strip's entries with the live windows
 * and adds, renames or removes tabs. Selection runs both ways, tab to window and window to tab,
 * with m_selecting breaking the loop. Entry i belongs to tab i, so both lists must change
 * together. Detach undoes the wrapping and must run before the client goes.
 */
#include "frame/CMdiTabWorkspace.h"

#include <QApplication>
#include <QDragEnterEvent>
#include <QEvent>
#include <QMainWindow>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMouseEvent>
#include <QStyle>
#include <QToolButton>
#include <QVBoxLayout>

namespace
{
// Set on the area itself, so that a second client sees it is taken; Attach sets it and Detach
// clears it.
constexpr char kOwnerProperty[] = "halvaneTabClient";

QString shownText(QString title)
{
    // "R&D" goes to the tab as "R&&D" and is drawn as "R&D".
    return title.replace("&", "&&"); // not a mnemonic
}
} // namespace

COXTabWorkspaceWithClose::COXTabWorkspaceWithClose(COXTabClientWndWithClose* client, QWidget* parent)
    : QTabBar(parent), m_client(client)
{
    setObjectName("mdiTabs"); // 1000
    setFocusPolicy(Qt::NoFocus);
    setDocumentMode(true);
    setExpanding(false);
    setUsesScrollButtons(true);
    setAcceptDrops(true);
    setElideMode(Qt::ElideRight);
    const int icon = style()->pixelMetric(QStyle::PM_SmallIconSize);
    setIconSize(QSize(icon, icon));
    connect(this, &QTabBar::currentChanged, this, [this] { placeCloseButton(); });
}

QMdiSubWindow* COXTabWorkspaceWithClose::WindowAt(int index) const
{
    return index >= 0 && index < static_cast<int>(m_entries.size())
               ? m_entries[static_cast<size_t>(index)].window.data()
               : nullptr;
}

QWidget* COXTabWorkspaceWithClose::CloseButton() const
{
    const int i = currentIndex();
    if (i < 0)
        return nullptr;
    QWidget* b = tabButton(i, QTabBar::RightSide);
    // isHidden reads the button's own flag, so the answer does not change when the whole strip is
    // out of sight.
    return b && !b->isHidden() ? b : nullptr;
}

void COXTabWorkspaceWithClose::insertEntry(QMdiSubWindow* window, const QString& text)
{
    // The entry goes in before the tab: adding the first tab makes it current at once, and the
    // currentChanged handler then asks WindowAt for its window.
    m_entries.push_back({text, window});
    const int index = addTab(window->windowIcon(), shownText(text));
    auto* close = new QToolButton(this);
    close->setObjectName("tabClose"); // 8
    close->setAutoRaise(true);
    close->setIcon(style()->standardIcon(QStyle::SP_TitleBarCloseButton));
    close->setFixedSize(13, 13);
    close->setIconSize(QSize(9, 9));
    close->setFocusPolicy(Qt::NoFocus);
    close->setToolTip("Close");
    QPointer<QMdiSubWindow> target = window;
    // Posted: the window closes as if asked by its own close box.
    connect(close, &QToolButton::clicked, window,
            [target]
            {
                if (target)
                    QMetaObject::invokeMethod(target, "close", Qt::QueuedConnection);
            });
    setTabButton(index, QTabBar::RightSide, close);
    // currentChanged may have fired before the button existed, so its visibility is settled again
    // here.
    placeCloseButton();
}

void COXTabWorkspaceWithClose::removeEntry(int index)
{
    // Erased before removeTab, whose currentChanged carries an index counted without the removed
    // tab.
    m_entries.erase(m_entries.begin() + index);
    removeTab(index);
    placeCloseButton();
}

void COXTabWorkspaceWithClose::placeCloseButton()
{
    for (int i = 0; i < count(); ++i)
        if (QWidget* b = tabButton(i, QTabBar::RightSide))
            b->setVisible(i == currentIndex());
}

void COXTabWorkspaceWithClose::mouseDoubleClickEvent(QMouseEvent* event)
{
    // Acts on the selected tab, wherever on the strip the double click falls; a maximised window
    // that is not the active one is maximised, not restored.
    QMdiSubWindow* w = WindowAt(currentIndex());
    if (!w)
        return QTabBar::mouseDoubleClickEvent(event);
    QMdiArea* area = m_client->Area();
    if (area && area->activeSubWindow() == w && w->isMaximized())
        w->showNormal();
    else
        w->showMaximized();
}

void COXTabWorkspaceWithClose::dragEnterEvent(QDragEnterEvent* event)
{
    // Taken only so that the moves over the tabs are seen.
    event->acceptProposedAction();
    activateTabAt(event->position().toPoint());
}

void COXTabWorkspaceWithClose::dragMoveEvent(QDragMoveEvent* event)
{
    activateTabAt(event->position().toPoint());
    // Ignored, so the strip offers no drop, though activateTabAt has already done its work.
    event->ignore();
}

void COXTabWorkspaceWithClose::dragLeaveEvent(QDragLeaveEvent* event)
{
    // Forgotten, so that the next drag can activate the same tab again.
    m_dropTab = -1;
    event->accept();
}

void COXTabWorkspaceWithClose::dropEvent(QDropEvent* event)
{
    m_dropTab = -1;
    event->ignore();
}

void COXTabWorkspaceWithClose::activateTabAt(const QPoint& at)
{
    const int tab = tabAt(at);
    // Once per tab: a window the user picks while the drag rests on a tab stays picked.
    if (tab < 0 || tab == m_dropTab)
        return;
    // A drag going from tab 2 to tab 3 and back activates 2, 3 and 2 again; one that slips off tab
    // 2 onto empty space and back does not.
    m_dropTab = tab;
    QMdiArea* area = m_client->Area();
    if (QMdiSubWindow* w = WindowAt(tab); w && area)
        area->setActiveSubWindow(w);
}

COXTabClientWndWithClose::~COXTabClientWndWithClose()
{
    // The strip keeps a plain pointer to this client, so it has to be gone before the client is.
    Detach();
}

bool COXTabClientWndWithClose::Attach(QMainWindow* frame)
{
    if (m_frame || !frame)
        return false;
    auto* area = qobject_cast<QMdiArea*>(frame->centralWidget());
    if (!area || area->property(kOwnerProperty).toBool())
        return false;
    area->setProperty(kOwnerProperty, true);
    m_frame = frame;
    m_area = area;

    // Taken out first, because setCentralWidget deletes the widget it replaces.
    frame->takeCentralWidget();
    m_holder = new QWidget;
    m_holder->setObjectName("mdiClientHolder");
    auto* layout = new QVBoxLayout(m_holder);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    m_tabs = new COXTabWorkspaceWithClose(this, m_holder);
    layout->addWidget(m_tabs);
    layout->addWidget(area, 1);
    frame->setCentralWidget(m_holder);

    connect(m_tabs, &QTabBar::currentChanged, this,
            [this](int index)
            {
                // Set while the code itself moves the selection to follow a window; activating
                // that window again would be circular.
                if (m_selecting || !m_area)
                    return;
                if (QMdiSubWindow* w = m_tabs->WindowAt(index))
                    m_area->setActiveSubWindow(w);
            });
    connect(area, &QMdiArea::subWindowActivated, this,
            [this](QMdiSubWindow* w)
            {
                // Null means that no window is active; the strip then keeps its selected tab.
                if (!w)
                    return;
                for (size_t i = 0; i < m_tabs->m_entries.size(); ++i)
                    if (m_tabs->m_entries[i].window == w && m_tabs->currentIndex() != static_cast<int>(i))
                    {
                        m_selecting = true;
                        m_tabs->setCurrentIndex(static_cast<int>(i));
                        m_selecting = false;
                    }
                postSynchronize();
            });
    area->installEventFilter(this);
    area->viewport()->installEventFilter(this);
    // Catches what the filter does not listen for, such as a change of the modified mark alone.
    m_timer.setInterval(500); // timer 333
    connect(&m_timer, &QTimer::timeout, this, &COXTabClientWndWithClose::Synchronize);
    m_timer.start();
    Synchronize();
    return true;
}

bool COXTabClientWndWithClose::Detach()
{
    if (!m_frame)
        return false;
    m_timer.stop();
    if (m_area)
    {
        m_area->removeEventFilter(this);
        m_area->viewport()->removeEventFilter(this);
        m_area->setProperty(kOwnerProperty, false);
        disconnect(m_area, nullptr, this, nullptr);
        QMdiArea* area = m_area;
        // The area is a child of the holder and would be deleted with it.
        area->setParent(nullptr);
        delete m_holder;
        m_frame->setCentralWidget(area);
    }
    m_holder = nullptr;
    m_tabs = nullptr;
    m_frame = nullptr;
    m_area = nullptr;
    return true;
}

void COXTabClientWndWithClose::postSynchronize()
{
    if (m_syncQueued)
        return;
    m_syncQueued = true;
    QMetaObject::invokeMethod(
        this,
        [this]
        {
            // Cleared first, so that a change arriving during the pass queues another one.
            m_syncQueued = false;
            Synchronize();
        },
        Qt::QueuedConnection);
}

bool COXTabClientWndWithClose::eventFilter(QObject* watched, QEvent* event)
{
    switch (event->type())
    {
    // Only the area's own showing and hiding: when the frame around both hides, the strip goes with it anyway.
    case QEvent::ShowToParent:
    case QEvent::HideToParent:
        if (watched == m_area && m_tabs)
            m_tabs->setVisible(event->type() == QEvent::ShowToParent);
        break;
    case QEvent::ChildAdded:
    case QEvent::ChildRemoved:
    case QEvent::Resize:
    case QEvent::Show:
    case QEvent::Hide:
    case QEvent::WindowTitleChange:
    case QEvent::WindowIconChange:
        // Posted, since ChildAdded comes while the new window may still be under construction.
        postSynchronize();
        break;
    default:
        break;
    }
    return QObject::eventFilter(watched, event);
}

void COXTabClientWndWithClose::Synchronize()
{
    if (!m_frame || !m_area || !m_tabs)
        return;
    auto& entries = m_tabs->m_entries;
    // Windows that are gone lose their tabs first.
    for (int i = static_cast<int>(entries.size()) - 1; i >= 0; --i)
        if (!entries[static_cast<size_t>(i)].window)
            m_tabs->removeEntry(i);

    const QList<QMdiSubWindow*> windows = m_area->subWindowList(QMdiArea::CreationOrder);
    QMdiSubWindow* active = m_area->activeSubWindow();
    int activeIndex = -1;
    for (QMdiSubWindow* w : windows)
    {
        w->removeEventFilter(this);
        w->installEventFilter(this);
        // Qt's [*] placeholder: "Plan[*]" gives "Plan*" while the window is modified, otherwise
        // "Plan".
        const QString text = w->windowTitle().replace("[*]", w->isWindowModified() ? "*" : "");
        int index = -1;
        for (size_t i = 0; i < entries.size(); ++i)
            if (entries[i].window == w)
                index = static_cast<int>(i);
        const bool visible = !w->isHidden();
        if (index < 0)
        {
            if (visible)
            {
                m_tabs->insertEntry(w, text);
                if (w == active)
                    activeIndex = m_tabs->count() - 1;
            }
        }
        else if (visible)
        {
            if (w == active)
                activeIndex = index;
            if (entries[static_cast<size_t>(index)].text != text)
            {
                entries[static_cast<size_t>(index)].text = text;
                m_tabs->setTabText(index, shownText(text));
            }
            m_tabs->setTabIcon(index, w->windowIcon());
        }
        else
        {
            m_tabs->removeEntry(index);
            // Tabs right of the removed one move down: with the active tab at 3 and tab 1 removed,
            // it is now at 2.
            if (activeIndex > index)
                --activeIndex;
        }
    }
    // Stays at -1 when the active window is hidden or there is none, and the selection is then
    // left alone.
    if (activeIndex >= 0 && activeIndex != m_tabs->currentIndex())
    {
        m_selecting = true;
        m_tabs->setCurrentIndex(activeIndex);
        m_selecting = false;
    }
}
