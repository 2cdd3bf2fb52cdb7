/*
 * Lets the user add, change and delete IEPE sensitivity presets in a private map that is written
 * to the preset file with each change. Choosing an entry fills the two fields, typing marks them
 * as edited, and Apply moves them into the map, saves it and builds the list again, which reloads
 * the fields. m_clean tells whether the fields hold unsaved edits and m_selected which entry they
 * belong to, so that a new choice or Close can ask first. A failed save puts the former map back
 * and leaves the typed text in place.
 */
#include "config/channel/CConfigIepePresets.h"

#include <QComboBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>
#include <cmath>

#include "services/PromptService.h"
#include "ui/CEditNumericFloat.h"
#include "util/AtomicFile.h"

using namespace pellum::config;
using halvane::PromptAnswer;
using halvane::PromptButtons;
using halvane::PromptIcon;

namespace
{
// Must stay the last entry of the list, because the code finds it by that position.
constexpr char kAddNew[] = "---Add New---";

template <class W> W* named(W* widget, int id)
{
    widget->setObjectName(QString::number(id));
    return widget;
}

// What the file can hold: a value that is 0 or beyond a float once stored is no sensitivity.
bool usableSensitivity(double value)
{
    // The test runs on the float because that is what gets stored: 1e-50 is a nonzero double but
    // becomes 0, and 1e40 becomes infinity.
    const float stored = static_cast<float>(value);
    return stored != 0 && std::isfinite(stored);
}
} // namespace

CConfigIepePresets::CConfigIepePresets(const IepePresetMap& presets, const std::string& select,
                                       std::filesystem::path file, QWidget* parent)
    : QDialog(parent), m_presets(presets), m_file(std::move(file))
{
    setWindowTitle("Edit Presets");
    // No close box in the title: Close asks about unsaved edits, Esc leaves at once.
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
    auto* top = new QVBoxLayout(this);
    auto* group = new QGroupBox(this);
    auto* form = new QFormLayout(group);
    m_select = named(new QComboBox(group), 11657);
    m_title = named(new QLineEdit(group), 11652);
    m_sensitivity = named(new CEditNumericFloat(group), 11653);
    form->addRow(named(new QLabel("Select Preset:", group), 11654), m_select);
    form->addRow(named(new QLabel("Title:", group), 11655), m_title);
    form->addRow(named(new QLabel("mV/G:", group), 11656), m_sensitivity);
    auto* row = new QHBoxLayout;
    m_apply = named(new QPushButton("Apply", group), 11658);
    m_delete = named(new QPushButton("Delete Preset", group), 11659);
    row->addWidget(m_apply);
    row->addWidget(m_delete);
    row->addStretch();
    form->addRow(row);
    top->addWidget(group);
    auto* bottom = new QHBoxLayout;
    bottom->addStretch();
    m_close = named(new QPushButton("Close", this), 1);
    bottom->addWidget(m_close);
    top->addLayout(bottom);
    // Without this, a focused Apply or Delete button would take Enter away from Close.
    for (QPushButton* b : {m_apply, m_delete, m_close})
        b->setAutoDefault(false);
    m_close->setDefault(true);

    connect(m_close, &QPushButton::clicked, this, [this] { OnBnClickedClose(); });
    // Picking the entry already selected is no change (and must not drop or question the edits).
    connect(m_select, &QComboBox::activated, this,
            [this](int index)
            {
                if (index != m_selected)
                    OnCbnSelchangePreset();
            });
    connect(m_title, &QLineEdit::textChanged, this, [this] { OnEnChangePresetField(); });
    connect(m_sensitivity, &QLineEdit::textChanged, this, [this] { OnEnChangePresetField(); });
    connect(m_apply, &QPushButton::clicked, this, [this] { OnBnClickedApply(); });
    connect(m_delete, &QPushButton::clicked, this, [this] { OnBnClickedDeletePreset(); });

    // Comes after the widgets and connections, as it fills the list, selects the start entry and
    // loads the fields.
    RefreshPresetList(select);
}

void CConfigIepePresets::showAdding(bool adding)
{
    m_delete->setVisible(!adding);
    m_apply->setText(adding ? "Add Preset" : "Apply");
}

