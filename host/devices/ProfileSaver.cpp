/*
 * Streams a profile into its file on a worker thread, one batch of records at a time. Begin gives
 * the save a new number, Add queues its records and End says that no more will come. The worker
 * keeps writing as long as m_job is the number it took up, so Begin and Abort cancel a save just
 * by changing m_job. All of this state is guarded by m_lock; m_wake rouses the worker, and m_idle
 * tells Abort that a save was let go.
 */
#include "devices/ProfileSaver.h"

#include "util/AtomicFile.h"

namespace halvane
{
ProfileSaver::ProfileSaver(Done done) : m_done(std::move(done))
{
    m_worker = std::thread([this] { run(); });
}

ProfileSaver::~ProfileSaver()
{
    {
        std::lock_guard lock(m_lock);
        m_stop = true;
    }
    m_wake.notify_all();
    m_worker.join();
}

std::uint64_t ProfileSaver::Begin(std::filesystem::path path)
{
    // Not waited for: a save being written drops out at its next batch, or ends if it is past its last.
    std::lock_guard lock(m_lock);
    m_path = std::move(path);
    m_batches.clear();
    m_ended = false;
    // Numbers are not reused, so a worker still on save 3 sees that m_job is now 4 and gives up,
    // even though the path may be the same.
    m_job = ++m_lastJob;
    m_wake.notify_all();
    return m_job;
}

bool ProfileSaver::HasRoom() const
{
    std::lock_guard lock(m_lock);
    return m_batches.size() < kMaxBatches;
}

void ProfileSaver::push(Batch batch)
{
    {
        std::lock_guard lock(m_lock);
        // The limit is not enforced here and nothing waits: the caller asks HasRoom before each
        // Add. With two batches queued it answers false until the worker takes one.
        m_batches.push_back(std::move(batch));
    }
    m_wake.notify_all();
}

void ProfileSaver::Add(std::vector<ProfileBasestation> bases)
{
    push(std::move(bases));
}

void ProfileSaver::Add(std::vector<ProfileNode> nodes)
{
    push(std::move(nodes));
}

void ProfileSaver::End()
{
    {
        std::lock_guard lock(m_lock);
        m_ended = true;
    }
    m_wake.notify_all();
}

void ProfileSaver::Abort()
{
    std::unique_lock lock(m_lock);
    // A save not yet taken up is simply forgotten; one being written stops at its next batch.
    const std::uint64_t running = m_running;
    // The worker clears m_running before it calls m_done, so the callback for the dropped save may
    // still be running when Abort returns.
    m_job = 0;
    m_batches.clear();
    m_wake.notify_all();
    if (running != 0)
        m_idle.wait(lock, [&] { return m_running != running; });
}

bool ProfileSaver::Busy() const
{
    std::lock_guard lock(m_lock);
    return m_running != 0 || m_job != 0;
}

void ProfileSaver::run()
{
    std::unique_lock lock(m_lock);
    for (;;)
    {
        m_wake.wait(lock, [&] { return m_stop || m_job != 0; });
        if (m_stop)
            return;
        const std::uint64_t job = m_job;
        m_running = job;
        const std::filesystem::path path = m_path;
        Result result;
        lock.unlock();
        try
        {
            result.error = tryWriteFileAtomicallyFrom(
                path,
                [&](const FileSink& sink)
                {
                    ProfileTextWriter writer(sink);
                    for (;;)
                    {
                        Batch batch;
                        {
                            std::unique_lock wait(m_lock);
                            m_wake.wait(wait, [&] { return m_stop || m_job != job || !m_batches.empty() || m_ended; });
                            // Thrown, not returned: a normal return would pass the unfinished text
                            // off as a whole file.
                            if (m_stop || m_job != job)
                                throw Abandoned{};
                            // Batches queued before End are still written, because the queue has
                            // to be empty before m_ended counts.
                            if (m_batches.empty())
                                break; // ended, and all written
                            batch = std::move(m_batches.front());
                            // The batch is taken out under the lock but written without it, so the
                            // thread that adds records is not held up by the disk.
                            m_batches.pop_front();
                        }
                        m_wake.notify_all();
                        if (auto* bases = std::get_if<std::vector<ProfileBasestation>>(&batch))
                            for (const ProfileBasestation& base : *bases)
                                writer.Basestation(base);
                        else
                            for (const ProfileNode& node : std::get<std::vector<ProfileNode>>(batch))
                                writer.Node(node);
                    }
                    writer.Finish();
                    result.fingerprint = writer.Fingerprint();
                });
        }
        catch (const Abandoned&)
        {
            result.aborted = true;
        }
        lock.lock();
        // If Begin was called meanwhile, m_job holds the newer number and must stay, or that save
        // would never be taken up.
        if (m_job == job)
            m_job = 0;
        m_running = 0;
        m_idle.notify_all();
        // The callback runs unlocked, so it may call Begin or the other methods, which take the
        // same lock.
        lock.unlock();
        if (m_done)
            m_done(job, result);
        lock.lock();
    }
}
} // namespace halvane
