// The small dialogs of the node commands: the address and scan dialogs check their values on OK and keep the dialog
// open on a refused one; the frequency helper lists the nodes' channels and changes all nodes or ends with Cancel.
#include <gtest/gtest.h>

#include <algorithm>

#include <QAbstractButton>
#include <QCheckBox>
#include <QLabel>
#include <QComboBox>
#include <QCoreApplication>
#include <QWidget>

#include "ScriptedPrompt.h"
#include "model/CNode.h"
#include "dialogs/CAddNode.h"
#include "dialogs/CAddPort.h"
#include "dialogs/CScanNetwork.h"
#include "dialogs/FrequencyHelperDlg.h"
#include "ui/NodeAddressInput.h"
#include "commands/NodeOperationCommands.h"
#include "commands/NodeWindows.h"

using namespace halvane;

// Checks the small node dialogs without a user: addresses are judged on OK, a refused value shows
// a prompt and leaves the dialog open, and the frequency helper moves nodes to a common channel.
// The address tests start with the check functions and go on to the dialogs that use them. Prompts
// are scripted in advance, and the test ends by seeing that none is left over. The frequency tests
// replace the window hook that does the change, so its result can be chosen, and put the old hook
// back.
TEST(NodeDialogs, AddressesAreCheckedOnOk)
{
    struct Case
    {
        std::string text;
        AddressProblem problem;
    } cases[] = {{"1", AddressProblem::None},           {"65535", AddressProblem::None},
                 {" 42 ", AddressProblem::None},        {"0", AddressProblem::OutOfRange},
                 {"65536", AddressProblem::OutOfRange}, {"-3", AddressProblem::OutOfRange},
                 {"", AddressProblem::OutOfRange},      {"12a", AddressProblem::OutOfRange}};
    for (const Case& c : cases)
        EXPECT_EQ(CheckAddress(c.text), c.problem) << c.text;
    // Equal ends are a valid range of one address; with 0 and 5 the order is right, so the bad
    // start is what gets reported.
    EXPECT_EQ(CheckAddressRange("10", "5"), AddressProblem::StartAfterEnd);
    EXPECT_EQ(CheckAddressRange("0", "5"), AddressProblem::OutOfRange);
    EXPECT_EQ(CheckAddressRange("5", "5"), AddressProblem::None);
}

TEST(NodeDialogs, RefusedValuesKeepTheDialogOpen)
{
    test::ScriptedPrompt prompt;
    {
        CAddNode dialog(7);
        EXPECT_TRUE(dialog.windowTitle().endsWith(" 7"));
        for (const char* text : {"0", "65536"})
        {
            // The expected prompt is queued before accept(), because it is asked and answered
            // while accept() runs.
            prompt.expect("Node number out of range", PromptAnswer::Ok);
            dialog.AddressInput()->SetText(text);
            dialog.accept();
            EXPECT_NE(dialog.result(), QDialog::Accepted) << text;
        }
        dialog.AddressInput()->SetText("300");
        dialog.accept();
        EXPECT_EQ(dialog.result(), QDialog::Accepted);
        EXPECT_EQ(dialog.m_nodeAddress, 300);
    }
    {
        CScanNetwork dialog;
        prompt.expect("Starting node address can't be greater than the stopping node address.", PromptAnswer::Ok);
        dialog.FirstInput()->SetText("10");
        dialog.LastInput()->SetText("5");
        dialog.accept();
        EXPECT_NE(dialog.result(), QDialog::Accepted);
        // The same dialog is used on after the refusal, so correcting one field must be enough for
        // the next OK.
        dialog.LastInput()->SetText("20");
        dialog.RemoveFirstBox()->setChecked(true);
        dialog.accept();
        EXPECT_EQ(dialog.result(), QDialog::Accepted);
        EXPECT_EQ(dialog.m_firstAddress, 10);
        EXPECT_EQ(dialog.m_lastAddress, 20);
        EXPECT_TRUE(dialog.m_removeFirstFlag);
    }
    {
        CAddPort dialog;
        prompt.expect("The node number must be between 1 and 65535", PromptAnswer::Ok);
        dialog.PortInput()->SetText("0");
        dialog.accept();
        EXPECT_NE(dialog.result(), QDialog::Accepted);
    }
    // Nothing pending means that each queued refusal was really shown.
    EXPECT_EQ(prompt.pending(), 0u);
}

// What the three dialogs say and hold when they open: a caption naming the base station's port, the address range
// 1 to 100, the remove-first box unchecked, and OK / Cancel on each.
TEST(NodeDialogs, CaptionsTextsAndStartingValues)
{
    // Gathers label and button texts. The & that marks a shortcut key is removed so that plain
    // words can be compared, and the sorting gives a failure message a steady order.
    const auto texts = [](const QWidget& w)
    {
        std::vector<std::string> found;
        for (const QLabel* l : w.findChildren<QLabel*>())
            if (!l->text().isEmpty())
                found.push_back(l->text().toStdString());
        for (const QAbstractButton* b : w.findChildren<QAbstractButton*>())
            found.push_back(b->text().remove('&').toStdString());
        std::sort(found.begin(), found.end());
        return found;
    };
    using Texts = std::vector<std::string>;
    {
        CAddNode dialog(7);
        EXPECT_EQ(dialog.windowTitle().toStdString(), "Add Node - Com 7");
        EXPECT_EQ(dialog.AddressInput()->Text(), "1");
        const Texts t = texts(dialog);
        EXPECT_TRUE(std::count(t.begin(), t.end(), "OK") == 1 && std::count(t.begin(), t.end(), "Cancel") == 1)
            << testing::PrintToString(t);
    }
    {
        CScanNetwork dialog;
        EXPECT_EQ(dialog.windowTitle().toStdString(), "Scan Network");
        EXPECT_EQ(dialog.FirstInput()->Text(), "1");
        EXPECT_EQ(dialog.LastInput()->Text(), "100");
        EXPECT_EQ(dialog.RemoveFirstBox()->text().toStdString(), "Remove all nodes from the Controller before scan");
        EXPECT_FALSE(dialog.RemoveFirstBox()->isChecked());
        const Texts t = texts(dialog);
        for (const char* want : {"From:", "To:", "OK", "Cancel"})
            EXPECT_EQ(std::count(t.begin(), t.end(), want), 1) << want << " in " << testing::PrintToString(t);
    }
    {
        CAddPort dialog;
        EXPECT_EQ(dialog.windowTitle().toStdString(), "Add Base Station");
        EXPECT_EQ(dialog.PortInput()->Text(), "1");
        const Texts t = texts(dialog);
        for (const char* want : {"Com Port:", "OK", "Cancel"})
            EXPECT_EQ(std::count(t.begin(), t.end(), want), 1) << want << " in " << testing::PrintToString(t);
    }
}

