// The IEPE preset editor as a user drives it: what each path of adding, changing and deleting leaves in the preset
// file and in the window, the questions it asks on the way, a file written and read back under a comma locale,
// Esc leaving the file as it was, a failed write keeping what was stored, and the channel dialog offering a preset
// added through its "Edit Presets" button.
#include <QApplication>
#include <QComboBox>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <csignal>
#include <fstream>
#include <sstream>
#include <sys/resource.h>
#include <sys/stat.h>

#include "ModelConfigFixture.h"
#include "UnitCodes.h"
#include "ScriptedPrompt.h"
#include "SpecialFiles.h"
#include "TestEnv.h"
#include "config/channel/CConfigIepePresets.h"
#include "config/channel/CEditUnitsDlg.h"
#include "config/channel/ChannelConversions.h"
#include "ui/CEditNumericFloat.h"

using namespace pellum::config;
using halvane::PromptAnswer;

namespace
{
using Presets = std::vector<std::pair<std::string, float>>;

// Kept in the order of the upper-case titles, the order in which presets come back from the file,
// so it can be compared directly with readPresets() without sorting. The values are exact in
// binary, which lets the float comparison inside the pairs be an exact one.
const Presets kThree{{"Alpha", 10.0f}, {"Beta", 20.0f}, {"Gamma", 30.0f}};
constexpr char kAddNew[] = "---Add New---";

// Opened in binary so that comparisons are byte for byte. A file that cannot be opened gives an
// empty string, not a failure, so callers compare the result with known text.
std::string readText(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Tells whether the file at the path is still the same one: a save that puts a new file in place
// changes the inode even if the bytes come out equal, which comparing the text would miss. A
// failed stat gives 0.
ino_t inodeOf(const std::filesystem::path& path)
{
    // The word "struct" is needed here, because the function stat has the same name and hides the
    // type.
    struct stat st
    {
    };
    return ::stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

// Fills the file through the program's own SavePresetFile, with keys made by PresetKey as the map
// expects. Two titles with the same key would leave just the first, since emplace does not
// replace. The ASSERT leaves this helper alone; the calling test goes on.
void writePresets(const std::filesystem::path& path, const Presets& presets)
{
    IepePresetMap map;
    for (const auto& [title, value] : presets)
        map.emplace(PresetKey(title), SIepePreset{title, value});
    ASSERT_TRUE(SavePresetFile(path, map));
}

// Drops the keys and keeps the title as typed, so that a change of case such as "Beta" to "beta"
// shows up in a comparison. The order is the map's own.
Presets presetsIn(const IepePresetMap& map)
{
    Presets out;
    for (const auto& [key, preset] : map)
        out.emplace_back(preset.title, preset.sensitivity);
    return out;
}

Presets readPresets(const std::filesystem::path& path)
{
    IepePresetMap map;
    // EXPECT and not ASSERT, because a fatal assertion returns without a value and does not
    // compile in a function that returns one. After a failed load the test goes on with whatever
    // the map holds.
    EXPECT_TRUE(LoadPresetFile(path, &map));
    return presetsIn(map);
}

// Gives the constructor of the editor what it is opened with: the map as just read from disk, keys
// included.
IepePresetMap loaded(const std::filesystem::path& path)
{
    IepePresetMap map;
    EXPECT_TRUE(LoadPresetFile(path, &map));
    return map;
}

enum class Op
{
    Select,
    Title,
    Value,
    Apply,
    Delete,
    Close,
    Escape,
};

// One user action. The text is the list entry for Select and the new content of the field for
// Title and Value; the other operations ignore it, and the tables pass "" there.
struct Step
{
    Op op;
    std::string text;
};

// One expected message box. The text part and the answer are queued before the steps run; the
// title is compared afterwards with what the prompt recorded.
struct Question
{
    std::string textPart;
    std::string title;
    PromptAnswer answer;
};

// Plays one step on the real widgets. Clicks and sent events are handled before the call returns,
// so the effect of a step, including any question it raises, is complete when the next one starts.
void perform(CConfigIepePresets& editor, const Step& step)
{
    switch (step.op)
    {
    case Op::Select:
    {
        // findText matches the whole entry and its case by default, and gives -1 when there is no
        // such entry. The assertion then stops this step, before an invalid index reaches the
        // list.
        const int index = editor.m_select->findText(QString::fromStdString(step.text));
        ASSERT_GE(index, 0) << step.text;
        editor.m_select->setCurrentIndex(index);
        // Qt emits activated() only when the user picks an entry, not on setCurrentIndex().
        // Without this line the list would show the new entry while a handler connected to that
        // signal never ran.
        emit editor.m_select->activated(index);
        break;
    }
    case Op::Title:
        editor.m_title->setText(QString::fromStdString(step.text));
        break;
    case Op::Value:
        editor.m_sensitivity->setText(QString::fromStdString(step.text));
        break;
    case Op::Apply:
        editor.m_apply->click();
        break;
    case Op::Delete:
        // Hidden on "---Add New---", where the handler still has its answer.
        editor.OnBnClickedDeletePreset();
        break;
    case Op::Close:
        editor.m_close->click();
        break;
    case Op::Escape:
    {
        // Sent straight to the dialog, so it does not depend on which widget has the focus.
        // sendEvent does not take ownership and returns after the event is handled, so an event on
        // the stack is fine.
        QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
        QApplication::sendEvent(&editor, &escape);
        break;
    }
    }
}

// How the window stands after the last step. Open is checked through isVisible(); the two closed
// endings also through the dialog's result, Accepted for Closed and Rejected for Left.
enum class Ending
{
    Open,
    Closed, // with OK
    Left,   // Esc
};

class IepePresetEditor : public ::testing::Test
{
  protected:
    // Has to be declared before m_file, whose initializer asks it for the path; members are
    // initialized in the order of declaration.
    halvane::test::TempDir m_dir;
    std::filesystem::path m_file = IepePresetPath(m_dir.path().string());
    halvane::test::ScriptedPrompt m_prompt;
};

// Each row runs on a freshly written file and a new editor, but the rows share the fixture's
// prompt. A row therefore has to use up the answers it queued, or they would be left for the next
// one.
TEST_F(IepePresetEditor, EditingPaths)
{
    struct Case
    {
        const char* name;
        Presets start;
        // The title of the preset to open on. An empty one opens on the adding entry.
        std::string openWith;
        std::vector<Step> steps;
        // In the order in which they are asked. With Yes to saving and then an invalid field, for
        // example, the save question comes first and the complaint about the field second.
        std::vector<Question> questions;
        // Listed in key order, as readPresets() returns it, and not in the order of adding:
        // "Delta" stands between "Beta" and "Gamma".
        Presets file;         // afterwards
        std::string selected; // in the list afterwards
        // What the edit shows, which may differ from the selected entry: after a refused rename of
        // "Alpha" to "Gamma" the list still says "Alpha" while the edit keeps "Gamma".
        std::string title;    // in the Title edit afterwards
        std::string value;    // in the mV/G edit afterwards
        // The default lets rows whose window stays open leave out the last value.
        Ending ending = Ending::Open;
    };
    const Question overwriteYes{"A preset with that name already exists. Do you want to overwrite it?", "Warning",
                                PromptAnswer::Yes};
    const Question overwriteNo{overwriteYes.textPart, "Warning", PromptAnswer::No};
    // The save question comes up with all three answers, so it is built per row; the other
    // questions need just one or two fixed variants.
    auto save = [](PromptAnswer a) {
        return Question{"Do you want to save the changes to this preset?", "Save Changes", a};
    };
    const Question deleteYes{"Are you sure you want to permanently delete this preset?", "Warning", PromptAnswer::Yes};
    const Question deleteNo{deleteYes.textPart, "Warning", PromptAnswer::No};
    const Question noTitle{"Please enter a title for this preset", "Invalid Title", PromptAnswer::Ok};
    const Question noValue{"Please enter a mV/G value for this preset", "Invalid mV/G", PromptAnswer::Ok};

    // Renaming shows best what a row pins down. "Alpha" (10) renamed to "Gamma" with Yes leaves
    // Beta 20 and Gamma 10: the old entry goes, the target's 30 is replaced, and the list shrinks
    // from four entries to three, counting the adding one. With No the file stays at three
    // presets. The value "1e60" is a valid double but lies beyond the largest float, about 3.4e38,
    // and is refused in the same way as 0.
    const Case cases[] = {
        {"adding a new title",
         kThree,
         "",
         {{Op::Title, "Delta"}, {Op::Value, "40.25"}, {Op::Apply, ""}},
         {},
         {{"Alpha", 10}, {"Beta", 20}, {"Delta", 40.25f}, {"Gamma", 30}},
         "Delta",
         "Delta",
         "40.25"},
        {"adding a title that differs only in case, overwriting",
         kThree,
         "",
         {{Op::Title, "BETA"}, {Op::Value, "25"}, {Op::Apply, ""}},
         {overwriteYes},
         {{"Alpha", 10}, {"BETA", 25}, {"Gamma", 30}},
         "BETA",
         "BETA",
         "25"},
        {"adding a title that exists, refusing to overwrite",
         kThree,
         "",
         {{Op::Title, "beta"}, {Op::Value, "25"}, {Op::Apply, ""}},
         {overwriteNo},
         kThree,
         kAddNew,
         "beta",
         "25"},
        {"renaming by case only asks, as the key found is its own",
         kThree,
         "Beta",
         {{Op::Title, "beta"}, {Op::Apply, ""}},
         {overwriteYes},
         {{"Alpha", 10}, {"beta", 20}, {"Gamma", 30}},
         "beta",
         "beta",
         "20"},
        {"renaming onto another preset replaces that one",
         kThree,
         "Alpha",
         {{Op::Title, "Gamma"}, {Op::Apply, ""}},
         {overwriteYes},
         {{"Beta", 20}, {"Gamma", 10}},
         "Gamma",
         "Gamma",
         "10"},
        {"renaming onto another preset, refused",
         kThree,
         "Alpha",
         {{Op::Title, "Gamma"}, {Op::Apply, ""}},
         {overwriteNo},
         kThree,
         "Alpha",
         "Gamma",
         "10"},
        {"renaming to a free title leaves no old entry",
         kThree,
         "Alpha",
         {{Op::Title, "Zeta"}, {Op::Apply, ""}},
         {},
         {{"Beta", 20}, {"Gamma", 30}, {"Zeta", 10}},
         "Zeta",
         "Zeta",
         "10"},
        {"changing the sensitivity",
         kThree,
         "Beta",
         {{Op::Value, "22.5"}, {Op::Apply, ""}},
         {},
         {{"Alpha", 10}, {"Beta", 22.5f}, {"Gamma", 30}},
         "Beta",
         "Beta",
         "22.5"},
        {"an empty title reached through Close is refused and the window stays",
         kThree,
         "Beta",
         {{Op::Title, ""}, {Op::Close, ""}},
         {save(PromptAnswer::Yes), noTitle},
         kThree,
         "Beta",
         "",
         "20"},
        {"a sensitivity of 0 reached through Close is refused",
         kThree,
         "Beta",
         {{Op::Value, "0"}, {Op::Close, ""}},
         {save(PromptAnswer::Yes), noValue},
         kThree,
         "Beta",
         "Beta",
         "0"},
        {"a sensitivity no float holds is refused",
         kThree,
         "Beta",
         {{Op::Value, "1e60"}, {Op::Close, ""}},
         {save(PromptAnswer::Yes), noValue},
         kThree,
         "Beta",
         "Beta",
         "1e60"},
        {"another entry with unsaved edits, Cancel keeps them",
         kThree,
         "Alpha",
         {{Op::Value, "11"}, {Op::Select, "Gamma"}},
         {save(PromptAnswer::Cancel)},
         kThree,
         "Alpha",
         "Alpha",
         "11"},
        {"another entry with unsaved edits, No drops them",
         kThree,
         "Alpha",
         {{Op::Value, "11"}, {Op::Select, "Gamma"}},
         {save(PromptAnswer::No)},
         kThree,
         "Gamma",
         "Gamma",
         "30"},
        {"another entry with unsaved edits, Yes saves them first",
         kThree,
         "Alpha",
         {{Op::Value, "11"}, {Op::Select, "Gamma"}},
         {save(PromptAnswer::Yes)},
         {{"Alpha", 11}, {"Beta", 20}, {"Gamma", 30}},
         "Gamma",
         "Gamma",
         "30"},
        {"a new preset saved on the way to another entry",
         kThree,
         "",
         {{Op::Title, "Aardvark"}, {Op::Value, "5"}, {Op::Select, "Gamma"}},
         {save(PromptAnswer::Yes)},
         {{"Aardvark", 5}, {"Alpha", 10}, {"Beta", 20}, {"Gamma", 30}},
         "Gamma",
         "Gamma",
         "30"},
        {"Yes with an invalid edit keeps the entry",
         kThree,
         "Alpha",
         {{Op::Title, ""}, {Op::Select, "Gamma"}},
         {save(PromptAnswer::Yes), noTitle},
         kThree,
         "Alpha",
         "",
         "10"},
        {"deleting selects the entry that followed",
         kThree,
         "Beta",
         {{Op::Delete, ""}},
         {deleteYes},
         {{"Alpha", 10}, {"Gamma", 30}},
         "Gamma",
         "Gamma",
         "30"},
        {"deleting the last selects the one before",
         kThree,
         "Gamma",
         {{Op::Delete, ""}},
         {deleteYes},
         {{"Alpha", 10}, {"Beta", 20}},
         "Beta",
         "Beta",
         "20"},
        {"deleting the only preset selects adding",
         {{"Solo", 5}},
         "Solo",
         {{Op::Delete, ""}},
         {deleteYes},
         {},
         kAddNew,
         "",
         ""},
        {"deleting refused", kThree, "Beta", {{Op::Delete, ""}}, {deleteNo}, kThree, "Beta", "Beta", "20"},
        {"deleting on the adding entry",
         kThree,
         "",
         {{Op::Delete, ""}},
         {{"This preset cannot be deleted", "Error", PromptAnswer::Ok}},
         kThree,
         kAddNew,
         "",
         ""},
        {"deleting a preset with unsaved edits drops them, not onto the next",
         kThree,
         "Beta",
         {{Op::Value, "99"}, {Op::Delete, ""}},
         {deleteYes},
         {{"Alpha", 10}, {"Gamma", 30}},
         "Gamma",
         "Gamma",
         "30"},
        {"Close without edits", kThree, "Beta", {{Op::Close, ""}}, {}, kThree, "Beta", "Beta", "20", Ending::Closed},
        {"Close with edits, Yes saves and closes",
         kThree,
         "Beta",
         {{Op::Value, "21"}, {Op::Close, ""}},
         {save(PromptAnswer::Yes)},
         {{"Alpha", 10}, {"Beta", 21}, {"Gamma", 30}},
         "Beta",
         "Beta",
         "21",
         Ending::Closed},
        {"Close with edits, No closes without them",
         kThree,
         "Beta",
         {{Op::Value, "21"}, {Op::Close, ""}},
         {save(PromptAnswer::No)},
         kThree,
         "Beta",
         "Beta",
         "21",
         Ending::Closed},
        {"Close with edits, Cancel stays",
         kThree,
         "Beta",
         {{Op::Value, "21"}, {Op::Close, ""}},
         {save(PromptAnswer::Cancel)},
         kThree,
         "Beta",
         "Beta",
         "21"},
        {"Esc leaves at once without asking",
         kThree,
         "Beta",
         {{Op::Value, "21"}, {Op::Escape, ""}},
         {},
         kThree,
         "Beta",
         "Beta",
         "21",
         Ending::Left},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Rewritten for each row, since the row before may have changed the file.
        writePresets(m_file, c.start);
        // Queued before the editor opens, because the questions are answered while a step is still
        // running and the test cannot step in between.
        for (const Question& q : c.questions)
            m_prompt.expect(q.textPart, q.answer);
        // The record of questions grows over the whole test. This offset picks out the ones
        // belonging to the current row.
        const std::size_t askedBefore = m_prompt.asked().size();
        CConfigIepePresets editor(loaded(m_file), c.openWith, m_file);
        // Must be shown, or isVisible() would be false from the start and a window that stayed
        // open could not be told from one that closed.
        editor.show();
        for (const Step& step : c.steps)
            perform(editor, step);
        // Nothing left over means that each expected question was really asked; the count below
        // also catches one too many.
        EXPECT_EQ(0u, m_prompt.pending());
        // Fatal, because the loop after it indexes the record up to this size.
        ASSERT_EQ(askedBefore + c.questions.size(), m_prompt.asked().size());
        for (std::size_t i = 0; i < c.questions.size(); ++i)
            EXPECT_EQ(c.questions[i].title, m_prompt.asked()[askedBefore + i].title) << c.questions[i].textPart;
        EXPECT_EQ(c.file, readPresets(m_file));
        EXPECT_EQ(c.selected, editor.m_select->currentText().toStdString());
        EXPECT_EQ(c.title, editor.m_title->text().toStdString());
        EXPECT_EQ(c.value, editor.m_sensitivity->text().toStdString());
        EXPECT_EQ(c.ending == Ending::Open, editor.isVisible());
        // The result means something only once the dialog has closed. An open one already reports
        // Rejected, the initial value.
        if (c.ending != Ending::Open)
        {
            EXPECT_EQ(c.ending == Ending::Closed ? QDialog::Accepted : QDialog::Rejected, editor.result());
        }
        // The list always ends with the adding entry, and offers each preset of the file once.
        const int count = editor.m_select->count();
        ASSERT_GE(count, 1);
        EXPECT_EQ(kAddNew, editor.m_select->itemText(count - 1).toStdString());
        EXPECT_EQ(c.file.size() + 1, static_cast<std::size_t>(count));
    }
}

// Checks the buttons while the fields are being edited; nothing is applied, so one written file
// serves all rows. Opening on "" or on an unknown title must give the adding state, with "Add
// Preset" and no Delete button.
TEST_F(IepePresetEditor, ApplyAndDeleteFollowTheFields)
{
    struct Case
    {
        std::string openWith;
        std::string title;
        std::string value;
        // Follows the validity of both fields: a title is needed, and a value that is a number,
        // not zero and within a float's range. A negative value such as "-5" passes.
        bool applyEnabled;
        const char* applyText;
        bool deleteShown;
    };
    const Case cases[] = {
        {"", "New", "10", true, "Add Preset", false},
        {"", "", "10", false, "Add Preset", false},
        {"", "New", "0", false, "Add Preset", false},
        {"", "New", "", false, "Add Preset", false},
        {"", "New", "abc", false, "Add Preset", false},
        {"", "New", "-5", true, "Add Preset", false},
        {"Beta", "Beta", "1e60", false, "Apply", true},
        {"Beta", "Beta", "20.5", true, "Apply", true},
        // A title that is not there opens on adding.
        {"beta", "x", "1", true, "Add Preset", false},
    };
    writePresets(m_file, kThree);
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.openWith + "/" + c.title + "/" + c.value);
        CConfigIepePresets editor(loaded(m_file), c.openWith, m_file);
        // Needed for the check of the Delete button, as a child widget is not visible while its
        // window is hidden.
        editor.show();
        // Holds on a stored preset with valid fields too: being valid is not enough, there has to
        // be a change as well.
        EXPECT_FALSE(editor.m_apply->isEnabled()) << "nothing to apply before an edit";
        EXPECT_TRUE(editor.Clean());
        // In some rows just one of the two fields really changes. With "Beta" and "20.5" the title
        // is set to what it already was, so the value alone has to make the editor unclean.
        editor.m_title->setText(QString::fromStdString(c.title));
        editor.m_sensitivity->setText(QString::fromStdString(c.value));
        EXPECT_FALSE(editor.Clean());
        EXPECT_EQ(c.applyEnabled, editor.m_apply->isEnabled());
        EXPECT_EQ(c.applyText, editor.m_apply->text().toStdString());
        EXPECT_EQ(c.deleteShown, editor.m_delete->isVisible());
    }
}

TEST_F(IepePresetEditor, RoundTripUnderACommaLocaleThroughTheWindow)
{
    halvane::test::ScopedLocale german("de_DE.UTF-8");
    // Checked first because the std::locale constructor used next throws when the system does not
    // have the named locale.
    ASSERT_TRUE(german.ok()) << "de_DE.UTF-8 is not installed (scripts/setup generates it)";
    // The program takes the user's number notation for its edits, as its start does.
    const std::locale previous = std::locale::global(std::locale("de_DE.UTF-8"));
    // Puts the global C++ locale back on each way out, a failed ASSERT included. Being declared
    // after "german", it is destroyed before it, so the two changes are undone in reverse order.
    struct Restore
    {
        std::locale locale;
        ~Restore() { std::locale::global(locale); }
    } restore{previous};
    // Makes sure the comma is really in force; under a point locale the rest of the test would
    // prove nothing.
    ASSERT_EQ(',', std::use_facet<std::numpunct<char>>(std::locale()).decimal_point());

    // The file is written by hand below, and an ofstream does not create missing directories.
    std::filesystem::create_directories(m_file.parent_path());
    {
        // Written as literal text and not through SavePresetFile, so that reading a decimal point
        // is tested independently of how the program writes one.
        std::ofstream out(m_file, std::ios::binary);
        out << "<?xml version=\"1.0\" encoding=\"utf-8\" ?>\n<PresetConfigurations><Preset><Title>Old</Title>"
               "<MvPerG>7.250000</MvPerG></Preset></PresetConfigurations>";
    }
    {
        CConfigIepePresets editor(loaded(m_file), "Old", m_file);
        EXPECT_EQ("7,25", editor.m_sensitivity->text().toStdString()) << "a file from a point locale reads the same";
        // The adding entry is the last in the list, hence count - 1. As in perform(), activated()
        // has to be emitted by hand.
        editor.m_select->setCurrentIndex(editor.m_select->count() - 1);
        emit editor.m_select->activated(editor.m_select->count() - 1);
        editor.m_title->setText("Kanal");
        // Typed with the user's comma. Read up to the comma it would be 10; the checks further
        // down expect 10.5 in the file and "10,5" in a reopened window.
        editor.m_sensitivity->setText("10,5");
        ASSERT_TRUE(editor.m_apply->isEnabled());
        editor.m_apply->click();
        EXPECT_TRUE(editor.Clean());
    }
    // The raw bytes are looked at before anything is parsed. Reading back alone could not tell a
    // file with commas from one with points if writer and reader both followed the locale.
    const std::string text = readText(m_file);
    EXPECT_EQ(0u, text.find("<?xml version=\"1.0\" encoding=\"utf-8\" ?>\n"));
    EXPECT_NE(std::string::npos, text.find("<MvPerG>10.500000</MvPerG>")) << text;
    // The untouched preset was loaded and written again along with the new one, so it too must
    // come out with a point.
    EXPECT_NE(std::string::npos, text.find("<MvPerG>7.250000</MvPerG>")) << text;
    EXPECT_EQ(std::string::npos, text.find("10,5")) << text;

    const Presets expected{{"Kanal", 10.5f}, {"Old", 7.25f}};
    EXPECT_EQ(expected, readPresets(m_file));
    // A second window opened from the saved file closes the circle: the point in the file becomes
    // a comma in the edit, and GetValue() reads that comma back as 10.5.
    CConfigIepePresets again(loaded(m_file), "Kanal", m_file);
    EXPECT_EQ("10,5", again.m_sensitivity->text().toStdString());
    EXPECT_FLOAT_EQ(10.5f, static_cast<float>(again.m_sensitivity->GetValue()));
}

TEST_F(IepePresetEditor, LeavingWithoutSavingLeavesTheFileUntouched)
{
    writePresets(m_file, kThree);
    const std::string before = readText(m_file);
    // Text and inode are taken once, before the loop. That works for all rows because none of them
    // may write; a write in one row would make the later ones fail as well.
    const ino_t inode = inodeOf(m_file);
    struct Case
    {
        const char* name;
        std::vector<Step> steps;
        std::vector<PromptAnswer> answers;
    };
    // Picking the adding entry first raises no question, as nothing has been edited by then. In
    // the last row Cancel leaves the window open with its edits, and Esc then has to close it
    // without asking again.
    const Case cases[] = {
        {"Esc with a changed sensitivity", {{Op::Value, "99"}, {Op::Escape, ""}}, {}},
        {"Esc with a new preset typed",
         {{Op::Select, kAddNew}, {Op::Title, "New"}, {Op::Value, "5"}, {Op::Escape, ""}},
         {}},
        {"Close, answering No", {{Op::Title, "Renamed"}, {Op::Close, ""}}, {PromptAnswer::No}},
        {"Close, answering Cancel, then Esc",
         {{Op::Title, "Renamed"}, {Op::Close, ""}, {Op::Escape, ""}},
         {PromptAnswer::Cancel}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        for (PromptAnswer a : c.answers)
            m_prompt.expect("Do you want to save the changes", a);
        CConfigIepePresets editor(loaded(m_file), "Beta", m_file);
        editor.show();
        for (const Step& step : c.steps)
            perform(editor, step);
        EXPECT_FALSE(editor.isVisible());
        EXPECT_EQ(0u, m_prompt.pending());
        EXPECT_EQ(before, readText(m_file));
        EXPECT_EQ(inode, inodeOf(m_file)) << "the file was written";
    }
}

// Writes beyond a few bytes fail as on a full disk, for one scope.
class ScopedFileSizeLimit
{
  public:
    // Lowers the limit for the whole process, not for one file, so the scope should hold nothing
    // but the steps meant to fail.
    explicit ScopedFileSizeLimit(rlim_t bytes)
    {
        // Going over the limit raises SIGXFSZ, which ends the process by default. Ignored, the
        // write returns an error instead, which the code under test can handle. This has to come
        // before the limit is lowered.
        m_signal = std::signal(SIGXFSZ, SIG_IGN);
        ::getrlimit(RLIMIT_FSIZE, &m_old);
        // Starts from the current values so that just the soft limit changes. A lowered hard limit
        // could not be raised again without privileges, and the destructor could not restore it.
        rlimit limit = m_old;
        limit.rlim_cur = bytes;
        m_ok = ::setrlimit(RLIMIT_FSIZE, &limit) == 0;
    }
    ~ScopedFileSizeLimit()
    {
        ::setrlimit(RLIMIT_FSIZE, &m_old);
        // Comes after the limit is back, so the default action is not in force while the low limit
        // still applies.
        std::signal(SIGXFSZ, m_signal);
    }
    bool ok() const { return m_ok; }

  private:
    rlimit m_old{};
    void (*m_signal)(int) = nullptr;
    bool m_ok = false;
};

// Each row makes one save fail and then repeats it with room to write. In between, the file, the
// editor's map and the list must be as before, while the fields keep what was typed so that the
// user can try again.
TEST_F(IepePresetEditor, AFailedWriteKeepsWhatWasStored)
{
    struct Case
    {
        const char* name;
        std::string openWith;
        std::vector<Step> steps;
        std::vector<PromptAnswer> answers; // before the failure's box, and again when the step is repeated
        std::string title;                 // the edit keeps what was typed
    };
    const Case cases[] = {
        {"adding", "", {{Op::Title, "Delta"}, {Op::Value, "40"}, {Op::Apply, ""}}, {}, "Delta"},
        {"renaming", "Alpha", {{Op::Title, "Zeta"}, {Op::Apply, ""}}, {}, "Zeta"},
        {"overwriting", "Alpha", {{Op::Title, "Gamma"}, {Op::Apply, ""}}, {PromptAnswer::Yes}, "Gamma"},
        {"deleting", "Beta", {{Op::Delete, ""}}, {PromptAnswer::Yes}, "Beta"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        writePresets(m_file, kThree);
        const std::string before = readText(m_file);
        CConfigIepePresets editor(loaded(m_file), c.openWith, m_file);
        editor.show();
        // Taken before the steps: a failed rename or overwrite must leave the list on this entry,
        // not on the title that was typed.
        const std::string selected = editor.m_select->currentText().toStdString();
        for (PromptAnswer a : c.answers)
            m_prompt.expect("", a);
        // Queued after the row's answers, because the overwrite or delete question comes before
        // the attempt to write and the failure after it.
        m_prompt.expect("The presets could not be saved", PromptAnswer::Ok);
        {
            // The XML declaration line alone takes 40 bytes, so with 16 no preset file fits,
            // whatever it holds. The setup above has to be written before this, and the block ends
            // before the checks and the second attempt.
            ScopedFileSizeLimit full(16);
            ASSERT_TRUE(full.ok());
            for (const Step& step : c.steps)
                perform(editor, step);
        }
        EXPECT_EQ(0u, m_prompt.pending());
        EXPECT_EQ(before, readText(m_file));
        // Compares the editor's own map, not the file: a change made in memory must be taken back
        // when it cannot be stored.
        EXPECT_EQ(kThree, presetsIn(editor.Presets())) << "the window shows what the file holds";
        EXPECT_EQ(static_cast<int>(kThree.size()) + 1, editor.m_select->count());
        EXPECT_EQ(selected, editor.m_select->currentText().toStdString());
        EXPECT_EQ(c.title, editor.m_title->text().toStdString());
        // The directory may hold the preset file and nothing else after the failed save.
        for (const auto& entry : std::filesystem::directory_iterator(m_file.parent_path()))
            EXPECT_EQ(m_file.filename(), entry.path().filename()) << "a temporary file was left";
        // Once the disk takes it, the same step goes through.
        for (PromptAnswer a : c.answers)
            m_prompt.expect("", a);
        // Repeats the last step only, the click. The earlier steps filled in the fields, and those
        // still hold their text.
        perform(editor, c.steps.back());
        EXPECT_EQ(0u, m_prompt.pending());
        EXPECT_TRUE(editor.Clean());
        // Together with the next check this shows that the second attempt reached the disk and
        // that the editor and the file agree, without spelling out the result for each row.
        EXPECT_NE(before, readText(m_file));
        EXPECT_EQ(presetsIn(editor.Presets()), readPresets(m_file));
    }
}

// Damaged XML loads as an empty map and still counts as a successful load, so the editor opens
// normally. The old bytes are moved aside only when a save would replace them.
TEST_F(IepePresetEditor, AnUnreadableFileIsKeptAsideBeforeTheFirstWrite)
{
    std::filesystem::create_directories(m_file.parent_path());
    const std::string damaged = "<?xml version=\"1.0\"?><PresetConfigurations><Preset><Title>Old</Title><MvPer";
    // The stream is a temporary, closed at the end of the statement, so the text is on disk before
    // the load below.
    std::ofstream(m_file, std::ios::binary) << damaged;
    const IepePresetMap read = loaded(m_file);
    EXPECT_TRUE(read.empty());
    CConfigIepePresets editor(read, "", m_file);
    editor.m_title->setText("New");
    editor.m_sensitivity->setText("5");
    m_prompt.expect("could not be read; it is kept as", PromptAnswer::Ok);
    // One click leads to the notice, the file kept aside and the save of the new preset.
    editor.m_apply->click();
    EXPECT_EQ(0u, m_prompt.pending());
    EXPECT_EQ((Presets{{"New", 5}}), readPresets(m_file));
    // The name kept aside is the full file name with the suffix added, extension included;
    // operator+= on a path appends without a separator.
    auto aside = m_file;
    aside += ".unreadable";
    EXPECT_EQ(damaged, readText(aside));
    // The file is the editor's own now: the next write asks nothing.
    editor.m_sensitivity->setText("6");
    editor.m_apply->click();
    EXPECT_EQ((Presets{{"New", 6}}), readPresets(m_file));
    // The second save must not touch the copy, which would otherwise be replaced by a file the
    // editor wrote itself.
    EXPECT_EQ(damaged, readText(aside));
}

TEST(IepePresetFile, AFifoADeviceOrAHugeFileInItsPlaceIsNeitherReadNorReplacedUnseen)
{
    halvane::test::TempDir dir;
    // One byte more than kMaxPresetFileBytes, so the oversized file is just past the limit.
    for (const auto& file : halvane::test::MakeSpecialFiles(dir.path(), ".xml", kMaxPresetFileBytes + 1))
    {
        SCOPED_TRACE(file.what);
        // Filled beforehand to show that a refused load leaves the caller's map alone; an empty
        // map could not tell that from one that was cleared.
        IepePresetMap presets{{"KEPT", {"Kept", 1.0f}}};
        // Both flags start with the opposite of what is expected, so the test cannot pass if the
        // calls below did not run.
        bool loaded = true;
        bool unreadable = false;
        // Opening a FIFO for reading normally blocks until a writer appears. The calls therefore
        // run under a check that they return, which turns a hang into a failure.
        EXPECT_TRUE(halvane::test::ReturnsPromptly(file,
                                                   [&]
                                                   {
                                                       loaded = LoadPresetFile(file.path, &presets);
                                                       unreadable = PresetFileUnreadable(file.path);
                                                   }));
        EXPECT_FALSE(loaded);
        EXPECT_EQ(presets.size(), 1u);
        EXPECT_TRUE(unreadable) << "a save moves it aside first";
    }
}

class IepeChannelDialog : public pellumtest::ModelConfigFixture
{
};

TEST_F(IepeChannelDialog, EditPresetsOffersTheAddedPresetAndSelectsItsSensitivity)
{
    startModel(50, 0x0710, {});
    halvane::test::TempDir data;
    // Set before the dialog is built, and the preset file is placed under the same folder, so that
    // the dialog and the editor it opens work on this test's file.
    m_prefs.m_dataFolder = data.path().string();
    const auto file = IepePresetPath(m_prefs.m_dataFolder);
    std::filesystem::create_directories(file.parent_path());
    writePresets(file, {{"Old", 100.0f}});

    SChannelSettings settings;
    settings.channelClass = 2;
    settings.calibration = SChannelCalibration(4, 4); // G
    float slope = 0;
    float offset = 0;
    // Gives the channel the coefficients of a 55 mV/G sensor. The one stored preset has 100, so
    // nothing matches and the dialog has to open on "---Custom---".
    ASSERT_TRUE(IepeCoefficients(55.0f, 4, &slope, &offset));
    settings.calibration.slope = slope;
    settings.calibration.offset = offset;
    CEditUnitsDlg dialog(node.get(), 0, settings);
    ASSERT_TRUE(dialog.IepeMode());
    ASSERT_EQ("---Custom---", dialog.m_presets->currentText().toStdString());
    ASSERT_EQ(2, dialog.m_presets->count());

    // Set inside the callback and checked after it, because a failed ASSERT in the lambda leaves
    // the lambda alone. It also shows that the callback ran at all.
    bool driven = false;
    // Has to be set up before the click below, which opens the editor as a modal window and does
    // not return until it closes. The timer fires in the modal event loop, when the editor is the
    // active modal widget.
    QTimer::singleShot(0,
                       [&]
                       {
                           auto* editor = dynamic_cast<CConfigIepePresets*>(QApplication::activeModalWidget());
                           ASSERT_NE(editor, nullptr);
                           EXPECT_EQ(kAddNew, editor->m_select->currentText().toStdString());
                           editor->m_title->setText("Shaker");
                           editor->m_sensitivity->setText("55");
                           editor->m_apply->click();
                           driven = true;
                           // Raises no save question, since the apply just before left nothing
                           // unsaved.
                           editor->m_close->click();
                       });
    dialog.m_editPresets->click();
    ASSERT_TRUE(driven);
    EXPECT_EQ((Presets{{"Old", 100}, {"Shaker", 55}}), readPresets(file));
    const int shaker = dialog.m_presets->findText("Shaker");
    ASSERT_GE(shaker, 0) << "the channel dialog offers the new preset";
    EXPECT_EQ(3, dialog.m_presets->count());
    // The new preset has exactly the sensitivity of this channel, yet the selection must not jump
    // to it merely because the list was filled again.
    EXPECT_EQ("---Custom---", dialog.m_presets->currentText().toStdString()) << "the entry selected before stays";
    EXPECT_FLOAT_EQ(55.0f, static_cast<float>(dialog.m_sensitivity->GetValue())) << "with the channel's sensitivity";
    EXPECT_FLOAT_EQ(slope, dialog.WorkingSlope());
    dialog.m_presets->setCurrentIndex(shaker);
    emit dialog.m_presets->activated(shaker);
    EXPECT_FLOAT_EQ(55.0f, static_cast<float>(dialog.m_sensitivity->GetValue()));
    // Picking the preset computes the coefficients for 55 mV/G again, so the slope must equal the
    // one the channel started with.
    EXPECT_FLOAT_EQ(slope, dialog.WorkingSlope());

    // Leaving the editor with Esc after typing changes nothing the dialog offers.
    QTimer::singleShot(0,
                       [&]
                       {
                           auto* editor = dynamic_cast<CConfigIepePresets*>(QApplication::activeModalWidget());
                           ASSERT_NE(editor, nullptr);
                           // This time the editor opens on the preset selected in the dialog, not
                           // on the adding entry.
                           EXPECT_EQ("Shaker", editor->m_select->currentText().toStdString());
                           editor->m_sensitivity->setText("1");
                           QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
                           QApplication::sendEvent(editor, &escape);
                       });
    dialog.m_editPresets->click();
    EXPECT_EQ("Shaker", dialog.m_presets->currentText().toStdString());
    EXPECT_FLOAT_EQ(55.0f, static_cast<float>(dialog.m_sensitivity->GetValue()));
    EXPECT_EQ((Presets{{"Old", 100}, {"Shaker", 55}}), readPresets(file));
}

// On an IEPE node's acceleration channel the coefficients are set by the sensor's sensitivity: the slope and offset
// give way to "mV/G:" and the presets, a preset sets the sensitivity and the coefficients of the unit shown and
// locks "Modify", "---Custom---" unlocks it, and OK takes the coefficients the preset gave.
TEST_F(IepeChannelDialog, APresetGivesTheCoefficientsOfTheUnitShown)
{
    startModel(50, 0x0710, {});
    halvane::test::TempDir data;
    m_prefs.m_dataFolder = data.path().string();
    const auto file = IepePresetPath(m_prefs.m_dataFolder);
    std::filesystem::create_directories(file.parent_path());
    writePresets(file, {{"Hundred", 100.0f}, {"Ten", 10.0f}});
    // Slope in G before the sensitivity is divided out. With the 26.7023 used below for the preset
    // of 100 mV/G it gives 2750 / 8388608 / 26.7023, about 1.2277e-5 G per count.
    const float g = static_cast<float>(2750.0 / 8388608.0);
    // The factor is how many of the unit make one G; it scales slope and offset alike. The offset
    // of the 100 mV/G preset is -1375 / 26.7023, about -51.49 in G, so about -504.98 in m/s² and
    // -51494 in mG.
    const struct
    {
        const char* unit;
        double factor;
    } cases[] = {{"m/s²", 9.80665}, {"G", 1.0}, {"mG", 1000.0}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.unit);
        SChannelSettings settings;
        settings.channelClass = 2;
        settings.calibration = SChannelCalibration(4, pellumtest::UnitCode(c.unit));
        settings.calibration.slope = 1.0f;
        settings.calibration.offset = 0.0f;
        CEditUnitsDlg dialog(node.get(), 0, settings);
        dialog.show();
        ASSERT_EQ(c.unit, dialog.m_units->currentText().toStdString());
        EXPECT_TRUE(dialog.m_sensitivity->isVisible());
        EXPECT_TRUE(dialog.m_presets->isVisible());
        EXPECT_TRUE(dialog.m_editPresets->isVisible());
        EXPECT_FALSE(dialog.m_slopeEdit->isVisible());
        EXPECT_FALSE(dialog.m_offsetEdit->isVisible());
        EXPECT_FALSE(dialog.m_formula->isVisible());
        EXPECT_EQ("Sensor Slope", dialog.m_convertLabel->text().toStdString());
        // The order decides which index the test picks below: 0 is custom and 1 is "Hundred". For
        // an index past the end itemText() gives an empty string, so a missing preset shows as a
        // difference.
        ASSERT_EQ((QStringList{"---Custom---", "Hundred", "Ten"}),
                  (QStringList{dialog.m_presets->itemText(0), dialog.m_presets->itemText(1),
                               dialog.m_presets->itemText(2)}));
        EXPECT_EQ("---Custom---", dialog.m_presets->currentText().toStdString()) << "no preset has slope 1";
        EXPECT_TRUE(dialog.m_modify->isEnabled());

        dialog.m_presets->setCurrentIndex(1);
        emit dialog.m_presets->activated(1);
        EXPECT_FLOAT_EQ(100.0f, static_cast<float>(dialog.m_sensitivity->GetValue()));
        EXPECT_FALSE(dialog.m_modify->isEnabled()) << "a preset's sensitivity is not typed over";
        // The tolerance is a fraction of the expected value. The slopes run from about 1.2e-5 for
        // G to 1.2e-2 for mG, and one absolute tolerance would be too loose for the first or too
        // strict for the last.
        EXPECT_NEAR(c.factor * g / 26.7023, dialog.WorkingSlope(), 1e-6 * c.factor * g / 26.7023);
        EXPECT_NEAR(c.factor * -1375.0 / 26.7023, dialog.WorkingOffset(), 1e-5 * c.factor * 1375.0 / 26.7023);

        dialog.m_presets->setCurrentIndex(0);
        emit dialog.m_presets->activated(0);
        EXPECT_TRUE(dialog.m_modify->isEnabled());
        // Back to the preset after the detour over custom, so that OK is pressed with the preset's
        // coefficients in place.
        dialog.m_presets->setCurrentIndex(1);
        emit dialog.m_presets->activated(1);
        dialog.m_ok->click();
        ASSERT_EQ(QDialog::Accepted, dialog.result());
        const SChannelCalibration cal = dialog.GetSettings().calibration;
        EXPECT_EQ(4, cal.equation);
        EXPECT_EQ(pellumtest::UnitCode(c.unit), cal.unit);
        // Compares what OK stored with what the dialog was working with; the values themselves
        // were checked against the formula above.
        EXPECT_FLOAT_EQ(dialog.WorkingSlope(), cal.slope);
        EXPECT_FLOAT_EQ(dialog.WorkingOffset(), cal.offset);

        // Opened again with those coefficients, the dialog finds the preset they came from.
        CEditUnitsDlg again(node.get(), 0, dialog.GetSettings());
        EXPECT_EQ("Hundred", again.m_presets->currentText().toStdString());
        EXPECT_FLOAT_EQ(100.0f, static_cast<float>(again.m_sensitivity->GetValue()));
    }
}
} // namespace

// The file as any reader takes it, and as the editor writes it.
TEST(IepePresetFile, ReadingRulesAndTheWrittenBytes)
{
    // Works with hand-written bodies first, then a missing file, then the bytes the program
    // writes, all at one path.
    halvane::test::TempDir dir;
    const std::filesystem::path file = IepePresetPath(dir.path().string());
    std::filesystem::create_directories(file.parent_path());
    // Serves twice: put in front of each hand-written body, and as the exact first line expected
    // from the program's own output.
    const std::string line1 = "<?xml version=\"1.0\" encoding=\"utf-8\" ?>\n";
    const struct
    {
        const char* name;
        std::string body;
        Presets presets;
    } cases[] = {
        {"MvPerG before Title, or either missing, is skipped",
         "<PresetConfigurations><Preset><MvPerG>5</MvPerG><Title>Late</Title></Preset>"
         "<Preset><Title>NoValue</Title></Preset><Preset><MvPerG>7</MvPerG></Preset>"
         "<Preset><Title>Kept</Title><MvPerG>9.5</MvPerG></Preset></PresetConfigurations>",
         {{"Kept", 9.5f}}},
        {"the first of two titles differing in case wins",
         "<PresetConfigurations><Preset><Title>acc</Title><MvPerG>1</MvPerG></Preset>"
         "<Preset><Title>ACC</Title><MvPerG>2</MvPerG></Preset></PresetConfigurations>",
         {{"acc", 1.0f}}},
        {"leading digits of MvPerG, else 0",
         "<PresetConfigurations><Preset><Title>b</Title><MvPerG>12.5mV</MvPerG></Preset>"
         "<Preset><Title>a</Title><MvPerG>x</MvPerG></Preset></PresetConfigurations>",
         {{"a", 0.0f}, {"b", 12.5f}}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Truncated for each row, so nothing of a longer body before it remains; the temporary
        // stream is closed before the read.
        std::ofstream(file, std::ios::binary | std::ios::trunc) << line1 << c.body;
        EXPECT_EQ(c.presets, readPresets(file));
    }

    std::filesystem::remove(file);
    // readPresets() also expects the load to succeed, so a missing file counts as an empty set of
    // presets and not as an error.
    EXPECT_TRUE(readPresets(file).empty());
    EXPECT_TRUE(std::filesystem::exists(file)) << "a missing file is made, empty";

    writePresets(file, {{"zeta", 10.5f}, {"Alpha", 1.0f}, {"beta", 2.25f}});
    const std::string text = readText(file);
    ASSERT_EQ(line1, text.substr(0, line1.size()));
    const auto alpha = text.find("<Title>Alpha</Title>");
    const auto beta = text.find("<Title>beta</Title>");
    const auto zeta = text.find("<Title>zeta</Title>");
    // Checking the last title is enough. A missing one gives npos, the largest value of its type,
    // so if Alpha or beta were absent the chain of comparisons below would fail.
    ASSERT_NE(std::string::npos, zeta);
    EXPECT_TRUE(alpha < beta && beta < zeta) << "in the order of the upper-case titles";
    EXPECT_NE(std::string::npos, text.find("<MvPerG>10.500000</MvPerG>")) << "six decimals";
    EXPECT_NE(std::string::npos, text.find("<PresetConfigurations>"));
}
