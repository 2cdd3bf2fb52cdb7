#pragma once
// The boot loaders of the simulated base station, entered when it restarts with word 254 at 0xFFFF. Which one it
// carries, its flash and how it leaves are this simulator's choices; README.md has the wire forms.
#include "Wire.h"

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

namespace halvane::sim
{

enum class BootFamily
{
    Page,    // the page protocol in the top 256 bytes of a 64 or 128 KB part
    Classic, // the framed PIC18 boot loader in the bottom 512 bytes of a 32 KB part
};

struct BootCounters
{
    std::uint64_t sessions = 0;
    std::uint64_t handshakes = 0;
    std::uint64_t erases = 0;
    std::uint64_t flashWrites = 0;
    std::uint64_t eepromWrites = 0;
    std::uint64_t badRequests = 0;
    std::uint64_t runs = 0;
};

class SimBootloader
{
  public:
    // `eeprom` is the base station's word image; data EEPROM byte 2k is the high byte of word k.
    SimBootloader(BootFamily family, std::vector<std::uint16_t>& eeprom);

    BootFamily family() const { return family_; }
    bool active() const { return active_; }
    // Restart into the boot loader; the geometry of the page family follows word 120 (34: 128 KB).
    void enter();
    // The program closed the port: the page boot loader then starts the application, the classic one only after
    // its run request. True when it left.
    bool portClosed();

    // Consumes a request from the front of `in` and appends the answer to `out`; 0 while the request is unfinished
    // (or nothing can be made of the first byte and `timedOut` is false).
    std::size_t take(const Bytes& in, bool timedOut, Bytes& out);

    const Bytes& flash() const { return flash_; }
    std::size_t bootloaderStart() const { return bootStart_; }
    std::size_t bootloaderEnd() const { return bootEnd_; }
    const BootCounters& counters() const { return counters_; }
    // major, minor after the first "FWVER" in the application's flash.
    std::optional<std::pair<int, int>> versionInFlash() const;
    bool runRequested() const { return runRequested_; }

    // Every byte of flash outside the boot loader erased; the boot loader's own bytes are never touched.
    void eraseApplication();

    // A fault: once it has erased this many rows or blocks, the boot loader answers nothing more (a part that
    // failed while erasing). Empty: it always answers.
    void goSilentAfterErases(std::optional<std::uint64_t> erases) { silentAfterErases_ = erases; }
    // A fault: data EEPROM writes are acknowledged and change nothing (a part whose data EEPROM is worn out).
    void keepEepromUnwritten(bool kept) { eepromUnwritten_ = kept; }

  private:
    std::size_t takePage(const Bytes& in, Bytes& out);
    std::size_t takeClassic(const Bytes& in, bool timedOut, Bytes& out);
    void answerClassic(const Bytes& payload, Bytes& out);
    bool protectedRange(std::size_t address, std::size_t length) const;
    void program(std::size_t address, const std::uint8_t* bytes, std::size_t length);
    void eraseRange(std::size_t address, std::size_t length);
    std::uint8_t eepromByte(std::size_t address) const;
    void setEepromByte(std::size_t address, std::uint8_t value);

    BootFamily family_;
    std::vector<std::uint16_t>& eeprom_;
    bool active_ = false;
    bool runRequested_ = false;
    bool contacted_ = false;
    Bytes flash_;
    std::size_t bootStart_ = 0, bootEnd_ = 0, eraseBlock_ = 64;
    BootCounters counters_;
    std::optional<std::uint64_t> silentAfterErases_;
    bool eepromUnwritten_ = false;
};

} // namespace halvane::sim
