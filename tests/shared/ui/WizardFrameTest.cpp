/*
 * Drives a wizard sheet through pages whose answers the tests set, and checks which page is
 * active, which buttons are enabled and what the pages were asked. A test adds its pages first,
 * runs OnInitDialog, then calls the sheet's handlers directly in place of button presses. Scripted
 * pages of one sheet write to a shared log, so the order of calls across pages can be compared
 * too.
 */
#include "ui/CNewWizDialog.h"
#include "ui/CNewWizPage.h"

#include <QPushButton>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <vector>

namespace
{

// A page whose answers a case sets, and which writes down what the sheet asked of it.
class ScriptedPage : public CNewWizPage
{
  public:
    ScriptedPage(unsigned id, std::vector<std::string>* calls) : CNewWizPage(id), m_calls(calls) {}

    // 0 goes to the following page, -1 stays, and another value names the id of the page to show.
    long next = 0;
    long back = 0;
    bool createOk = true;
    bool killOk = true;
    bool finishOk = true;
    bool cancelOk = true;

    bool OnCreatePage() override { return note("create", createOk); }
    void OnDestroyPage() override { note("destroy", true); }
    bool OnKillActive() override { return note("kill", killOk); }
    void OnSetActive() override { note("set", true); }
    bool OnQueryCancel() override { return note("cancel", cancelOk); }
    long OnWizardBack() override { return back; }
    long OnWizardNext() override { return next; }
    bool OnWizardFinish() override { return note("finish", finishOk); }

  private:
    // Logs the call before handing back the scripted answer, so a refusal leaves its entry too:
    // page 139 asked to leave adds "139:kill". Next and Back answers are not logged.
    bool note(const char* what, bool r)
    {
        m_calls->push_back(std::to_string(DialogId()) + ":" + what);
        return r;
    }
    std::vector<std::string>* m_calls;
};

// Members are destroyed in reverse order: the sheet goes first, while the pages it was given and
// the log they write to still exist. Keep sheet last.
struct Sheet
{
    std::vector<std::string> calls;
    std::vector<std::unique_ptr<ScriptedPage>> pages;
    std::unique_ptr<CNewWizDialog> sheet = std::make_unique<CNewWizDialog>(131);

