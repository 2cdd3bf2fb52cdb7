/*
 * Exercises the progress window as a long operation uses it: create it, make it modal, then
 * alternate text or position updates with PeekAndPump until the work ends or Cancelled turns true.
 * Input that must arrive in the middle of such a loop is queued on a timer beforehand, since the
 * loop occupies the only thread. The position store belongs to the window class rather than to one
 * window, so the fixture installs its own and removes it after each test. The last test covers the
 * factory, which hands out scripted windows while a fake is in scope and real ones otherwise.
 */
#include "ui/CProgressWnd.h"
#include "ScriptedProgress.h"
#include "model/Pause.h"

#include <QCheckBox>
#include <QGuiApplication>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QTest>
#include <QTimer>
#include <chrono>
#include <functional>
#include <gtest/gtest.h>

namespace
{

using Clock = std::chrono::steady_clock;

// Pumps like a long operation would, until cancelled or the deadline passes.
int pumpUntilCancelled(halvane::IProgress& p, std::chrono::milliseconds limit)
{
    int steps = 0;
    // The deadline matters only when no cancel arrives: the loop then ends and the caller's
    // expectation fails instead of the test hanging.
    const auto deadline = Clock::now() + limit;
    while (!p.Cancelled() && Clock::now() < deadline)
    {
        // Cancelled is checked before each step, so the result counts completed steps: "Step 0",
        // "Step 1" and "Step 2" return 3.
        p.SetText("Step %d", steps);
        p.PeekAndPump(true);
        ++steps;
    }
    return steps;
}

class ProgressWndTest : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        // Both callbacks capture this fixture, so they must be removed in TearDown; a window made
        // later would otherwise call into a destroyed object.
        CProgressWnd::SetPositionStore({[this]() { return stored; }, [this](QPoint p) { saved = p; }});
    }
    void TearDown() override { CProgressWnd::SetPositionStore({}); }
    // Handed to a window when it asks for its last position; empty means none was kept.
    std::optional<QPoint> stored;
    // Stays empty until a window saves its position, which lets a test tell whether a save
    // happened at all.
    std::optional<QPoint> saved;
};

TEST_F(ProgressWndTest, CancelClickEndsPumpedLoop)
{
    CProgressWnd p(nullptr, "Verifying", false, true, false, "");
    p.GoModal();
    // The click arrives while the loop pumps, as a user's would.
    QTimer::singleShot(20, [&] { QTest::mouseClick(p.cancelButton(), Qt::LeftButton); });
    pumpUntilCancelled(p, std::chrono::seconds(10));
    EXPECT_TRUE(p.Cancelled());
    EXPECT_FALSE(p.PeekAndPump(true)) << "a cancelled window keeps reporting it";
    ASSERT_TRUE(saved.has_value()) << "cancel saves the position";
}

// The disabled state has to stop both routes, the direct OnCancel call and the click on the
// button. The pump before the check gives any queued event its chance to cancel.
TEST_F(ProgressWndTest, DisabledCancelDoesNotCancel)
{
    CProgressWnd p(nullptr, "Writing", false, true, false, "");
    p.GoModal();
    p.EnableCancel(false);
    p.OnCancel();
    QTest::mouseClick(p.cancelButton(), Qt::LeftButton);
    p.PeekAndPump(true);
    EXPECT_FALSE(p.Cancelled());
    p.EnableCancel(true);
    QTest::mouseClick(p.cancelButton(), Qt::LeftButton);
    EXPECT_TRUE(p.Cancelled());
    // Cancelled otherwise stays set, so a window used for another pass needs this reset first.
    p.ResetCancel();
    EXPECT_FALSE(p.Cancelled());
}

