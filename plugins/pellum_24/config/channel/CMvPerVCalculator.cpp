/*
 * Turns a bridge sensor's rated output and range into a conversion slope at the gain the dialog
 * was opened with. The constructor builds the form, and accept() hands the two entries to
 * MvPerVSlope with the node's converter maximum and model. The slope leaves through the caller's
 * float, written just before the dialog closes with OK, so Cancel or a refused entry leaves that
 * float untouched.
 */
#include "config/channel/CMvPerVCalculator.h"

#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QPushButton>

#include "config/channel/ChannelConversions.h"
#include "model/CNode.h"
#include "services/PromptService.h"
#include "ui/CEditNumericFloat.h"

// The node and the result are kept as bare pointers and used again in accept(), so both must
// outlive the dialog.
CMvPerVCalculator::CMvPerVCalculator(CNode* node, int gain, float* result, QWidget* parent)
    : QDialog(parent), m_node(node), m_gain(gain), m_result(result)
{
    setWindowTitle("mV/V Calculator");
    auto* form = new QFormLayout(this);
    m_gainText = new QLabel(QString::asprintf("%d", gain), this);
    m_gainText->setObjectName("11676");
    m_mvPerV = new CEditNumericFloat(this);
    m_mvPerV->setObjectName("11673");
    m_range = new CEditNumericFloat(this);
    m_range->setObjectName("11674");
    form->addRow("Gain:", m_gainText);
    form->addRow("mV/V:", m_mvPerV);
    form->addRow("Sensor Range:", m_range);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    form->addRow(buttons);
    connect(buttons, &QDialogButtonBox::accepted, this, &CMvPerVCalculator::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &CMvPerVCalculator::reject);
    // Leaving an edit shows the value as it was read.
    for (CEditNumericFloat* edit : {m_mvPerV, m_range})
        connect(edit, &QLineEdit::editingFinished, edit,
                [edit] { edit->ShowFloat(static_cast<float>(edit->GetValue())); });
}

void CMvPerVCalculator::accept()
{
    const double mvPerV = m_mvPerV->GetValue();
    // Tested apart from the slope, because MvPerVSlope also returns nothing for a zero here and
    // the user would then be told that the gain is at fault.
    if (mvPerV == 0)
    {
        halvane::Prompt(this, "Please enter a non-zero value for mV/V", "Invalid Value", halvane::PromptButtons::Ok,
                        halvane::PromptIcon::Warning);
        return;
    }
    const auto slope =
        pellum::config::MvPerVSlope(mvPerV, m_range->GetValue(), m_node->m_adcMax, m_gain, m_node->m_modelType);
    if (!slope)
    {
        // A gain of 0 (or a converter without a range) leaves nothing to divide by: say so rather than store a
        // slope of infinity.
        halvane::Prompt(this, "The channel's gain is 0: set a gain before the slope can be calculated.",
                        "Invalid Value", halvane::PromptButtons::Ok, halvane::PromptIcon::Warning);
        return;
    }
    *m_result = *slope;
    QDialog::accept();
}
