// The "Change Log" window of the firmware upgrades: the package's text shown read-only and saved byte for byte,
// without a leading UTF-8 byte-order mark, through its own "Save As..." and "Close" buttons.
#include "ui/CViewChangeLogDlg.h"

#include "ScriptedDesktop.h"
#include "ScriptedPrompt.h"
#include "TestEnv.h"

#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <QTextEdit>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <gtest/gtest.h>

namespace
{
// Binary mode keeps "\r\n" as two bytes on Windows. A file that cannot be opened gives an empty
// string, not an error.
std::string fileBytes(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The text must match exactly, including any mnemonic "&". ADD_FAILURE does not stop the test, so
// callers assert on the pointer before clicking.
QPushButton* buttonOf(QWidget& window, const char* text)
{
    for (QPushButton* b : window.findChildren<QPushButton*>())
        if (b->text() == text)
            return b;
    ADD_FAILURE() << "no button " << text;
    return nullptr;
}

// What the window's text field shows, whichever kind of edit it is.
QString shownText(QWidget& window)
{
    // QPlainTextEdit and QTextEdit do not derive from each other, so each needs its own search.
    if (auto* plain = window.findChild<QPlainTextEdit*>())
    {
        EXPECT_TRUE(plain->isReadOnly());
        return plain->toPlainText();
    }
    if (auto* rich = window.findChild<QTextEdit*>())
    {
        EXPECT_TRUE(rich->isReadOnly());
        return rich->toPlainText();
    }
    ADD_FAILURE() << "no text field";
    return {};
}
} // namespace

TEST(ChangeLogWindow, ShowsAndSavesTheTextWithoutALeadingByteOrderMark)
{
    const std::string bom = "\xEF\xBB\xBF";
    // Some rows are not valid UTF-8, such as the lone \xE9 bytes, so a save that went through
    // decoded text would change them.
    const struct
    {
        const char* what;
        std::string text;
        std::string saved;
    } cases[] = {
        {"a leading mark is dropped", bom + "9.10: faster boot\r\n9.09: first", "9.10: faster boot\r\n9.09: first"},
        {"no mark: every byte kept", "9.10\r\n\xE9t\xE9\n", "9.10\r\n\xE9t\xE9\n"},
        {"half a mark is no mark", "\xEF\xBB" "x", "\xEF\xBB" "x"},
        {"a mark further in stays", "a" + bom + "b", "a" + bom + "b"},
        {"only the first mark goes", bom + bom + "c", bom + "c"},
    };
    // All cases save to the same path in this one folder, so each later save meets the file of the
    // one before.
    halvane::test::TempDir dir;
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        CViewChangeLogDlg window(c.text);
        window.show();
        EXPECT_EQ("Change Log", window.windowTitle().toStdString());
        // This covers the row with two marks as well: its second mark is kept in the saved file,
        // yet the shown text must not begin with it.
        if (c.text.starts_with(bom))
        {
            EXPECT_FALSE(shownText(window).startsWith(QChar(0xFEFF))) << "the mark is not shown";
        }
        // fromStdString decodes UTF-8, so only pure ASCII texts can be compared on screen. Of
        // these rows, that is the first.
        if (std::all_of(c.saved.begin(), c.saved.end(), [](char ch) { return static_cast<unsigned char>(ch) < 0x80; }))
        {
            QString shown = shownText(window);
            // The edit hands back its line ends as "\n", so "\r" is removed from both sides before
            // comparing.
            EXPECT_EQ(QString::fromStdString(c.saved).remove('\r').toStdString(), shown.remove('\r').toStdString());
        }

        const auto path = dir.path() / "changelog.txt";
        // The chooser and prompt must exist before the click, because mouseClick runs the whole
        // save before it returns. Being new on each pass, they count only this save's requests.
        halvane::test::ScriptedChooser chooser;
        chooser.answer(path.string());
        halvane::test::ScriptedPrompt prompt; // nothing is shown after a save
        QPushButton* save = buttonOf(window, "Save As...");
        ASSERT_NE(nullptr, save);
        QTest::mouseClick(save, Qt::LeftButton);
        // Has to be an ASSERT, as front() on an empty list is undefined.
        ASSERT_EQ(1u, chooser.requests().size());
        EXPECT_EQ("txt", chooser.requests().front().defaultExtension);
        EXPECT_EQ("Text File (*.txt)|*.txt||", chooser.requests().front().filter);
        // Only the stem is compared, so a suggested name passes with or without its extension.
        EXPECT_EQ("changelog", std::filesystem::path(chooser.requests().front().fileName).stem().string());
        EXPECT_EQ(c.saved, fileBytes(path)) << "replaced, not appended to, on the second and later saves";
        EXPECT_TRUE(prompt.asked().empty());
        EXPECT_TRUE(window.isVisible());
    }
}

TEST(ChangeLogWindow, CancelledOrImpossibleSavesLeaveFilesAloneAndCloseCloses)
{
    halvane::test::TempDir dir;
    const auto kept = dir.path() / "kept.txt";
    // The temporary stream closes at the end of this statement, so the bytes are on disk before
    // anything reads them.
    std::ofstream(kept, std::ios::binary) << "before";
    CViewChangeLogDlg window("new text");
    window.show();
    QPushButton* save = buttonOf(window, "Save As...");
    ASSERT_NE(nullptr, save);
    {
        // The block ends this chooser's life before the next one is set up.
        halvane::test::ScriptedChooser chooser;
        chooser.answer(std::nullopt);
        QTest::mouseClick(save, Qt::LeftButton);
        EXPECT_EQ("before", fileBytes(kept));
    }
    {
        // A folder that does not exist: the user is told, nothing is created.
        const auto nowhere = dir.path() / "missing" / "log.txt";
        halvane::test::ScriptedChooser chooser;
        chooser.answer(nowhere.string());
        halvane::test::ScriptedPrompt prompt;
        prompt.expect("", halvane::PromptAnswer::Ok);
        QTest::mouseClick(save, Qt::LeftButton);
        // Exactly one message: a silent failure and a repeated warning would both fail here.
        EXPECT_EQ(1u, prompt.asked().size());
        EXPECT_FALSE(std::filesystem::exists(nowhere));
    }
    QPushButton* close = buttonOf(window, "Close");
    ASSERT_NE(nullptr, close);
    QTest::mouseClick(close, Qt::LeftButton);
    // The window is a local variable, so it can still be queried once closed.
    EXPECT_FALSE(window.isVisible());
}
