#include "config/BaseConfiguration.h"

#include <cstdio>
#include <cstring>

#include "BaseEepromMap.h"
#include "StationHost.h"
#include "errors/ErrorText.h"
#include "model/CBasestation.h"
#include "model/Pause.h"
#include "tables/BasestationModelTables.h"
#include "tables/RadioTables.h"
#include "ui/IProgress.h"
#include "ui/PromptService.h"
#include "strings/Format.h"

using namespace std::chrono_literals;

namespace halvane::station
{
namespace
{
constexpr int kLoadSteps = 52;
constexpr int kRs232ModelIndex = 6;

} // namespace

BaseConfiguration::BaseConfiguration(CBasestation* base) : m_base(base) {}

float BaseConfiguration::EepromWordsToFloat(std::uint16_t first, std::uint16_t second)
{
    const std::uint32_t bits = static_cast<std::uint32_t>(first >> 8) | static_cast<std::uint32_t>(first & 0xFF) << 8 |
                               static_cast<std::uint32_t>(second >> 8) << 16 |
                               static_cast<std::uint32_t>(second & 0xFF) << 24;
    float value = 0;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

bool BaseConfiguration::readRetry(int address, std::uint16_t* value, QWidget* parent)
{
    return ReadBaseEepromRetrying(m_base, address, value, {31, true, true}, parent);
}

bool BaseConfiguration::Load(QWidget* parent)
{
    ProgressOptions options;
    options.parent = parent;
    options.title = "Loading base station information";
    options.smooth = true;
    std::unique_ptr<IProgress> progress = CreateProgress(options);
    progress->SetRange(0, kLoadSteps, 1);
    progress->SetWindowSize(1, 390);
    progress->SetText(std::string("Loading..."));
    progress->GoModal();
    Log(0, 0, "------- Loading base station configuration -------");

    auto fail = [&](int code)
    {
        m_base->ClosePort();
        if (code != 0)
            Prompt(parent, GetErrorText(code), "Error", PromptButtons::Ok, PromptIcon::Error);
        return false;
    };
    // A step: the bar moves, the window is kept alive, and Cancel ends the load.
    auto step = [&](const char* text)
    {
        if (text)
            progress->SetText(std::string(text));
        progress->StepIt();
        progress->PeekAndPump();
        return !progress->Cancelled();
    };

    progress->SetText(std::string("Opening connection"));
    progress->StepIt();
    progress->PeekAndPump();
    if (int code = m_base->OpenPort(); code != 0)
        return fail(code);
    if (!step("Testing link"))
        return fail(0);
    if (int code = m_base->Verify(nullptr, 4); code != 0)
        return fail(code);

    std::uint16_t v = 0;
    auto read = [&](int address) { return readRetry(address, &v, parent); };
    if (!step("Loading firmware version") || !read(BASESTATION_EEPROM_FIRMWARE_VERSION))
        return fail(0);
    m_base->m_firmwareMajor = v >> 8;
    m_base->m_firmwareMinor = v & 0xFF;
    m_info.firmware = halvane::Format("%d.%02d", v >> 8, v & 0xFF);
    if (!step("Loading model number") || !read(MODEL_NUMBER))
        return fail(0);
    m_base->m_modelNumber = v;
    if (!step("Loading model number") || !read(MODEL_NUMBER_6XXX))
        return fail(0);
    m_base->m_modelNumber6xxx = v;
    if (!step("Loading model number") || !read(MODEL_CLASS))
        return fail(0);
    m_base->m_modelClass = v;

    m_firstTxPower = 0;
    m_info.showTxPower = m_base->SupportsTxPowerRegion();
    if (m_info.showTxPower)
    {
        if (!read(BASE_EE_ADVANCED_OPTIONS))
            return fail(0);
        std::uint16_t region = v == 0xFFFE ? 1 : v;
        if (region > 3)
            region = 0;
        for (const SCodedOptionEx& r : REGION_OPTIONS)
            if (r.code == region)
                m_firstTxPower = static_cast<std::size_t>(r.firstPowerOption);
    }
    m_modelIndex = m_base->GetModelIndex();
    m_info.showBaudRate = m_modelIndex == kRs232ModelIndex;
    if (m_info.showBaudRate)
    {
        if (!read(BASE_EE_BAUD_RATE))
            return fail(0);
        const int code = v != 0 ? 3 : 0;
        for (std::size_t i = 0; i < BAUD_RATE_OPTIONS.size(); ++i)
            if (BAUD_RATE_OPTIONS[i].code == code)
                m_info.baudSelection = i;
    }
    if (!read(BASE_EE_TX_POWER))
        return fail(0);
    m_info.txPowers.assign(TX_POWER_OPTIONS.begin() + static_cast<std::ptrdiff_t>(m_firstTxPower),
                           TX_POWER_OPTIONS.end());
    m_info.txPowerSelection.reset();
    for (std::size_t i = 0; i < m_info.txPowers.size(); ++i)
        if (m_info.txPowers[i].code == v)
            m_info.txPowerSelection = i;

    if (!step("Loading radio type") || !read(BASE_EE_RADIO_TYPE))
        return fail(0);
    m_info.radioType = FindRadioBand(v).name;
    m_info.model = GetBasestationModelName(m_modelIndex);
    m_info.partNumber = GetBasestationPartNumber(m_modelIndex);
    if (!step("Loading microcontroller type") || !read(BASE_EE_MICROCONTROLLER))
        return fail(0);
    m_info.microcontroller = FindMicrocontroller(v).name;
    if (!step("Loading master frequency") || !read(BASE_EE_FREQUENCY))
        return fail(0);
    m_info.frequency = FormatRadioChannelFrequency(v & 0xFF);
    if (!step("Loading serial number"))
        return fail(0);
    std::uint16_t serialId = 0, msw = 0, lsw = 0;
    if (!readRetry(SERIAL_ID, &serialId, parent) || !readRetry(SERIAL_MSW, &msw, parent) ||
        !readRetry(SERIAL_LSW, &lsw, parent))
        return fail(0);
    std::uint32_t serial = static_cast<std::uint32_t>(msw) << 16 | lsw;
    if (serial == 0 || serial == 0xAAAAAAAAu || serial == 0xFFFFFFFFu)
        serial = serialId;
    m_info.serial = m_base->HasTwoPartModel()
                        ? halvane::Format("%04d-%04d-%04u", m_base->m_modelNumber6xxx, m_base->m_modelClass, serial)
                        : halvane::Format("%04d-%04u", m_base->m_modelNumber, serial);
    m_info.com = std::to_string(m_base->GetComPort());
    m_info.label = m_base->GetLabel();
    if (m_base->ClosePort() != 0 && m_base->ClosePort() != 0)
        return false;
    progress->SetPos(kLoadSteps);
    ModelPause(150ms);
    m_flags.reset();
    m_loaded = true;
    return true;
}

void BaseConfiguration::SelectTxPower(std::size_t index)
{
    if (index >= m_info.txPowers.size())
        return;
    m_info.txPowerSelection = index;
    if (m_loaded)
        m_flags.set(FLAG_TX_POWER);
}

void BaseConfiguration::SelectBaudRate(std::size_t index)
{
    if (index >= BAUD_RATE_OPTIONS.size())
        return;
    m_info.baudSelection = index;
    if (m_loaded)
        m_flags.set(FLAG_BAUD_RATE);
}

std::bitset<kBaseConfigFlagCount> BaseConfiguration::writable() const
{
    std::bitset<kBaseConfigFlagCount> flags = m_flags;
    if (!m_info.showTxPower || !m_info.txPowerSelection)
        flags.reset(FLAG_TX_POWER);
    if (!m_info.showBaudRate || !m_info.baudSelection)
        flags.reset(FLAG_BAUD_RATE);
    // The analog pairing and button pages are not offered: their flags have no control behind them.
    for (int i = 0; i < FLAG_TX_POWER; ++i)
        flags.reset(static_cast<std::size_t>(i));
    return flags;
}

SaveResult BaseConfiguration::Save(QWidget* parent)
{
    m_base->SetLabel(m_info.label);
    const std::bitset<kBaseConfigFlagCount> flags = writable();
    const int count = static_cast<int>(flags.count());
    if (count == 0)
        return SaveResult::NothingChanged;
    ProgressOptions options;
    options.parent = parent;
    options.title = "Saving base station information";
    options.smooth = true;
    std::unique_ptr<IProgress> progress = CreateProgress(options);
    progress->SetRange(0, count + 2, 1);
    progress->SetWindowSize(1, 390);
    progress->GoModal();
    auto end = [&](SaveResult result)
    {
        m_base->ClosePort();
        return result;
    };
    progress->SetText(std::string("Opening connection"));
    progress->StepIt();
    progress->PeekAndPump();
    if (progress->Cancelled())
        return end(SaveResult::Cancelled);
    if (m_base->OpenPort() != 0)
        return end(SaveResult::Failed);
    progress->SetText(std::string("Testing link"));
    progress->StepIt();
    progress->PeekAndPump();
    if (progress->Cancelled())
        return end(SaveResult::Cancelled);
    if (m_base->Verify(nullptr, 4) != 0)
        return end(SaveResult::Failed);
    if (flags.test(FLAG_TX_POWER))
    {
        progress->SetText(std::string("Saving Basestation Info"));
        progress->StepIt();
        if (WriteBasestationEepromVerified(m_base, BASE_EE_TX_POWER, m_info.txPowers[*m_info.txPowerSelection].code,
                                           progress.get()) != 0)
            return end(progress->Cancelled() ? SaveResult::Cancelled : SaveResult::Failed);
    }
    if (flags.test(FLAG_BAUD_RATE))
    {
        progress->SetText(std::string("Saving Basestation Info"));
        progress->StepIt();
        const auto code = static_cast<std::uint16_t>(BAUD_RATE_OPTIONS[*m_info.baudSelection].code);
        if (WriteBasestationEepromVerified(m_base, BASE_EE_BAUD_RATE, code, progress.get()) != 0)
            return end(progress->Cancelled() ? SaveResult::Cancelled : SaveResult::Failed);
        m_base->m_baudRate = code == 0 ? 115200 : 921600;
        m_base->m_baudKnown = true;
    }
    CycleBasestationPower(m_base);
    if (m_base->ClosePort() != 0)
        m_base->ClosePort();
    m_flags.reset();
    progress->SetPos(count);
    return SaveResult::Saved;
}
} // namespace halvane::station
