/*
 * Carries messages from worker threads and from a plugin to a Qt widget, and checks order, thread,
 * result and payload lifetime. A post only queues its message, while a send from a worker waits
 * for the handler, so the test thread has to pump events in the meantime. The handlers run on that
 * same thread, which is why they can write plain locals that the pump conditions read. One counter
 * of live payloads is shared by the tests and must be back at zero after each path, whether
 * delivered, refused or dropped with the window.
 */
#include "PumpUntil.h"
#include "messages/QtMessageTarget.h"

#include "plugin/PluginLoader.h"
#include "tests/plugin_fixtures/FixtureOps.h"

#include <QCoreApplication>
#include <QThread>
#include <QWidget>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>
#include <vector>

using halvane::Message;
using halvane::MessagePayload;
using halvane::QtMessageTarget;
using halvane::TextPayload;

namespace
{
// Atomic because workers create payloads while the user-interface thread destroys others.
std::atomic<int> g_livePayloads{0};

class CountedPayload : public MessagePayload
{
  public:
    explicit CountedPayload(int v) : value(v) { ++g_livePayloads; }
    ~CountedPayload() override { --g_livePayloads; }
    int value;
};

// Returned as the base type that Message takes; the handler gets the concrete type back through
// payloadAs or takePayload.
std::unique_ptr<MessagePayload> counted(int value)
{
    return std::make_unique<CountedPayload>(value);
}


// Copied out of the message inside the handler, since a payload that is not taken is freed
// afterwards.
struct Received
{
    MessageId id;
    std::uintptr_t wParam;
    int payload; // -1 when none
    bool onUiThread;
};
} // namespace

TEST(QtMessageTarget, PostedMessagesArriveInOrderOnTheUserInterfaceThread)
{
    QWidget window;
    std::vector<Received> received;
    // Declared after the window so that it is destroyed first. A window takes its target along
    // when it goes, which must not happen to an object on the stack.
    QtMessageTarget target(
        &window,
        [&](Message& m)
        {
            // Only looks at the payload; the message keeps ownership.
            auto* p = m.payloadAs<CountedPayload>();
            received.push_back({m.id, m.wParam, p ? p->value : -1, QThread::currentThread() == qApp->thread()});
            return 0;
        });

    constexpr int kPerThread = 50;
    {
        // The threads are joined at the end of this block, so all 150 messages are queued before
        // any is handled.
        std::vector<std::jthread> workers;
        for (int t = 0; t < 3; ++t)
            workers.emplace_back(
                [&window, t]
                {
                    for (int i = 0; i < kPerThread; ++i)
                        ASSERT_TRUE(halvane::PostMessageTo(&window, Message(WMU_GRAPH_VALUES, t, 0, counted(i))));
                });
    }
    ASSERT_TRUE(halvane::test::PumpUntil([&] { return received.size() == 3 * kPerThread; }));
    // Threads may interleave freely, so each has its own expected counter: thread 1 must deliver
    // 0, 1, 2 and so on, whatever arrives between.
    int next[3] = {0, 0, 0};
    for (const Received& r : received)
    {
        EXPECT_EQ(r.id, WMU_GRAPH_VALUES);
        EXPECT_TRUE(r.onUiThread);
        // Guards the array index in the next check.
        ASSERT_LT(r.wParam, 3u);
        EXPECT_EQ(r.payload, next[r.wParam]++) << "lines of one thread keep their order";
    }
    EXPECT_EQ(g_livePayloads.load(), 0) << "payloads left by the handler are freed by the receiver";
}

