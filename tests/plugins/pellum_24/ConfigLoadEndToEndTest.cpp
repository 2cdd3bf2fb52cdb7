// How the node configuration window reads a simulated node that answers no page request: every location on its
// own, in the load's order; and a location that never answers, which keeps the window closed and the link shut.
#include <QCheckBox>
#include <QComboBox>
#include <QTest>

#include <algorithm>
#include <optional>
#include <sstream>

#include "FirmwareVersions.h"
#include "ModelConfigFixture.h"
#include "PausesInView.h"
#include "ScriptedPrompt.h"
#include "config/CConfigContainer.h"

using namespace pellumtest;
using halvane::PromptAnswer;
using namespace pellum::config;

namespace
{
// The tests write a model's words into the simulated node, open the window on it and look at what
// the node was asked for or what the progress windows showed. The helpers compare the reads with a
// wanted order and print them when it is broken.
class ConfigLoad : public ModelConfigFixture
{
  protected:
    // Where `wanted` stops being a subsequence of `reads`: wanted.size() when it is one.
    static std::size_t followedUpTo(const std::vector<std::uint16_t>& reads, const std::vector<std::uint16_t>& wanted)
    {
        // One pass is enough, as each wanted location is matched at its first chance. Reads {12,
        // 128, 12, 16} against wanted {12, 16} give 2, which is the full size; reads {16, 12} give
        // 1, and wanted[1] = 16 is the location that was missed. Extra reads do no harm.
        std::size_t next = 0;
        for (std::uint16_t location : reads)
            if (next < wanted.size() && location == wanted[next])
                ++next;
        return next;
    }

    static std::string list(const std::vector<std::uint16_t>& words)
    {
        std::ostringstream out;
        for (std::uint16_t w : words)
            out << w << " ";
        return out.str();
    }
};
} // namespace

TEST_F(ConfigLoad, WithoutPagesEveryLocationIsReadInTheLoadsOrder)
{
    // 0b11 in word 12 switches on the first two channels, which the last checks see at index 1 and
    // 2: the second box is set, the third clear.
    startModel(28, kFirmware822,
               {{12, 0b11}, {14, 3}, {16, 10}, {72, 105}, {262, 0x7400}, {70, 600}, {66, 1920}, {330, 0}});
    simNode->setPagesUnanswered(true);
    reopen();
    CConfigContainer dialog(node.get());
    ASSERT_TRUE(dialog.Initialize());
    std::vector<std::uint16_t> wanted = {12, 128, 130, 132, 134, 26, 28, 30, 32};
    // Five words per channel, ten apart from one channel to the next: 150 to 158 for the first,
    // 220 to 228 for the eighth.
    for (std::uint16_t ch = 0; ch < 8; ++ch)
        for (std::uint16_t at = 150; at <= 158; at += 2)
            wanted.push_back(static_cast<std::uint16_t>(at + 10 * ch));
    for (std::uint16_t at : {16, 100, 72, 18, 38, 76, 44, 40, 102, 14, 6, 8, 10, 66, 70, 114, 20, 22, 108, 120, 118,
                             94, 90, 116, 268, 280, 272, 260, 34, 504, 506, 508, 510, 262, 258})
        wanted.push_back(at);
    // The log can hold reads made before the window was opened, and the check lets extra ones
    // pass, so only the order of the wanted locations counts. A change to the load's order needs
    // the same change in the list above.
    const auto reads = simNode->eepromReads();
    const std::size_t reached = followedUpTo(reads, wanted);
    EXPECT_EQ(wanted.size(), reached) << "stopped at " << (reached < wanted.size() ? wanted[reached] : 0)
                                      << "\nreads: " << list(reads);
    EXPECT_EQ(nullptr, base->m_comm.m_handle) << "the link is closed after the load";
    EXPECT_EQ("4 s", dialog.m_checkRadio->currentText().toStdString());
    EXPECT_TRUE(dialog.m_channelEnabled[1]->isChecked());
    EXPECT_FALSE(dialog.m_channelEnabled[2]->isChecked());
}