// Builds the list again from m_presets and ends in OnCbnSelchangePreset(), which reloads the
// fields. That call asks about unsaved edits, so callers must have m_clean true by then.
void CConfigIepePresets::RefreshPresetList(const std::optional<std::string>& select)
{
    m_select->clear();
    int match = -1;
    for (const auto& [key, preset] : m_presets)
    {
        m_select->addItem(QString::fromStdString(preset.title));
        if (match < 0 && select && preset.title == *select)
            match = m_select->count() - 1;
    }
    m_select->addItem(kAddNew);
    showAdding(match < 0);
    // With presets A and B the entries are 0, 1 and, for adding, 2. Asking for B gives 1; asking
    // for C, or for nothing, leaves -1 here and ends at 2.
    if (match < 0)
        match = m_select->count() - 1;
    m_select->setCurrentIndex(match);
    m_selected = match;
    OnCbnSelchangePreset();
}

bool CConfigIepePresets::addItemSelected() const
{
    // By place rather than text: a preset may itself be titled like the entry.
    return m_select->currentIndex() == m_select->count() - 1;
}

CConfigIepePresets::Unsaved CConfigIepePresets::askAboutUnsavedEdits()
{
    switch (halvane::Prompt(this, "Do you want to save the changes to this preset?", "Save Changes",
                            PromptButtons::YesNoCancel, PromptIcon::Warning))
    {
    case PromptAnswer::Yes:
        OnBnClickedApply();
        // Apply returns no result, so m_clean tells the outcome: a refused field, a declined
        // overwrite or a failed write leaves it false.
        return m_clean ? Unsaved::Saved : Unsaved::Kept;
    case PromptAnswer::No:
        return Unsaved::Discarded;
    default:
        return Unsaved::Kept;
    }
}

// Loads the fields for the entry now selected, after settling any edits that belong to the entry
// being left.
void CConfigIepePresets::OnCbnSelchangePreset()
{
    if (!m_clean)
    {
        // The box already shows the new entry, but Apply works on the selected one. The old entry
        // is selected again while the question is open, and the new choice is remembered by index,
        // by text and by whether it was the add entry.
        const int chosen = m_select->currentIndex();
        const QString chosenText = m_select->itemText(chosen);
        const bool chosenAdd = chosen == m_select->count() - 1;
        m_select->setCurrentIndex(m_selected);
        switch (askAboutUnsavedEdits())
        {
        case Unsaved::Kept:
            return;
        // If the save replaced the chosen preset under another title, findText() gives -1 and the
        // first entry is taken instead.
        case Unsaved::Saved:
            // The save filled the list again: the chosen entry may have moved.
            m_select->setCurrentIndex(chosenAdd ? m_select->count() - 1 : std::max(0, m_select->findText(chosenText)));
            break;
        case Unsaved::Discarded:
            m_select->setCurrentIndex(chosen);
            break;
        }
    }
    // Filling the boxes fires textChanged just as typing does; with tracking off it does not count
    // as an edit.
    m_tracking = false;
    const auto found =
        addItemSelected() ? m_presets.end() : m_presets.find(PresetKey(m_select->currentText().toStdString()));
    if (found != m_presets.end())
    {
        m_title->setText(QString::fromStdString(found->second.title));
        m_sensitivity->ShowFloat(found->second.sensitivity);
        showAdding(false);
    }
    else
    {
        m_title->clear();
        m_sensitivity->clear();
        if (addItemSelected())
            showAdding(true);
    }
    m_tracking = true;
    m_clean = true;
    m_apply->setEnabled(false);
    m_selected = m_select->currentIndex();
}

// A change by the user counts as an edit even when the old text is typed back, since nothing is
// compared with the stored preset.
void CConfigIepePresets::OnEnChangePresetField()
{
    if (!m_tracking)
        return;
    m_clean = false;
    m_apply->setEnabled(!m_title->text().isEmpty() && usableSensitivity(m_sensitivity->GetValue()));
}