TEST(FrequencyHelper, ListsTheNodesChannelsWithFifteenPreselected)
{
    // The channel functions are tried on bare nodes without their surroundings; just the radio
    // channel is set.
    CNode a(1, nullptr, nullptr, kNoTreeItem), b(2, nullptr, nullptr, kNoTreeItem), c(3, nullptr, nullptr, kNoTreeItem);
    struct Case
    {
        std::vector<int> channels; // of the three nodes
        bool showAll;
        std::vector<int> offered;
        int preselected;
    } cases[] = {
        {{15, 15, 20}, false, {15, 20}, 0},
        {{20, 12, 20}, false, {12, 20}, 0},
        {{25, 26, 25}, false, {}, -1},
        {{20, 25, 12}, true, {11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24}, 4},
    };
    // Without showAll the nodes' own channels are offered, sorted and without repeats: 15, 15, 20
    // gives {15, 20}. Channels 25 and 26 are not offered, which can leave nothing and entry -1.
    // With showAll the list runs from 11 to 24, so 15 stands at entry 15 - 11 = 4; a list without
    // 15 preselects entry 0.
    for (const Case& k : cases)
    {
        a.m_radioChannel = std::uint16_t(k.channels[0]);
        b.m_radioChannel = std::uint16_t(k.channels[1]);
        c.m_radioChannel = std::uint16_t(k.channels[2]);
        const NodeMap nodes{{1, &a}, {2, &b}, {3, &c}};
        EXPECT_EQ(OfferedChannels(nodes, k.showAll), k.offered);
        EXPECT_EQ(PreselectedEntry(k.offered), k.preselected);
    }
    // The nodes still hold the last row's channels, 20 and 25, so the right side is false and the
    // function has to say true.
    EXPECT_TRUE(NodesOnDifferentFrequencies(NodeMap{{1, &a}, {2, &b}}) != (a.m_radioChannel == b.m_radioChannel));
}

TEST(FrequencyHelper, TheDialogChangesAllNodesOrEndsWithCancel)
{
    CNode a(1, nullptr, nullptr, kNoTreeItem), b(2, nullptr, nullptr, kNoTreeItem);
    a.m_radioChannel = 15;
    b.m_radioChannel = 20;
    const NodeMap nodes{{1, &a}, {2, &b}};
    int result = -1;
    std::vector<int> moves;
    NodeWindows windows;
    // Refers to `result` by reference, so setting that variable later changes what the next change
    // reports.
    windows.multiFrequencyChange = [&](const NodeMap& n, int channel)
    {
        EXPECT_EQ(n.size(), 2u);
        moves.push_back(channel);
        return result;
    };
    NodeWindows previous = SetNodeWindows(windows);
    {
        FrequencyHelperDlg dialog("Datalogging", nodes);
        EXPECT_EQ(dialog.MessageText(),
                  "You are attempting to perform Datalogging on multiple nodes that are on different frequencies.");
        EXPECT_EQ(dialog.ChannelList()->count(), 2);
        EXPECT_EQ(dialog.SelectedChannel(), 15);
        dialog.ShowAllBox()->setChecked(true);
        // Channels 11 to 24 are 24 - 11 + 1 = 14 entries.
        EXPECT_EQ(dialog.ChannelList()->count(), 14);
        EXPECT_EQ(dialog.SelectedChannel(), 15);
        // Looks the row up by the channel stored with it, since the position of 20 depends on
        // which channels are listed.
        dialog.ChannelList()->setCurrentIndex(dialog.ChannelList()->findData(20));
        dialog.OnChangeFrequencies();
        EXPECT_EQ(dialog.result(), QDialog::Rejected) << "the change failed";
        EXPECT_FALSE(dialog.changed);
    }
    {
        // From here the change reports 0, which the dialog takes for success; the -1 before ended
        // it as rejected.
        result = 0;
        FrequencyHelperDlg dialog("Datalogging", nodes);
        dialog.OnChangeFrequencies();
        EXPECT_EQ(dialog.result(), QDialog::Accepted);
        EXPECT_TRUE(dialog.changed);
        dialog.reject();
        EXPECT_EQ(dialog.result(), QDialog::Accepted) << "Cancel after a change still ends with OK";
    }
    // The 20 is the failed attempt of the first dialog and the 15 the untouched preselection of
    // the second.
    EXPECT_EQ(moves, (std::vector<int>{20, 15}));
    SetNodeWindows(previous);
}
