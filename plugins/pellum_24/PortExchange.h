#pragma once
// One command exchange on the port of a node's base station: holds the port lock, and puts the read time-out back
// to the base station's normal value on every way out.
#include <chrono>
#include <cstdint>
#include <mutex>
#include <span>

#include "model/CBasestation.h"
#include "model/CNode.h"

namespace pellum
{
class PortExchange
{
  public:
    explicit PortExchange(CNode* node);
    // A bounded wait for the lock; ok() tells whether it was taken.
    PortExchange(CNode* node, std::chrono::milliseconds lockWait);
    ~PortExchange();
    PortExchange(const PortExchange&) = delete;
    PortExchange& operator=(const PortExchange&) = delete;

    bool ok() const { return m_base != nullptr && m_lock.owns_lock(); }
    // 1025 when the node has no base station.
    int missingCode() const;

    // Each failure is logged at (0,1) with its error text and returned.
    int Purge();
    int Write(std::span<const std::uint8_t> bytes);
    int SetMargin(int marginMs);
    void RestoreTimeout();
    // Reads up to `count`; *received tells how many came.
    int Read(std::uint8_t* buffer, std::size_t count, std::size_t* received, bool logFailure = true);
    // Reads up to `count` of what the port holds now, without waiting; failures are not logged.
    int ReadHeld(std::uint8_t* buffer, std::size_t count, std::size_t* received);

    CNode* node() const { return m_node; }
    CBasestation* base() const { return m_base; }
    std::uint16_t address() const { return m_node->m_address; }

  private:
    CNode* m_node;
    CBasestation* m_base;
    std::unique_lock<PortLock> m_lock;
};
} // namespace pellum
