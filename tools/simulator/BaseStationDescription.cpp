/*
 * Turns the XML description of a simulated base station into a BaseStationDescription, and
 * converts the values whose stored form differs from the written one. loadDescription reads the
 * file and hands its text to parseDescription, which fills the station's own fields first, then
 * its EEPROM words, the analog map and finally the nodes. A Reader wraps each element whose
 * attributes are read: an absent attribute leaves the default of the structure in place, while a
 * malformed or out-of-range one throws std::runtime_error naming the origin and the element.
 * Nothing is returned from a description that fails halfway.
 */
#include "BaseStationDescription.h"

#include "util/AtomicFile.h"

#include <charconv>
#include <cstring>
#include <algorithm>
#include <limits>
#include <cstdio>
#include <fstream>
#include <pugixml.hpp>
#include <set>
#include <sstream>
#include <stdexcept>

namespace halvane::sim
{

// An explicit setting wins over the firmware version. Only Auto reaches the comparison at the end,
// where 2.29 and 3.0 pass while 2.28 and 1.10 do not.
bool BaseStationDescription::understandsChecksummed() const
{
    switch (eepromCommands)
    {
    case EepromCommands::Checksummed:
    case EepromCommands::Both:
        return true;
    case EepromCommands::Legacy:
        return false;
    case EepromCommands::Auto:
        break;
    }
    return firmwareMajor > 2 || (firmwareMajor == 2 && firmwareMinor >= 29);
}

// The firmware plays no part here: under Auto, a station with firmware 2.29 understands both
// command sets, and one with 2.28 only the legacy one.
bool BaseStationDescription::understandsLegacy() const
{
    return eepromCommands != EepromCommands::Checksummed;
}

// Splits a float into two words, each holding two bytes of the PC's memory order with the earlier
// byte in its high half. For example 1.0f has the bits 0x3F800000, so the bytes are 00 00 80 3F
// and the words 0x0000 and 0x803F.
std::pair<std::uint16_t, std::uint16_t> analogFloatWords(float value)
{
    std::uint32_t bits = 0;
    // memcpy reads the bit pattern without the undefined behaviour of a pointer cast between float
    // and integer.
    std::memcpy(&bits, &value, 4);
    // Memory order of an IEEE float on the PC: least significant byte first.
    const std::uint8_t m0 = bits & 0xFF, m1 = (bits >> 8) & 0xFF, m2 = (bits >> 16) & 0xFF, m3 = bits >> 24;
    return {static_cast<std::uint16_t>(m0 << 8 | m1), static_cast<std::uint16_t>(m2 << 8 | m3)};
}

// Exact inverse of analogFloatWords: 0x0000 and 0x803F give 0x80 << 16 | 0x3F << 24, which is
// 0x3F800000, or 1.0f. The two must change together.
float analogFloatFromWords(std::uint16_t first, std::uint16_t second)
{
    const std::uint32_t bits = std::uint32_t(first >> 8) | std::uint32_t(first & 0xFF) << 8 |
                               std::uint32_t(second >> 8) << 16 | std::uint32_t(second & 0xFF) << 24;
    float value = 0;
    std::memcpy(&value, &bits, 4);
    return value;
}

// Every code other than 0 means 921600 here, so codes 1 and 3 give the same rate.
int baudFromCode(std::uint16_t code)
{
    return code == 0 ? 115200 : 921600;
}

// Every rate other than 115200 gets code 3. The two rates that parseDescription accepts survive
// the trip through both functions, but a code such as 1 comes back as 3.
std::uint16_t codeFromBaud(int baud)
{
    return baud == 115200 ? 0 : 3;
}

namespace
{
// Typed access to the attributes of one element. The getters tell three cases apart: absent gives
// nullopt, valid gives the value, and anything else ends in fail(). The node is only a handle, so
// the pugi document must outlive the Reader.
class Reader
{
  public:
    Reader(const std::string& origin, pugi::xml_node node) : origin_(origin), node_(node) {}

    // Being noreturn, it lets the getters and their callers go on after a failed check as if the
    // value were good, and lets flag() end without a return.
    [[noreturn]] void fail(const std::string& what) const
    {
        throw std::runtime_error(origin_ + ": <" + node_.name() + "> " + what);
    }

