#pragma once
// A line between the program and a simulated base station that holds back the rest of an answer, as a network
// bridge does whose far end sends the rest only once the first part is acknowledged: after the first bytes of an
// answer, whatever else the base station sends is held for a while and then delivered in one write, in order.
// The program opens it by its own COM number in the port folder.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <filesystem>
#include <mutex>
#include <thread>

namespace halvane::test
{

class DelayingLine
{
  public:
    // `baseStation`: the pseudo-terminal the base station serves. Claims the lowest free COM number from `first`.
    explicit DelayingLine(const std::filesystem::path& baseStation, int first = 241);
    DelayingLine(const DelayingLine&) = delete;
    DelayingLine& operator=(const DelayingLine&) = delete;
    ~DelayingLine();

    int comNumber() const { return m_comNumber; }
    std::string portName() const;

    // The next `answers` answers (an answer: what the base station sends after a request) come in two writes,
    // `head` bytes at once and the rest `delay` later.
    void splitAnswers(int answers, std::size_t head, std::chrono::milliseconds delay);
    // How many answers were split so far.
    int splitCount() const;

  private:
    void run();

    int m_upstream = -1; // the base station's pseudo-terminal
    int m_master = -1;   // our pseudo-terminal, whose other end the program opens
    int m_slave = -1;    // held, so that the program's close does not hang our end up
    int m_wake = -1;
    int m_comNumber = 0;
    std::filesystem::path m_slavePath;
    mutable std::mutex m_mutex;
    int m_splitsLeft = 0;
    int m_splitsDone = 0;
    std::size_t m_head = 1;
    std::chrono::milliseconds m_delay{0};
    bool m_stopping = false;
    std::thread m_thread;
};

} // namespace halvane::test
