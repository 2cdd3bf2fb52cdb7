// The polynomial conversion window over an image of the node's polynomial words: what it shows when it opens,
// the order and equation of each segment, numbers refused with a message instead of turned into 0, a field the
// user never touched keeping its exact words, the break check; then the thermocouple window's "configure"
// against a simulated Zantor node, written, verified and read back.
#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <cstring>
#include <functional>

#include "FirmwareVersions.h"
#include "ModelConfigFixture.h"
#include "NodeEEprom.h"
#include "ScriptedPrompt.h"
#include "TestEnv.h"
#include "config/channel/CConfigPolynomial.h"
#include "config/channel/PolynomialConfiguration.h"
#include "config/models/QuorinConfig.h"
#include "model/CNode.h"
#include "ui/CEditNumericFloat.h"

using namespace pellumtest;
using pellum::config::PolynomialConfiguration;
using sim::SimWrite;

namespace
{
using Poly = PolynomialConfiguration;

// The node's float words as the node keeps them: with b0 the float's least significant byte, the first word is
// b0 b1 and the second b2 b3.
std::pair<std::uint16_t, std::uint16_t> nodeWords(float value)
{
    // memcpy takes the float's bits without breaking the aliasing rules. For 500.5f they are
    // 0x43FA4000, so b0 to b3 are 0x00, 0x40, 0xFA, 0x43 and the pair is {0x0040, 0xFA43}.
    std::uint32_t bits = 0;
    std::memcpy(&bits, &value, sizeof bits);
    const std::uint16_t b0 = bits & 0xFF, b1 = bits >> 8 & 0xFF, b2 = bits >> 16 & 0xFF, b3 = bits >> 24;
    return {static_cast<std::uint16_t>(b0 << 8 | b1), static_cast<std::uint16_t>(b2 << 8 | b3)};
}

// Holds a polynomial image and a node record without a simulated node behind them. The tests build
// the window straight on these two and then read the image to see what it stored.
class PolynomialImage : public ::testing::Test
{
  protected:
    // The tests that loop over a table call this again before each row, so it has to set up
    // everything a row relies on.
    void SetUp() override
    {
        // The opening test expects "ohms" for type 48 and "unknown units" once the type is 23.
        node.m_modelType = 48;
        // Covers 30 coefficients of two words each (512 to 630), the two breaks (632 to 638) and
        // the three order words (640 to 644). word() reports a failure for an address that has no
        // entry.
        for (std::uint16_t at = 512; at <= 644; at += 2)
            image.Insert(at, 0);
        // Break 1 has to be below break 2 or OK is refused, so an image of zeros alone could not
        // be accepted.
        setFloat(Poly::kBreak1, 0);
        setFloat(Poly::kBreak2, 400);
    }

    // Stores both halves through SetValueClean, so the dirty counts checked later hold what the
    // window changed and not what the test prepared. The second word lies two addresses above the
    // first.
    void setFloat(int field, float value)
    {
        const auto [first, second] = nodeWords(value);
        image.SetValueClean(Poly::FirstWord(field), first);
        image.SetValueClean(static_cast<std::uint16_t>(Poly::FirstWord(field) + 2), second);
    }

    // A missing address fails the test but still returns 0, because the fatal ASSERT macros cannot
    // be used in a function that returns a value.
    std::uint16_t word(std::uint16_t at) const
    {
        std::uint16_t v = 0;
        EXPECT_TRUE(image.GetValue(at, &v)) << at;
        return v;
    }

    std::pair<std::uint16_t, std::uint16_t> words(int field) const
    {
        return {word(Poly::FirstWord(field)), word(static_cast<std::uint16_t>(Poly::FirstWord(field) + 2))};
    }

    // The window is given the addresses of both members. The tests create their windows as locals,
    // so these go before the fixture does.
    CNode node{0x0123, nullptr, nullptr, 0};
    EE_Polynomial image;
};
} // namespace

