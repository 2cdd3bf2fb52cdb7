#pragma once
// A plain serial client for the simulator's tests: opens the port as a
// program would (raw, O_NOCTTY, the given speed) and moves raw bytes.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <vector>

namespace halvane::simtest
{

using Bytes = std::vector<std::uint8_t>;

class TermiosClient
{
  public:
    TermiosClient(const std::filesystem::path& device, int baud);
    ~TermiosClient();
    TermiosClient(const TermiosClient&) = delete;
    TermiosClient& operator=(const TermiosClient&) = delete;

    void setBaud(int baud);
    void write(const Bytes& bytes);
    // Reads until `count` bytes came or the deadline passed; returns what came.
    Bytes read(std::size_t count, std::chrono::milliseconds timeout = std::chrono::milliseconds(2000));
    struct Arrival
    {
        std::chrono::steady_clock::time_point first; // first read that returned bytes
        std::chrono::steady_clock::time_point last;  // the read that completed them
        std::size_t firstCount = 0;                  // bytes the first read returned
    };
    // Same, recording when the bytes arrived.
    Bytes readTimed(std::size_t count, std::chrono::milliseconds timeout, Arrival& arrival);
    void purge();
    Bytes exchange(const Bytes& request, std::size_t replyLength);
    int fd() const { return fd_; }

  private:
    int fd_ = -1;
};

} // namespace halvane::simtest