    // Reads an unsigned number, decimal or hexadecimal after 0x, so "0x1F" gives 31. The upper
    // limit is checked here; callers with a lower limit check it themselves.
    std::optional<std::uint64_t> number(const char* name, std::uint64_t max) const
    {
        pugi::xml_attribute a = node_.attribute(name);
        if (!a)
            return std::nullopt;
        std::string text = a.value();
        int base = 10;
        std::string_view digits = text;
        // A bare "0x" is too short for this branch, so it is parsed as decimal, stops at the x and
        // is refused.
        if (digits.size() > 2 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X'))
        {
            digits.remove_prefix(2);
            base = 16;
        }
        // The end pointer must reach the end of the text, otherwise "12x" would pass as 12. A
        // minus sign, a leading space and a value too big for 64 bits are refused as well.
        std::uint64_t v = 0;
        auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), v, base);
        if (digits.empty() || ec != std::errc() || end != digits.data() + digits.size() || v > max)
            fail(std::string("attribute '") + name + "' must be a number from 0 to " + std::to_string(max) +
                 ", not \"" + text + "\"");
        return v;
    }

    // Reads a number with a decimal point whatever the locale is, since from_chars ignores it;
    // "0,5" is refused because parsing stops at the comma.
    std::optional<double> real(const char* name, double min, double max) const
    {
        pugi::xml_attribute a = node_.attribute(name);
        if (!a)
            return std::nullopt;
        const std::string text = a.value();
        double v = 0;
        auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
        // The range test is written as a negated "inside" so that NaN, which from_chars accepts as
        // text and which fails every comparison, is refused too.
        if (text.empty() || ec != std::errc() || end != text.data() + text.size() || !(v >= min && v <= max))
            fail(std::string("attribute '") + name + "' must be a number from " + std::to_string(min) + " to " +
                 std::to_string(max) + ", not \"" + text + "\"");
        return v;
    }

    // The match is exact and case-sensitive: "True", "yes" and an empty value throw instead of
    // counting as false.
    std::optional<bool> flag(const char* name) const
    {
        pugi::xml_attribute a = node_.attribute(name);
        if (!a)
            return std::nullopt;
        std::string v = a.value();
        if (v == "true" || v == "1")
            return true;
        if (v == "false" || v == "0")
            return false;
        fail(std::string("attribute '") + name + "' must be true or false, not \"" + v + "\"");
    }

    // An integer from min to max, decimal with an optional sign, or hexadecimal after 0x.
    std::optional<long> integer(const char* name, long min, long max) const
    {
        pugi::xml_attribute a = node_.attribute(name);
        if (!a)
            return std::nullopt;
        const std::string text = a.value();
        std::string_view digits = text;
        int base = 10;
        if (digits.size() > 2 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X'))
        {
            digits.remove_prefix(2);
            base = 16;
        }
        long v = 0;
        auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), v, base);
        if (digits.empty() || ec != std::errc() || end != digits.data() + digits.size() || v < min || v > max)
            fail(std::string("attribute '") + name + "' must be a whole number from " + std::to_string(min) + " to " +
                 std::to_string(max) + ", not \"" + text + "\"");
        return v;
    }

    // An attribute that is present but empty gives an empty string, not nullopt, so callers can
    // tell it from a missing one.
    std::optional<std::string> text(const char* name) const
    {
        pugi::xml_attribute a = node_.attribute(name);
        if (!a)
            return std::nullopt;
        return std::string(a.value());
    }

  private:
    std::string origin_;
    pugi::xml_node node_;
};

