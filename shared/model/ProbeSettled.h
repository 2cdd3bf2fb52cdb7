#pragma once
// A probe that found what it looked for (a rate answered) is no probe any more for what follows on the thread.
namespace halvane
{
// While one is held, the thread's lines are logged as they are, whatever probe is around them.
class ProbeSettled
{
  public:
    ProbeSettled();
    ~ProbeSettled();
    ProbeSettled(const ProbeSettled&) = delete;
    ProbeSettled& operator=(const ProbeSettled&) = delete;

  private:
    int m_depth;
};
} // namespace halvane
