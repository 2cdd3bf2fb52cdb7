#pragma once
// The boot loader in the top 256 bytes of the newer base stations' program memory. Packets are
// A2 A1 A0 command count payload CK: a 24-bit byte address (most significant first), the command (1 erase the
// erase block, 2 write one 64-byte page, 4 write one data EEPROM byte), the number of bytes after the count
// (checksum included), and a checksum that makes every byte of the packet sum to 0. Each is acknowledged with 'K'.
// The single byte 0xC1 asks the boot loader to show itself: it answers '>' or 'M' and four more bytes.
#include <cstdint>
#include <vector>

#include "firmware/BootPort.h"
#include "firmware/FirmwareImage.h"

namespace halvane
{
class IProgress;
}

namespace halvane::station
{
struct PageWriteSteps
{
    bool erase = true;      // "4. Erase:"
    bool eraseFlash = true; // its "Flash"
    bool writeFlash = true; // "5. Write:" "Flash"
    bool writeEeprom = false;
};

class PageBootloader
{
  public:
    static constexpr int kHandshakeSends = 7;
    static constexpr int kPacketAttempts = 10;

    explicit PageBootloader(IBootPort& port) : m_port(port) {}

    bool VerifyBootloader();
    // 1, or -1 after a packet failed all its attempts (the base station is then partly written).
    int WriteImagePages(const FirmwareImage& image, const PageWriteSteps& steps, IProgress* progress);

    static std::vector<std::uint8_t> ErasePacket(std::uint32_t byteAddress);
    static std::vector<std::uint8_t> WritePacket(std::uint32_t byteAddress, const std::uint8_t* page64);
    static std::vector<std::uint8_t> EepromPacket(std::uint32_t address, std::uint8_t value);

  private:
    bool send(const std::vector<std::uint8_t>& packet);

    IBootPort& m_port;
};
} // namespace halvane::station
