#pragma once
// While a probe runs on a thread (a baud rate or an EEPROM generation tried where another try follows), the failures
// it meets are what it finds out, not errors: their log lines are shown as plain lines. The try that settles it (the
// last rate, the last generation) logs its failures as errors again.
namespace halvane
{
class ProbeScope
{
  public:
    ProbeScope();
    ~ProbeScope();
    ProbeScope(const ProbeScope&) = delete;
    ProbeScope& operator=(const ProbeScope&) = delete;
};

// The kind a log line of the calling thread is shown with: an error is a plain line while a probe runs.
int ProbedLogKind(int kind);
// Its level: an error of a probe is detail (level 6), shown only where the user asked for the detail.
int ProbedLogLevel(int level, int kind);
} // namespace halvane