// Building the window is enough to fill the texts and to correct the orders. No field is touched
// and no signal is emitted here.
TEST_F(PolynomialImage, OpeningShowsTheStoredValuesAndSetsTheOrders)
{
    // The rows sit close to both ends of the plain display: -0.01 and 9999 are shown plainly,
    // 0.00999 and -10000 with an exponent. A zero coefficient shows as an empty field, while a
    // break of zero shows "0".
    const struct
    {
        int field;
        float value;
        const char* text;
    } cases[] = {
        {Poly::Field(0, 0), 0.005f, "5.000000e-03"},
        {Poly::Field(0, 1), 12345, "1.234500e+04"},
        {Poly::Field(0, 2), 0.5f, "0.5"},
        {Poly::Field(0, 3), 9999, "9999"},
        {Poly::Field(0, 4), -0.01f, "-0.01"},
        {Poly::Field(0, 5), 0.00999f, "9.990000e-03"},
        {Poly::Field(0, 6), -10000, "-1.000000e+04"},
        {Poly::Field(1, 0), -242.02f, "-242.02"},
        {Poly::Field(1, 9), 0, ""},
        {Poly::Field(2, 1), 1, "1"},
    };
    for (const auto& c : cases)
        setFloat(c.field, c.value);
    // Orders the node holds that its coefficients do not bear out.
    image.SetValueClean(640, 9);
    image.SetValueClean(642, 9);
    image.SetValueClean(644, 9);

    CConfigPolynomial dialog(&node, &image);
    for (const auto& c : cases)
        EXPECT_EQ(c.text, dialog.Edit(c.field)->text().toStdString()) << Poly::FieldName(c.field);
    EXPECT_EQ("0", dialog.m_break1->text().toStdString());
    EXPECT_EQ("400", dialog.m_break2->text().toStdString());
    EXPECT_EQ("For x < 0: ", dialog.m_segments[0].range->text().toStdString());
    EXPECT_EQ("For x > 0 and\nx < 400: ", dialog.m_segments[1].range->text().toStdString());
    EXPECT_EQ("For x > 400: ", dialog.m_segments[2].range->text().toStdString());
    EXPECT_EQ("ohms", dialog.m_unit1->text().toStdString());
    EXPECT_EQ("ohms", dialog.m_unit2->text().toStdString());
    // The order is the highest power whose coefficient is not zero. A6 is -10000, so the stored 9
    // becomes 6; segment B has only B0 and gets 0, and segment C has only C1 and gets 1.
    EXPECT_EQ("Order: 6", dialog.m_segments[0].order->text().toStdString());
    EXPECT_EQ((std::vector<std::uint16_t>{6, 0, 1}), (std::vector<std::uint16_t>{word(640), word(642), word(644)}));
    EXPECT_EQ(3, image.GetDirtyCount()) << "only the orders";
    EXPECT_EQ("B0", dialog.m_segments[1].equation->text().toStdString());

    // The second window is built on the same node and image after the type has changed, so its
    // units come from the new type.
    node.m_modelType = 23;
    CConfigPolynomial other(&node, &image);
    EXPECT_EQ("unknown units", other.m_unit1->text().toStdString());
}

// The keys go in without an editingFinished signal, so the order and the equation must follow each
// change of the text and not wait for the field to be left.
TEST_F(PolynomialImage, OrderAndEquationFollowTheTypedCoefficients)
{
    // A power may appear twice in a row, as the entries are typed in turn. In the fourth row B2 is
    // typed and then cleared and B5 is zero, which leaves B4 and order 4. In the last row the
    // blanks count as zero, so C8 drops out and the order is 1.
    const struct
    {
        int segment;
        std::vector<std::pair<int, const char*>> typed; // power, text
        int order;
        const char* equation;
    } cases[] = {
        {0, {{0, "1"}, {1, "2"}, {3, "-4.5"}}, 3, "A0 + (A1 * x^1) + (A3 * x^3)"},
        {2, {{9, "3e-5"}}, 9, "(C9 * x^9)"},
        {1, {{0, "7"}}, 0, "B0"},
        {1, {{2, "1"}, {2, ""}, {5, "0"}, {4, "0.25"}}, 4, "(B4 * x^4)"},
        {2, {{1, "-1"}, {8, "2"}, {8, "   "}}, 1, "(C1 * x^1)"},
    };
    for (const auto& c : cases)
    {
        // Starts the row from the prepared image again, before the window reads it.
        SetUp();
        CConfigPolynomial dialog(&node, &image);
        for (const auto& [power, text] : c.typed)
        {
            CEditNumericFloat* edit =
                dialog.m_segments[static_cast<std::size_t>(c.segment)].coefficients[static_cast<std::size_t>(power)];
            // The old text is deleted separately because an empty case text sends no keys and
            // would leave the field as it was.
            edit->selectAll();
            QTest::keyClick(edit, Qt::Key_Delete);
            QTest::keyClicks(edit, text);
        }
        const auto& s = dialog.m_segments[static_cast<std::size_t>(c.segment)];
        EXPECT_EQ("Order: " + std::to_string(c.order), s.order->text().toStdString()) << c.equation;
        EXPECT_EQ(c.equation, s.equation->text().toStdString());
        EXPECT_EQ(c.order, word(Poly::OrderWord(c.segment))) << "the order reaches the image as it changes";
    }
}

