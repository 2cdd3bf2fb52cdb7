/*
 * Moves the base station's settings between its EEPROM and memory, with one open, verify, transfer
 * and close sequence per operation. Load fills the values and information texts, then clears the
 * marks and turns marking on. Mark records edited fields, and Save writes just those, dropping
 * each mark once its write has been verified. The end-of-stream functions are independent of that
 * state and handle a single word.
 */
#include "config/AnalogConfiguration.h"

#include <charconv>
#include <cmath>
#include <memory>

#include "BaseEepromMap.h"
#include "StationHost.h"
#include "model/CBasestation.h"
#include "model/HostHelpers.h"
#include "services/IProgress.h"
#include "services/PromptService.h"
#include "strings/Format.h"
#include "tables/RadioTables.h"

using halvane::station::Log;

namespace halvane::analog
{
namespace
{
constexpr int kProgressSteps = 30;

// The caller owns the window through the returned pointer, so it lasts until Load or Save returns.
std::unique_ptr<IProgress> progressWindow(QWidget* parent)
{
    ProgressOptions options;
    options.parent = parent;
    options.title = "Loading base station information";
    options.smooth = true;
    auto progress = CreateProgress(options);
    progress->SetRange(0, kProgressSteps, 1);
    progress->SetWindowSize(1, 390);
    progress->SetText(std::string("Loading..."));
    progress->GoModal();
    return progress;
}

void stepTo(IProgress& progress, const char* text)
{
    progress.SetText(std::string(text));
    progress.StepIt();
    progress.PeekAndPump();
}

// A close that fails is tried once more, so that the port is not left open; the exchange has failed all the same.
bool closed(CBasestation* base)
{
    if (base->ClosePort() == 0)
        return true;
    base->ClosePort();
    return false;
}
} // namespace

// Reads the leading number and ignores what follows it: "12abc" gives 12. Empty text, "0" and
// "abc" give 1, while "-5" and "70000" give 65535.
std::uint16_t AnalogConfiguration::ClampButtonAddress(const std::string& text)
{
    long long value = 0;
    const char* begin = text.data();
    const char* end = begin + text.size();
    // from_chars does not skip blanks itself, so " 12" would otherwise count as no number.
    while (begin < end && *begin == ' ')
        ++begin;
    auto [stop, ec] = std::from_chars(begin, end, value);
    // This test must precede the general error test below, which would turn a number too long for
    // long long into 1 instead of 65535.
    if (ec == std::errc::result_out_of_range)
        return 65535;
    if (ec != std::errc() || stop == begin || value == 0)
        return 1;
    if (value < 0 || value > 65535)
        return 65535;
    return static_cast<std::uint16_t>(value);
}

void AnalogConfiguration::Mark(AnalogField field)
{
    // Changes made before a load has finished, or while the pages are being filled, are not edits
    // and are dropped.
    if (m_loaded)
        m_flags.set(field);
}

// Values are stored as they arrive, so a failure halfway leaves some of them replaced. Marking is
// turned on only at the very end.
bool AnalogConfiguration::Load(QWidget* parent)
{
    auto progress = progressWindow(parent);
    Log(0, 0, "------- Loading base station configuration -------");
    // Every failure before the final close goes through here, so the port is closed. Code 0, used
    // for the EEPROM reads, closes it without a prompt.
    auto fail = [&](int code)
    {
        m_base->ClosePort();
        if (code != 0)
            Prompt(parent, halvane::station::ErrorText(code), "Error", PromptButtons::Ok, PromptIcon::Error);
        return false;
    };
    stepTo(*progress, "Opening connection");
    if (const int code = m_base->OpenPort(); code != 0)
        return fail(code);
    stepTo(*progress, "Testing link");
    if (const int code = m_base->Verify(nullptr, 4); code != 0)
        return fail(code);

    std::uint16_t w = 0;
    // All reads share w, so each value must be used or copied before the next read.
    auto read = [&](const char* text, int address)
    {
        stepTo(*progress, text);
        return halvane::station::ReadBaseEepromRetrying(m_base, address, &w, {21, false, false}, parent);
    };
    const char* buttonTexts[3] = {"Loading B1 button", "Loading B2 button", "Loading B3 button"};
    for (int i = 0; i < 3; ++i)
    {
        if (!read(buttonTexts[i], BASE_EE_BUTTON[i]))
            return fail(0);
        m_values.buttons[i] = w;
    }
    if (!read("Loading firmware version", BASE_EE_FIRMWARE_VERSION))
        return fail(0);
    // The high byte is the major version and the low byte the minor one: 0x0105 shows as "1.05".
    m_info.firmware = Format("%d.%02d", w >> 8, w & 0xFF);
    m_info.txPower = "0 dBm";
    if (!read("Loading radio type", BASE_EE_RADIO_TYPE))
        return fail(0);
    m_info.radioType = FindRadioBand(w).name;
    if (!read("Loading microcontroller type", BASE_EE_MICROCONTROLLER))
        return fail(0);
    m_info.microcontroller = FindMicrocontroller(w).name;
    if (!read("Loading master frequency", BASE_EE_FREQUENCY))
        return fail(0);
    m_info.frequency = FormatRadioChannelFrequency(w & 0xFF);
    if (!read("Loading serial number", BASE_EE_MODEL_NUMBER))
        return fail(0);
    // Kept aside because the next read overwrites w. Model 2203 with serial 1 shows as
    // "2203-0001".
    const std::uint16_t model = w;
    if (!halvane::station::ReadBaseEepromRetrying(m_base, BASE_EE_SERIAL_ID, &w, {21, false, false}, parent))
        return fail(0);
    m_info.serial = Format("%04d-%04d", model, w);
    m_info.com = Format("%i", int(m_base->m_comPort));
    m_info.label = m_base->GetLabel();
    if (!read("Loading Node Pairing", BASE_EE_PAIRED_NODE))
        return fail(0);
    m_values.pairedNode = w;
    std::uint16_t first = 0;
    // A float takes two consecutive words, at address and address + 2, and the order in which they
    // are passed on matters.
    auto readFloat = [&](const char* text, int address, float& out)
    {
        if (!read(text, address))
            return false;
        first = w;
        if (!halvane::station::ReadBaseEepromRetrying(m_base, address + 2, &w, {21, false, false}, parent))
            return false;
        out = WordsToFloat(first, w);
        return true;
    };
    if (!readFloat("Loading Max Output Temperature", BASE_EE_OUTPUT_TEMP_MAX, m_values.tempMax) ||
        !readFloat("Loading Min Output Temperature", BASE_EE_OUTPUT_TEMP_MIN, m_values.tempMin))
        return fail(0);
    if (!read("Loading Analog Output Enabled", BASE_EE_ANALOG_OUTPUT))
        return fail(0);
    // Only 1 means disabled, so a cleared word of 0xFFFF counts as enabled. Save writes 0 for
    // enabled and 1 for disabled.
    m_values.outputEnabled = w != 1;
    if (!closed(m_base))
        return false;
    m_flags.reset();
    m_loaded = true;
    return true;
}

SaveOutcome AnalogConfiguration::Save(QWidget* parent, const AnalogConfigValues& values, const std::string& label)
{
    // The label goes to the base object before the check for marks, so it is kept even when
    // nothing else changed or the save fails later.
    m_base->SetLabel(label);
    m_info.label = label;
    if (m_flags.none())
        return SaveOutcome::NothingChanged;
    auto progress = progressWindow(parent);
    auto fail = [&]
    {
        m_base->ClosePort();
        return SaveOutcome::Failed;
    };
    stepTo(*progress, "Opening connection");
    if (m_base->OpenPort() != 0)
        return fail();
    stepTo(*progress, "Testing link");
    if (m_base->Verify(nullptr, 4) != 0)
        return fail();

    // Unmarked fields count as done without touching the EEPROM. A mark is dropped only after its
    // verified write, so if Node Pairing fails after Button 1 was written, the next save resumes
    // at Node Pairing.
    auto word = [&](AnalogField field, const char* text, int address, std::uint16_t value)
    {
        if (!m_flags.test(field))
            return true;
        stepTo(*progress, text);
        if (WriteBasestationEepromVerified(m_base, address, value, progress.get()) != 0)
            return false;
        m_flags.reset(field);
        return true;
    };
    auto floatWords = [&](AnalogField field, const char* text, int address, float value)
    {
        if (!m_flags.test(field))
            return true;
        stepTo(*progress, text);
        if (WriteBasestationEepromFloatVerified(m_base, address, value, progress.get()) != 0)
            return false;
        m_flags.reset(field);
        return true;
    };
    // The chain stops at the first failure, leaving the marks of that field and the later ones
    // set.
    const bool written =
        word(FIELD_BUTTON_1, "Setting B1 address", BASE_EE_BUTTON[0], values.buttons[0]) &&
        word(FIELD_BUTTON_2, "Setting B2 address", BASE_EE_BUTTON[1], values.buttons[1]) &&
        word(FIELD_BUTTON_3, "Setting B3 address", BASE_EE_BUTTON[2], values.buttons[2]) &&
        word(FIELD_PAIRED_NODE, "Setting Node Pairing", BASE_EE_PAIRED_NODE,
             static_cast<std::uint16_t>(values.pairedNode & 0xFFFF)) &&
        floatWords(FIELD_TEMP_MAX, "Setting Max Output Temperature", BASE_EE_OUTPUT_TEMP_MAX, values.tempMax) &&
        floatWords(FIELD_TEMP_MIN, "Setting Min Output Temperature", BASE_EE_OUTPUT_TEMP_MIN, values.tempMin) &&
        word(FIELD_ANALOG_OUTPUT, "Setting Analog Output", BASE_EE_ANALOG_OUTPUT, values.outputEnabled ? 0 : 1);
    if (!written)
        return fail();
    // Taken over only when every marked field was written; after a failure the earlier values
    // remain.
    m_values = values;
    // The base station takes its new settings when it restarts.
    m_base->WriteEeprom(BASE_EE_CYCLE_POWER, 1, 1);
    closed(m_base);
    return SaveOutcome::Saved;
}

// Each step runs only if the one before succeeded, but the port is closed in every case. bits may
// be null, and it is left alone on failure; otherwise it gets the low four bits, so 0x0013 gives
// 3.
bool LoadEndOfStream(CBasestation* base, std::uint16_t* bits)
{
    std::uint16_t word = 0;
    const bool read =
        base->OpenPort() == 0 && base->Verify(nullptr, 4) == 0 && base->ReadEeprom(BASE_EE_END_OF_STREAM, &word) == 0;
    base->ClosePort();
    if (read && bits)
        *bits = word & 0x0F;
    return read;
}

// Writes the whole word with its upper twelve bits zero. Success needs both the verified write and
// a clean close.
bool SaveEndOfStream(CBasestation* base, std::uint16_t bits)
{
    const bool written = base->OpenPort() == 0 && base->Verify(nullptr, 4) == 0 &&
                         WriteBasestationEepromVerified(base, BASE_EE_END_OF_STREAM, bits & 0x0F, nullptr) == 0;
    const bool closedNow = base->ClosePort() == 0;
    return written && closedNow;
}
} // namespace halvane::analog
