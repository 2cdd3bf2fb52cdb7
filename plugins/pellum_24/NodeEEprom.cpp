/*
 * Keeps a copy of selected EEPROM words by address, with a dirty mark on those that still have to
 * be written to the node. The two derived classes fill the copy from the node, from an array of
 * words or from defaults; edits then go through SetValue, and Commit writes just the dirty words.
 * The map and the dirty count are shared by all of them and must change together. Insert has to
 * come before SetValue, which ignores an address it does not know.
 */
#include "NodeEEprom.h"

#include <cstring>

#include "EepromRetry.h"
#include "NodeWire.h"
#include "services/IProgress.h"

// Adds a clean location. try_emplace leaves an address already present as it is, value and mark
// included, so loading or setting defaults a second time does not overwrite what is held.
void NodeEEprom::Insert(std::uint16_t address, std::uint16_t value)
{
    m_locations.try_emplace(address, SEepromValue{address, value, false});
}

// Marks the location dirty even if the value is the same as before. The count rises only on the
// change from clean to dirty, so two edits of one address count once.
void NodeEEprom::SetValue(std::uint16_t address, std::uint16_t value)
{
    auto it = m_locations.find(address);
    if (it == m_locations.end())
        return;
    it->second.value = value;
    if (!it->second.dirty)
    {
        it->second.dirty = true;
        ++m_dirtyCount;
    }
}

// Changes the value but not the mark: a clean location stays clean, and one already dirty stays
// dirty, so Commit will write the new value.
void NodeEEprom::SetValueClean(std::uint16_t address, std::uint16_t value)
{
    auto it = m_locations.find(address);
    if (it != m_locations.end())
        it->second.value = value;
}

// For an unknown address it answers false and leaves *value untouched.
bool NodeEEprom::GetValue(std::uint16_t address, std::uint16_t* value) const
{
    auto it = m_locations.find(address);
    if (it == m_locations.end())
        return false;
    *value = it->second.value;
    return true;
}

bool NodeEEprom::IsDirty(std::uint16_t address) const
{
    auto it = m_locations.find(address);
    return it != m_locations.end() && it->second.dirty;
}

int NodeEEprom::GetDirtyCount() const
{
    return m_dirtyCount;
}

void NodeEEprom::MarkAllDirty()
{
    for (auto& [address, location] : m_locations)
        location.dirty = true;
    // Set to the size instead of counted up, since some locations may have been dirty already.
    m_dirtyCount = static_cast<std::int32_t>(m_locations.size());
}

// Answers false only on a cancel; without a progress object the work cannot be cancelled. The pump
// runs before Cancelled is asked, and a cancelled step is not counted.
bool NodeEEprom::StepProgress(halvane::IProgress* progress)
{
    if (!progress)
        return true;
    progress->PeekAndPump(true);
    if (progress->Cancelled())
        return false;
    progress->StepIt();
    return true;
}

// Writes the dirty locations one at a time and stops at the first failure or cancel. What was not
// written stays dirty, so a later call goes on from there.
bool NodeEEprom::Commit(CNode* node, halvane::IProgress* progress, bool showStatus)
{
    for (auto& [address, location] : m_locations)
    {
        if (!location.dirty)
            continue;
        if (pellum::WriteEepromVerified(node, address, location.value, progress, showStatus) != 0)
            return false;
        // Cleared before the progress step, because the word is already in the node: a cancel at
        // this point must not leave it marked for another write.
        location.dirty = false;
        --m_dirtyCount;
        if (!StepProgress(progress))
            return false;
    }
    return true;
}

// A cancel makes this false even though the read itself succeeded, so callers treat both cases as
// a stop.
bool NodeEEprom::readStep(CNode* node, std::uint16_t address, std::uint16_t* value, halvane::IProgress* progress)
{
    if (pellum::ReadEepromWithRetry(node, address, value, progress) != 0)
        return false;
    return StepProgress(progress);
}