// The coefficients are cleared from C0 upwards, so C7 holds the order at 7 until it is cleared
// itself. The order then has to fall to 0, not stop at a power that was emptied earlier.
TEST_F(PolynomialImage, ClearingASegmentLeavesOrderZeroAndNoEquation)
{
    setFloat(Poly::Field(2, 0), 3);
    setFloat(Poly::Field(2, 1), 1);
    setFloat(Poly::Field(2, 7), 0.125f);
    CConfigPolynomial dialog(&node, &image);
    EXPECT_EQ("Order: 7", dialog.m_segments[2].order->text().toStdString());
    for (CEditNumericFloat* edit : dialog.m_segments[2].coefficients)
    {
        edit->selectAll();
        QTest::keyClick(edit, Qt::Key_Delete);
        // The window is never shown, so no change of focus would announce the end of the edit; the
        // signal is emitted by hand to have the value stored.
        emit edit->editingFinished();
    }
    EXPECT_EQ("Order: 0", dialog.m_segments[2].order->text().toStdString());
    EXPECT_EQ("", dialog.m_segments[2].equation->text().toStdString());
    EXPECT_EQ(0, word(644));
    // An emptied field is stored as the float 0, which makes both of its words 0.
    for (int k = 0; k < Poly::kTerms; ++k)
        EXPECT_EQ(nodeWords(0), words(Poly::Field(2, k))) << k;
}

TEST_F(PolynomialImage, NumbersAreReadWholeOrRefused)
{
    // nullopt stands for a refused text. Blanks around a number are dropped and an empty text is
    // 0, but a blank inside ("1 2") or anything left over after the number ("12abc") refuses the
    // whole text. 1e50 and -1e39 are beyond the range of a float, whose largest value is about
    // 3.4028e38, so 3.4e38 still passes.
    const struct
    {
        const char* text;
        std::optional<float> value;
    } cases[] = {
        {"", 0.0f},
        {"   ", 0.0f},
        {" 2.5 ", 2.5f},
        {"-1e-3", -1e-3f},
        {"1.5E2", 150.0f},
        {"+4", 4.0f},
        {"12abc", std::nullopt},
        {"1.2.3", std::nullopt},
        {"-", std::nullopt},
        {"1e", std::nullopt},
        {"e5", std::nullopt},
        {"1 2", std::nullopt},
        {"3,4", std::nullopt},
        {"1e50", std::nullopt},
        {"-1e39", std::nullopt},
        {"nan", std::nullopt},
        {"inf", std::nullopt},
        {"3.4e38", 3.4e38f},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.value, Poly::ParseNumber(c.text)) << '"' << c.text << '"';
}