TEST_F(ProgressWndTest, EscapeCancelsOnlyWhenAsked)
{
    for (bool cancelOnEscape : {false, true})
    {
        CProgressWnd p(nullptr, "Scan", false, true, false, "");
        p.GoModal();
        QTimer::singleShot(0, [&] { QTest::keyClick(p.window(), Qt::Key_Escape); });
        // When Escape must be ignored, the loop runs the full 300 ms to show that nothing happens;
        // when it cancels, the loop ends early.
        const auto deadline = Clock::now() + std::chrono::milliseconds(300);
        while (!p.Cancelled() && Clock::now() < deadline)
            p.PeekAndPump(cancelOnEscape);
        EXPECT_EQ(p.Cancelled(), cancelOnEscape) << "cancel on Escape " << cancelOnEscape;
    }
}

// Only an empty text falls back to the default; given text is used as it stands, spaces included.
TEST_F(ProgressWndTest, CancelText)
{
    struct Case
    {
        std::string given;
        QString shown;
    } cases[] = {{"", " Cancel "}, {" Stop ", " Stop "}};
    for (const Case& c : cases)
    {
        CProgressWnd p(nullptr, "T", false, true, false, c.given);
        EXPECT_EQ(p.cancelButton()->text(), c.shown);
        EXPECT_EQ(p.window()->windowTitle(), "T");
        EXPECT_FALSE(p.window()->isVisible()) << "created hidden";
    }
}

// The text area at (10, 10) as wide as asked; Retry under it by the extra offset and Cancel under Retry, both
// right-aligned with it; the bar from the left edge to 10 pixels short of Cancel; the client area 20 wider than the
// text and as high as the text, both buttons, the offset and 30.
TEST_F(ProgressWndTest, WindowSizeLaysOutTextButtonsAndBar)
{
    struct Case
    {
        int lines, width, offset;
    } cases[] = {{1, 390, 0}, {2, 390, 0}, {7, 390, 0}, {1, 500, 15}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.lines << " lines, " << c.width << " wide, offset " << c.offset);
        CProgressWnd p(nullptr, "T", false, true, false, "");
        p.SetWindowSize(c.lines, c.width, c.offset);
        const QRect text = p.messageLabel()->geometry();
        const QRect retry = p.retryButton()->geometry();
        const QRect cancel = p.cancelButton()->geometry();
        const QRect bar = p.progressBar()->geometry();
        EXPECT_EQ(text.topLeft(), QPoint(10, 10));
        EXPECT_EQ(text.width(), c.width);
        EXPECT_EQ(retry.right(), text.right());
        EXPECT_EQ(cancel.right(), text.right());
        // QRect's bottom() and right() name the last row and column inside the rectangle, hence
        // the + 1 for the first one outside. With offset 0, Retry starts on the row directly below
        // the text.
        EXPECT_EQ(retry.top(), text.bottom() + 1 + c.offset);
        EXPECT_GT(cancel.top(), retry.bottom()) << "the buttons do not overlap";
        EXPECT_EQ(bar.left(), 10);
        EXPECT_EQ(bar.right() + 1, cancel.left() - 10);
        // A text 500 wide covers columns 10 to 509, and the window is 520 wide, leaving 10 on each
        // side.
        EXPECT_EQ(p.window()->size(),
                  QSize(c.width + 20, text.height() + retry.height() + cancel.height() + c.offset + 30));
        EXPECT_LT(cancel.bottom(), p.window()->height()) << "Cancel stands inside the window";
    }
}

// At the upper bound the bar and the stored position part ways: SetPos(100) leaves the bar full at
// 100, but Position() reads 0. Code that waits for Position() to equal the upper bound would never
// see it.
TEST_F(ProgressWndTest, PositionAtUpperBoundStoresZero)
{
    struct Case
    {
        int pos;
        int stored;
        int bar;
    } cases[] = {{0, 0, 0}, {50, 50, 50}, {99, 99, 99}, {100, 0, 100}};
    for (const Case& c : cases)
    {
        CProgressWnd p(nullptr, "T", false, true, false, "");
        p.SetRange(0, 100, 10);
        p.SetPos(c.pos);
        EXPECT_EQ(p.Position(), c.stored) << c.pos;
        EXPECT_EQ(p.progressBar()->value(), c.bar) << c.pos;
        EXPECT_TRUE(p.window()->isVisible()) << "SetPos shows the window";
    }
}

