#pragma once
// The PIC18 serial boot loader of the classic base stations, and the steps the upgrade runs through it.
//
// Wire form (ours; the simulator speaks the same, see its README): a frame is STX STX, the payload, a checksum
// byte that makes the payload and checksum sum to 0, then ETX (STX 0x0F, ETX 0x04, DLE 0x05). Inside the frame,
// a payload or checksum byte equal to STX, ETX or DLE is sent after a DLE. A request's payload is
// command, count, address bits 7..0, 15..8, 23..16, then data:
//   0 read version   count 2;                      answer: 0 2 minor major
//   1 read flash     count = bytes;                answer: the request's five bytes, then the bytes
//   2 write flash    count = 8-byte blocks, data;  answer: 2
//   3 erase flash    count = 64-byte rows;         answer: 3
//   4 read EEPROM    count = bytes;                answer: the request's five bytes, then the bytes
//   5 write EEPROM   count = bytes, data;          answer: 5
// (the read version request is just its first two bytes). A request with no valid answer within the read time-out
// is sent again, up to its retry count.
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "firmware/BootPort.h"

namespace halvane
{
class IProgress;
}

namespace halvane::station
{
enum : int
{
    PIC_NO_ANSWER = -100, // the boot loader stopped answering: the step is aborted
    PIC_BAD_ANSWER = -2,
    PIC_WRITE_FAILED = -3,
    PIC_VERIFY_DIFFERS = -12,
    PIC_MEMORY_FILE = -4,
    PIC_VERIFY_FAILED_WRITTEN = -101,
};

struct PicRequest
{
    std::uint8_t command = 0;
    std::uint8_t length = 0; // bytes
    std::uint32_t address = 0;
    std::uint8_t bytesPerBlock = 1;
    std::uint8_t bytesPerAddress = 1;
    std::uint16_t retries = 3;
};

std::vector<std::uint8_t> EncodePicFrame(const std::vector<std::uint8_t>& payload);

class PicBootClient
{
  public:
    explicit PicBootClient(IBootPort& port) : m_port(port) {}

    // Bytes of the answer's payload (at most `most`), below 1 when none came.
    int SendGetPacket(const std::vector<std::uint8_t>& payload, std::uint8_t* reply, std::size_t most, int retries);
    int ReadPIC(const PicRequest& request, std::uint8_t* data);
    int WritePIC(const PicRequest& request, const std::uint8_t* data);
    // PIC_VERIFY_DIFFERS when the memory holds other bytes; `request.command` is the read command.
    int VerifyPIC(const PicRequest& request, const std::uint8_t* data);

  private:
    bool readFrame(std::vector<std::uint8_t>& payload);
    IBootPort& m_port;
};

class ClassicBootloader
{
  public:
    static constexpr std::uint32_t kEraseFirst = 0x200;
    static constexpr std::uint32_t kEraseLast = 0x7FFF;
    static constexpr std::uint8_t kEraseStep = 64;
    static constexpr int kDeviceId = 33;

    explicit ClassicBootloader(IBootPort& port, int retries = 3) : m_client(port), m_retries(retries) {}

    // 0, or -1 with the reason.
    int VerifyDevice(std::string* error);
    // 1, or the client's negative result.
    int EraseProgramRange(std::uint32_t first, std::uint32_t last, IProgress* progress);
    // 1, PIC_VERIFY_FAILED_WRITTEN when any line read back differently, or the client's negative result.
    int WriteMemoryFile(std::uint8_t bytesPerBlock, std::uint8_t bytesPerAddress, std::uint8_t command,
                        const std::filesystem::path& file, IProgress* progress);
    int RunApplication();

    PicBootClient& Client() { return m_client; }

  private:
    PicBootClient m_client;
    int m_retries;
};
} // namespace halvane::station
