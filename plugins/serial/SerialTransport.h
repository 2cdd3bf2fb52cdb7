#pragma once
// The port operations of the serial transport over POSIX termios. Every call
// works on the handle its caller passes; the only shared state is the read
// time-out each device had when it was last closed, which a new open keeps.
#include <cstdint>
#include <string>
#include <termios.h>

namespace halvane::serial
{

enum : int
{
    kErrOpen = 513,
    kErrPurge = 515,
    kErrSetAttributes = 518,
    kErrReadWrite = 519,
    kErrClose = 528,
    kErrTimeouts = 531,
};

inline constexpr int kDefaultWriteTimeoutMs = 750;

// The optional settings record of an open, in the order callers lay it out.
struct SCommPortSettings
{
    const char* portName;
    std::uint32_t baudRate; // not used: the open's own argument gives the speed
    std::uint8_t dataBits;  // 5..8
    std::uint8_t parity;    // 0 none, 1 odd, 2 even, 3 mark, 4 space
    std::uint8_t stopBits;  // 0 one, 1 one and a half (taken as two), 2 two
    std::uint32_t inputQueue;
    std::uint32_t outputQueue;
    std::uint32_t unused[4];
};

// termios speed constant for a rate in bits per second; 0 when the line has
// no such rate.
unsigned speedForBaud(int baud);

// Raw mode with CLOCAL, no flow control, the given frame format (values as in
// SCommPortSettings, already checked), reads that return at once.
void makeLineSettings(termios& tio, std::uint8_t dataBits, std::uint8_t parity, std::uint8_t stopBits);

// The device behind a port name: "\\.\COM<n>" or "COM<n>" through the port
// table. Empty when the name names no known port.
std::string devicePathForPortName(const std::string& name);

// Where failures are reported (level 0, kind 1); null keeps them quiet.
using LogFn = void (*)(int level, int kind, std::string text);
void setLogSink(LogFn sink);

} // namespace halvane::serial

// The open port as the transport keeps it. Owned by the transport: created by
// the open, freed by the close. Descriptor 0 is a valid descriptor.
struct CommPortHandle
{
    int fd = -1;
    std::string device;
    // Total read time-out; 0 returns at once with whatever has arrived.
    int readTimeoutMs = 0;
    int writeTimeoutMs = halvane::serial::kDefaultWriteTimeoutMs;
    // The simulator's and the bridge's virtual ports: what was written waits for the other end to read it, so a
    // purge must not take it back.
    bool pseudoTerminal = false;
};

namespace halvane::serial
{

int OpenPort(const char* name, CommPortHandle** handle, int baud, void* settings);
int Read(CommPortHandle* handle, void* buffer, std::uint32_t count, std::uint32_t* received);
// Read with a time-out of the caller's instead of the port's.
int ReadWithTimeout(CommPortHandle* handle, void* buffer, std::uint32_t count, std::uint32_t* received, int timeoutMs);
int Write(CommPortHandle* handle, const void* buffer, std::uint32_t count, std::uint32_t* written);
int Purge(CommPortHandle* handle);
int SetReadTimeout(CommPortHandle* handle, int milliseconds);
int ClosePort(CommPortHandle* handle);
// The read time-out in force; false for a handle that is not open.
bool GetReadTimeout(const CommPortHandle* handle, int* milliseconds);

} // namespace halvane::serial