namespace
{
constexpr std::uint16_t kPolyHeader[] = {632, 634, 636, 638, 640, 642, 644};
constexpr int kCoefficients = 30;

// Each coefficient is a float held in two words, and words lie two addresses apart. Coefficient 3
// is at 524 and 526; the last one, 29, ends at 630, just below the header at 632.
std::uint16_t coefficientAddress(int i, int half)
{
    return static_cast<std::uint16_t>(512 + 4 * i + 2 * half);
}

void floatWords(float f, std::uint16_t* first, std::uint16_t* second)
{
    // memcpy takes the float's bit pattern; a cast to an integer would convert the number instead.
    std::uint32_t bits = 0;
    std::memcpy(&bits, &f, sizeof bits);
    pellum::FloatBitsToEepromWords(bits, first, second);
}

constexpr float kDefaultCoefficients[kCoefficients] = {-246.861f,
                                                       2.38469f,
                                                       0.000783151f,
                                                       5.14387e-07f,
                                                       4.22322e-10f,
                                                       3.8344e-13f,
                                                       3.82606e-16f,
                                                       0,
                                                       0,
                                                       0,
                                                       -242.02f,
                                                       2.2228f,
                                                       0.0025859f,
                                                       -4.826e-06f,
                                                       -2.8183e-08f,
                                                       1.5243e-10f,
                                                       0,
                                                       0,
                                                       0,
                                                       0,
                                                       0,
                                                       1,
                                                       0,
                                                       0,
                                                       0,
                                                       0,
                                                       0,
                                                       0,
                                                       0,
                                                       0};
} // namespace

bool EE_Polynomial::ReadFromNode(CNode* node, halvane::IProgress* progress)
{
    std::uint16_t header[7] = {};
    for (int i = 0; i < 7; ++i)
        if (!readStep(node, kPolyHeader[i], &header[i], progress))
            return false;
    // Inserted only after all seven reads succeeded, so a failure in the header adds nothing. A
    // failure among the coefficients below keeps the pairs already inserted.
    for (int i = 0; i < 7; ++i)
        Insert(kPolyHeader[i], header[i]);
    for (int i = 0; i < kCoefficients; ++i)
    {
        std::uint16_t first = 0, second = 0;
        if (!readStep(node, coefficientAddress(i, 0), &first, progress) ||
            !readStep(node, coefficientAddress(i, 1), &second, progress))
            return false;
        Insert(coefficientAddress(i, 0), first);
        Insert(coefficientAddress(i, 1), second);
    }
    return true;
}

bool EE_Polynomial::LoadFromValues(const std::uint16_t* values, std::uint16_t firstAddress)
{
    // Turns an address into an index, two addresses to a word: with firstAddress 512, address 632
    // is values[60]. The array must start at 512 or lower and reach 644, as no bounds are checked.
    auto load = [&](std::uint16_t a) { Insert(a, values[(a - firstAddress) / 2]); };
    for (std::uint16_t a : kPolyHeader)
        load(a);
    for (int i = 0; i < kCoefficients; ++i)
    {
        load(coefficientAddress(i, 0));
        load(coefficientAddress(i, 1));
    }
    return true;
}

void EE_Polynomial::SetDefaults()
{
    std::uint16_t first = 0, second = 0;
    // The header holds two floats in 632 to 638, here 0 and 400, followed by three plain integers.
    floatWords(0.0f, &first, &second);
    Insert(632, first);
    Insert(634, second);
    floatWords(400.0f, &first, &second);
    Insert(636, first);
    Insert(638, second);
    Insert(640, 6);
    Insert(642, 5);
    Insert(644, 1);
    for (int i = 0; i < kCoefficients; ++i)
    {
        floatWords(kDefaultCoefficients[i], &first, &second);
        Insert(coefficientAddress(i, 0), first);
        Insert(coefficientAddress(i, 1), second);
    }
}

bool EE_Polynomial::WriteDefaults(CNode* node, halvane::IProgress* progress)
{
    // The defaults go in clean, so without MarkAllDirty Commit would find nothing to write.
    SetDefaults();
    MarkAllDirty();
    return Commit(node, progress, false);
}