TEST_F(ProgressWndTest, StepItAdvancesByStep)
{
    CProgressWnd p(nullptr, "T", false, true, false, "");
    p.SetRange(0, 30, 10);
    p.StepIt();
    p.StepIt();
    EXPECT_EQ(p.progressBar()->value(), 20);
    p.StepIt(); // reaches the upper bound: position wraps to 0
    EXPECT_EQ(p.Position(), 0);
    // SetStep returns the step it replaces, here the 10 given as the third argument of SetRange.
    EXPECT_EQ(p.SetStep(5), 10);
}

TEST_F(ProgressWndTest, WithoutBarPositionIsUntouched)
{
    // The fourth constructor argument decides whether a bar exists. Without one, SetPos stores
    // nothing and does not show the window, unlike the case with a bar.
    CProgressWnd p(nullptr, "T", false, false, false, "");
    EXPECT_EQ(p.progressBar(), nullptr);
    EXPECT_EQ(p.SetPos(40), 0);
    EXPECT_EQ(p.Position(), 0);
    EXPECT_FALSE(p.window()->isVisible());
}

// The window exists hidden until it is shown, asked to go modal or given a position; it starts at position 0 and
// steps by 1 through 0..100; Hide takes it off the screen; a destroyed window is made again by going modal.
TEST_F(ProgressWndTest, HiddenUntilShownAndItsStartingRangeAndStep)
{
    const struct
    {
        const char* what;
        std::function<void(CProgressWnd&)> act;
        bool shown;
    } cases[] = {
        {"nothing", [](CProgressWnd&) {}, false},
        {"SetText", [](CProgressWnd& p) { p.SetText("Reading"); }, false},
        {"Show", [](CProgressWnd& p) { p.Show(); }, true},
        {"GoModal", [](CProgressWnd& p) { p.GoModal(); }, true},
        {"SetPos", [](CProgressWnd& p) { p.SetPos(3); }, true},
        {"StepIt", [](CProgressWnd& p) { p.StepIt(); }, true},
        {"Show then Hide", [](CProgressWnd& p) { p.Show(); p.Hide(); }, false},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        // Each case gets a new window, so one action's visibility cannot carry over to the next.
        CProgressWnd p(nullptr, "T", false, true, false, "");
        ASSERT_NE(p.window(), nullptr);
        c.act(p);
        EXPECT_EQ(c.shown, p.window()->isVisible());
    }

    CProgressWnd fresh(nullptr, "T", false, true, false, "");
    EXPECT_EQ(fresh.Position(), 0);
    EXPECT_EQ(fresh.progressBar()->minimum(), 0);
    EXPECT_EQ(fresh.progressBar()->maximum(), 100);
    fresh.StepIt();
    EXPECT_EQ(fresh.Position(), 1);
    EXPECT_EQ(fresh.progressBar()->value(), 1);

    // Between DestroyWindow and the next GoModal the object lives on without a window, and SetText
    // reports that by returning false.
    ASSERT_TRUE(fresh.DestroyWindow());
    EXPECT_FALSE(fresh.SetText("gone"));
    EXPECT_TRUE(fresh.GoModal());
    EXPECT_TRUE(fresh.SetText("back")) << "going modal makes the window again";
    EXPECT_TRUE(fresh.IsModal());
}