TEST(QtMessageTarget, PayloadIsFreedOnEveryPath)
{
    // An accepted post is no promise of delivery: the target that dies before delivery has
    // accepted its message too.
    struct Case
    {
        const char* path;
        bool postAccepted;
    };
    const Case cases[] = {
        {"handler takes it", true},     {"handler ignores it", true},     {"target destroyed before delivery", true},
        {"target already gone", false}, {"window without target", false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.path);
        std::string path = c.path;
        std::unique_ptr<CountedPayload> taken;
        int handled = 0;
        auto window = std::make_unique<QWidget>();
        // Not held by a smart pointer because the window destroys it, except in the case that
        // deletes it by hand.
        auto* target = path == "window without target"
                           ? nullptr
                           : new QtMessageTarget(window.get(),
                                                 [&](Message& m)
                                                 {
                                                     ++handled;
                                                     if (path == "handler takes it")
                                                         taken = m.takePayload<CountedPayload>();
                                                     return 0;
                                                 });
        // Taken before the target is deleted, so the handle has to notice the death by itself.
        halvane::MessageTargetHandle handle = halvane::messageTargetOf(window.get());
        if (path == "target already gone")
        {
            delete target;
            EXPECT_FALSE(handle.alive());
        }

        EXPECT_EQ(handle.post(Message(WMU_ACTION_LOG, 0, 0, counted(7))), c.postAccepted);
        if (!c.postAccepted)
        {
            EXPECT_EQ(g_livePayloads.load(), 0) << "a refused post frees at once";
        }

        if (path == "target destroyed before delivery")
            window.reset(); // takes its target and the queued event along
        // Even a post from this thread is queued, so the handler runs here at the earliest.
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();

        if (path == "handler takes it")
        {
            ASSERT_TRUE(taken);
            EXPECT_EQ(taken->value, 7);
            // The taken payload outlives its message and would still be counted below.
            taken.reset();
        }
        EXPECT_EQ(handled, path.starts_with("handler") ? 1 : 0);
        EXPECT_EQ(g_livePayloads.load(), 0);
    }
}

TEST(QtMessageTarget, SendRunsTheHandlerAndReturnsItsResult)
{
    QWidget window;
    QtMessageTarget target(&window,
                           [](Message& m) -> std::intptr_t
                           {
                               if (m.id != WMU_MDI_CREATE_VIEW)
                                   return 0;
                               return m.wParam <= 1 ? 0 : -1;
                           });
    for (auto [wParam, expected] : {std::pair<std::uintptr_t, std::intptr_t>{0, 0}, {1, 0}, {2, -1}})
    {
        Message onUi(WMU_MDI_CREATE_VIEW, wParam);
        // Nobody is pumping at this point, so a send from the window's own thread has to run the
        // handler inside the call.
        EXPECT_EQ(halvane::SendMessageTo(&window, onUi), expected) << wParam;

        // From a worker the send waits until the user-interface thread has handled it.
        std::atomic<bool> done{false};
        // A value the handler never returns, so a result that was not written shows up.
        std::intptr_t fromWorker = 99;
        std::jthread worker(
            [&]
            {
                Message m(WMU_MDI_CREATE_VIEW, wParam);
                fromWorker = halvane::SendMessageTo(&window, m);
                // Set after the result: the atomic store makes the plain write visible to the
                // thread that sees done.
                done = true;
            });
        // Joining here instead would deadlock, as the worker waits for this thread to handle its
        // message.
        ASSERT_TRUE(halvane::test::PumpUntil([&] { return done.load(); }));
        EXPECT_EQ(fromWorker, expected) << wParam;
    }
    // Without a target the result is 0, which a caller cannot tell from a handler that returned 0.
    Message toNobody(WMU_MDI_CREATE_VIEW, 0);
    QWidget other;
    EXPECT_EQ(halvane::SendMessageTo(&other, toNobody), 0);
}

TEST(QtMessageTarget, SendFromAWorkerEndsWhenTheTargetDiesUnanswered)
{
    auto window = std::make_unique<QWidget>();
    std::atomic<int> handled{0};
    // Returns 5 so that a handled send would differ from both the expected 0 and the initial 99.
    new QtMessageTarget(window.get(),
                        [&](Message&) -> std::intptr_t
                        {
                            ++handled;
                            return 5;
                        });
    halvane::MessageTargetHandle handle = halvane::messageTargetOf(window.get());
    std::atomic<bool> sending{false};
    std::atomic<bool> done{false};
    std::intptr_t result = 99;
    std::jthread worker(
        [&]
        {
            Message m(WMU_MDI_ACTIVATE_VIEW, 0, 0, counted(1));
            sending = true;
            result = handle.send(m);
            done = true;
        });
    // No event is processed before the window goes, so the send can never be
    // answered: it must end with 0 whether it was queued before or after.
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!sending && std::chrono::steady_clock::now() < end)
        std::this_thread::yield();
    window.reset();
    ASSERT_TRUE(halvane::test::PumpUntil([&] { return done.load(); }));
    // The worker sets done while its message is still in scope. Only after the join is the payload
    // sure to be gone when the count is read.
    worker.join();
    EXPECT_EQ(result, 0);
    EXPECT_EQ(handled.load(), 0);
    EXPECT_EQ(g_livePayloads.load(), 0);
}

