/*
 * Runs the loading and saving of a node's configuration over its link and holds the small
 * calculations on sampling, transmit power and clock that go with them. A load opens the link,
 * gathers words into a map keyed by EEPROM location, by page or one at a time, and the caller
 * reads them back from that map. A save takes a prepared list of writes through opening,
 * verifying, writing, power cycling and closing, and gives up at the first step that fails. Both
 * report through a progress window whose cancel state is polled between steps.
 */
#include "config/models/ModelConfiguration.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <ctime>

#include "EepromRetry.h"
#include "ModbusAccess.h"
#include "NodeWire.h"
#include "PellumHost.h"
#include "config/NodeConfiguration.h"
#include "config/SamplingTiming.h"
#include "model/CNode.h"
#include "model/DateTime.h"
#include "model/NodeLink.h"
#include "model/Pause.h"
#include "NodeInformation.h"
#include "plugin/CommandIds.h"
#include "services/IProgress.h"
#include "tables/NodeModelTables.h"
#include "tables/OptionTables.h"

namespace pellum::config
{
using namespace halvane::commands;

ModelLoad::ModelLoad(CNode* node, QWidget* parent, const std::string& title, int upper, const std::string& text)
    : m_node(node), m_progress(OpenNodeProgress(parent, title, upper))
{
    m_progress->SetText(text);
}

// Covers the callers' early returns: a load abandoned before Close() still has its link closed
// here.
ModelLoad::~ModelLoad()
{
    if (!m_closed)
        CloseNodeLink(m_node, LinkClose::Each);
}

bool ModelLoad::Step(const std::string& text)
{
    if (!text.empty())
        m_progress->SetText(text);
    m_progress->StepIt();
    return !Cancelled();
}

bool ModelLoad::Cancelled()
{
    // Pumped before asking, so that a click on Cancel still waiting in the event queue counts.
    m_progress->PeekAndPump();
    return m_progress->Cancelled();
}

bool ModelLoad::Open(const std::string& openText, const std::string& verifyText, int tries)
{
    // The result of this step is not used; a cancel is picked up after the port attempts. The
    // attempts stop at the first 0, and with `tries` at 0 the open fails because `opened` keeps
    // its -1.
    Step(openText);
    int opened = -1;
    for (int i = 0; i < tries && opened != 0; ++i)
        opened = m_node->OpenPorts();
    if (opened != 0 || Cancelled())
        return false;
    Step(verifyText);
    int verified = -1;
    for (int i = 0; i < tries && verified != 0; ++i)
        verified = m_node->VerifyBasestations(kDialogVerifyRetries);
    return verified == 0 && !Cancelled();
}

bool ModelLoad::Page(int page, int tries)
{
    std::array<std::uint16_t, kPageWords> words{};
    if (DownloadPageRetrying(m_node, page, words.data(), tries) != 0)
        return false;
    // Locations are byte addresses and a word takes two of them, so a page spans 264. Page 1
    // starts at 264, and its word k = 68 is stored under 264 + 136 = 400.
    const std::uint16_t first = static_cast<std::uint16_t>(page * 2 * kPageWords);
    for (std::size_t k = 0; k < kPageWords; ++k)
        m_words[static_cast<std::uint16_t>(first + 2 * k)] = words[k];
    // The model information is taken from page 0. The untouched image is kept as well, because a
    // restore point needs the whole page and not single words.
    if (page == 0)
    {
        m_page = words;
        m_pageZero = true;
        m_node->SetModelFromInfo(words.data());
    }
    return true;
}

bool ModelLoad::Read(std::uint16_t location, const std::string& text)
{
    if (!text.empty() && !Step(text))
        return false;
    std::uint16_t value = 0;
    // A failed read stores nothing, so Has() stays false for the location and At() answers with
    // its fallback.
    if (ReadEepromWithRetry(m_node, location, &value, m_progress.get()) != 0)
        return false;
    m_words[location] = value;
    return true;
}

bool ModelLoad::ReadAll(const std::vector<WordRead>& reads)
{
    // Stops at the first read that fails or is cancelled; words read before it stay in the map.
    for (const WordRead& r : reads)
        if (!Read(r.location, r.text))
            return false;
    return true;
}

void ModelLoad::ApplyIdentity()
{
    // The words 114, 20, 22 and 108 must be loaded before this, by page or singly, since At()
    // gives 0 for a missing one without any error.
    m_node->SetSerialNumber(ComposeModelNumber(At(114), At(20), At(22)));
    const std::uint16_t firmware = At(108);
    // The high byte and the low byte are passed separately: 0x0305 becomes 3 and 5.
    m_node->SetFirmwareVersion(firmware >> 8, firmware & 0xFF);
    m_node->RefreshFeatureSet();
}

void ModelLoad::FeedRestorePoints()
{
    // After a word-by-word load there is no complete page image, so nothing is offered as a
    // restore point.
    if (!m_pageZero)
        return;
    KeepRestorePoint(m_node, m_page);
}

bool ModelLoad::ReadClock(std::string& text, int tries)
{
    Step("Loading device time");
    for (int i = 0; i < tries; ++i)
    {
        if (Cancelled())
            return false;
        // Running out of tries is not a failure of the load: the text is then "--" from the last
        // read and the method still returns true.
        if (ReadNodeClockText(m_node, &text, true) == 1)
            break;
    }
    return true;
}

bool ModelLoad::Close(const std::string& text, std::chrono::milliseconds settle)
{
    Step(text);
    if (settle.count() > 0)
        halvane::ModelPause(settle);
    return Close();
}

bool ModelLoad::Close()
{
    // Set before the result is known, so the destructor does not close the link again after a
    // close that failed.
    m_closed = true;
    return CloseLinkChecked(m_node) == 0;
}

void ModelLoad::Linger(int position, std::chrono::milliseconds wait)
{
    m_progress->SetPos(position);
    m_progress->PeekAndPump();
    halvane::ModelPause(wait);
}

std::uint16_t ModelLoad::At(std::uint16_t location, std::uint16_t fallback) const
{
    auto it = m_words.find(location);
    return it == m_words.end() ? fallback : it->second;
}

float ModelLoad::FloatAt(std::uint16_t location) const
{
    // The value lies in two consecutive words, at `location` and two bytes further. A word that
    // was not loaded counts as 0. The bits are copied with memcpy because reading them through a
    // float pointer would be undefined behaviour.
    const std::uint32_t bits = EepromWordsToFloatBits(At(location), At(static_cast<std::uint16_t>(location + 2)));
    float value = 0;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

namespace
{
int runSaveSteps(CNode* node, QWidget* parent, const SaveSequence& s)
{
    node->m_changesNoted = false;
    auto progress = OpenNodeProgress(parent, s.title, s.upper);
    progress->SetText(s.text);
    auto step = [&](const std::string& text)
    {
        if (!text.empty())
            progress->SetText(text);
        progress->StepIt();
        progress->PeekAndPump();
        return !progress->Cancelled();
    };
    // Shared way out of a failed save: the link is closed first, then a restore point is requested
    // where the failed write asked for one. It returns -1 so that callers can return its result
    // directly.
    auto fail = [&](bool restorePoint)
    {
        CloseNodeLink(node, LinkClose::Each);
        if (restorePoint)
            node->RunCommand(nullptr, ID_NODE_CREATE_RESTORE_POINT, 0, 0, 0, nullptr);
        return -1;
    };
    step(s.openText);
    // The step before this ignores a cancel, so it is checked here, after the ports were opened.
    if (node->OpenPorts() != 0 || progress->Cancelled())
        return fail(false);
    step(s.verifyText);
    if (node->VerifyBasestations(kDialogVerifyRetries) != 0)
        return fail(false);

    // A copy, because the sequence is const and `prepare` may add writes to the list.
    std::vector<SettingWrite> writes = s.writes;
    if (s.prepare && !s.prepare(progress.get(), &writes))
        return fail(false);
    for (const SettingWrite& w : writes)
    {
        // A cancel takes effect between writes, and just before those that carry a text. Writes
        // without a text run on from the one before, which suits settings that must not be split.
        // After the table a cancel no longer stops the save.
        if (!w.text.empty() && !step(w.text))
            return fail(w.restorePointOnFailure);
        int r = -1;
        switch (w.kind)
        {
        case WriteKind::Word:
            // The status flag reaches the write without notification only; the notifying call
            // takes no such argument.
            r = w.notify ? WriteEepromAndNotify(node, w.location, w.value, progress.get())
                         : WriteEepromVerified(node, w.location, w.value, progress.get(), w.status);
            break;
        case WriteKind::SignedWord:
            r = WriteEepromWordVerified(node, w.location, w.value, progress.get(), w.status);
            if (r == 0 && w.notify)
            {
                // The command receives the location and then the value through a pointer to this
                // local array, which is valid only during the call.
                std::uint16_t change[2] = {w.location, w.value};
                node->RunCommand(nullptr, ID_NODE_EEPROM_WRITTEN, 0, 0, 0, change);
            }
            break;
        case WriteKind::Float:
            r = w.notify ? WriteEepromFloatAndNotify(node, w.location, w.floatValue, progress.get())
                         : WriteEepromFloatVerified(node, w.location, w.floatValue, progress.get());
            break;
        case WriteKind::Modbus:
            // The register count comes from the list itself, so `registers` must hold exactly the
            // values to be written from `location` upwards.
            r = WriteModbusRegisterWithRetry(node, w.location, w.registers, progress.get(), false, 16,
                                             static_cast<int>(w.registers.size()), 1);
            break;
        }
        if (r != 0)
            return fail(w.restorePointOnFailure);
        // Runs after a result of 0, so the cached settings of the node object do not get ahead of
        // what the node accepted.
        if (w.written)
            w.written();
    }
    if (s.afterWrites && !s.afterWrites(progress.get()))
        return fail(false);
    if (s.restorePointBeforeCycle)
        node->RunCommand(nullptr, ID_NODE_CREATE_RESTORE_POINT, 0, 0, 0, nullptr);
    if (s.cyclePower)
    {
        step(s.cycleText);
        if (s.pauseBeforeCycle.count() > 0)
            halvane::ModelPause(s.pauseBeforeCycle);
        int cycled = -1;
        // Tries until the first 0. With cyclePower set, cycleTries must be at least 1, or the save
        // fails here without an attempt.
        for (int i = 0; i < s.cycleTries && cycled != 0; ++i)
            cycled = node->CyclePower();
        if (cycled != 0)
            return fail(false);
    }
    step(s.closeText);
    // A link that does not close fails the whole save although the writes went through, so the
    // caller keeps its changes and writes them again next time.
    if (CloseNodeLink(node, LinkClose::Ordered) != 0)
        return fail(false);
    progress->SetText(s.doneText);
    progress->SetPos(s.donePosition >= 0 ? s.donePosition : s.upper);
    progress->PeekAndPump();
    if (s.doneWait.count() > 0)
        halvane::ModelPause(s.doneWait);
    return 0;
}
} // namespace

int RunSave(CNode* node, QWidget* parent, const SaveSequence& s)
{
    // The steps sit in their own function so that each of their returns leads to one log line
    // here, after the progress window is gone.
    const int result = runSaveSteps(node, parent, s);
    if (result == 0)
        Log(0, 5, "Node " + std::to_string(node->m_address) + " configuration saved");
    else
        Log(0, 1, "Node " + std::to_string(node->m_address) + " configuration was not saved");
    return result;
}

int SweepLimitOf(const CNode* node)
{
    return node->m_memorySize >= 0x400000 ? 2000000 : 1000000;
}

int SweepsForDuration(double seconds, double period, int limit)
{
    // Works from the inside out: the duration is clamped, turned into sweeps and the count fitted.
    // The limit applies before and after the conversion.
    return FitSweepCount(DurationToSweeps(ClampDuration(seconds, period, limit), period), limit);
}

double FitSamplingPeriod(double seconds)
{
    // Cut down to a 64th, not rounded: 1.51 s is 96.64 parts, so 96 remain and give 1.5 s. The
    // range comes last, so 0.3 s ends as 0.5 s.
    return std::clamp(std::trunc(seconds * 64) / 64, 0.5, 1023.0);
}

double StepSamplingPeriod(double seconds, int direction)
{
    // The fraction is dropped before the step: 5.75 goes up to 6 and down to 4. At the lower end
    // 0.5 goes down to -1, is clamped to 0 and fitted back to 0.5. A direction of 0 counts as
    // down.
    return FitSamplingPeriod(std::clamp(std::trunc(seconds) + (direction > 0 ? 1 : -1), 0.0, 1023.0));
}

bool ChooseTxPower(TxPowerChoices& c, int index)
{
    // `index` counts within the region's shortened list, while the tables start at the strongest
    // power of all. With firstPowerOption 1, index 0 is table entry 1. A refused index leaves the
    // choice as it was.
    if (index < 0 || index >= static_cast<int>(c.powers.size()))
        return false;
    c.power = index;
    c.rangeEstimate = RADIO_RANGE_TEXTS[static_cast<std::size_t>(index + c.firstPowerOption)];
    return true;
}

std::optional<std::uint16_t> ChosenTxPowerCode(const TxPowerChoices& c)
{
    // The sum is an index into the power table, so it may not pass 3: first option 2 with power 1
    // gives 3 and is accepted, with power 2 it gives 4 and nothing is returned.
    if (c.power < 0 || c.power + c.firstPowerOption > 3)
        return std::nullopt;
    return TX_POWER_OPTIONS[static_cast<std::size_t>(c.power + c.firstPowerOption)].code;
}

int RegionOfWord(std::uint16_t word)
{
    // Must come before the range test, which would turn 0xFFFE into 0.
    if (word == 0xFFFE)
        return 1;
    return word > 3 ? 0 : word;
}

int FirstPowerOptionOf(int region)
{
    for (const SCodedOptionEx& r : REGION_OPTIONS)
        if (r.code == region)
            return r.firstPowerOption;
    return 0;
}

bool TxPowerSelectable(std::uint16_t radioOptions)
{
    // A blank word has bit 0 set too, so it has to be excluded by its value.
    return radioOptions != 0xFFFF && (radioOptions & 1) != 0;
}

TxPowerChoices TxPowerChoicesFor(std::uint16_t regionWord, std::uint16_t powerCode)
{
    TxPowerChoices c;
    c.firstPowerOption = FirstPowerOptionOf(RegionOfWord(regionWord));
    for (std::size_t i = static_cast<std::size_t>(c.firstPowerOption); i < TX_POWER_OPTIONS.size(); ++i)
    {
        // Before the push, the size of the list is the position this entry is about to take. If
        // the node's code belongs to a power stronger than the region allows, the loop never meets
        // it and `power` stays -1.
        if (TX_POWER_OPTIONS[i].code == powerCode)
            c.power = static_cast<int>(c.powers.size());
        c.powers.push_back(TX_POWER_OPTIONS[i].text);
    }
    if (c.power >= 0)
        c.rangeEstimate = RADIO_RANGE_TEXTS[static_cast<std::size_t>(c.power + c.firstPowerOption)];
    return c;
}

namespace
{
std::string clockText(const SDateTime& t)
{
    // Fields out of range show as "--" instead of going to the locale formatting. Second 60 is let
    // through.
    if (t.month < 1 || t.month > 12 || t.day < 1 || t.day > 31 || t.hour > 23 || t.minute > 59 || t.second > 60)
        return "--";
    // The node keeps local time: shown as it is, without a zone.
    const std::string text = halvane::LocaleDateTimeText(t);
    return text.empty() ? "--" : text;
}
} // namespace

int ReadNodeClockText(CNode* node, std::string* text, bool linkOpen)
{
    // Without an open link this call opens one and must close it again; with linkOpen the link
    // belongs to the caller and is left alone.
    if (!linkOpen && (node->OpenPorts() != 0 || node->VerifyBasestations(kDialogVerifyRetries) != 0))
    {
        CloseNodeLink(node, LinkClose::Each);
        return -1;
    }
    SDateTime time;
    const int read = node->ReadTime(&time);
    // Closed before the result is looked at, so a failed read releases the link as well.
    if (!linkOpen)
        CloseNodeLink(node, LinkClose::Ordered);
    if (read != 0)
    {
        *text = "--";
        return -1;
    }
    *text = clockText(time);
    // 1 means that the node answered; a clock holding impossible fields still returns 1, with "--"
    // as its text.
    return 1;
}

int MatchNodeClock(CNode* node, std::string* text, int reads)
{
    if (node->OpenPorts() != 0 || node->VerifyBasestations(kDialogVerifyRetries) != 0)
    {
        CloseNodeLink(node, LinkClose::Each);
        return -1;
    }
    const int set = node->SetTime();
    // Closed at once because each read below opens and closes a link of its own.
    CloseNodeLink(node, LinkClose::Ordered);
    // SetTime reports success with 1, unlike the link calls above, which use 0.
    if (set != 1)
        return -1;
    for (int i = 0; i < reads; ++i)
        if (ReadNodeClockText(node, text) == 1)
            return 1;
    return -1;
}
} // namespace pellum::config