// A location that never answers: the user is asked whether to go on, says no, and the window does not open.
TEST_F(ConfigLoad, ALocationThatNeverAnswersKeepsTheWindowClosed)
{
    for (const bool pages : {false, true})
    {
        SCOPED_TRACE(pages ? "pages" : "single words");
        startModel(28, kFirmware822, {{12, 1}, {14, 3}, {16, 10}, {72, 105}, {262, 0x7400}, {330, 0}});
        simNode->setPagesUnanswered(!pages);
        // 258 is read on its own on both paths.
        simNode->leaveReadsUnanswered(258, -1);
        reopen();
        halvane::test::ScriptedPrompt prompts;
        // No ends the load. The link has to be shut on this early way out as well as after a full
        // load.
        prompts.answerOthersWith(PromptAnswer::No);
        CConfigContainer dialog(node.get());
        EXPECT_FALSE(dialog.Initialize());
        ASSERT_FALSE(prompts.asked().empty());
        EXPECT_NE(std::string::npos, prompts.asked().front().text.find("Continue trying?"));
        EXPECT_EQ(nullptr, base->m_comm.m_handle) << "closed on the way out";
    }
}

// Read word by word, the load tells each step in its window, in the load's order, and ends saying it is done.
TEST_F(ConfigLoad, WithoutPagesEachStepIsToldInTheLoadsOrder)
{
    startModel(28, kFirmware822,
               {{12, 0b11}, {14, 3}, {16, 10}, {72, 105}, {262, 0x7400}, {70, 600}, {66, 1920}, {330, 0}});
    simNode->setPagesUnanswered(true);
    reopen();
    // Making the node ready can already have opened progress windows, so the load's own is the
    // first one after this count.
    const std::size_t windows = m_progress.windows().size();
    CConfigContainer dialog(node.get());
    ASSERT_TRUE(dialog.Initialize());
    ASSERT_GT(m_progress.windows().size(), windows);
    const auto& load = *m_progress.windows()[windows];
    EXPECT_EQ("Loading information", load.options.title);
    std::vector<std::string> wanted = {"Loading information", "Opening connection", "Testing link",
                                       "Attempting page download.", "Loading model number", "Loading active channels",
                                       "Loading hardware gain"};
    // The offsets come in two groups, as the reads do: channels 1 to 4 near the start from 26 to
    // 32, channels 5 to 8 near the end from 504 to 510, under a text of their own.
    for (int ch = 1; ch <= 4; ++ch)
        wanted.push_back("Loading offset for channel " + std::to_string(ch));
    for (int ch = 1; ch <= 8; ++ch)
        wanted.push_back("Loading Calibration Coefficients on channel " + std::to_string(ch) + ".");
    for (const char* text :
         {"Loading samples per data set", "Checking for continuous streaming", "Loading LDC information",
          "Loading boot mode information", "Loading LDC action information", "Loading LDC packet information",
          "Loading Number of Retransmit Attempts", "Loading Number of Buffered Packets",
          "Checking for continuous datalogging", "Loading sampling frequency",
          "Loading sensor event driven trigger threshold", "Loading sensor event driven trigger channel",
          "Loading sensor event driven trigger", "Loading check radio interval", "Loading user inactivity timeout",
          "Loading serial number", "Loading firmware verison", "Loading microcontroller ID", "Loading radio ID",
          "Loading transmit power", "Loading control channel", "Loading memory size",
          "Loading Event Driven Sampling Options", "Loading Time Between Sessions", "Loading Retransmissions",
          "Loading Beacon Lost Timeout", "Loading Sampling Delay"})
        wanted.emplace_back(text);
    for (int ch = 5; ch <= 8; ++ch)
        wanted.push_back("Loading Channel Offset on Channel " + std::to_string(ch));
    wanted.emplace_back("Closing connection");
    wanted.emplace_back("Configuration Loaded!");
    std::size_t at = 0;
    for (const std::string& text : load.texts)
        if (at < wanted.size() && text == wanted[at])
            ++at;
    std::ostringstream shown;
    for (const std::string& text : load.texts)
        shown << text << " | ";
    EXPECT_EQ(wanted.size(), at) << "missing or out of order: " << (at < wanted.size() ? wanted[at] : "")
                                 << "\ntexts: " << shown.str();
}

