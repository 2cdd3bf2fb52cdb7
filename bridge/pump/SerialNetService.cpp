/*
 * Keeps the bridges in a locked map and runs one thread for the shared io_context, which a
 * self-renewing timer keeps supplied with work while no bridge needs it. Bridges leave the map
 * under the lock but are released after it. Shutdown has a fixed order: release the bridges,
 * cancel the timer, wait for the loop's done flag, join the thread.
 */
#include "pump/SerialNetService.h"

#include <boost/asio/post.hpp>
#include <boost/system/system_error.hpp>

#include <chrono>

SerialNetService::SerialNetService() : m_keepAlive(m_io)
{
    m_thread = std::thread([this] { AsioRunner(); });
}

SerialNetService::~SerialNetService()
{
    std::map<std::string, std::shared_ptr<SerialToNet>> pumps;
    {
        std::lock_guard lock(m_pumpLock);
        pumps.swap(m_pumps);
    }
    pumps.clear();
    // With every bridge closed, the aborted handlers run and the loop runs
    // dry once the keep-alive timer is gone; a handler that lingers is cut off.
    boost::asio::post(m_io, [this] { m_keepAlive.cancel(); });
    {
        std::unique_lock lock(m_doneLock);
        if (!m_doneCv.wait_for(lock, std::chrono::seconds(2), [this] { return m_done; }))
            m_io.stop();
    }
    m_thread.join();
}

void SerialNetService::Arm()
{
    m_keepAlive.expires_after(std::chrono::seconds(10));
    m_keepAlive.async_wait(
        [this](const boost::system::error_code& ec)
        {
            // A cancelled wait arrives with an error and does not arm again, which lets run()
            // return.
            if (!ec)
                Arm();
        });
}

void SerialNetService::AsioRunner()
{
    Arm();
    try
    {
        m_io.run();
    }
    catch (const boost::system::system_error&)
    {
    }
    m_io.restart();
    std::lock_guard lock(m_doneLock);
    // The flag is kept as well as the notification, so a loop that ends before the destructor
    // waits is still noticed.
    m_done = true;
    m_doneCv.notify_all();
}

std::shared_ptr<SerialToNet> SerialNetService::Get(const std::string& key) const
{
    std::lock_guard lock(m_pumpLock);
    auto it = m_pumps.find(key);
    return it == m_pumps.end() ? nullptr : it->second;
}

void SerialNetService::Set(const std::string& key, std::shared_ptr<SerialToNet> pump)
{
    std::shared_ptr<SerialToNet> old;
    {
        std::lock_guard lock(m_pumpLock);
        auto& slot = m_pumps[key];
        old = std::move(slot);
        slot = std::move(pump);
    }
    // Released outside the lock: closing joins endpoint threads.
    old.reset();
}

void SerialNetService::Erase(const std::string& key)
{
    // Declared outside the locked block, so the bridge is released only after the lock is.
    std::shared_ptr<SerialToNet> old;
    {
        std::lock_guard lock(m_pumpLock);
        auto it = m_pumps.find(key);
        if (it == m_pumps.end())
            return;
        old = std::move(it->second);
        m_pumps.erase(it);
    }
}
