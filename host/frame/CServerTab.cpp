/*
 * Fills a dock bar with a page made by a process-wide factory, so SetPageFactory must run before a
 * bar is constructed; with no factory, or one that returns null, the constructor puts in an empty
 * tree.
 */
#include "frame/CServerTab.h"

#include <QTreeWidget>

namespace
{
CServerTab::PageFactory& pageFactory()
{
    static CServerTab::PageFactory factory;
    return factory;
}
} // namespace

void CServerTab::SetPageFactory(PageFactory factory)
{
    pageFactory() = std::move(factory);
}

CServerTab::CServerTab(QWidget* parent) : QDockWidget("Controller", parent)
{
    setObjectName("Controller"); // bar 140
    setAllowedAreas(Qt::LeftDockWidgetArea | Qt::RightDockWidgetArea);
    if (pageFactory())
        m_page = pageFactory()(this);
    if (!m_page)
    {
        auto* tree = new QTreeWidget(this);
        tree->setHeaderHidden(true);
        tree->setRootIsDecorated(true);
        tree->setDragDropMode(QAbstractItemView::NoDragDrop);
        m_page = tree;
    }
    // A name the factory gave its page is kept; only a nameless page gets this one.
    if (m_page->objectName().isEmpty())
        m_page->setObjectName("deviceTree"); // 1010
    setWidget(m_page);
}

void CServerTab::EnablePage(bool enable)
{
    setEnabled(enable);
    if (m_page)
        m_page->setEnabled(enable);
}

void CServerTab::resizeEvent(QResizeEvent* event)
{
    QDockWidget::resizeEvent(event);
    // A resize, dock or float gives the page back to the user.
    if (m_page)
        m_page->setEnabled(true);
}
