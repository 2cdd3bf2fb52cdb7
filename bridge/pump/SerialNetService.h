#pragma once
#include "pump/SerialToNet.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>

#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

// Owns every running bridge by its device key and runs the thread on which
// all TCP endpoints do their network work.
class SerialNetService
{
  public:
    SerialNetService();
    ~SerialNetService();
    SerialNetService(const SerialNetService&) = delete;
    SerialNetService& operator=(const SerialNetService&) = delete;

    std::shared_ptr<SerialToNet> Get(const std::string& key) const;
    // A bridge registered before under the key is released and so closed.
    void Set(const std::string& key, std::shared_ptr<SerialToNet> pump);
    void Erase(const std::string& key);
    boost::asio::io_context& GetIoService() { return m_io; }

  private:
    void AsioRunner();
    void Arm();

    boost::asio::io_context m_io;
    boost::asio::steady_timer m_keepAlive;
    std::map<std::string, std::shared_ptr<SerialToNet>> m_pumps;
    mutable std::mutex m_pumpLock;
    std::mutex m_doneLock;
    std::condition_variable m_doneCv;
    bool m_done = false;
    std::thread m_thread;
};