// Leaves a field with a bad text, presses OK, and then corrects the text in the same window. The
// stored words must stay as they were until a valid number replaces them.
TEST_F(PolynomialImage, ARefusedNumberKeepsTheStoredValueAndHoldsOk)
{
    setFloat(Poly::Field(0, 1), 2.38469f);
    CConfigPolynomial dialog(&node, &image);
    const auto before = words(Poly::Field(0, 1));
    CEditNumericFloat* a1 = dialog.m_segments[0].coefficients[1];
    // Typing replaces the selected text, so no separate delete is needed when the new text is not
    // empty.
    a1->selectAll();
    QTest::keyClicks(a1, "2.5.1");
    emit a1->editingFinished();
    EXPECT_EQ(before, words(Poly::Field(0, 1))) << "a text that is no number is not stored as 0";
    // A1 still counts towards the order although its text cannot be read.
    EXPECT_EQ("Order: 1", dialog.m_segments[0].order->text().toStdString());
        EXPECT_NE(std::string::npos, dialog.m_error->text().toStdString().find("A1: \"2.5.1\""));

    {
        // The expected prompt is set up before the click that raises it. pending() being 0
        // afterwards shows that the message did appear.
        halvane::test::ScriptedPrompt prompts;
        prompts.expect("A1: \"2.5.1\" is not a number", halvane::PromptAnswer::Ok);
        dialog.m_ok->click();
        EXPECT_EQ(0u, prompts.pending());
    }
    // A dialog that has not been closed also reports Rejected, so this shows that OK did not
    // accept the window, not that the window was closed.
    EXPECT_NE(QDialog::Accepted, dialog.result());
    EXPECT_EQ(before, words(Poly::Field(0, 1)));

    a1->selectAll();
    QTest::keyClicks(a1, "2.75");
    // The message goes away while the new number is being typed, before it is stored.
    EXPECT_TRUE(dialog.m_error->text().isEmpty());
    dialog.m_ok->click(); // stores the field the focus never left
    EXPECT_EQ(QDialog::Accepted, dialog.result());
    EXPECT_EQ(nodeWords(2.75f), words(Poly::Field(0, 1)));
}

// Reading a displayed text back would round the value, so a field left without an edit must not be
// stored from its text.
TEST_F(PolynomialImage, FieldsTheUserDidNotEditKeepTheirExactWords)
{
    // The six digits of "%e" and the eight of the plain display do not carry every float.
    const float coarse[] = {0.00123456789f, 12345.678f, 123.456789f};
    for (int k = 0; k < 3; ++k)
        setFloat(Poly::Field(1, k), coarse[k]);
    setFloat(Poly::kBreak1, 100.2f);
    CConfigPolynomial dialog(&node, &image);
    // Makes sure that each display really loses part of its value; otherwise the comparisons below
    // would pass even if the window stored the rounded text.
    for (int k = 0; k < 3; ++k)
        ASSERT_NE(coarse[k], Poly::ParseNumber(dialog.Edit(Poly::Field(1, k))->text().toStdString()));
    // Acts as if the user had stepped through every field, the two breaks included, without
    // typing.
    for (int field = 0; field < Poly::kFields; ++field)
        emit dialog.Edit(field)->editingFinished();
    dialog.m_ok->click();
    ASSERT_EQ(QDialog::Accepted, dialog.result());
    for (int k = 0; k < 3; ++k)
        EXPECT_EQ(nodeWords(coarse[k]), words(Poly::Field(1, k)));
    EXPECT_EQ(nodeWords(100.2f), words(Poly::kBreak1));
    // Only segment B's order changes, from 0 to 2, yet three words are dirty: the window marks an
    // order word even when its value stays the same.
    EXPECT_EQ(3, image.GetDirtyCount()) << "the orders only";
}

TEST_F(PolynomialImage, BreaksMustRise)
{
    // 100.2 and 100.8 share their whole part, so the breaks have to be compared with their
    // fractions. Equal breaks are refused. An empty break 2 counts as 0, which is above -3. "1e"
    // is no number and gets the message naming its field instead of the one about the order.
    const struct
    {
        const char* break1;
        const char* break2;
        bool accepted;
    } cases[] = {
        {"100.2", "100.8", true}, {"5", "5", false}, {"10", "1", false}, {"-3", "", true}, {"1", "1e", false},
    };
    for (const auto& c : cases)
    {
        SetUp();
        CConfigPolynomial dialog(&node, &image);
        for (auto [edit, text] : {std::pair{dialog.m_break1, c.break1}, std::pair{dialog.m_break2, c.break2}})
        {
            edit->selectAll();
            QTest::keyClick(edit, Qt::Key_Delete);
            QTest::keyClicks(edit, text);
        }
        // The range text follows break 1 as it is typed, before OK is pressed.
        EXPECT_EQ("For x < " + std::string(*c.break1 ? c.break1 : "0") + ": ",
                  dialog.m_segments[0].range->text().toStdString());
        halvane::test::ScriptedPrompt prompts;
        if (!c.accepted)
            prompts.expect(std::string(c.break2) == "1e" ? "Break 2: \"1e\""
                                                         : "Invalid Break Values. Check that "
                                                           "Break 1 is less than Break 2.",
                           halvane::PromptAnswer::Ok);
        dialog.m_ok->click();
        EXPECT_EQ(c.accepted, dialog.result() == QDialog::Accepted) << c.break1 << " / " << c.break2;
        EXPECT_EQ(0u, prompts.pending());
        if (c.accepted)
        {
            // Dereferencing is allowed here because both texts of an accepted row are readable
            // numbers; the empty one gives 0.
            EXPECT_EQ(nodeWords(*Poly::ParseNumber(c.break1)), words(Poly::kBreak1));
            EXPECT_EQ(nodeWords(*Poly::ParseNumber(c.break2)), words(Poly::kBreak2));
        }
    }
}