TEST(QtMessageTarget, WorkersPostingWhileTheTargetDiesLeakNothing)
{
    auto window = std::make_unique<QWidget>();
    std::atomic<int> handled{0};
    new QtMessageTarget(window.get(),
                        [&](Message&)
                        {
                            ++handled;
                            return 0;
                        });
    halvane::MessageTargetHandle handle = halvane::messageTargetOf(window.get());
    std::atomic<bool> stop{false};
    std::atomic<int> refused{0};
    std::vector<std::jthread> workers;
    for (int t = 0; t < 4; ++t)
        workers.emplace_back(
            [&]
            {
                while (!stop)
                    if (!handle.post(Message(WMU_GRAPH_VALUES, 0, 0, counted(0))))
                        ++refused;
            });
    // Waits until messages are flowing, so that the window goes while the workers are still
    // posting.
    ASSERT_TRUE(halvane::test::PumpUntil([&] { return handled.load() > 100; }));
    window.reset();
    // Shows that the workers' handle keeps refusing after the target's death.
    ASSERT_TRUE(halvane::test::PumpUntil([&] { return refused.load() > 100; }));
    // Must come before the clear, which joins the threads: their loops watch only this flag and
    // would otherwise never end.
    stop = true;
    workers.clear();
    QCoreApplication::processEvents();
    EXPECT_EQ(g_livePayloads.load(), 0);
}

TEST(QtMessageTarget, APluginRegistersTheSameNumberAndPostsToTheMainWindow)
{
    // The fixture lies beside the binary directory, not in it; without the variable the path is
    // relative to the working directory.
    const char* bin = std::getenv("HALVANE_BIN_DIR");
    const std::filesystem::path fixture =
        std::filesystem::path(bin ? bin : "bin") / ".." / "tests" / "fixture_plugins" / "plugins" / "fixture_second.so";
    QWidget mainWindow;
    std::vector<std::uintptr_t> menuStates;
    QtMessageTarget target(&mainWindow,
                           [&](Message& m)
                           {
                               if (m.id == WMU_ENABLE_MAIN_MENU)
                                   menuStates.push_back(m.wParam);
                               return 0;
                           });
    // The main window is the only service filled in, and it is where the fixture posts.
    SPluginHost host{nullptr, nullptr, nullptr, nullptr, nullptr, &mainWindow};
    PluginRegistry registry;
    ASSERT_TRUE(LoadPluginFile(&registry, &host, fixture.string()));
    auto* ops = static_cast<const SFixturePluginOps*>(registry.FindPlugin("Fixture", "Fixture Second")->functions);

    EXPECT_EQ(ops->registerInPlugin(halvane::message_names::WMU_SPLASH_SET_DESCRIPTION), WMU_SPLASH_SET_DESCRIPTION);
    // Registered in both directions, program first and then plugin first, since either side may
    // see a name before the other. Both must reach the same table of names.
    const MessageId fresh = halvane::registerMessage("WMU_FIRST_SEEN_BY_THE_PROGRAM-{test}");
    EXPECT_EQ(ops->registerInPlugin("WMU_FIRST_SEEN_BY_THE_PROGRAM-{test}"), fresh);
    const MessageId pluginFirst = ops->registerInPlugin("WMU_FIRST_SEEN_BY_A_PLUGIN-{test}");
    EXPECT_EQ(halvane::registerMessage("WMU_FIRST_SEEN_BY_A_PLUGIN-{test}"), pluginFirst);

    // The handler sees the flag as wParam, so false then true must arrive as 0 then 1.
    ASSERT_TRUE(ops->postEnableMainMenu(false));
    ASSERT_TRUE(ops->postEnableMainMenu(true));
    ASSERT_TRUE(halvane::test::PumpUntil([&] { return menuStates.size() == 2; }));
    EXPECT_EQ(menuStates, (std::vector<std::uintptr_t>{0, 1}));
}
