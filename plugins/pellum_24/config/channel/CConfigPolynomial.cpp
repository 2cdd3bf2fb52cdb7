/*
 * Connects the text boxes for the breaks and coefficients to m_logic, which judges the values and
 * supplies the texts shown beside them. Typing hands the raw text to m_logic and then refreshes
 * the order, equation and range of the segments it affects; leaving a box reports that the field
 * is finished. Both also refresh the error line. OK closes the dialog only when m_logic accepts
 * the values, and otherwise leads the user to the first bad field. One field number, taken from
 * PolynomialConfiguration, links the boxes, their ids and the calls to m_logic.
 */
#include "config/channel/CConfigPolynomial.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPalette>
#include <QPushButton>
#include <QVBoxLayout>

#include "NodeEEprom.h"
#include "model/CNode.h"
#include "services/PromptService.h"
#include "ui/CEditNumericFloat.h"

using pellum::config::PolynomialConfiguration;

namespace
{
// A coefficient's box and label have these bases plus the field number as their ids: field 13
// gives 11585 and 11621.
constexpr int kFirstCoefficientId = 11572;
constexpr int kFirstCoefficientLabelId = 11608;
constexpr int kFirstOrderId = 11605;
constexpr int kFirstEquationId = 11641;
constexpr int kFirstRangeId = 11644;

template <class W> W* named(W* widget, int id)
{
    widget->setObjectName(QString::number(id));
    return widget;
}

QString q(const std::string& s)
{
    return QString::fromStdString(s);
}
} // namespace

// The node is needed here for its model type and is not kept. The boxes take their start texts
// from m_logic, which therefore has to be built first.
CConfigPolynomial::CConfigPolynomial(CNode* node, EE_Polynomial* image, QWidget* parent)
    : QDialog(parent), m_logic(image, node->m_modelType)
{
    setWindowTitle("Polynomial Config");
    auto* layout = new QVBoxLayout(this);

    auto* breaks = new QGridLayout;
    m_break1 = named(new CEditNumericFloat(this), 11570);
    m_break2 = named(new CEditNumericFloat(this), 11571);
    m_unit1 = named(new QLabel(q(m_logic.UnitText()), this), 11647);
    m_unit2 = named(new QLabel(q(m_logic.UnitText()), this), 11648);
    breaks->addWidget(named(new QLabel("Break 1", this), 11639), 0, 0);
    breaks->addWidget(m_break1, 0, 1);
    breaks->addWidget(m_unit1, 0, 2);
    breaks->addWidget(named(new QLabel("Break 2", this), 11640), 1, 0);
    breaks->addWidget(m_break2, 1, 1);
    breaks->addWidget(m_unit2, 1, 2);
    breaks->setColumnStretch(3, 1);
    layout->addLayout(breaks);

    auto* columns = new QHBoxLayout;
    for (int s = 0; s < PolynomialConfiguration::kSegments; ++s)
    {
        PolynomialValues& v = m_segments[static_cast<std::size_t>(s)];
        v.letter = static_cast<char>('A' + s);
        auto* grid = new QGridLayout;
        v.range = named(new QLabel(this), kFirstRangeId + s);
        // B's range takes two lines; the others get the same height so that the coefficient rows line up.
        v.range->setMinimumHeight(2 * v.range->fontMetrics().lineSpacing());
        v.range->setAlignment(Qt::AlignLeft | Qt::AlignBottom);
        grid->addWidget(v.range, 0, 0, 1, 2);
        for (int k = 0; k < PolynomialConfiguration::kTerms; ++k)
        {
            const int field = PolynomialConfiguration::Field(s, k);
            grid->addWidget(
                named(new QLabel(QString("%1%2").arg(QChar(v.letter)).arg(k), this), kFirstCoefficientLabelId + field),
                k + 1, 0);
            auto* edit = named(new CEditNumericFloat(this), kFirstCoefficientId + field);
            // This fill does not come back as an edit: textEdited reports typing, not setText().
            edit->setText(q(m_logic.Text(field)));
            v.coefficients[static_cast<std::size_t>(k)] = edit;
            grid->addWidget(edit, k + 1, 1);
            // s and k are captured by value because the loop variables are gone by the time the
            // signal arrives.
            connect(edit, &QLineEdit::textEdited, this, [this, s, k] { OnEnChangeCoefficient(s, k); });
            connect(edit, &QLineEdit::editingFinished, this, [this, s, k] { OnEnKillfocusCoefficient(s, k); });
        }
        v.order = named(new QLabel(this), kFirstOrderId + s);
        grid->addWidget(v.order, PolynomialConfiguration::kTerms + 1, 0, 1, 2);
        v.equation = named(new QLabel(this), kFirstEquationId + s);
        v.equation->setWordWrap(true);
        v.equation->setMinimumWidth(160);
        // Room for all ten terms, so that the window keeps its size while they are typed.
        v.equation->setMinimumHeight(5 * v.equation->fontMetrics().lineSpacing());
        v.equation->setAlignment(Qt::AlignLeft | Qt::AlignTop);
        grid->addWidget(v.equation, PolynomialConfiguration::kTerms + 2, 0, 1, 2);
        grid->setRowStretch(PolynomialConfiguration::kTerms + 3, 1);
        columns->addLayout(grid);
        // Needs the segment's three labels to exist, but not the break boxes, which are still
        // empty: the texts come from m_logic.
        showSegment(s);
    }
    layout->addLayout(columns);

    m_error = new QLabel(this);
    QPalette red = m_error->palette();
    red.setColor(QPalette::WindowText, QColor(255, 0, 0));
    m_error->setPalette(red);
    m_error->setWordWrap(true);
    // Two lines are reserved so that a short error does not move the buttons when it appears.
    m_error->setMinimumHeight(2 * m_error->fontMetrics().lineSpacing());
    layout->addWidget(m_error);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    m_ok = named(new QPushButton("OK", this), 1);
    m_ok->setDefault(true);
    m_cancel = named(new QPushButton("Cancel", this), 2);
    buttons->addWidget(m_ok);
    buttons->addWidget(m_cancel);
    layout->addLayout(buttons);

    m_break1->setText(q(m_logic.Text(PolynomialConfiguration::kBreak1)));
    m_break2->setText(q(m_logic.Text(PolynomialConfiguration::kBreak2)));
    connect(m_break1, &QLineEdit::textEdited, this, [this] { OnEnChangeBreak1(); });
    connect(m_break2, &QLineEdit::textEdited, this, [this] { OnEnChangeBreak2(); });
    connect(m_break1, &QLineEdit::editingFinished, this, [this] { OnEnKillfocusBreak1(); });
    connect(m_break2, &QLineEdit::editingFinished, this, [this] { OnEnKillfocusBreak2(); });
    connect(m_ok, &QPushButton::clicked, this, [this] { OnBnClickedOk(); });
    connect(m_cancel, &QPushButton::clicked, this, &QDialog::reject);
}