// Major and minor are two whole numbers, not a decimal fraction: "2.5" is minor 5 and so older
// than "2.29". Nothing is written to d until both parts have passed.
void readFirmware(const Reader& r, const std::string& text, BaseStationDescription& d)
{
    const std::size_t dot = text.find('.');
    unsigned major = 0, minor = 0;
    // Requires a digit position on both sides of the first dot. It must be settled before the
    // parsing below, which forms pointers from the dot's position.
    bool ok = dot != std::string::npos && dot > 0 && dot + 1 < text.size();
    if (ok)
    {
        auto a = std::from_chars(text.data(), text.data() + dot, major);
        auto b = std::from_chars(text.data() + dot + 1, text.data() + text.size(), minor);
        // Both halves must be used up entirely, so "1.2.3" fails: the minor part stops at the
        // second dot.
        ok = a.ec == std::errc() && a.ptr == text.data() + dot && b.ec == std::errc() &&
             b.ptr == text.data() + text.size() && major <= 255 && minor <= 255;
    }
    if (!ok)
        r.fail("attribute 'firmware' must be major.minor (each 0..255), not \"" + text + "\"");
    d.firmwareMajor = static_cast<std::uint8_t>(major);
    d.firmwareMinor = static_cast<std::uint8_t>(minor);
}
// Builds one node from a <node> element. The nodes read so far come in only for the duplicate
// check. Each optional part (stream, ldc, bridge and so on) is filled in a local structure and
// assigned only when its element exists, so an empty element still switches the part on with its
// defaults.
NodeDescription readNode(const std::string& origin, pugi::xml_node n, const std::vector<NodeDescription>& before)
{
    Reader r(origin, n);
    NodeDescription node;
    auto address = r.number("address", 0xFFFF);
    // The limit above lets 65535 through, so both ends of the range are refused here with one
    // message that also covers a missing address.
    if (!address || *address == 0 || *address == 0xFFFF)
        r.fail("needs an attribute 'address' from 1 to 65534");
    node.address = static_cast<std::uint16_t>(*address);
    // Only <node> elements are compared here; the addresses of <nodes> ranges are read later and
    // checked in readNodeRange.
    for (const NodeDescription& other : before)
        if (other.address == node.address)
            r.fail("address " + std::to_string(node.address) + " is given twice");
    if (auto v = r.number("channel", 255))
    {
        // The unsigned getter only knows an upper limit, so 255 merely bounds the parse and the
        // real range is tested here.
        if (*v < 11 || *v > 26)
            r.fail("attribute 'channel' must be a radio channel from 11 to 26, not " + std::to_string(*v));
        node.channel = static_cast<int>(*v);
    }
    if (auto v = r.number("model", 0xFFFF))
        node.model = static_cast<std::uint16_t>(*v);
    if (auto v = r.number("generation", 3))
    {
        if (*v < 1)
            r.fail("attribute 'generation' must be 1, 2 or 3");
        node.generation = static_cast<int>(*v);
    }
    if (auto v = r.number("announceEvery", 3600000))
    {
        if (*v == 0)
            r.fail("attribute 'announceEvery' must be a period of 1 ms or more");
        node.announceEvery = std::chrono::milliseconds(*v);
    }
    if (auto v = r.number("bootloader", 0xFFFF))
        node.bootloader = static_cast<std::uint16_t>(*v);
    if (auto v = r.number("hearsWakeAfter", 3600000))
    {
        if (*v == 0)
            r.fail("attribute 'hearsWakeAfter' must be a time of 1 ms or more");
        node.hearsWakeAfter = std::chrono::milliseconds(*v);
    }
    for (pugi::xml_node w : n.children("eeprom"))
    {
        Reader wr(origin, w);
        auto at = wr.number("address", 0xFFFF);
        auto value = wr.number("value", 0xFFFF);
        if (!at || !value)
            wr.fail("needs the attributes 'address' and 'value'");
        // Addresses count bytes and each word takes two, hence even addresses only. The last one
        // accepted is 2046, as 2046 + 2 = 2048; 2048 itself fails.
        if (*at % 2 != 0 || *at + 2 > 2048)
            wr.fail("address " + std::to_string(*at) + " is not an even address below 2048");
        // An address listed twice is not an error: the later element replaces the earlier value.
        node.words[static_cast<std::uint16_t>(*at)] = static_cast<std::uint16_t>(*value);
    }
    // child() gives the first match, so a second <stream> in the same node is ignored. The same
    // holds for the other single parts below.
    if (pugi::xml_node s = n.child("stream"))
    {
        Reader sr(origin, s);
        StreamDescription stream;
        if (auto v = sr.number("channels", 16))
        {
            if (*v < 1)
                sr.fail("attribute 'channels' must be from 1 to 16");
            stream.channels = static_cast<int>(*v);
        }
        if (auto v = sr.real("rate", 0, 100000))
            stream.sweepsPerSecond = *v;
        if (auto v = sr.number("limit", std::numeric_limits<std::uint32_t>::max()))
            stream.limit = *v;
        for (pugi::xml_node w : s.children("wave"))
        {
            Reader wr(origin, w);
            auto channel = wr.number("channel", 16);
            if (!channel || *channel < 1)
                wr.fail("needs an attribute 'channel' from 1 to 16");
            StreamDescription::Wave wave;
            if (auto k = wr.text("kind"))
            {
                // The kind is kept as text, so this list is what stops a misspelt name from
                // entering the description. A new wave kind has to be added both here and in the
                // message.
                static const char* kinds[] = {"counter", "sine", "square", "triangle", "sawtooth", "constant"};
                if (std::find(std::begin(kinds), std::end(kinds), *k) == std::end(kinds))
                    wr.fail("attribute 'kind' must be counter, sine, square, triangle, sawtooth or constant, not \"" +
                            *k + "\"");
                wave.kind = *k;
            }
            if (auto v = wr.real("offset", 0, 65535))
                wave.offset = *v;
            if (auto v = wr.real("amplitude", 0, 65535))
                wave.amplitude = *v;
            // The lower limit of 1 keeps a zero period out of the description.
            if (auto v = wr.real("period", 1, 1e9))
                wave.periodSweeps = *v;
            // Channels are numbered from 1 in the XML and from 0 in the map: channel="1" is stored
            // under 0. A second wave for the same channel replaces the first.
            stream.waves[static_cast<int>(*channel) - 1] = wave;
        }
        node.stream = stream;
    }
    if (pugi::xml_node l = n.child("ldc"))
    {
        Reader lr(origin, l);
        LowDutyCycleDescription ldc;
        if (auto v = lr.number("mask", 0xFF))
        {
            // Zero would select no channel at all. With one byte as the upper limit, the mask can
            // name eight channels at most.
            if (*v == 0)
                lr.fail("attribute 'mask' must name channels 1 to 8 (1..0xFF)");
            ldc.channelMask = static_cast<std::uint16_t>(*v);
        }
        if (auto v = lr.number("rateCode", 0xFF))
            ldc.rateCode = static_cast<std::uint8_t>(*v);
        if (auto v = lr.number("dataType", 7))
        {
            // The accepted codes have gaps: 2 and 4 lie within the limit of 7 but are refused
            // here.
            if (*v != 1 && *v != 3 && *v != 5 && *v != 6 && *v != 7)
                lr.fail("attribute 'dataType' must be 1, 3, 5, 6 or 7");
            ldc.dataType = static_cast<std::uint8_t>(*v);
        }
        if (auto v = lr.real("rate", 0.01, 1000))
            ldc.packetsPerSecond = *v;
        node.lowDutyCycle = ldc;
    }
    if (pugi::xml_node b = n.child("bridge"))
    {
        Reader br(origin, b);
        NodeDescription::Bridge bridge;
        if (auto v = br.number("channel", 8))
        {
            if (*v < 1)
                br.fail("attribute 'channel' must be from 1 to 8");
            bridge.channel = static_cast<int>(*v);
        }
        if (auto v = br.real("baseline", 0, 65535))
            bridge.baseline = *v;
        if (auto v = br.real("step", 0, 65535))
            bridge.step = *v;
        if (auto v = br.number("period", 100000))
        {
            if (*v < 1)
                br.fail("attribute 'period' must be at least 1");
            bridge.period = static_cast<int>(*v);
        }
        if (auto v = br.number("on", 100000))
            bridge.on = static_cast<int>(*v);
        // Tested after both attributes are read, so that a lone 'on' is held against the default
        // period and a lone 'period' against the default 'on'. Equal values are allowed.
        if (bridge.on > bridge.period)
            br.fail("attribute 'on' must not exceed 'period'");
        node.bridge = bridge;
    }
    if (pugi::xml_node a = n.child("accelerometer"))
    {
        Reader ar(origin, a);
        NodeDescription::Accelerometer accelerometer;
        if (auto v = ar.number("turnSweeps", 1000000))
        {
            if (*v < 2)
                ar.fail("attribute 'turnSweeps' must be at least 2");
            accelerometer.turnSweeps = static_cast<int>(*v);
        }
        if (auto v = ar.flag("turning"))
            accelerometer.turning = *v;
        // Axes without an element, and attributes left out of one, keep the defaults of the
        // structure. Channels 1 to 3 become indexes 0 to 2.
        for (pugi::xml_node x : a.children("axis"))
        {
            Reader xr(origin, x);
            const auto channel = xr.number("channel", 3);
            if (!channel || *channel < 1)
                xr.fail("attribute 'channel' must be from 1 to 3");
            const std::size_t axis = static_cast<std::size_t>(*channel - 1);
            if (auto v = xr.real("zero", 0, 65535))
                accelerometer.zero[axis] = *v;
            if (auto v = xr.real("bitsPerG", 0, 32767))
                accelerometer.bitsPerG[axis] = *v;
        }
        node.accelerometer = accelerometer;
    }
    if (pugi::xml_node d = n.child("datalog"))
    {
        Reader dr(origin, d);
        DatalogDescription datalog;
        if (auto v = dr.number("memoryPages", 0xFFFF))
            datalog.memoryPages = static_cast<std::uint16_t>(*v);
        for (pugi::xml_node t : d.children("trigger"))
        {
            Reader tr(origin, t);
            DatalogTriggerDescription trigger;
            // A missing format counts as classic. It must be known before the next attribute is
            // read, because it decides that attribute's name.
            const std::string format = tr.text("format").value_or("classic");
            if (format != "classic" && format != "extended")
                tr.fail("attribute 'format' must be classic or extended");
            trigger.extended = format == "extended";
            // One field serves both formats: an extended trigger takes it from 'type' and a
            // classic one from 'id'. The attribute of the other format is not looked at.
            if (auto v = tr.number(trigger.extended ? "type" : "id", 255))
                trigger.idOrType = static_cast<std::uint8_t>(*v);
            if (auto v = tr.text("version"))
            {
                unsigned major = 0, minor = 0;
                if (std::sscanf(v->c_str(), "%u.%u", &major, &minor) != 2 || major > 255 || minor > 255)
                    tr.fail("attribute 'version' must read major.minor");
                trigger.major = static_cast<std::uint8_t>(major);
                trigger.minor = static_cast<std::uint8_t>(minor);
            }
            if (auto v = tr.number("mask", 255))
                trigger.mask = static_cast<std::uint8_t>(*v);
            if (auto v = tr.number("rate", 0xFFFF))
                trigger.rateCode = static_cast<std::uint16_t>(*v);
            if (auto v = tr.number("sweeps", 100000))
                trigger.sweeps = static_cast<std::uint32_t>(*v);
            if (auto v = tr.flag("floats"))
                trigger.floats = *v;
            if (auto v = tr.text("comment"))
                trigger.comment = *v;
            if (auto v = tr.number("start", 0xFFFFFFFFull))
                trigger.startSeconds = static_cast<std::uint32_t>(*v);
            // Triggers keep the order in which the document lists them.
            datalog.triggers.push_back(trigger);
        }
        node.datalog = datalog;
    }
    if (pugi::xml_node t = n.child("temperatureLog"))
    {
        Reader tr(origin, t);
        TemperatureLogDescription log;
        if (auto v = tr.number("records", 40000))
            log.records = static_cast<int>(*v);
        if (auto v = tr.number("interval", 86400))
            log.interval = static_cast<int>(*v);
        if (auto v = tr.number("start", 0xFFFFFFFFull))
            log.start = static_cast<std::int64_t>(*v);
        if (auto v = tr.number("mask", 255))
            log.mask = static_cast<std::uint16_t>(*v);
        node.temperatureLog = log;
    }
    for (pugi::xml_node m : n.children("modbus"))
    {
        Reader mr(origin, m);
        auto slave = mr.number("slave", 247);
        if (!slave || *slave < 1)
            mr.fail("needs an attribute 'slave' from 1 to 247");
        // The lookup creates the slave's entry, so a <modbus> without registers still makes the
        // slave known. Two elements with the same slave number fill the same entry.
        auto& registers = node.modbus[static_cast<std::uint8_t>(*slave)];
        for (pugi::xml_node g : m.children())
        {
            Reader gr(origin, g);
            const std::string kind = g.name();
            // children() also yields text nodes, whose name is empty, so stray text in <modbus> is
            // refused just like an unknown element.
            if (kind != "holding" && kind != "input")
                gr.fail("is not a register: <modbus> holds <holding> and <input> registers");
            auto at = gr.number("register", 0xFFFF);
            if (!at)
                gr.fail("needs an attribute 'register' from 0 to 65535");
            // 'signed' has to be read first: it sets the range in which the other three attributes
            // are written, and also the defaults of min and max.
            const bool isSigned = gr.flag("signed").value_or(false);
            const long low = isSigned ? -32768 : 0;
            const long high = isSigned ? 32767 : 65535;
            ModbusRegister r;
            r.table = kind == "holding" ? ModbusTable::Holding : ModbusTable::Input;
            r.isSigned = isSigned;
            r.min = static_cast<int>(gr.integer("min", low, high).value_or(low));
            r.max = static_cast<int>(gr.integer("max", low, high).value_or(high));
            if (r.min > r.max)
                gr.fail("attribute 'min' must not exceed 'max'");
            // The cast keeps the two's complement bits: a signed value of -2 is stored as 65534
            // (0xFFFE). In hexadecimal, 0xFFFF is read as 65535 and so is refused for a signed
            // register; it has to be written as -1.
            r.bits = static_cast<std::uint16_t>(gr.integer("value", low, high).value_or(0));
            registers[static_cast<std::uint16_t>(*at)] = r;
        }
    }
    return node;
}
// <button index="1" node="2"/> and <output node="2" min="-20" max="80" enabled="true"/> of an analog base station,
// as the words of its map.
void readAnalogMap(const std::string& origin, pugi::xml_node base, BaseStationDescription& d)
{
    // Refuses these elements on other kinds of station instead of ignoring them. It relies on
    // d.kind, so the model attribute must have been handled before this call.
    for (const char* name : {"button", "output"})
        if (base.child(name) && d.kind != BaseKind::Analog)
            Reader(origin, base.child(name)).fail("is only for an analog base station (model=\"analog\")");
    for (pugi::xml_node b : base.children("button"))
    {
        Reader br(origin, b);
        auto index = br.number("index", 3);
        auto node = br.number("node", 0xFFFF);
        if (!index || *index < 1 || !node)
            br.fail("needs the attributes 'index' (1..3) and 'node'");
        // The index counts from 1 in the XML, so index="1" writes to the first address of the
        // table.
        d.words[kAnalogButtonWords[*index - 1]] = static_cast<std::uint16_t>(*node);
    }
    if (pugi::xml_node o = base.child("output"))
    {
        Reader orr(origin, o);
        if (auto v = orr.number("node", 0xFFFF))
            d.words[kAnalogPairedNode] = static_cast<std::uint16_t>(*v);
        auto setFloat = [&](const char* name, std::uint16_t address)
        {
            // The limits only keep the value well inside what a float can hold; no unit or
            // plausible range is checked.
            if (auto v = orr.real(name, -1e30, 1e30))
            {
                auto [first, second] = analogFloatWords(static_cast<float>(*v));
                d.words[address] = first;
                // The second word lies 2 further on because addresses count bytes. For -20 (bits
                // 0xC1A00000) the words are 0x0000 and then 0xA0C1.
                d.words[static_cast<std::uint16_t>(address + 2)] = second;
            }
        };
        setFloat("min", kAnalogTempMin);
        setFloat("max", kAnalogTempMax);
        // The stored switch is inverted: enabled="true" writes 0 and "false" writes 1.
        if (auto v = orr.flag("enabled"))
            d.words[kAnalogOutputSwitch] = *v ? 0 : 1;
    }
}
} // namespace