TEST_F(ProgressWndTest, RetryOnlyWhenVisible)
{
    CProgressWnd p(nullptr, "T", false, true, false, "");
    p.GoModal();
    p.PeekAndPump(true);
    const QPoint retryCentre = p.retryButton()->geometry().center();
    // The click goes to the window at the place where the hidden button lies. OnRetry is then
    // called directly, because the hidden state must block that route as well.
    QTest::mouseClick(p.window(), Qt::LeftButton, {}, retryCentre);
    p.OnRetry();
    p.PeekAndPump(true);
    EXPECT_FALSE(p.RetryRequested()) << "hidden Retry";

    // Retry starts hidden. Hiding it again also drops a pending request, so read RetryRequested
    // before hiding the button.
    p.HideRetry(false);
    QTest::mouseClick(p.retryButton(), Qt::LeftButton);
    EXPECT_TRUE(p.RetryRequested());
    p.HideRetry(true);
    EXPECT_FALSE(p.RetryRequested()) << "hiding clears the request";
    EXPECT_FALSE(p.Cancelled());
}

TEST_F(ProgressWndTest, StoredPositionOffScreenIsCentred)
{
    QScreen* screen = QGuiApplication::primaryScreen();
    ASSERT_NE(screen, nullptr);
    // A position counts as on screen from 0 up to, but not including, the width and height: -1 and
    // area.width() are the nearest misses on either side.
    const QRect area = screen->geometry();
    struct Case
    {
        std::optional<QPoint> stored;
        bool centred;
    } cases[] = {{std::nullopt, true},
                 {QPoint(-1, 10), true},
                 {QPoint(area.width(), 10), true},
                 {QPoint(10, area.height() + 5), true},
                 {QPoint(30, 40), false}};
    for (const Case& c : cases)
    {
        // The position is read while the window is being constructed, so the case has to be in
        // place first.
        stored = c.stored;
        CProgressWnd p(nullptr, "T", false, true, false, "");
        // The window's own centre is subtracted to get its top left corner. On an 800 by 600
        // screen at the origin, a 400 by 200 window has centres (399, 299) and (199, 99), which
        // gives (200, 200).
        const QPoint centre = area.center() - p.window()->rect().center();
        if (c.centred)
            EXPECT_EQ(p.window()->pos(), centre);
        else
            EXPECT_EQ(p.window()->pos(), *c.stored);
    }
}

TEST_F(ProgressWndTest, TextNeedsTheWindow)
{
    CProgressWnd p(nullptr, "T", false, true, false, "");
    EXPECT_TRUE(p.SetText("Node %d of %d", 3, 7));
    EXPECT_EQ(p.messageLabel()->text(), "Node 3 of 7");
    // Text that is too long is cut to 511 characters rather than refused, and the call still
    // returns true.
    EXPECT_TRUE(p.SetText(std::string(600, 'x')));
    EXPECT_EQ(p.messageLabel()->text().size(), 511);
    // Calls after the window is gone must fail quietly: text and a second destroy return false,
    // and a step returns 0.
    p.DestroyWindow();
    EXPECT_FALSE(p.SetText("late"));
    EXPECT_EQ(p.StepIt(), 0);
    EXPECT_FALSE(p.DestroyWindow());
}

// Work that waits or talks to a device between its pumps: the shown window still answers a click meanwhile, a window
// shown and gone inside it hands the waits back, and with no window shown a wait only waits.
TEST_F(ProgressWndTest, WaitsWhileTheWindowIsShownKeepItAnswering)
{
    auto outer = std::make_unique<CProgressWnd>(nullptr, "Auto-adding Base Station", true, true, false, "");
    outer->GoModal();
    {
        CProgressWnd inner(nullptr, "Inner", false, true, false, "");
        inner.GoModal();
    }
    QPushButton* cancel = outer->cancelButton();
    // Passing the button as the timer's context drops the callback if the button is destroyed
    // first, so the captured pointer cannot dangle.
    QTimer::singleShot(30, cancel, [cancel] { QTest::mouseClick(cancel, Qt::LeftButton); });
    const auto started = Clock::now();
    // The cancel comes about 30 ms in, yet the pause must still last its 400 ms; cancelling sets
    // the flag but does not shorten the wait.
    halvane::ModelPause(std::chrono::milliseconds(400));
    EXPECT_GE(Clock::now() - started, std::chrono::milliseconds(400)) << "the wait lasts its time";
    EXPECT_TRUE(outer->Cancelled()) << "the click was handled during the wait";
    outer.reset();

    bool ran = false;
    QTimer::singleShot(0, [&] { ran = true; });
    // With no window left, the pause must not run events; a zero timer would fire at the first
    // chance. The processEvents call afterwards shows the timer was pending all along.
    halvane::ModelPause(std::chrono::milliseconds(50));
    EXPECT_FALSE(ran);
    QCoreApplication::processEvents();
    EXPECT_TRUE(ran);
}