    explicit Sheet(std::vector<unsigned> ids)
    {
        for (unsigned id : ids)
        {
            // Each page has its own allocation, so the pointer given to the sheet stays valid when
            // the vector grows.
            pages.push_back(std::make_unique<ScriptedPage>(id, &calls));
            sheet->AddPage(pages.back().get(), id);
        }
        sheet->OnInitDialog();
    }
    ScriptedPage& page(unsigned id)
    {
        for (auto& p : pages)
            if (p->DialogId() == id)
                return *p;
        throw std::runtime_error("no page");
    }
    unsigned active() const
    {
        const int i = sheet->GetActiveIndex();
        return i < 0 ? 0 : sheet->GetPage(i)->DialogId();
    }
    std::string buttons() const
    {
        auto on = [&](int id) { return sheet->Button(id)->isEnabled() ? '1' : '0'; };
        // The braces build the string from three characters: "010" is Next alone enabled.
        return {on(CNewWizDialog::ID_WIZBACK), on(CNewWizDialog::ID_WIZNEXT), on(CNewWizDialog::ID_WIZFINISH)};
    }
};

enum class Do
{
    Next,
    Back,
};

struct Step
{
    Do action;
    // What the active page answers before the press (its Next or Back result).
    long answer;
    unsigned active;
    const char* buttons; // back, next, finish
};

struct Case
{
    const char* name;
    std::vector<unsigned> pages;
    const char* startButtons;
    std::vector<Step> steps;
};

TEST(WizardFrame, ButtonStates)
{
    // Finish turns on when the last page in the list is shown. In the jump case 139 answers 151,
    // the last of four, giving "111", and Back then lands on 142, which was never shown. In the
    // case ending in id 0, page 150 is only third of four, so Finish stays off.
    const Case cases[] = {
        {"single page", {139}, "001", {}},
        {"forward to the last page enables Finish and keeps Next",
         {139, 142, 143},
         "010",
         {{Do::Next, 0, 142, "110"}, {Do::Next, 0, 143, "111"}}},
        {"back to the first page disables Back; leaving the last disables Finish",
         {139, 142, 143},
         "010",
         {{Do::Next, 0, 142, "110"}, {Do::Next, 0, 143, "111"}, {Do::Back, 0, 142, "110"}, {Do::Back, 0, 139, "010"}}},
        {"-1 stays and leaves every button", {139, 142}, "010", {{Do::Next, -1, 139, "010"}}},
        {"an id no page carries stays", {139, 142}, "010", {{Do::Next, 777, 139, "010"}}},
        {"a page id jumps", {139, 142, 143, 151}, "010", {{Do::Next, 151, 151, "111"}, {Do::Back, 142, 142, "110"}}},
        {"a page never reached keeps Finish off",
         {143, 145, 150, 0},
         "010",
         {{Do::Next, 0, 145, "110"}, {Do::Next, 150, 150, "110"}, {Do::Back, 143, 143, "010"}}},
        {"Back on the first page does nothing", {139, 142}, "010", {{Do::Back, 0, 139, "010"}}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        Sheet s(c.pages);
        EXPECT_EQ(s.active(), c.pages.front());
        EXPECT_EQ(s.buttons(), c.startButtons);
        for (const Step& step : c.steps)
        {
            // Fetched before the press, because the page being left gives the answer.
            ScriptedPage& current = s.page(s.active());
            if (step.action == Do::Next)
            {
                current.next = step.answer;
                s.sheet->OnNext();
            }
            else
            {
                current.back = step.answer;
                s.sheet->OnBack();
            }
            EXPECT_EQ(s.active(), step.active);
            EXPECT_EQ(s.buttons(), step.buttons);
        }
    }
}

TEST(WizardFrame, PagesAreCreatedOnFirstShowAndMovedOnlyWhenAllowed)
{
    Sheet s({139, 142, 143});
    EXPECT_TRUE(s.page(139).IsCreated());
    EXPECT_FALSE(s.page(142).IsCreated());
    EXPECT_FALSE(s.page(143).IsCreated());

    // A page that will not be created keeps the current one.
    s.page(142).createOk = false;
    s.sheet->OnNext();
    EXPECT_EQ(s.active(), 139u);
    EXPECT_EQ(s.buttons(), "010");

    // A page that refuses to be left stays shown.
    s.page(142).createOk = true;
    s.page(139).killOk = false;
    // This press creates 142 before 139 is asked to leave, so the refusal leaves 142 created but
    // not active; that is why the next press logs no create.
    s.sheet->OnNext();
    EXPECT_EQ(s.active(), 139u);
    s.page(139).killOk = true;
    s.calls.clear();
    s.sheet->OnNext();
    EXPECT_EQ(s.active(), 142u);
    EXPECT_EQ(s.calls, (std::vector<std::string>{"139:kill", "142:set"})); // created once before, not again
    // isVisibleTo leaves out whether the sheet itself is on screen.
    EXPECT_TRUE(s.page(142).Window()->isVisibleTo(s.sheet.get()));
    EXPECT_FALSE(s.page(139).Window()->isVisibleTo(s.sheet.get()));
}

TEST(WizardFrame, FinishAsksOnlyThePagesShownAndStopsAtTheFirstRefusal)
{
    Sheet s({139, 142, 143, 151});
    s.page(139).next = 143;
    s.sheet->OnNext();
    ASSERT_EQ(s.active(), 143u);

    // 139 is no longer active but was shown, so Finish asks it too, and its refusal comes before
    // 143 is asked.
    s.page(139).finishOk = false;
    s.calls.clear();
    s.sheet->OnFinish();
    EXPECT_EQ(s.calls, (std::vector<std::string>{"143:kill", "139:finish"}));
    EXPECT_TRUE(s.page(143).IsCreated()); // still open

    s.page(139).finishOk = true;
    s.calls.clear();
    // 143 is asked to leave twice: first as the active page, before the finish questions, and
    // again when the pages are torn down one by one in sheet order.
    s.sheet->OnFinish();
    EXPECT_EQ(s.sheet->result(), CNewWizDialog::ID_WIZFINISH);
    // 142 and 151 were never shown: never asked, never destroyed. The active page stays marked for the caller.
    const std::vector<std::string> expected{"143:kill",    "139:finish", "143:finish", "139:kill",
                                            "139:destroy", "143:kill",   "143:destroy"};
    EXPECT_EQ(s.calls, expected);
    EXPECT_FALSE(s.page(139).IsCreated());
    EXPECT_FALSE(s.page(143).IsCreated());
    EXPECT_EQ(s.active(), 143u);
}

TEST(WizardFrame, CancelAsksEveryCreatedPage)
{
    Sheet s({139, 142, 143});
    s.sheet->OnNext();
    // 139 comes first in the sheet, so its refusal ends the round before 142, though created, is
    // asked.
    s.page(139).cancelOk = false;
    s.calls.clear();
    s.sheet->OnCancel();
    EXPECT_EQ(s.calls, (std::vector<std::string>{"139:cancel"}));
    EXPECT_TRUE(s.page(142).IsCreated());

    s.page(139).cancelOk = true;
    s.calls.clear();
    s.sheet->reject(); // Escape or the close box
    EXPECT_EQ(s.sheet->result(), CNewWizDialog::IDCANCEL);
    EXPECT_EQ(s.calls.front(), "139:cancel");
    EXPECT_EQ(s.calls[1], "142:cancel");
    EXPECT_FALSE(s.page(142).IsCreated());
}

// The page is declared outside the inner block, so the sheet is destroyed first; that must clear
// the page's window pointer and leave its id.
TEST(WizardFrame, PageObjectsOutliveTheSheet)
{
    std::vector<std::string> calls;
    ScriptedPage page(139, &calls);
    {
        CNewWizDialog sheet(131);
        sheet.AddPage(&page, 139);
        sheet.OnInitDialog();
        ASSERT_NE(page.Window(), nullptr);
    }
    EXPECT_EQ(page.Window(), nullptr);
    EXPECT_EQ(page.DialogId(), 139u);
}

} // namespace

namespace
{
// A page that, as the start page of a wizard, keeps Next off on every entry until its own test ran.
class GatedPage : public CNewWizPage
{
  public:
    explicit GatedPage(unsigned id) : CNewWizPage(id) {}
    void OnSetActive() override { Wizard()->EnableNext(false); }
};

// The sheet applies its button rules before it calls OnSetActive, so the page has the last word.
// The rules alone would turn Next on for the first of three pages, yet it starts off; going to 142
// and back runs OnSetActive again, which undoes EnableNext(true).
TEST(WizardFrame, WhatAPageSetsOnEntryOutlastsTheSheetsRules)
{
    GatedPage start(139);
    CNewWizPage second(142), third(143);
    CNewWizDialog sheet(131);
    sheet.AddPage(&start, 139);
    sheet.AddPage(&second, 142);
    sheet.AddPage(&third, 143);
    sheet.OnInitDialog();
    EXPECT_FALSE(sheet.Button(CNewWizDialog::ID_WIZNEXT)->isEnabled());
    sheet.EnableNext(true); // the page's test passed
    sheet.OnNext();
    sheet.OnBack();
    EXPECT_EQ(sheet.GetActiveIndex(), 0);
    EXPECT_FALSE(sheet.Button(CNewWizDialog::ID_WIZNEXT)->isEnabled()) << "Back does not skip the page's test";
}
} // namespace