// Checks the fields, puts the preset into the map and saves it. The checks are needed although the
// button is disabled for bad fields, because the question about unsaved edits calls this method
// without the button.
void CConfigIepePresets::OnBnClickedApply()
{
    const std::string title = m_title->text().toStdString();
    const double value = m_sensitivity->GetValue();
    auto invalid = [this](const char* text, const char* caption)
    { halvane::Prompt(this, text, caption, PromptButtons::Ok, PromptIcon::Warning); };
    if (title.empty())
        return invalid("Please enter a title for this preset", "Invalid Title");
    if (!usableSensitivity(value))
        return invalid("Please enter a mV/G value for this preset", "Invalid mV/G");
    auto overwrite = [this]
    {
        return halvane::Prompt(this, "A preset with that name already exists. Do you want to overwrite it?", "Warning",
                               PromptButtons::YesNo, PromptIcon::Warning) == PromptAnswer::Yes;
    };
    // Taken before the map is touched, so that SavePresetFile() can undo both the erase and the
    // insert when the write fails.
    const IepePresetMap before = m_presets;
    const std::string key = PresetKey(title);
    if (addItemSelected())
    {
        if (m_presets.count(key) != 0 && !overwrite())
            return;
    }
    else
    {
        const std::string selected = m_select->currentText().toStdString();
        // Changing only the case of a title finds the preset itself, and asks too.
        if (title != selected && m_presets.count(key) != 0 && !overwrite())
            return;
        // A new title means a new key, so the entry under the old key has to go. Renaming A to B,
        // with the overwrite of B confirmed, leaves a single entry B.
        m_presets.erase(PresetKey(selected));
    }
    // emplace() does not replace an existing entry, so the key must be free first.
    m_presets.erase(key);
    m_presets.emplace(key, SIepePreset{title, static_cast<float>(value)});
    // On failure the fields keep their text and m_clean stays false, so the user can try again.
    if (!SavePresetFile(before))
        return;
    // Must come before the refresh, which would otherwise ask about the edits just saved.
    m_clean = true;
    RefreshPresetList(title);
}

void CConfigIepePresets::OnBnClickedDeletePreset()
{
    if (addItemSelected())
    {
        halvane::Prompt(this, "This preset cannot be deleted", "Error", PromptButtons::Ok, PromptIcon::Warning);
        showAdding(true);
        return;
    }
    if (halvane::Prompt(this, "Are you sure you want to permanently delete this preset?", "Warning",
                        PromptButtons::YesNo, PromptIcon::Warning) != PromptAnswer::Yes)
        return;
    const int index = m_select->currentIndex();
    const int addIndex = m_select->count() - 1;
    // The entry after the deleted one, or the one before when "---Add New---" follows.
    std::optional<std::string> next;
    // With three presets the add entry is 3: deleting 2 selects 1, and deleting 1 selects the
    // former 2. Deleting the only preset leaves next empty, which selects the add entry. A title
    // is kept rather than an index because the list is built again.
    if (index + 1 == addIndex && index > 0)
        next = m_select->itemText(index - 1).toStdString();
    else if (index + 1 < addIndex)
        next = m_select->itemText(index + 1).toStdString();
    const IepePresetMap before = m_presets;
    m_presets.erase(PresetKey(m_select->currentText().toStdString()));
    if (!SavePresetFile(before))
        return;
    // Edits of the deleted preset go with it rather than onto the entry selected next.
    m_clean = true;
    RefreshPresetList(next);
}

void CConfigIepePresets::OnBnClickedClose()
{
    if (!m_clean && askAboutUnsavedEdits() == Unsaved::Kept)
        return;
    // Reached after No as well; the map then simply lacks the discarded edits.
    accept();
}

// Returns true once m_presets is written. Both failures go through the lambda, which restores the
// map and tells the user, so callers just return.
bool CConfigIepePresets::SavePresetFile(const IepePresetMap& before)
{
    auto fail = [&](const std::string& text)
    {
        m_presets = before;
        halvane::Prompt(this, text, "Edit Presets", PromptButtons::Ok, PromptIcon::Error);
        return false;
    };
    // A file that reads as nothing although it holds something would be lost under the new one: move it aside.
    if (PresetFileUnreadable(m_file))
    {
        std::string why;
        const auto kept = halvane::keepAside(m_file, why);
        if (kept.empty())
            return fail("The preset file " + m_file.string() +
                        " cannot be read, and it cannot be moved aside to keep it: " + why +
                        "\nThe presets were not saved.");
        halvane::Prompt(this,
                        "The preset file " + m_file.string() + " could not be read; it is kept as " + kept.string() +
                            " and a new one is written.",
                        "Edit Presets", PromptButtons::Ok, PromptIcon::Warning);
    }
    std::string why;
    // The qualified name is required: inside the class the plain name finds this member, which
    // takes other arguments.
    if (!pellum::config::SavePresetFile(m_file, m_presets, &why))
        return fail("The presets could not be saved; the file keeps the presets it had.\n" + why);
    return true;
}
