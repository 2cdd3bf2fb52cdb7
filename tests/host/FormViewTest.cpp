/*
 * Exercises form view windows together with the list that tracks them: a refused duplicate, lookup
 * by view id, the active flag and removal on close. The first test enters two views by hand,
 * through Add and m_viewList, hosts them in an MDI area and closes one. The second makes a view
 * that no list knows and checks the values it starts with.
 */
#include "HostFixture.h"
#include "views/CPXFormViewWnd.h"

#include <QMdiArea>
#include <QMdiSubWindow>
#include <gtest/gtest.h>

namespace
{

using halvane::test::waitFor;

TEST(CPXFormViewWndTest, ClosingAWindowTakesItOutOfTheList)
{
    CPXFormViewList list;
    QMdiArea area;
    area.resize(600, 400);
    area.show();
    auto* graph = new CPXFormViewWnd(FORM_VIEW_STREAMING_GRAPH, 105);
    auto* data = new CPXFormViewWnd(FORM_VIEW_SAMPLED_DATA, 208);
    for (CPXFormViewWnd* v : {graph, data})
    {
        ASSERT_EQ(list.Add(v), 0);
        v->m_viewList = &list;
        QMdiSubWindow* sub = area.addSubWindow(v);
        sub->setAttribute(Qt::WA_DeleteOnClose);
        sub->show();
    }
    EXPECT_EQ(list.Add(graph), -1);
    EXPECT_EQ(list.FindView(FORM_VIEW_STREAMING_GRAPH), graph);
    EXPECT_EQ(list.FindView(FORM_VIEW_SAMPLED_DATA), data);

    area.setActiveSubWindow(qobject_cast<QMdiSubWindow*>(graph->parentWidget()));
    EXPECT_TRUE(waitFor([&] { return graph->IsActiveView() && !data->IsActiveView(); }));

    QPointer<CPXFormViewWnd> watch(graph);
    graph->parentWidget()->close();
    ASSERT_TRUE(waitFor(
        [&]
        {
            // processEvents, which waitFor calls, does not deliver DeferredDelete events here, so
            // they are sent by hand; otherwise the closed window would stay alive and the wait
            // would time out.
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            return watch.isNull();
        }));
    EXPECT_EQ(list.FindView(FORM_VIEW_STREAMING_GRAPH), nullptr);
    EXPECT_EQ(list.FindView(FORM_VIEW_SAMPLED_DATA), data);
    EXPECT_EQ(list.Views().size(), 1u);
}

TEST(CPXFormViewWndTest, UnregisteredViewAndDefaults)
{
    CPXFormViewList list;
    {
        CPXFormViewWnd plain; // made as dynamic creation makes it
        EXPECT_EQ(plain.GetViewId(), FORM_VIEW_STREAMING_GRAPH);
        EXPECT_EQ(plain.TemplateId(), 0);
        EXPECT_EQ(plain.m_viewList, nullptr);
        EXPECT_EQ(plain.m_isActive, 0);
        EXPECT_EQ(plain.OnNodeEvent(1000, nullptr), 0);
    }
    EXPECT_TRUE(list.Views().empty());
}

} // namespace