// What a field shows has to be readable by ParseNumber and by the field itself, or a value could
// not be read back from its own display. Each window is built inside the scope of its locale and
// destroyed before that locale is restored.
TEST_F(PolynomialImage, TextsReadBackInTheEditsLocale)
{
    setFloat(Poly::Field(0, 0), 0.005f);
    setFloat(Poly::Field(0, 1), 2.5f);
    setFloat(Poly::kBreak2, 100.5f);
    {
        // The C library's locale, which the application object takes from the user, has a decimal comma here;
        // the edits do not follow it, so neither may what they show.
        halvane::test::ScopedLocale german("de_DE.UTF-8");
        // Without the locale the checks below would run with a decimal point and prove nothing.
        ASSERT_TRUE(german.ok()) << "de_DE.UTF-8 is not installed (scripts/setup generates it)";
        CConfigPolynomial dialog(&node, &image);
        EXPECT_EQ("5.000000e-03", dialog.Edit(Poly::Field(0, 0))->text().toStdString());
        EXPECT_EQ(0.005f, static_cast<float>(dialog.Edit(Poly::Field(0, 0))->GetValue()));
        EXPECT_EQ("For x > 100.5: ", dialog.m_segments[2].range->text().toStdString());
    }
    {
        // Here the edits themselves use a comma, so the field texts, the range text and
        // ParseNumber must all change together, and a number with a point is refused.
        halvane::test::ScopedCommaPoint comma;
        CConfigPolynomial dialog(&node, &image);
        EXPECT_EQ("5,000000e-03", dialog.Edit(Poly::Field(0, 0))->text().toStdString());
        EXPECT_EQ("2,5", dialog.Edit(Poly::Field(0, 1))->text().toStdString());
        EXPECT_EQ("For x > 100,5: ", dialog.m_segments[2].range->text().toStdString());
        EXPECT_EQ(0.005f, Poly::ParseNumber(dialog.Edit(Poly::Field(0, 0))->text().toStdString()));
        EXPECT_EQ(1.25f, Poly::ParseNumber("1,25"));
        EXPECT_EQ(std::nullopt, Poly::ParseNumber("1.25"));
        // A2 is stored as 0 and so opens empty; the text can be typed without clearing the field
        // first.
        CEditNumericFloat* a2 = dialog.Edit(Poly::Field(0, 2));
        QTest::keyClicks(a2, "0,75");
        emit a2->editingFinished();
        EXPECT_EQ(nodeWords(0.75f), words(Poly::Field(0, 2)));
    }
}

namespace
{

// A Zantor behind the simulated base station with its conversion set to "Polynomial".
class ZantorPolynomial : public ModelConfigFixture
{
  protected:
    // Segment A of order 2, B of order 5, C of order 1.
    static constexpr std::pair<int, float> kStored[] = {
        {Poly::Field(0, 0), -246.861f}, {Poly::Field(0, 1), 2.38469f}, {Poly::Field(0, 2), 0.000783151f},
        {Poly::Field(1, 0), -242.02f},  {Poly::Field(1, 1), 2.2228f},  {Poly::Field(1, 5), 1.5243e-10f},
        {Poly::Field(2, 1), 1}};