// The text of a step is on the screen before the step's work blocks.
TEST_F(ProgressWndTest, TextIsPaintedAtOnce)
{
    struct PaintCounter : QObject
    {
        int paints = 0;
        bool eventFilter(QObject*, QEvent* e) override
        {
            if (e->type() == QEvent::Paint)
                ++paints;
            // Returning false lets the label handle the event, so counting does not suppress the
            // painting.
            return false;
        }
    } counter;
    CProgressWnd p(nullptr, "Stopping Node 291", true, true, true, "");
    p.GoModal();
    // Waiting for exposure comes before the filter is installed, because a window not yet on
    // screen is not painted.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(p.window()));
    p.messageLabel()->installEventFilter(&counter);
    // Nothing pumps events between this call and the check, so a counted paint must have happened
    // inside SetText.
    p.SetText(std::string("Successfully stopped the node."));
    EXPECT_GT(counter.paints, 0);
    p.messageLabel()->removeEventFilter(&counter);
}

TEST_F(ProgressWndTest, ModalBlocksOtherWindowsUntilDestroyed)
{
    // Declared before the progress window so that the parent outlives it.
    QWidget main;
    main.show();
    auto p = std::make_unique<CProgressWnd>(&main, "T", false, true, false, "");
    p->GoModal();
    EXPECT_TRUE(p->IsModal());
    EXPECT_EQ(QApplication::activeModalWidget(), p->window());
    p.reset();
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
}

TEST_F(ProgressWndTest, CheckBoxStaysWithItsOwner)
{
    QCheckBox box("Stop on error");
    {
        CProgressWnd p(nullptr, "T", false, true, false, "");
        p.SetCheckBox(&box);
        p.GoModal();
        // The click aims near the left edge, where the check mark sits; the centre of a wide box
        // can miss its clickable part.
        QTest::mouseClick(&box, Qt::LeftButton, {}, QPoint(4, box.height() / 2));
        EXPECT_TRUE(box.isChecked());
    }
    // Qt deletes the children of a destroyed widget, and this box is on the stack, so the window
    // must let go of it before it is destroyed.
    EXPECT_EQ(box.parent(), nullptr) << "the caller's box outlives the window";
}

TEST(ProgressFactoryTest, ScriptedWindowsReplaceTheRealOneForTheirScope)
{
    {
        // Replaces what CreateProgress returns until the end of this block; the call after the
        // block must get a real window again.
        halvane::test::ScopedScriptedProgress fake({3, "", -1});
        auto p = halvane::CreateProgress({nullptr, "Scan Ports", false, true, false, ""});
        EXPECT_EQ(dynamic_cast<CProgressWnd*>(p.get()), nullptr);
        // No one clicks here, so the loop ends by the script's own cancel after three steps, long
        // before the five second limit.
        int steps = pumpUntilCancelled(*p, std::chrono::seconds(5));
        EXPECT_EQ(steps, 3);
        ASSERT_EQ(fake.windows().size(), 1u);
        EXPECT_EQ(fake.windows()[0]->options.title, "Scan Ports");
        EXPECT_EQ(fake.allTexts(), (std::vector<std::string>{"Step 0", "Step 1", "Step 2"}));
    }
    auto real = halvane::CreateProgress({});
    EXPECT_NE(dynamic_cast<CProgressWnd*>(real.get()), nullptr);
}

} // namespace
