#pragma once
// What a simulated base station is: its identity in EEPROM and how it
// behaves on the line. Read from a small XML file by halvane-sim.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <array>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "SimBootloader.h"
#include "SimModbus.h"

namespace halvane::sim
{

// Which EEPROM command forms the firmware understands. Auto: both from
// firmware 2.29 on, only the legacy one-byte-address form before it.
enum class EepromCommands
{
    Auto,
    Checksummed,
    Legacy,
    Both,
};

// The stream a node sends when it is asked to: channels per sweep, sweeps per second (0: as fast as the line
// allows), the sweeps before the node ends it (0: until stopped), and per channel (0-based) its signal.
struct StreamDescription
{
    int channels = 2;
    double sweepsPerSecond = 100;
    std::uint64_t limit = 0;
    struct Wave
    {
        std::string kind = "counter"; // counter, sine, square, triangle, sawtooth, constant
        double offset = 2048;
        double amplitude = 1000;
        double periodSweeps = 100;
    };
    std::map<int, Wave> waves;
};

// A node behind the base station, as halvane-sim starts it.
// Low-duty-cycle sampling after a start: 0x04 packets with the channels of the mask (1..8), the rate code and data
// type the packets carry, this many packets a second.
struct LowDutyCycleDescription
{
    std::uint16_t channelMask = 0x0003;
    std::uint8_t rateCode = 113;
    std::uint8_t dataType = 3;
    double packetsPerSecond = 2;
};

// Datalog memory built from triggers (SimDatalog.h): <datalog memoryPages="64"><trigger format="classic"
// id="5" mask="3" rate="4" sweeps="300"/><trigger format="extended" type="1" version="2.1" mask="4" rate="2"
// sweeps="200" floats="true" comment="..." start="1305641530"/></datalog>. Sweep values swing around mid-scale.
struct DatalogTriggerDescription
{
    bool extended = false;
    std::uint8_t idOrType = 0;
    std::uint8_t major = 2, minor = 1;
    std::uint8_t mask = 1;
    std::uint16_t rateCode = 4;
    std::uint32_t sweeps = 100;
    bool floats = false;
    std::string comment;
    std::uint32_t startSeconds = 0;
};

struct DatalogDescription
{
    std::uint16_t memoryPages = 64;
    std::vector<DatalogTriggerDescription> triggers;
};

// <temperatureLog records="40" interval="60" start="1765180800" mask="127"/>: a temperature node's log memory.
struct TemperatureLogDescription
{
    int records = 20;
    int interval = 60;                      // seconds between records
    std::int64_t start = 1765180800;        // the first record's time, seconds since 1970 on the node's clock
    std::uint16_t mask = 0x7F;              // active channels (word 12)
};

struct NodeDescription
{
    std::uint16_t address = 1;                    // 1..0xFFFE
    std::optional<int> channel;                   // 11..26; absent: hears on every channel
    std::optional<std::uint16_t> model;           // legacy model number (word 112)
    int generation = 3;                           // EEPROM access generation 1..3
    std::optional<std::uint16_t> bootloader;      // its version, major << 8 | minor; 0: none (default 0x0106)
    std::map<std::uint16_t, std::uint16_t> words; // further words, applied last
    std::optional<StreamDescription> stream;
    std::optional<LowDutyCycleDescription> lowDutyCycle;
    // <bridge channel="1" baseline="1500" step="400" period="400" on="120"/>: a strain bridge (channel 1-based here).
    struct Bridge
    {
        int channel = 1;
        double baseline = 1500;
        double step = 400;
        int period = 400;
        int on = 120;
    };
    std::optional<Bridge> bridge;
    // <accelerometer turnSweeps="3000" turning="true"><axis channel="1" zero="2048" bitsPerG="400"/>...
    // </accelerometer>: a three-axis accelerometer on channels 1 to 3, turning over during every stream when asked.
    struct Accelerometer
    {
        std::array<double, 3> zero{2048, 2048, 2048};
        std::array<double, 3> bitsPerG{400, 400, 400};
        int turnSweeps = 3000;
        bool turning = false;
    };
    std::optional<Accelerometer> accelerometer;
    std::optional<DatalogDescription> datalog;
    std::optional<TemperatureLogDescription> temperatureLog;
    // <modbus slave="1"><holding register="100" value="-5" signed="true" min="-100" max="100"/>
    // <input register="7" value="40000"/></modbus>: slaves behind the node's Modbus master (SimModbus.h); `value`,
    // `min` and `max` read as the register's kind, both limits the kind's own when absent.
    std::map<std::uint8_t, std::map<std::uint16_t, ModbusRegister>> modbus;
    // announceEvery="ms": the node announces itself (short form) once a period, as if its power were cycled, first
    // `announcePhase` after the simulation starts.
    std::optional<std::chrono::milliseconds> announceEvery;
    std::chrono::milliseconds announcePhase{0};
    // hearsWakeAfter="ms": the node starts asleep and hears a wake or a stop only this long after the first reached
    // it (SimNode::sleepHearingWakeAfter).
    std::optional<std::chrono::milliseconds> hearsWakeAfter;
};

// Which base station it is: the USB family, or the analog base station (legacy EEPROM commands only, a 256-byte
// EEPROM holding its buttons and analog output, the classic PIC boot loader, no beacon and no radio tests).
enum class BaseKind
{
    Usb,
    Analog,
};

// The analog base station's words (byte addresses of its EEPROM map).
inline constexpr std::uint16_t kAnalogButtonWords[3] = {100, 102, 104};
inline constexpr std::uint16_t kAnalogEndOfStream = 106;
inline constexpr std::uint16_t kAnalogOutputSwitch = 126; // 1: off, anything else: on
inline constexpr std::uint16_t kAnalogPairedNode = 128;
inline constexpr std::uint16_t kAnalogTempMin = 142; // float over 142 and 144: at 0 V
inline constexpr std::uint16_t kAnalogTempMax = 146; // float over 146 and 148: at full output
inline constexpr std::uint16_t kAnalogModelNumber = 2203;

// The two words of a float in the analog base station's order: the float's bytes in little-endian memory order
// m0 m1 m2 m3 become m0m1 and m2m3.
std::pair<std::uint16_t, std::uint16_t> analogFloatWords(float value);
float analogFloatFromWords(std::uint16_t first, std::uint16_t second);

struct BaseStationDescription
{
    BaseKind kind = BaseKind::Usb;     // model="analog" in the description
    std::uint16_t model = 0xFFFF;      // legacy model number (word 112)
    std::uint16_t model6xxx = 0xFFFF;  // two-part model, first word (46)
    std::uint16_t modelClass = 0xFFFF; // two-part model, second word (48)
    std::uint32_t serial = 0;          // words 20 (high) and 22 (low); low half also in 114
    std::uint8_t firmwareMajor = 3;    // word 108, high byte
    std::uint8_t firmwareMinor = 0;    // word 108, low byte
    std::uint8_t channel = 15;         // word 90, 11..26
    int baudRate = 921600;             // 115200 or 921600; word 240
    bool strictBaud = false;           // answer only at baudRate
    std::optional<int> comNumber;      // COM<n> to claim; lowest free when absent
    bool legacyReadEcho = true;        // 'r' replies begin with 'r'
    bool legacyWriteAck = true;        // 'w' replies with one 'w'
    EepromCommands eepromCommands = EepromCommands::Auto;
    std::uint32_t eepromBytes = 1024;         // size of the image; words beyond are refused
    std::chrono::milliseconds restartTime{0}; // deaf after a power cycle
    // Absent: classic for a base station without a two-part model (word 46 unset), else the page protocol.
    std::optional<BootFamily> bootloader;
    std::map<std::uint16_t, std::uint16_t> words; // further words, applied last
    std::vector<NodeDescription> nodes;           // in the order given

    bool understandsChecksummed() const;
    bool understandsLegacy() const;
};

// Reads <simulation><basestation ...>[<eeprom/>...][<node/>...]</basestation></simulation>. Throws
// std::runtime_error naming the file and the bad attribute.
BaseStationDescription loadDescription(const std::filesystem::path& file);
BaseStationDescription parseDescription(const std::string& xml, const std::string& origin = "description");

int baudFromCode(std::uint16_t code); // 0 -> 115200, anything else -> 921600
std::uint16_t codeFromBaud(int baud); // 115200 -> 0, 921600 -> 3

} // namespace halvane::sim