namespace
{
// <nodes first="1000" count="2000" channel="15" model="2101" announceEvery="10000"/>: a crowd of standard nodes,
// their announcements spread evenly over the period, for discoveries of thousands.
void readNodeRange(const std::string& origin, pugi::xml_node n, std::vector<NodeDescription>& nodes)
{
    Reader r(origin, n);
    const auto first = r.number("first", 0xFFFE);
    const auto count = r.number("count", 0xFFFE);
    if (!first || !count || *first == 0 || *count == 0)
        r.fail("needs the attributes 'first' (an address from 1) and 'count' (1 or more)");
    // The range includes its first address, hence the -1: first 1000 and count 2000 end at 2999.
    // The sum is made in 64 bits, so two large values cannot wrap round and pass.
    if (*first + *count - 1 > 0xFFFE)
        r.fail("addresses " + std::to_string(*first) + " to " + std::to_string(*first + *count - 1) +
               " pass the last address, 65534");
    // One template for the whole range: the attributes below are read once, and the loop changes
    // only the address and the phase before each copy.
    NodeDescription node;
    if (auto v = r.number("channel", 255))
    {
        if (*v < 11 || *v > 26)
            r.fail("attribute 'channel' must be a radio channel from 11 to 26, not " + std::to_string(*v));
        node.channel = static_cast<int>(*v);
    }
    if (auto v = r.number("model", 0xFFFF))
        node.model = static_cast<std::uint16_t>(*v);
    if (auto v = r.number("announceEvery", 3600000))
    {
        if (*v == 0)
            r.fail("attribute 'announceEvery' must be a period of 1 ms or more");
        node.announceEvery = std::chrono::milliseconds(*v);
    }
    // Holds the addresses of all nodes read so far, including earlier ranges. A set keeps the
    // check quick for thousands of nodes, where a scan of the list per address would grow with the
    // square of their number.
    std::set<std::uint16_t> taken;
    for (const NodeDescription& other : nodes)
        taken.insert(other.address);
    for (std::uint64_t i = 0; i < *count; ++i)
    {
        node.address = static_cast<std::uint16_t>(*first + i);
        if (!taken.insert(node.address).second)
            r.fail("address " + std::to_string(node.address) + " is given twice");
        // Without a period there is nothing to spread. With 10000 ms and 2000 nodes, node 1 starts
        // at 5 ms and node 1999 at 9995 ms. Multiplying before dividing matters when nodes
        // outnumber milliseconds: 1000 / 2000 would round to 0 and give every node the same phase.
        if (node.announceEvery)
            node.announcePhase = std::chrono::milliseconds(node.announceEvery->count() * static_cast<std::int64_t>(i) /
                                                           static_cast<std::int64_t>(*count));
        nodes.push_back(node);
    }
}
} // namespace