// The load's tries and cancels: the base station gets four tries (five pings each), page 0 five and page 1 three before the words
// are read one by one; a cancel right after opening or between the page-1 tries keeps the window closed. A load
// that ends says so a quarter of a second at the bar's end.
TEST_F(ConfigLoad, TheLoadsTriesAndCancels)
{
    const struct
    {
        const char* name;
        // Four tries of five pings make 20. With 19 lost the last ping still gets through and the
        // window opens; with 20 the load gives up.
        int pingsLost;
        // How many requests for the page are answered badly. Page 0 has five tries, so 4 bad ones
        // still succeed and 5 send the load to single words; page 1 has three, so the edge lies
        // between 2 and 3.
        int badPage0, badPage1;
        halvane::test::ProgressScript script;
        bool opens;
        int page0, page1;   // asked, when it opens
        bool single0, single1; // a page's words read one by one
    } cases[] = {
        {"the base station answers the last ping of the fourth try", 19, 0, 0, {}, true, 1, 1, false, false},
        {"the base station answers none of the four tries", 20, 0, 0, {}, false, 0, 0, false, false},
        {"the base station never answers", sim::Faults::kAlways, 0, 0, {}, false, 0, 0, false, false},
        {"cancelled right after opening", 0, 0, 0, {.cancelWhenText = "Opening connection"}, false, 0, 0, false,
         false},
        {"page 0 at the fifth try", 0, 4, 0, {}, true, 5, 1, false, false},
        {"page 0 never", 0, 5, 0, {}, true, 5, 1, true, false},
        {"page 1 at the third try", 0, 0, 2, {}, true, 1, 3, false, false},
        {"page 1 never", 0, 0, 3, {}, true, 1, 3, false, true},
        {"cancelled between the page-1 tries", 0, 0, 3, {.cancelWhenText = "Attempting page download."}, false, 0, 0,
         false, false},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        startModel(28, kFirmware822, {{12, 1}, {14, 3}, {16, 10}, {72, 105}, {262, 0x7400}, {330, 0}});
        simNode->corruptPage(0, c.badPage0);
        simNode->corruptPage(1, c.badPage1);
        if (c.pingsLost != 0)
            simulator->faults().dropNextReply(sim::Match::ping(), c.pingsLost);
        m_progress.setScript(c.script);
        // Page requests and reads from before the load are noted here and taken off later, so that
        // only this load's own are checked.
        const auto pagesBefore = simNode->pageRequests();
        const std::size_t readsBefore = simNode->eepromReads().size();
        halvane::test::ScriptedPrompt prompts;
        prompts.answerOthersWith(PromptAnswer::No);
        CConfigContainer dialog(node.get());
        bool opened = false;
        {
            PausesInView shown(m_progress);
            opened = dialog.Initialize();
            if (c.opens)
            {
                int at = -1;
                EXPECT_EQ(250, shown.msShowing("Configuration Loaded!", &at));
                EXPECT_EQ(50, at);
            }
        }
        // The script and the faults are undone before the next case sets its own.
        m_progress.setScript({});
        simulator->faults().clear();
        simNode->corruptPage(0, 0);
        simNode->corruptPage(1, 0);
        EXPECT_EQ(c.opens, opened);
        // A silent base station and a cancel end the load without a question, unlike the location
        // that never answers.
        EXPECT_TRUE(prompts.asked().empty()) << prompts.asked().front().text;
        EXPECT_EQ(nullptr, base->m_comm.m_handle) << "the link is closed";
        auto pages = simNode->pageRequests();
        for (const auto& [page, n] : pagesBefore)
            pages[page] -= n;
        const auto all = simNode->eepromReads();
        const std::vector<std::uint16_t> reads(all.begin() + static_cast<std::ptrdiff_t>(readsBefore), all.end());
        // The case is found by its name, so a name changed in the table has to be changed here
        // too, or these checks are silently skipped.
        if (std::string(c.name) == "cancelled right after opening")
        {
            EXPECT_TRUE(reads.empty()) << "nothing is read after the cancel";
            EXPECT_EQ(0, pages[0]);
        }
        if (std::string(c.name) == "cancelled between the page-1 tries")
        {
            EXPECT_EQ(1, pages[0]);
            EXPECT_EQ(1, pages[1]) << "the first failed try ends with the cancel";
        }
        if (!c.opens)
            continue;
        EXPECT_EQ(c.page0, pages[0]);
        EXPECT_EQ(c.page1, pages[1]);
        // 128 stands for the words of page 0 and 268 for those of page 1. Each is read by itself
        // once if its page never came, and the comparison also fails if it is read once when the
        // page did come.
        EXPECT_EQ(c.single0, std::count(reads.begin(), reads.end(), 128) == 1) << "a page-0 word";
        EXPECT_EQ(c.single1, std::count(reads.begin(), reads.end(), 268) == 1) << "a page-1 word";
        EXPECT_TRUE(dialog.m_channelEnabled[0]->isChecked());
    }
}

