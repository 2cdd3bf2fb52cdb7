/*
 * Reads a base station's settings from its EEPROM into page structures, tracks which values were
 * changed, and writes only those back. LoadRun and SaveRun each carry out one operation as a chain
 * of phases behind a modal progress window, and close the port whichever way the chain ends. A
 * completed load clears the change flags and sets m_loaded; from then on Mark and the Select
 * methods record changes. Save filters the flags, hands them to SaveRun and has them cleared only
 * on success. After a failed or cancelled save they stay set for another try, while words already
 * written stay in the EEPROM.
 */
#include "config/BaseConfiguration.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>

#include "BaseEepromMap.h"
#include "StationHost.h"
#include "model/CBasestation.h"
#include "model/Pause.h"
#include "tables/BasestationModelTables.h"
#include "tables/RadioTables.h"
#include "services/IProgress.h"
#include "services/PromptService.h"
#include "strings/Format.h"

using namespace std::chrono_literals;

namespace halvane::station
{
namespace
{
constexpr int kLoadSteps = 52;

} // namespace

// Ports count from 1 and have 12 bytes each: port 1 has its address at 128, its channel at 130,
// the ThreeV float at 132 and the ZeroV float at 136, and port 2 starts at 140. A float fills two
// words, the second one 2 further on.
int PortAddressLocation(int port) { return 116 + 12 * port; }
int PortChannelLocation(int port) { return 118 + 12 * port; }
int PortThreeVLocation(int port) { return 120 + 12 * port; }
int PortZeroVLocation(int port) { return 124 + 12 * port; }

// The pairs are fixed and not in address order.
int ButtonActionLocation(int function)
{
    // The function must be from 0 to kButtonFunctions - 1; neither this lookup nor the node one
    // checks it.
    static const int locations[kButtonFunctions] = {236, 232, 262, 258};
    return locations[function];
}

int ButtonNodeLocation(int function)
{
    // Entries match the action table by index. Function 1 has 232 and 234, but function 0 has 236
    // and 256, so a node location cannot be worked out from the action location.
    static const int locations[kButtonFunctions] = {256, 234, 264, 260};
    return locations[function];
}

BaseConfiguration::BaseConfiguration(CBasestation* base) : m_base(base) {}

void BaseConfiguration::SetPages(bool analogPairing, bool buttons)
{
    m_analogPage = analogPairing;
    m_buttonsPage = buttons;
}

bool BaseConfiguration::StreamingOffered() const
{
    // Compares the numbers that loadIdentity stores on the base station, so it depends on their
    // having been read: 2.41 and 3.00 pass, 2.40 does not.
    return m_base->m_firmwareMajor > 2 || (m_base->m_firmwareMajor == 2 && m_base->m_firmwareMinor >= 41);
}

void BaseConfiguration::Mark(int flag)
{
    // Changes reported before a load has completed are dropped, so filling in controls until then
    // marks nothing. The range test matters because bitset::set throws on a bad position.
    if (m_loaded && flag >= 0 && flag < kBaseConfigFlagCount)
        m_flags.set(static_cast<std::size_t>(flag));
}

float BaseConfiguration::EepromWordsToFloat(std::uint16_t first, std::uint16_t second)
{
    // The float's bytes lie lowest first, and the earlier byte of each pair is the word's high
    // half. The words 0x0000 and 0x803F give the bits 0x3F800000, which is 1.0.
    const std::uint32_t bits = static_cast<std::uint32_t>(first >> 8) | static_cast<std::uint32_t>(first & 0xFF) << 8 |
                               static_cast<std::uint32_t>(second >> 8) << 16 |
                               static_cast<std::uint32_t>(second & 0xFF) << 24;
    float value = 0;
    // Copies the bit pattern unchanged; a numeric cast would convert the integer's value instead.
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

bool BaseConfiguration::readRetry(int address, std::uint16_t* value, QWidget* parent)
{
    return ReadBaseEepromRetrying(m_base, address, value, {31, true, true}, parent);
}

// A load as its phases, in their order: the link, the firmware and model numbers, the radio's options, the radio,
// the serial number, the analog pairing page, the button page, the finish. A phase that fails gives the error code
// to show (0: none); the load then closes the port and shows it.
class BaseConfiguration::LoadRun
{
  public:
    LoadRun(BaseConfiguration& config, QWidget* parent) : c(config), m_base(config.m_base), m_parent(parent) {}

    bool Run()
    {
        openWindow();
        using Phase = std::optional<int> (LoadRun::*)();
        // The order carries data: loadSerial formats the model numbers loadIdentity stored, and
        // loadRadio uses the model index loadRadioOptions found. Only an empty optional lets the
        // load go on; one holding 0 stops it, though without an error box.
        for (Phase phase : {&LoadRun::openLink, &LoadRun::loadIdentity, &LoadRun::loadRadioOptions, &LoadRun::loadRadio,
                            &LoadRun::loadSerial, &LoadRun::loadAnalogPage, &LoadRun::loadButtonPage})
            if (const std::optional<int> code = (this->*phase)())
                return fail(*code);
        return finish();
    }

  private:
    static constexpr std::optional<int> kDone = std::nullopt;

    void openWindow()
    {
        ProgressOptions options;
        options.parent = m_parent;
        options.title = "Loading base station information";
        options.smooth = true;
        m_progress = CreateProgress(options);
        m_progress->SetRange(0, kLoadSteps, 1);
        m_progress->SetWindowSize(1, 390);
        m_progress->SetText(std::string("Loading..."));
        m_progress->GoModal();
        Log(0, 0, "------- Loading base station configuration -------");
    }

    // Code 0 stands for a cancel or a failed read and shows no box here. The port is closed in
    // either case, also when OpenPort itself failed.
    bool fail(int code)
    {
        m_base->ClosePort();
        if (code != 0)
            Prompt(m_parent, ErrorText(code), "Error", PromptButtons::Ok, PromptIcon::Error);
        return false;
    }

    // A step: the bar moves, the window is kept alive, and Cancel ends the load.
    bool step(const char* text)
    {
        // A null text keeps the caption, so a page's many reads move only the bar.
        if (text)
            m_progress->SetText(std::string(text));
        m_progress->StepIt();
        m_progress->PeekAndPump();
        return !m_progress->Cancelled();
    }

    // This form reads into m_v, which the next such read overwrites, so a phase has to use or copy
    // the word before reading again.
    bool read(int address) { return c.readRetry(address, &m_v, m_parent); }
    bool read(int address, std::uint16_t* value) { return c.readRetry(address, value, m_parent); }

    std::optional<int> openLink()
    {
        // Spelled out instead of calling step because the Cancel test is not made here; a cancel
        // is first looked at after OpenPort, at the next step.
        m_progress->SetText(std::string("Opening connection"));
        m_progress->StepIt();
        m_progress->PeekAndPump();
        if (int code = m_base->OpenPort(); code != 0)
            return code;
        if (!step("Testing link"))
            return 0;
        if (int code = m_base->Verify(nullptr, 4); code != 0)
            return code;
        return kDone;
    }

    std::optional<int> loadIdentity()
    {
        if (!step("Loading firmware version") || !read(BASESTATION_EEPROM_FIRMWARE_VERSION))
            return 0;
        // The high byte is the major and the low byte the minor number: 0x0229 gives 2 and 41,
        // shown as "2.41", and a minor of 5 is padded to "2.05".
        m_base->m_firmwareMajor = m_v >> 8;
        m_base->m_firmwareMinor = m_v & 0xFF;
        c.m_info.firmware = halvane::Format("%d.%02d", m_v >> 8, m_v & 0xFF);
        if (!step("Loading model number") || !read(MODEL_NUMBER))
            return 0;
        m_base->m_modelNumber = m_v;
        if (!step("Loading model number") || !read(MODEL_NUMBER_6XXX))
            return 0;
        m_base->m_modelNumber6xxx = m_v;
        if (!step("Loading model number") || !read(MODEL_CLASS))
            return 0;
        m_base->m_modelClass = m_v;
        return kDone;
    }

    std::optional<int> loadRadioOptions()
    {
        BaseInfoPage& info = c.m_info;
        c.m_firstTxPower = 0;
        info.showTxPower = m_base->SupportsTxPowerRegion();
        if (info.showTxPower)
        {
            if (!read(BASE_EE_ADVANCED_OPTIONS))
                return 0;
            // The region only decides where the power list starts. 0xFFFE counts as region 1 and
            // other values above 3, such as 0xFFFF, as region 0; the corrected value is not
            // written back. If no table entry matches, the start stays 0.
            std::uint16_t region = m_v == 0xFFFE ? 1 : m_v;
            if (region > 3)
                region = 0;
            for (const SCodedOptionEx& r : REGION_OPTIONS)
                if (r.code == region)
                    c.m_firstTxPower = static_cast<std::size_t>(r.firstPowerOption);
        }
        c.m_modelIndex = m_base->GetModelIndex();
        info.showBaudRate = GetBasestationTraits(c.m_modelIndex).baudRateWord;
        if (info.showBaudRate)
        {
            if (!read(BASE_EE_BAUD_RATE))
                return 0;
            // Every nonzero word counts as code 3, so a stored 1 selects the same entry as a
            // stored 3.
            const int code = m_v != 0 ? 3 : 0;
            for (std::size_t i = 0; i < BAUD_RATE_OPTIONS.size(); ++i)
                if (BAUD_RATE_OPTIONS[i].code == code)
                    info.baudSelection = i;
        }
        // This has to be the last read of the phase, because the loop at the end compares m_v with
        // the power codes.
        if (!read(BASE_EE_TX_POWER))
            return 0;
        // The list is the tail of the table, and selections are indexes into that tail: with a
        // start of 2, index 0 means TX_POWER_OPTIONS[2].
        info.txPowers.assign(TX_POWER_OPTIONS.begin() + static_cast<std::ptrdiff_t>(c.m_firstTxPower),
                             TX_POWER_OPTIONS.end());
        // Cleared first, so a stored word that is not in the list leaves no selection. Until
        // SelectTxPower sets one, writable holds back the power write.
        info.txPowerSelection.reset();
        for (std::size_t i = 0; i < info.txPowers.size(); ++i)
            if (info.txPowers[i].code == m_v)
                info.txPowerSelection = i;
        return kDone;
    }

    std::optional<int> loadRadio()
    {
        BaseInfoPage& info = c.m_info;
        if (!step("Loading radio type") || !read(BASE_EE_RADIO_TYPE))
            return 0;
        info.radioType = FindRadioBand(m_v).name;
        info.model = GetBasestationModelName(c.m_modelIndex);
        info.partNumber = GetBasestationPartNumber(c.m_modelIndex);
        if (!step("Loading microcontroller type") || !read(BASE_EE_MICROCONTROLLER))
            return 0;
        info.microcontroller = FindMicrocontroller(m_v).name;
        if (!step("Loading master frequency") || !read(BASE_EE_FREQUENCY))
            return 0;
        // Only the low byte is used as the channel: 0x010F gives channel 15.
        info.frequency = FormatRadioChannelFrequency(m_v & 0xFF);
        return kDone;
    }

    std::optional<int> loadSerial()
    {
        BaseInfoPage& info = c.m_info;
        if (!step("Loading serial number"))
            return 0;
        std::uint16_t serialId = 0, msw = 0, lsw = 0;
        if (!read(SERIAL_ID, &serialId) || !read(SERIAL_MSW, &msw) || !read(SERIAL_LSW, &lsw))
            return 0;
        // The two halves form 32 bits: 1 and 2 give 65538. All zeros, 0xAAAAAAAA and 0xFFFFFFFF
        // are not taken as a serial number, and the 16-bit word from SERIAL_ID is used instead.
        std::uint32_t serial = static_cast<std::uint32_t>(msw) << 16 | lsw;
        if (serial == 0 || serial == 0xAAAAAAAAu || serial == 0xFFFFFFFFu)
            serial = serialId;
        // The widths pad but never cut: model 63 with serial 7 gives "0063-0007", while serial
        // 65538 appears in full.
        info.serial = m_base->HasTwoPartModel()
                          ? halvane::Format("%04d-%04d-%04u", m_base->m_modelNumber6xxx, m_base->m_modelClass, serial)
                          : halvane::Format("%04d-%04u", m_base->m_modelNumber, serial);
        info.com = std::to_string(m_base->GetComPort());
        info.label = m_base->GetLabel();
        return kDone;
    }

    std::optional<int> loadAnalogPage()
    {
        if (!c.m_analogPage)
            return kDone;
        AnalogPairingWords& a = c.m_analog;
        // The chain stops at the first cancel or failed read. Words read before that are already
        // in m_analog, so a load that stops here leaves the page partly refreshed.
        if (!step("Loading Analog Options") || !read(BASE_EE_PAIRING_ENABLE, &a.enable) || !step(nullptr) ||
            !read(BASE_EE_ANALOG_TIMEOUT, &a.timeout) || !step(nullptr) ||
            !read(BASE_EE_TIMEOUT_VOLTAGE, &a.timeoutVoltage[0]) ||
            !read(BASE_EE_TIMEOUT_VOLTAGE + 2, &a.timeoutVoltage[1]) || !read(BASE_EE_EXCEEDANCE, &a.exceedance) ||
            !step(nullptr))
            return 0;
        for (int port = 1; port <= kAnalogPorts; ++port)
        {
            // Port numbers start at 1 for the locations but the array starts at 0, hence the - 1.
            AnalogPairingWords::Port& p = a.ports[port - 1];
            if (!step(nullptr) || !read(PortAddressLocation(port), &p.address) || !step(nullptr) ||
                !read(PortChannelLocation(port), &p.channel) || !step(nullptr) ||
                !read(PortZeroVLocation(port), &p.zeroV[0]) || !read(PortZeroVLocation(port) + 2, &p.zeroV[1]) ||
                !step(nullptr) || !read(PortThreeVLocation(port), &p.threeV[0]) ||
                !read(PortThreeVLocation(port) + 2, &p.threeV[1]))
                return 0;
        }
        return kDone;
    }

    std::optional<int> loadButtonPage()
    {
        if (!c.m_buttonsPage)
            return kDone;
        m_progress->SetText(std::string("Loading Button Options"));
        // Read in the order the base station's own tools use.
        const int order[][2] = {{0, 0}, {0, 1}, {1, 0}, {1, 1}, {2, 0}, {2, 1}, {3, 0}, {3, 1}};
        for (const auto& [function, isNode] : order)
        {
            // Each pair holds the function and whether its node word is meant, so the same loop
            // fills both arrays.
            std::uint16_t* word = isNode ? &c.m_buttons.node[function] : &c.m_buttons.action[function];
            const int location = isNode ? ButtonNodeLocation(function) : ButtonActionLocation(function);
            if (!step(nullptr) || !read(location, word))
                return 0;
        }
        return kDone;
    }

    bool finish()
    {
        // A port that does not close makes the load fail even though the values have been read.
        // One more close is tried, and the flags and m_loaded stay as they were.
        if (m_base->ClosePort() != 0)
        {
            m_base->ClosePort();
            return false;
        }
        m_progress->SetPos(kLoadSteps);
        ModelPause(150ms);
        // The values just read become the new baseline, so marks left from before this load are
        // dropped.
        c.m_flags.reset();
        c.m_loaded = true;
        return true;
    }

    BaseConfiguration& c;
    CBasestation* m_base;
    QWidget* m_parent;
    std::unique_ptr<IProgress> m_progress;
    std::uint16_t m_v = 0;
};

bool BaseConfiguration::Load(QWidget* parent)
{
    return LoadRun(*this, parent).Run();
}

void BaseConfiguration::SelectTxPower(std::size_t index)
{
    // The index refers to the shortened list built by loadRadioOptions, and one out of range
    // changes nothing. Choosing the entry already selected still sets the flag, so the word is
    // written again.
    if (index >= m_info.txPowers.size())
        return;
    m_info.txPowerSelection = index;
    if (m_loaded)
        m_flags.set(FLAG_TX_POWER);
}

void BaseConfiguration::SelectBaudRate(std::size_t index)
{
    // The index refers to the whole option table here, not to a shortened list as for the transmit
    // power.
    if (index >= BAUD_RATE_OPTIONS.size())
        return;
    m_info.baudSelection = index;
    if (m_loaded)
        m_flags.set(FLAG_BAUD_RATE);
}

std::bitset<kBaseConfigFlagCount> BaseConfiguration::writable() const
{
    // The filtering works on a copy, so a mark held back here stays set in m_flags.
    std::bitset<kBaseConfigFlagCount> flags = m_flags;
    // This test is what allows saveTxPower to dereference the selection without checking it; the
    // baud rate test below does the same for saveBaudRate.
    if (!m_info.showTxPower || !m_info.txPowerSelection)
        flags.reset(FLAG_TX_POWER);
    if (!m_info.showBaudRate || !m_info.baudSelection)
        flags.reset(FLAG_BAUD_RATE);
    // A page the dialog lacks has no control behind its flags.
    if (!m_analogPage)
        for (int i = FLAG_PORT_ADDRESS; i <= FLAG_EXCEEDANCE; ++i)
            flags.reset(static_cast<std::size_t>(i));
    // The loop relies on the flags' numbering: everything from FLAG_BUTTON_ACTION up to, but not
    // including, FLAG_TX_POWER is the button page's. A flag added inside that range would be
    // cleared with the page.
    if (!m_buttonsPage)
        for (int i = FLAG_BUTTON_ACTION; i < FLAG_TX_POWER; ++i)
            flags.reset(static_cast<std::size_t>(i));
    return flags;
}

// A save as its phases, in their order: the link, the transmit power, the baud rate, the analog pairing page, the
// button page, the finish. A phase that fails gives the result the save ends with, after the port is closed.
class BaseConfiguration::SaveRun
{
  public:
    // Expects flags that are already filtered, since their count sets the length of the progress
    // bar. The page pointers are kept as they are, so what they point to must outlive the run.
    SaveRun(BaseConfiguration& config, QWidget* parent, const AnalogPairingValues* analog, const ButtonWords* buttons,
            std::bitset<kBaseConfigFlagCount> flags)
        : c(config), m_base(config.m_base), m_parent(parent), m_analog(analog), m_buttons(buttons), m_flags(flags),
          m_count(static_cast<int>(flags.count()))
    {
    }

    SaveResult Run()
    {
        openWindow();
        using Phase = std::optional<SaveResult> (SaveRun::*)();
        // These phases end the save at once through their result. The two page phases return
        // nothing and record trouble in m_ok, which is why it is tested after them.
        for (Phase phase : {&SaveRun::openLink, &SaveRun::saveTxPower, &SaveRun::saveBaudRate})
            if (const std::optional<SaveResult> result = (this->*phase)())
                return end(*result);
        saveAnalogPage();
        saveButtonPage();
        if (!m_ok)
            return end(failure());
        return finish();
    }

  private:
    void openWindow()
    {
        ProgressOptions options;
        options.parent = m_parent;
        options.title = "Saving base station information";
        options.smooth = true;
        m_progress = CreateProgress(options);
        // Two steps for the link and one for each flag; a float takes a single step although it
        // fills two words.
        m_progress->SetRange(0, m_count + 2, 1);
        m_progress->SetWindowSize(1, 390);
        m_progress->GoModal();
    }

    // Also reached when Cancel comes before OpenPort, so ClosePort may be called for a port this
    // save has not opened.
    SaveResult end(SaveResult result)
    {
        m_base->ClosePort();
        return result;
    }
    // A failed write does not say why, so the progress window's state decides: if Cancel was
    // pressed, the failure is reported as a cancel.
    SaveResult failure() const { return m_progress->Cancelled() ? SaveResult::Cancelled : SaveResult::Failed; }

    // A step of the link: the bar moves and Cancel ends the save.
    bool step(const char* text)
    {
        m_progress->SetText(std::string(text));
        m_progress->StepIt();
        m_progress->PeekAndPump();
        return !m_progress->Cancelled();
    }

    std::optional<SaveResult> openLink()
    {
        if (!step("Opening connection"))
            return SaveResult::Cancelled;
        if (m_base->OpenPort() != 0)
            return SaveResult::Failed;
        if (!step("Testing link"))
            return SaveResult::Cancelled;
        if (m_base->Verify(nullptr, 4) != 0)
            return SaveResult::Failed;
        return std::nullopt;
    }

    std::optional<SaveResult> saveTxPower()
    {
        if (!m_flags.test(FLAG_TX_POWER))
            return std::nullopt;
        m_progress->SetText(std::string("Saving Basestation Info"));
        m_progress->StepIt();
        const BaseInfoPage& info = c.m_info;
        // The selection is an index into the shortened list; what goes into the EEPROM is the code
        // of that entry.
        if (WriteBasestationEepromVerified(m_base, BASE_EE_TX_POWER, info.txPowers[*info.txPowerSelection].code,
                                           m_progress.get()) != 0)
            return failure();
        return std::nullopt;
    }

    std::optional<SaveResult> saveBaudRate()
    {
        if (!m_flags.test(FLAG_BAUD_RATE))
            return std::nullopt;
        m_progress->SetText(std::string("Saving Basestation Info"));
        m_progress->StepIt();
        const auto code = static_cast<std::uint16_t>(BAUD_RATE_OPTIONS[*c.m_info.baudSelection].code);
        if (WriteBasestationEepromVerified(m_base, BASE_EE_BAUD_RATE, code, m_progress.get()) != 0)
            return failure();
        // Updated only once the write has succeeded, so a failed write leaves the recorded rate
        // alone. Code 0 means 115200 and any other code 921600, the same two-way split as in the
        // load.
        m_base->m_baudRate = code == 0 ? 115200 : 921600;
        m_base->m_baudKnown = true;
        return std::nullopt;
    }

    // The pages' writes, each of a changed value; after a failure the rest are skipped.
    void word(int flag, int location, std::uint16_t value)
    {
        // Once m_ok is false nothing sets it back in this run, so later calls neither write nor
        // move the bar.
        if (m_ok && m_flags.test(static_cast<std::size_t>(flag)))
        {
            m_progress->StepIt();
            m_ok = WriteBasestationEepromVerified(m_base, location, value, m_progress.get()) == 0;
        }
    }
    // A missing value is the NaN word pair, as two word writes.
    void number(int flag, int location, std::optional<float> value)
    {
        if (!m_ok || !m_flags.test(static_cast<std::size_t>(flag)))
            return;
        m_progress->StepIt();
        // EepromWordsToFloat turns the words 0xFFFF and 0xFF7F into the bits 0x7FFFFFFF, a NaN.
        // The && leaves out the second word when the first one fails.
        m_ok = value ? WriteBasestationEepromFloatVerified(m_base, location, *value, m_progress.get()) == 0
                     : WriteBasestationEepromVerified(m_base, location, 0xFFFF, m_progress.get()) == 0 &&
                           WriteBasestationEepromVerified(m_base, location + 2, 0xFF7F, m_progress.get()) == 0;
    }

    void saveAnalogPage()
    {
        if (!m_analog)
            return;
        const AnalogPairingValues* analog = m_analog;
        m_progress->SetText(std::string("Saving Analog Pairing Options"));
        word(FLAG_PAIRING_ENABLE, BASE_EE_PAIRING_ENABLE, analog->enabled ? 1 : 0);
        word(FLAG_ANALOG_TIMEOUT, BASE_EE_ANALOG_TIMEOUT, analog->timeout);
        number(FLAG_TIMEOUT_VOLTAGE, BASE_EE_TIMEOUT_VOLTAGE, analog->timeoutVoltage);
        word(FLAG_EXCEEDANCE, BASE_EE_EXCEEDANCE, analog->exceedance ? 1 : 0);
        for (int port = 1; port <= kAnalogPorts; ++port)
        {
            const AnalogPairingValues::Port& p = analog->ports[port - 1];
            // Each kind of port value has one flag per port, in a row: port 3's address uses
            // FLAG_PORT_ADDRESS + 2.
            word(FLAG_PORT_ADDRESS + port - 1, PortAddressLocation(port), p.address);
            word(FLAG_PORT_CHANNEL + port - 1, PortChannelLocation(port), p.channel);
            number(FLAG_PORT_ZERO_V + port - 1, PortZeroVLocation(port), p.zeroV);
            number(FLAG_PORT_THREE_V + port - 1, PortThreeVLocation(port), p.threeV);
        }
    }

    void saveButtonPage()
    {
        if (!m_buttons)
            return;
        m_progress->SetText(std::string("Saving Button Options"));
        for (int f = 0; f < kButtonFunctions; ++f)
        {
            // Action and node have separate flags, so changing one of them does not rewrite the
            // other.
            word(FLAG_BUTTON_ACTION + f, ButtonActionLocation(f), m_buttons->action[f]);
            word(FLAG_BUTTON_NODE + f, ButtonNodeLocation(f), m_buttons->node[f]);
        }
    }

    SaveResult finish()
    {
        // Reached only when every write has succeeded, and run before the port is closed.
        CycleBasestationPower(m_base);
        if (m_base->ClosePort() != 0)
            m_base->ClosePort();
        // The only place where a save clears the marks. The result is Saved even if the port did
        // not close at the first try.
        c.m_flags.reset();
        m_progress->SetPos(m_count);
        return SaveResult::Saved;
    }

    BaseConfiguration& c;
    CBasestation* m_base;
    QWidget* m_parent;
    const AnalogPairingValues* m_analog;
    const ButtonWords* m_buttons;
    std::bitset<kBaseConfigFlagCount> m_flags;
    int m_count;
    std::unique_ptr<IProgress> m_progress;
    bool m_ok = true;
};

SaveResult BaseConfiguration::Save(QWidget* parent, const AnalogPairingValues* analog, const ButtonWords* buttons)
{
    // The label is handed over before the flags are looked at and has none of its own, so it is
    // set even when the result is NothingChanged and no port is opened.
    m_base->SetLabel(m_info.label);
    std::bitset<kBaseConfigFlagCount> flags = writable();
    // A page passed as null loses its flags here, so the count covers only writes that will be
    // made; a save with nothing else marked ends without opening the port.
    if (!analog)
        for (int i = FLAG_PORT_ADDRESS; i <= FLAG_EXCEEDANCE; ++i)
            flags.reset(static_cast<std::size_t>(i));
    if (!buttons)
        for (int i = FLAG_BUTTON_ACTION; i < FLAG_TX_POWER; ++i)
            flags.reset(static_cast<std::size_t>(i));
    if (flags.count() == 0)
        return SaveResult::NothingChanged;
    return SaveRun(*this, parent, analog, buttons, flags).Run();
}
} // namespace halvane::station
