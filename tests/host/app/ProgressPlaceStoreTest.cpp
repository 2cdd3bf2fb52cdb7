// The progress windows' place: a save comes back at once and the settings get it on the store's own thread, the
// last of several saves is the one written last, and what waits is written before the store goes.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "app/ProgressPlaceStore.h"

namespace
{
// The settings as the store's writes leave them; a write waits while the test holds the door.
struct Settings
{
    std::mutex lock;
    std::condition_variable changed;
    bool held = false;
    std::vector<QPoint> written;

    void write(QPoint place)
    {
        std::unique_lock guard(lock);
        changed.wait_for(guard, std::chrono::seconds(3), [this] { return !held; });
        written.push_back(place);
        changed.notify_all();
    }
    void hold(bool on)
    {
        std::lock_guard guard(lock);
        held = on;
        changed.notify_all();
    }
    bool waitForWrites(std::size_t count)
    {
        std::unique_lock guard(lock);
        return changed.wait_for(guard, std::chrono::seconds(5), [&] { return written.size() >= count; });
    }
};
} // namespace

TEST(ProgressPlaceStore, ASaveComesBackAtOnceAndTheNextWindowTakesItsPlace)
{
    Settings settings;
    ProgressPlaceStore store([] { return std::optional<QPoint>(QPoint(5, 6)); },
                             [&](QPoint place) { settings.write(place); });
    EXPECT_EQ(store.Load(), QPoint(5, 6)) << "nothing saved in this run: the settings' place";
    settings.hold(true);
    const auto before = std::chrono::steady_clock::now();
    store.Save(QPoint(10, 20));
    EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(1)) << "the save waited for the write";
    EXPECT_EQ(store.Load(), QPoint(10, 20));
    settings.hold(false);
    ASSERT_TRUE(settings.waitForWrites(1));
    EXPECT_EQ(settings.written.front(), QPoint(10, 20));
}

TEST(ProgressPlaceStore, TheLastSaveIsWrittenLastAndWhatWaitsIsWrittenBeforeTheStoreGoes)
{
    Settings settings;
    {
        ProgressPlaceStore store([] { return std::nullopt; }, [&](QPoint place) { settings.write(place); });
        settings.hold(true);
        store.Save(QPoint(1, 1));
        store.Save(QPoint(2, 2));
        store.Save(QPoint(3, 3));
        settings.hold(false);
    }
    ASSERT_FALSE(settings.written.empty());
    EXPECT_EQ(settings.written.back(), QPoint(3, 3));
    EXPECT_LE(settings.written.size(), 3u);
}