// A load that fails late leaves in the node object what it had read: its serial number and firmware.
TEST_F(ConfigLoad, ALoadThatFailsLateLeavesTheNodeWhatItRead)
{
    startModel(28, kFirmware822, {{12, 1}, {14, 3}, {16, 10}, {72, 105}, {262, 0x7400}, {330, 0}});
    // Word 20 is the high half and word 22 the low half of the serial number: 0x0001 and 0x86A0
    // make 0x000186A0 = 100000.
    simNode->setEepromWord(20, 0x0001);
    simNode->setEepromWord(22, 0x86A0);
    // 258 is the last location in the load's order, so the serial number and the firmware version
    // are in before the load fails. Both are zeroed in the node object before the window is built,
    // so what is found afterwards must come from this load.
    simNode->leaveReadsUnanswered(258, -1);
    node->SetSerialNumber(0);
    node->SetFirmwareVersion(0, 0);
    halvane::test::ScriptedPrompt prompts;
    prompts.answerOthersWith(PromptAnswer::No);
    CConfigContainer dialog(node.get());
    EXPECT_FALSE(dialog.Initialize());
    EXPECT_EQ(100000u, node->GetSerialNumber());
    int major = 0, minor = 0;
    node->GetFirmwareVersion(&major, &minor);
    EXPECT_EQ(kFirmware822 >> 8, major);
    EXPECT_EQ(kFirmware822 & 0xFF, minor);
}

// A falling slope on the trigger channel turns the direction shown over on both paths; only the page path marks it
// for the save, which writes it back as the node keeps it.
TEST_F(ConfigLoad, ATurnedOverTriggerDirectionIsMarkedOnlyOnThePagePath)
{
    for (bool pages : {true, false})
    {
        SCOPED_TRACE(pages ? "pages" : "single words");
        startModel(28, kFirmware822,
                   {{12, 1}, {14, 3}, {16, 10}, {72, 105}, {262, 0x7400}, {330, 0}, {6, 100}, {8, 1}, {10, 1}});
        // With a slope of -0.5 a raw reading that rises by 100 falls by 50 in the units shown. An
        // upper limit on the raw side is therefore a lower limit on the shown side, and the save
        // has to turn it back.
        setCalibration(1, 4, 9, -0.5f, 10.0f);
        simNode->setPagesUnanswered(!pages);
        reopen();
        CConfigContainer dialog(node.get());
        ASSERT_TRUE(dialog.Initialize());
        simNode->setPagesUnanswered(false);
        EXPECT_EQ(1, dialog.Logic().Form().triggerType) << "a ceiling on a falling slope shows as a floor";
        EXPECT_EQ(pages, dialog.Logic().IsSettingChanged(KEY_TRIGGER_TYPE));
        ASSERT_EQ(0, dialog.OnApply());
        // The word holds 1 before and after on both paths, so its value cannot tell them apart.
        // written(10) does: it gives 1 where the marked setting was saved again and nothing where
        // it was left alone.
        EXPECT_EQ(pages ? std::optional<std::uint16_t>(1) : std::nullopt, written(10));
        EXPECT_EQ(1, simNode->eepromWord(10));
    }
}

// The rainflow node's load tells each of its ten values.
TEST_F(ConfigLoad, TheRainflowValuesAreToldInTheirOrder)
{
    // Unlike the step by step test above, this one leaves page requests answered, and a text is
    // still expected for each rainflow value.
    startModel(25, kFirmware822, {{12, 1}, {676, 10}, {682, 100}, {686, 40000}});
    const std::size_t windows = m_progress.windows().size();
    CConfigContainer dialog(node.get());
    ASSERT_TRUE(dialog.Initialize());
    ASSERT_GT(m_progress.windows().size(), windows);
    const auto& load = *m_progress.windows()[windows];
    std::vector<std::string> wanted;
    for (const char* v : {"angle 1", "angle 2", "angle 3", "loga", "m", "loga 1", "m 1", "bin size",
                          "bin lower bound", "threshold"})
        wanted.push_back(std::string("Loading Rainflow: ") + v);
    EXPECT_TRUE(halvane::test::ShownInOrder(load.texts, wanted));
}