namespace
{
constexpr std::uint16_t kEventGeneral[] = {328, 330, 332, 334};
constexpr int kTriggers = 8;
// Four words per trigger, thus eight addresses: trigger 2, field 3 is at 336 + 16 + 6 = 358. The
// block runs from 336 to 398.
std::uint16_t triggerAddress(int trigger, int field)
{
    return static_cast<std::uint16_t>(336 + 8 * trigger + 2 * field);
}
} // namespace

// The index counts from 0 while channels count from 1, so index 2 affects channel 3. Directions
// are swapped as they are loaded, so this must be called before ReadFromNode or LoadFromValues.
void EE_EventDriven::SetInvertFlag(int index)
{
    if (index >= 0 && index < 8)
        m_invertDirection[static_cast<std::size_t>(index)] = true;
}

// Swaps directions 1 and 2 for a channel marked by SetInvertFlag. Other direction values, and
// channels outside 1 to 8, pass through unchanged; the range test also guards the array index.
std::uint16_t EE_EventDriven::correctedDirection(std::uint16_t channel, std::uint16_t direction) const
{
    if (channel < 1 || channel > 8 || !m_invertDirection[channel - 1u])
        return direction;
    if (direction == 1)
        return 2;
    if (direction == 2)
        return 1;
    return direction;
}

bool EE_EventDriven::ReadFromNode(CNode* node, halvane::IProgress* progress)
{
    std::uint16_t general[4] = {};
    for (int i = 0; i < 4; ++i)
        if (!readStep(node, kEventGeneral[i], &general[i], progress))
            return false;
    for (int i = 0; i < 4; ++i)
        Insert(kEventGeneral[i], general[i]);
    for (int t = 0; t < kTriggers; ++t)
    {
        std::uint16_t words[4] = {};
        for (int f = 0; f < 4; ++f)
            if (!readStep(node, triggerAddress(t, f), &words[f], progress))
                return false;
        // Replaced before the inserts, so the direction is corrected for channel 1, and the
        // location goes in clean.
        if (words[0] == 0 || words[0] > 8)
            words[0] = 1;
        Insert(triggerAddress(t, 0), words[0]);
        Insert(triggerAddress(t, 1), correctedDirection(words[0], words[1]));
        Insert(triggerAddress(t, 2), words[2]);
        Insert(triggerAddress(t, 3), words[3]);
    }
    return true;
}

// The array must cover 328 to 398; with firstAddress 328 that is 36 words.
bool EE_EventDriven::LoadFromValues(const std::uint16_t* values, std::uint16_t firstAddress)
{
    auto at = [&](std::uint16_t a) { return values[(a - firstAddress) / 2]; };
    for (std::uint16_t a : kEventGeneral)
        Insert(a, at(a));
    for (int t = 0; t < kTriggers; ++t)
    {
        std::uint16_t channel = at(triggerAddress(t, 0));
        Insert(triggerAddress(t, 0), channel);
        if (channel == 0 || channel > 8)
        {
            channel = 1;
            // The raw channel was inserted first, so this counts as an edit: the location becomes
            // dirty and the next Commit writes the 1 to the node.
            SetValue(triggerAddress(t, 0), 1);
        }
        Insert(triggerAddress(t, 1), correctedDirection(channel, at(triggerAddress(t, 1))));
        Insert(triggerAddress(t, 2), at(triggerAddress(t, 2)));
        Insert(triggerAddress(t, 3), at(triggerAddress(t, 3)));
    }
    return true;
}

void EE_EventDriven::SetDefaults()
{
    Insert(330, 0);
    Insert(332, 1);
    Insert(334, 1);
    for (int t = 0; t < kTriggers; ++t)
    {
        Insert(triggerAddress(t, 0), 1);
        Insert(triggerAddress(t, 1), 1);
        Insert(triggerAddress(t, 2), 4000);
        Insert(triggerAddress(t, 3), 4000);
    }
}

bool EE_EventDriven::WriteDefaults(CNode* node, halvane::IProgress* progress)
{
    SetDefaults();
    // Marks every location held, including any loaded before the defaults were added, so Commit
    // writes those as well.
    MarkAllDirty();
    return Commit(node, progress, false);
}