    // The order words 640 to 644 given here match the coefficients in kStored, so a window that
    // opens without edits computes the same orders again.
    void startZantor()
    {
        startModel(48, kFirmware729,
                   {{12, 0x0003},
                    {16, 10},
                    {18, 0},
                    {38, 2},
                    {66, 1920},
                    {70, 600},
                    {72, 113},
                    {100, 0},
                    {94, 0x640F},
                    {258, 1},
                    {280, 0},
                    {272, 0},
                    {128, 5},
                    {130, 4},
                    {306, 9},
                    {260, 5},
                    {640, 2},
                    {642, 5},
                    {644, 1}});
        // Every coefficient is zeroed first, so those missing from kStored are known to be 0. The
        // loop ends before the breaks, which are set at 632 and 636 below.
        for (int field = 0; field < Poly::kBreak1; ++field)
            nodeFloat(Poly::FirstWord(field), 0);
        for (const auto& [field, value] : kStored)
            nodeFloat(Poly::FirstWord(field), value);
        nodeFloat(632, 0);
        nodeFloat(636, 400);
        // Comes last, after the simulated node's words have been changed directly.
        reopen();
    }

    // Sets the simulated node's own memory, unlike setFloat of the other fixture, which sets an
    // image. The words have the same layout in both.
    void nodeFloat(std::uint16_t at, float value)
    {
        const auto [first, second] = nodeWords(value);
        simNode->setEepromWord(at, first);
        simNode->setEepromWord(static_cast<std::uint16_t>(at + 2), second);
    }

    // Presses "configure" and lets `drive` work the polynomial window while it runs modally; the window's result.
    int configure(QuorinConfig& dialog, const std::function<void(CConfigPolynomial&)>& drive)
    {
        // -1 is neither Accepted (1) nor Rejected (0), so it marks that no polynomial window has
        // been driven yet.
        int result = -1;
        QTimer timer;
        QObject::connect(&timer, &QTimer::timeout,
                         [&]
                         {
                             auto* modal = dynamic_cast<CConfigPolynomial*>(QApplication::activeModalWidget());
                             // The timer repeats, so a tick may come before the window is up or
                             // after it has been handled; both are ignored.
                             if (!modal || result != -1)
                                 return;
                             drive(*modal);
                             // A `drive` that does not press OK ends as a cancel. Without this the
                             // modal window would stay open and the click below would not return.
                             if (modal->isVisible())
                                 modal->reject();
                             result = modal->result();
                         });
        // Must be started before the click, which does not return while the modal window runs; the
        // timer fires from that window's event loop.
        timer.start(10);
        dialog.m_configure->click();
        EXPECT_NE(-1, result) << "the polynomial window did not open";
        return result;
    }

    // Emits editingFinished itself, so the value is stored without moving the focus to another
    // field.
    static void type(CEditNumericFloat* edit, const char* text)
    {
        edit->selectAll();
        QTest::keyClick(edit, Qt::Key_Delete);
        QTest::keyClicks(edit, text);
        emit edit->editingFinished();
    }
};
} // namespace

