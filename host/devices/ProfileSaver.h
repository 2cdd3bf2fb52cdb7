#pragma once
// Writes device profiles on a thread of its own. The user-interface thread copies the tree into records a batch at
// a time and hands each batch over; the worker turns them into text and streams it into the file, which replaces
// the old one only once it is whole. The hand-over holds a few batches at most, so a save never holds a copy of a
// large tree, and the thread that paints never waits for the disk.
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "devices/DeviceProfile.h"

namespace halvane
{
class ProfileSaver
{
  public:
    struct Result
    {
        std::string error; // empty when the file was replaced
        std::uint64_t fingerprint = 0;
        bool aborted = false;
    };
    // Called on the worker when a save ended; `id` is what Begin returned.
    using Done = std::function<void(std::uint64_t id, const Result& result)>;

    explicit ProfileSaver(Done done);
    ~ProfileSaver(); // an unfinished save is dropped; the old file stays

    // A new save of `path`, in place of one still running. The records follow through Add, then End.
    std::uint64_t Begin(std::filesystem::path path);
    bool HasRoom() const; // false while the worker is still behind by a few batches
    void Add(std::vector<ProfileBasestation> bases);
    void Add(std::vector<ProfileNode> nodes);
    void End();
    // Drops the running save and waits until the worker let go of it.
    void Abort();
    bool Busy() const;

    static constexpr std::size_t kMaxBatches = 2;

  private:
    using Batch = std::variant<std::vector<ProfileBasestation>, std::vector<ProfileNode>>;
    struct Abandoned
    {
    };
    void run();
    void push(Batch batch);

    Done m_done;
    mutable std::mutex m_lock;
    std::condition_variable m_wake;
    std::condition_variable m_idle;
    std::filesystem::path m_path;
    std::uint64_t m_lastJob = 0;
    std::uint64_t m_job = 0;     // the save asked for last, 0 when none
    std::uint64_t m_running = 0; // the one the worker writes, 0 when none
    bool m_ended = false;
    bool m_stop = false;
    std::deque<Batch> m_batches;
    std::thread m_worker;
};
} // namespace halvane