// Builds the whole description or throws; origin serves only to begin the error messages. The
// steps depend on their order: the model sets the kind and the EEPROM size, which the EEPROM words
// and the analog map are then checked against.
BaseStationDescription parseDescription(const std::string& xml, const std::string& origin)
{
    // The document lives only for this call, so whatever goes into the description has to be
    // copied out as a number or a string, not kept as a node.
    pugi::xml_document doc;
    pugi::xml_parse_result parsed = doc.load_string(xml.c_str());
    if (!parsed)
        throw std::runtime_error(origin + ": not well-formed XML (" + parsed.description() + " at offset " +
                                 std::to_string(parsed.offset) + ")");
    pugi::xml_node root = doc.child("simulation");
    if (!root)
        throw std::runtime_error(origin + ": the root element must be <simulation>");
    pugi::xml_node base = root.child("basestation");
    if (!base)
        throw std::runtime_error(origin + ": <simulation> holds no <basestation>");

    BaseStationDescription d;
    Reader r(origin, base);
    // A missing model compares unequal and goes on to the numeric branch. The word "analog" must
    // be caught first, as number() would throw on it.
    if (r.text("model") == std::string("analog"))
    {
        // Its defaults come first; the attributes below may still change them.
        d.kind = BaseKind::Analog;
        d.model = kAnalogModelNumber;
        d.firmwareMajor = 1;
        d.firmwareMinor = 10;
        // This stays in force when only the firmware is changed: an analog station given
        // firmware="2.29" still speaks legacy unless eepromCommands says otherwise.
        d.eepromCommands = EepromCommands::Legacy;
        d.eepromBytes = 256;
        d.bootloader = BootFamily::Classic;
    }
    else if (auto v = r.number("model", 0xFFFF))
        d.model = static_cast<std::uint16_t>(*v);
    if (auto v = r.number("model6xxx", 0xFFFF))
        d.model6xxx = static_cast<std::uint16_t>(*v);
    if (auto v = r.number("modelClass", 0xFFFF))
        d.modelClass = static_cast<std::uint16_t>(*v);
    if (auto v = r.number("serial", 0xFFFFFFFF))
        d.serial = static_cast<std::uint32_t>(*v);
    if (auto v = r.text("firmware"))
        readFirmware(r, *v, d);
    if (auto v = r.number("channel", 255))
    {
        if (*v < 11 || *v > 26)
            r.fail("attribute 'channel' must be a radio channel from 11 to 26, not " + std::to_string(*v));
        d.channel = static_cast<std::uint8_t>(*v);
    }
    if (auto v = r.number("baud", 10000000))
    {
        // Only the two rates that codeFromBaud can tell apart are let in.
        if (*v != 115200 && *v != 921600)
            r.fail("attribute 'baud' must be 115200 or 921600, not " + std::to_string(*v));
        d.baudRate = static_cast<int>(*v);
    }
    if (auto v = r.flag("strictBaud"))
        d.strictBaud = *v;
    if (auto v = r.number("com", 255))
    {
        if (*v == 0)
            r.fail("attribute 'com' must be a COM number from 1 to 255");
        d.comNumber = static_cast<int>(*v);
    }
    if (auto v = r.flag("legacyReadEcho"))
        d.legacyReadEcho = *v;
    if (auto v = r.flag("legacyWriteAck"))
        d.legacyWriteAck = *v;
    if (auto v = r.text("eepromCommands"))
    {
        if (*v == "auto")
            d.eepromCommands = EepromCommands::Auto;
        else if (*v == "checksummed")
            d.eepromCommands = EepromCommands::Checksummed;
        else if (*v == "legacy")
            d.eepromCommands = EepromCommands::Legacy;
        else if (*v == "both")
            d.eepromCommands = EepromCommands::Both;
        else
            r.fail("attribute 'eepromCommands' must be auto, checksummed, legacy or both, not \"" + *v + "\"");
    }
    // Zero is accepted here, unlike the periods of the nodes, and gives a restart time of 0 ms.
    if (auto v = r.number("restartMs", 60000))
        d.restartTime = std::chrono::milliseconds(*v);
    if (auto v = r.text("bootloader"))
    {
        if (*v == "page")
            d.bootloader = BootFamily::Page;
        else if (*v == "classic")
            d.bootloader = BootFamily::Classic;
        else
            r.fail("attribute 'bootloader' must be page or classic, not \"" + *v + "\"");
    }
    for (pugi::xml_node w : base.children("eeprom"))
    {
        Reader wr(origin, w);
        auto address = wr.number("address", 0xFFFF);
        auto value = wr.number("value", 0xFFFF);
        if (!address || !value)
            wr.fail("needs the attributes 'address' and 'value'");
        // The size depends on the model chosen above: an analog station has 256 bytes, so 254 is
        // its last address.
        if (*address % 2 != 0 || *address + 2 > d.eepromBytes)
            wr.fail("address " + std::to_string(*address) + " is not an even address below " +
                    std::to_string(d.eepromBytes));
        d.words[static_cast<std::uint16_t>(*address)] = static_cast<std::uint16_t>(*value);
    }
    // Runs after the <eeprom> words, so where both set the same address, <button> and <output>
    // win.
    readAnalogMap(origin, base, d);
    // Each call sees the nodes before its own element, and its result is appended only when it
    // returns.
    for (pugi::xml_node n : base.children("node"))
        d.nodes.push_back(readNode(origin, n, d.nodes));
    // Ranges come after all single nodes, whatever their order in the document, so an address used
    // by both is reported against the <nodes> element.
    for (pugi::xml_node n : base.children("nodes"))
        readNodeRange(origin, n, d.nodes);
    return d;
}

// Uses the file's path as the origin, so messages from the parser name the file.
BaseStationDescription loadDescription(const std::filesystem::path& file)
{
    std::string text;
    const halvane::FileRead read = halvane::readRegularFile(file, text);
    // A missing file gets its message here; for other failures the reader's own reason is passed
    // on. Either way the caller sees a std::runtime_error, the same type as for bad content.
    if (read.outcome != halvane::FileRead::Outcome::Read)
        throw std::runtime_error(
            read.outcome == halvane::FileRead::Outcome::Missing ? file.string() + ": cannot be read" : read.why);
    return parseDescription(text, file.string());
}

} // namespace halvane::sim