// Follows an edit all the way: a cancelled window, an accepted one, the save to the simulated
// node, and a second window that reads the values back after reopen().
TEST_F(ZantorPolynomial, AnEditedCoefficientIsWrittenVerifiedAndReadBack)
{
    startZantor();
    {
        QuorinConfig dialog(node.get());
        ASSERT_TRUE(dialog.Initialize());
        dialog.show();
        ASSERT_TRUE(dialog.m_configure->isVisible()) << "a Zantor set to Polynomial";
        EXPECT_EQ(0, dialog.Logic().Polynomial().GetDirtyCount());

        // Cancel drops the copy, though the window set its orders.
        EXPECT_EQ(QDialog::Rejected,
                  configure(dialog, [](CConfigPolynomial& p) { type(p.m_segments[0].coefficients[1], "9"); }));
        EXPECT_EQ(0, dialog.Logic().Polynomial().GetDirtyCount());

        EXPECT_EQ(QDialog::Accepted,
                  configure(dialog,
                            [](CConfigPolynomial& p)
                            {
                                EXPECT_EQ("2.38469", p.Edit(Poly::Field(0, 1))->text().toStdString());
                                EXPECT_EQ("7.831510e-04", p.Edit(Poly::Field(0, 2))->text().toStdString());
                                type(p.m_segments[0].coefficients[1], "2.5");
                                // Segment B had order 5; a non-zero B7 raises it to 7, which is
                                // checked in the writes and again after reading back.
                                type(p.m_segments[1].coefficients[7], "1e-20");
                                p.m_ok->click();
                            }));
        // Two words for A1, two for B7 and the three order words.
        EXPECT_EQ(2 + 2 + 3, dialog.Logic().Polynomial().GetDirtyCount());
        // Adds a change outside the polynomial, so the order in which the two groups are written
        // can be checked.
        dialog.Logic().SetBootMode(1);
        const auto cycles = powerCycles();
        EXPECT_EQ(1, dialog.OnApply());
        const auto a1 = nodeWords(2.5f);
        const auto b7 = nodeWords(1e-20f);
        // A1 is field 1 and starts at 512 + 4 = 516; B7 is field 17 and starts at 512 + 68 = 580.
        // Words 640 and 644 are written although their values are the ones the node already held.
        EXPECT_EQ((std::vector<SimWrite>{{18, 1},
                                         {516, a1.first},
                                         {518, a1.second},
                                         {580, b7.first},
                                         {582, b7.second},
                                         {640, 2},
                                         {642, 7},
                                         {644, 1}}),
                  settingWrites())
            << "the boot mode first, then the polynomial in address order";
        // The whole save costs one power cycle, not one for each group.
        EXPECT_EQ(cycles + 1, powerCycles());
        EXPECT_EQ(0, dialog.Logic().Polynomial().GetDirtyCount());
        EXPECT_EQ(a1.second, simNode->eepromWord(518));
    }

    reopen();
    QuorinConfig again(node.get());
    ASSERT_TRUE(again.Initialize());
    again.show();
    // This `drive` only looks, so configure() rejects the window afterwards and its result is not
    // needed.
    configure(again,
              [](CConfigPolynomial& p)
              {
                  EXPECT_EQ("2.5", p.Edit(Poly::Field(0, 1))->text().toStdString());
                  EXPECT_EQ("1.000000e-20", p.Edit(Poly::Field(1, 7))->text().toStdString());
                  EXPECT_EQ("Order: 7", p.m_segments[1].order->text().toStdString());
                  EXPECT_EQ("For x > 0 and\nx < 400: ", p.m_segments[1].range->text().toStdString());
              });
}

// The dirty marks may be cleared only once the node has taken the values, so that a second save
// can write them without a new edit.
TEST_F(ZantorPolynomial, AFailedWriteKeepsTheRestForTheNextSave)
{
    startZantor();
    QuorinConfig dialog(node.get());
    ASSERT_TRUE(dialog.Initialize());
    dialog.show();
    configure(dialog,
              [](CConfigPolynomial& p)
              {
                  // 500.5 gives the words 0x0040 and 0xFA43, and 400 gives 0x0000 and 0xC843. Both
                  // halves differ, so the checks at the end would notice if either were not
                  // written.
                  type(p.m_break2, "500.5");
                  p.m_ok->click();
              });
    ASSERT_EQ(2 + 3, dialog.Logic().Polynomial().GetDirtyCount());
    simNode->writesDoNotStick(1000);
    {
        halvane::test::ScriptedPrompt prompts;
        // Answering No to the prompts makes the save give up instead of trying again.
        prompts.answerOthersWith(halvane::PromptAnswer::No);
        EXPECT_EQ(-1, dialog.OnApply());
    }
    EXPECT_EQ(2 + 3, dialog.Logic().Polynomial().GetDirtyCount());
    // Lets writes take again; the next OnApply() has only the marks kept from the failed save to
    // work from.
    simNode->writesDoNotStick(0);
    EXPECT_EQ(1, dialog.OnApply());
    EXPECT_EQ(nodeWords(500.5f).first, simNode->eepromWord(636));
    EXPECT_EQ(nodeWords(500.5f).second, simNode->eepromWord(638));
    EXPECT_EQ(0, dialog.Logic().Polynomial().GetDirtyCount());
}
