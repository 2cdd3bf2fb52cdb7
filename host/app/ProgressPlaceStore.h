#pragma once
// Where the progress windows stand, kept in the per-user settings. The next window of the run takes the place of the
// last at once, and the settings file gets it on a thread of its own: a write and its flush to the disk held the
// window thread for up to 18 ms, and the window that checks the base stations closes while a large profile comes in.
#include <QPoint>

#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>

class ProgressPlaceStore
{
  public:
    using Read = std::function<std::optional<QPoint>()>;
    using Write = std::function<void(QPoint)>;
    ProgressPlaceStore(Read read, Write write);
    // What was saved and not written yet is written first.
    ~ProgressPlaceStore();
    ProgressPlaceStore(const ProgressPlaceStore&) = delete;
    ProgressPlaceStore& operator=(const ProgressPlaceStore&) = delete;

    std::optional<QPoint> Load();
    void Save(QPoint place);

  private:
    void writeWaiting();

    Read m_read;
    Write m_write;
    std::mutex m_lock;
    std::condition_variable m_wake;
    std::optional<QPoint> m_last;    // saved in this run
    std::optional<QPoint> m_waiting; // saved, not written yet
    bool m_stop = false;
    std::thread m_writer;
};
