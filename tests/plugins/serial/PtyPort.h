#pragma once
// A pseudo-terminal whose slave is linked as COM<n> in a private port folder,
// so the transport opens it by number like any port. The test keeps the
// master: it sees the line settings and plays the other end.
#include <filesystem>
#include <string>
#include <vector>

#include "TestEnv.h"

namespace halvane::test
{
class PtyPort
{
  public:
    explicit PtyPort(int number = 7);
    ~PtyPort();
    PtyPort(const PtyPort&) = delete;
    PtyPort& operator=(const PtyPort&) = delete;

    int number() const { return m_number; }
    std::string name() const { return "\\\\.\\COM" + std::to_string(m_number); }
    int master() const { return m_master; }
    const std::filesystem::path& slave() const { return m_slave; }

    void send(const std::vector<unsigned char>& bytes) const;
    // Reads what is there within the deadline, up to `count` bytes.
    std::vector<unsigned char> receive(std::size_t count, int deadlineMs = 2000) const;
    // The other end goes away: the line hangs up.
    void hangUp();

  private:
    IsolatedDirs m_dirs; // numbers the port table gives other ports go here
    TempDir m_folder;
    ScopedEnv m_env;
    int m_number;
    int m_master = -1;
    int m_slaveHold = -1;
    std::filesystem::path m_slave;
};
} // namespace halvane::test
