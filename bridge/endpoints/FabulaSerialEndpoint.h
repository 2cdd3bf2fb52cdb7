#pragma once
#include "pump/Endpoint.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>

// The COM numbers this run may still hand out (1 to 255). A number leaves the
// pool while a COMPort holds it.
class FreeComNumbers
{
  public:
    static std::shared_ptr<FreeComNumbers> Instance();
    std::set<int> Copy() const;
    bool Take(int n);
    void PutBack(int n);

  private:
    FreeComNumbers();
    mutable std::mutex m_lock;
    std::set<int> m_numbers;
};

// A reserved COM number; it returns to the pool when released, unless it was
// marked to stay out for the rest of the run.
class COMPort
{
  public:
    COMPort(int number, std::weak_ptr<FreeComNumbers> pool) : m_number(number), m_pool(std::move(pool)) {}
    ~COMPort();
    COMPort(const COMPort&) = delete;
    COMPort& operator=(const COMPort&) = delete;
    int Number() const { return m_number; }
    void KeepReserved() { m_reserved = false; }
    std::string Name() const { return "COM" + std::to_string(m_number); }

  private:
    int m_number;
    bool m_reserved = true;
    std::weak_ptr<FreeComNumbers> m_pool;
};

// No COM number is free.
struct NoMoreComPortsError
{
};

// The numbers of the COM ports present now (the links in the port folder)
// and those the main program has given the system's serial devices.
std::set<int> ListComPortNumbers();
// The lowest number free in the pool and not present; throws NoMoreComPortsError.
std::shared_ptr<COMPort> AllocateComPort();

// The virtual COM port: a pseudo-terminal in raw mode whose slave is linked
// as COM<n> in the port folder. Our own descriptor of the slave stays open so
// that the program that uses the port may close and reopen it; the master is
// non-blocking and read on a thread of the endpoint's own.
class FabulaSerialEndpoint : public Endpoint
{
  public:
    FabulaSerialEndpoint();
    ~FabulaSerialEndpoint() override;

    void Write(const ConstBuffers& buffers) override;
    // Throws NoMoreComPortsError or boost::system::system_error.
    void Open() override;
    void Close() override;

    std::shared_ptr<COMPort> Port() const;
    std::string PortName() const;
    // The slave device while open, else empty.
    std::string DevicePath() const;

    struct Session;

  private:
    void ReadLoop(std::shared_ptr<Session> session);
    static void ProgramOpened(Session& session, bool opened);

    mutable std::mutex m_stateLock;
    std::shared_ptr<COMPort> m_port;
    std::shared_ptr<Session> m_session;
    std::thread m_reader;
};