// Gives the box that belongs to a field number. With ten terms in a segment, field 13 is segment
// 13 / 10 = 1 and power 13 % 10 = 3, the box labelled B3.
CEditNumericFloat* CConfigPolynomial::Edit(int field) const
{
    // The breaks are answered first because the division below holds for coefficient fields alone.
    if (field == PolynomialConfiguration::kBreak1)
        return m_break1;
    if (field == PolynomialConfiguration::kBreak2)
        return m_break2;
    return m_segments[static_cast<std::size_t>(field / PolynomialConfiguration::kTerms)]
        .coefficients[static_cast<std::size_t>(field % PolynomialConfiguration::kTerms)];
}

// Shows what m_logic derives from the segment, so the edit must have been passed on before;
// otherwise the labels would lag one keystroke behind the box.
void CConfigPolynomial::showSegment(int segment)
{
    PolynomialValues& v = m_segments[static_cast<std::size_t>(segment)];
    v.order->setText(q(m_logic.OrderText(segment)));
    v.equation->setText(q(m_logic.Equation(segment)));
    v.range->setText(q(m_logic.RangeText(segment)));
}

void CConfigPolynomial::showError()
{
    const std::string error = m_logic.ErrorText();
    m_error->setText(q(error));
}

// Runs at each keystroke and passes the text on unparsed, so m_logic has to cope with an empty box
// or a number that is only half typed.
void CConfigPolynomial::changed(int field)
{
    m_logic.Edit(field, Edit(field)->text().toStdString());
    showError();
}

// Reports that the user is done with a field. The box itself is not rewritten here.
void CConfigPolynomial::left(int field)
{
    m_logic.Leave(field);
    showError();
}

// Break 1 is the border between the first two segments, so both of their ranges are shown again
// while the third stays as it is.
void CConfigPolynomial::OnEnChangeBreak1()
{
    changed(PolynomialConfiguration::kBreak1);
    showSegment(0);
    showSegment(1);
}

// Break 2 separates the second and third segments; the first does not depend on it.
void CConfigPolynomial::OnEnChangeBreak2()
{
    changed(PolynomialConfiguration::kBreak2);
    showSegment(1);
    showSegment(2);
}

void CConfigPolynomial::OnEnKillfocusBreak1()
{
    left(PolynomialConfiguration::kBreak1);
}

void CConfigPolynomial::OnEnKillfocusBreak2()
{
    left(PolynomialConfiguration::kBreak2);
}

// A coefficient affects the texts of its own segment alone, so one refresh is enough.
void CConfigPolynomial::OnEnChangeCoefficient(int segment, int power)
{
    changed(PolynomialConfiguration::Field(segment, power));
    showSegment(segment);
}

void CConfigPolynomial::OnEnKillfocusCoefficient(int segment, int power)
{
    left(PolynomialConfiguration::Field(segment, power));
}

// Accept() answers with the reason for a refusal, and an empty text means the values may stand.
// The error line is refreshed either way, so it agrees with the outcome.
void CConfigPolynomial::OnBnClickedOk()
{
    const std::string refusal = m_logic.Accept();
    showError();
    if (refusal.empty())
    {
        accept();
        return;
    }
    halvane::Prompt(this, refusal, "", halvane::PromptButtons::Ok, halvane::PromptIcon::Warning);
    // A negative number names no field, and the focus then stays where it is.
    if (const int bad = m_logic.FirstInvalid(); bad >= 0)
        Edit(bad)->setFocus();
}
