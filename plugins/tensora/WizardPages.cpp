/*
 * Puts the pages of the strain wizard on screen and moves the user from one to the next. A page
 * builds its widgets in OnInitDialog, may refresh them from the node and the earlier pages in
 * OnSetActive, and may name the page to go to from its Next or Back handler. The channel picked on
 * the start page is the shared state: the balance and completion pages read it on activation,
 * adding 1 to the 0-based selection. The method page's choice decides which calibration page
 * follows and where Back leads from the completion page.
 */
#include "WizardPages.h"

#include <QComboBox>
#include <QGridLayout>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

#include "CalibrationCache.h"
#include "NodeSequences.h"
#include "StrainMath.h"
#include "TensoraHost.h"
#include "model/CBasestation.h"
#include "model/CNode.h"
#include "tables/NodeModelTables.h"
#include "ui/CStaticColor.h"
#include "ui/StatusText.h"

namespace tensora
{
namespace
{
QString number(unsigned value)
{
    return QString::number(value);
}

unsigned comOf(CNode* node)
{
    return node->m_pBasestation ? node->m_pBasestation->m_comPort : 0u;
}

void progress(CStaticColor* line, const QString& text)
{
    halvane::ShowStatusText(*line, text, halvane::kStatusProgress, halvane::kWeightNormal);
}

// Giving the layout its widget as parent installs it there, so callers only fill it and the widget
// deletes it.
QVBoxLayout* contentLayout(CNewWizPage* page)
{
    auto* layout = new QVBoxLayout(page->Content());
    layout->setContentsMargins(12, 12, 12, 12);
    return layout;
}

} // namespace

CMasterDlg::CMasterDlg(QWidget* parent) : CNewWizDialog(131, parent)
{
    setWindowTitle(QStringLiteral("Varnell Tensora"));
}

bool CMasterDlg::OnInitDialog()
{
    SetPlaceholderID(1010);
    return CNewWizDialog::OnInitDialog();
}

// ---- start ----------------------------------------------------------------------------------------------------------

CStart::CStart(CNode* node, unsigned char preselected, QWidget* parent)
    : CNewWizPage(kPageStart, parent), m_node(node), m_preselected(preselected)
{
}

bool CStart::OnInitDialog()
{
    CNewWizPage::OnInitDialog();
    QWidget* c = Content();
    auto* layout = contentLayout(this);
    layout->addWidget(halvane::PageHeading(c, QStringLiteral("Welcome to the Varnell Tensora")));
    layout->addWidget(PageText(c, QStringLiteral("Please select the com, node, and channel you wish to operate on.")));
    auto* grid = new QGridLayout;
    grid->addWidget(PageText(c, QStringLiteral("Com:")), 0, 0);
    m_com = PageText(c, QString(), "static16004");
    grid->addWidget(m_com, 0, 1);
    grid->addWidget(PageText(c, QStringLiteral("Node:")), 1, 0);
    m_address = PageText(c, QString(), "static16005");
    grid->addWidget(m_address, 1, 1);
    grid->addWidget(PageText(c, QStringLiteral("Channel:")), 2, 0);
    m_channels = new QComboBox(c);
    m_channels->setObjectName(QStringLiteral("combo1021"));
    grid->addWidget(m_channels, 2, 1);
    grid->setColumnStretch(2, 1);
    layout->addLayout(grid);
    m_test = new QPushButton(QStringLiteral("Test Settings"), c);
    m_test->setObjectName(QStringLiteral("button1037"));
    m_test->setAutoDefault(false);
    layout->addWidget(m_test, 0, Qt::AlignLeft);
    m_status = StatusLine(c, "status1038");
    layout->addWidget(m_status);
    layout->addStretch(1);
    m_instruction = StatusLine(c, "static16001");
    m_instruction->setText(QStringLiteral("To continue, click Next."));
    layout->addWidget(m_instruction);
    // The button is also the connection's context object, so the connection ends with the button
    // and cannot fire on destroyed widgets.
    QObject::connect(m_test, &QPushButton::clicked, m_test, [this] { OnTestSettings(); });
    QObject::connect(m_channels, &QComboBox::currentIndexChanged, m_channels,
                     [this](int i)
                     {
                         // Clearing the list reports index -1; skipping it keeps the last real
                         // selection.
                         if (i >= 0)
                             m_selection = i;
                     });
    return true;
}

// Runs on each visit, including the return from the completion page, so the channel falls back to
// the one StartChannels gives and the link must be tested again. With a count of 4 and a selection
// of 2, the list holds 1 to 4 and shows 3.
void CStart::OnSetActive()
{
    m_com->setText(number(comOf(m_node)));
    m_address->setText(number(m_node->GetAddress()));
    const ChannelChoice choice = StartChannels(m_node->m_modelType, m_preselected);
    // The returned value replaces the constructor's, so the next visit passes this one to
    // StartChannels.
    m_preselected = static_cast<unsigned char>(choice.preselected);
    m_channels->clear();
    for (int i = 1; i <= choice.count; ++i)
        m_channels->addItem(QString::number(i));
    m_channels->setCurrentIndex(choice.selected);
    m_selection = choice.selected;
    if (choice.locked)
        m_channels->setEnabled(false);
    progress(m_instruction, QStringLiteral("Click test settings before continuing"));
    Wizard()->EnableNext(false);
}

// Takes the selection while the list still exists, for the later pages that ask ChannelSelection.
// Returning 0 names no page, so the sheet goes on in its own order.
long CStart::OnWizardNext()
{
    m_selection = m_channels->currentIndex();
    return 0;
}

// Next is enabled only by a test that returns 0; any other code is turned into the host's error
// text and blocks Next again, even after an earlier success. The test is given the node alone, so
// picking another channel afterwards does not undo it.
void CStart::OnTestSettings()
{
    const int r = TestNodeLink(m_node, [this](const char* text) { progress(m_status, QString::fromUtf8(text)); });
    if (r != 0)
    {
        halvane::ShowStatusText(*m_status, QString::fromStdString(ErrorText(r)), halvane::kStatusFailure,
                                halvane::kWeightHeavy);
        Wizard()->EnableNext(false);
        return;
    }
    halvane::ShowStatusText(*m_status, QStringLiteral("Node settings sucessfully tested."), halvane::kStatusSuccess,
                            halvane::kWeightHeavy);
    progress(m_instruction, QStringLiteral("To continue, click Next"));
    Wizard()->EnableNext(true);
}

// ---- auto-balance ---------------------------------------------------------------------------------------------------

CAutoBalance::CAutoBalance(CNode* node, CStart* start, QWidget* parent)
    : CNewWizPage(kPageAutoBalance, parent), m_node(node), m_start(start)
{
}

bool CAutoBalance::OnInitDialog()
{
    CNewWizPage::OnInitDialog();
    QWidget* c = Content();
    auto* layout = contentLayout(this);
    layout->addWidget(PageText(c,
                               QStringLiteral("We will now attempt to auto-balance the node based on your entered "
                                              "information.  Please press the auto-balance button below and be "
                                              "patient while we attempt to balance your gauges."),
                               "static1018"));
    m_balance = new QPushButton(QStringLiteral("Auto-Balance"), c);
    m_balance->setObjectName(QStringLiteral("button1025"));
    m_balance->setAutoDefault(false);
    layout->addWidget(m_balance, 0, Qt::AlignLeft);
    auto* grid = new QGridLayout;
    // The value parameter is a reference to the caller's pointer, so the helper both creates the
    // label and stores it in the member for OnSetActive to fill.
    auto row = [&](int r, const char* label, QLabel*& value, const char* name)
    {
        grid->addWidget(PageText(c, QString::fromUtf8(label)), r, 0);
        value = PageText(c, QString(), name);
        grid->addWidget(value, r, 1);
    };
    row(0, "Com:", m_com, "static1039");
    row(1, "Node:", m_address, "static1040");
    row(2, "Channel:", m_channelText, "static1041");
    QLabel* target = nullptr;
    row(3, "Balance Target:", target, "static1042");
    target->setText(QString::number(kBalanceTarget));
    grid->setColumnStretch(2, 1);
    layout->addLayout(grid);
    m_status = StatusLine(c, "status16003");
    layout->addWidget(m_status);
    layout->addStretch(1);
    m_instruction = StatusLine(c, "static16002");
    layout->addWidget(m_instruction);
    QObject::connect(m_balance, &QPushButton::clicked, m_balance, [this] { OnAutoBalance(); });
    return true;
}

// Reads the channel anew on each visit, since the user may have gone back and changed it.
// Selection 2 on the start page becomes channel 3 here.
void CAutoBalance::OnSetActive()
{
    m_channel = static_cast<unsigned char>(m_start->ChannelSelection() + 1);
    m_com->setText(number(comOf(m_node)));
    m_address->setText(number(m_node->GetAddress()));
    m_channelText->setText(number(m_channel));
    progress(m_instruction, QStringLiteral("Select Auto-Balance to balance the node"));
}

// Next goes off before the run and this handler turns it on again only after success, so a failed
// balance leaves it off and the user can press the button again.
void CAutoBalance::OnAutoBalance()
{
    Wizard()->EnableNext(false);
    const int r =
        AutoBalanceNode(m_node, m_channel, [this](const char* text) { progress(m_status, QString::fromUtf8(text)); });
    if (r != 0)
    {
        halvane::ShowStatusText(*m_status, QString::fromStdString(ErrorText(r)), halvane::kStatusFailure,
                                halvane::kWeightHeavy);
        return;
    }
    halvane::ShowStatusText(*m_status, QStringLiteral("Auto-balance completed successfully"), halvane::kStatusSuccess,
                            halvane::kWeightHeavy);
    Wizard()->EnableNext(true);
    progress(m_instruction, QStringLiteral("To continue, click Next"));
}

// ---- method ---------------------------------------------------------------------------------------------------------

CStrainManual::CStrainManual(CNode* node, QWidget* parent) : CNewWizPage(kPageMethod, parent), m_node(node) {}

bool CStrainManual::OnInitDialog()
{
    CNewWizPage::OnInitDialog();
    QWidget* c = Content();
    auto* layout = contentLayout(this);
    layout->addWidget(PageText(c,
                               QStringLiteral("Please choose whether or not you'd like to configure measurements with "
                                              "the Strain Measurement Wizard or manually enter the strain "
                                              "information."),
                               "static1018"));
    // Both buttons share a parent, so Qt keeps just one of them checked. The initial choice comes
    // from m_method, which keeps an earlier answer if the widgets are built again.
    m_wizard = new QRadioButton(QStringLiteral("Use Strain Measurement Wizard"), c);
    m_wizard->setObjectName(QStringLiteral("radio16009"));
    m_external = new QRadioButton(QStringLiteral("Perform User External Shunt Calibration"), c);
    m_external->setObjectName(QStringLiteral("radio16010"));
    (m_method == 1 ? m_external : m_wizard)->setChecked(true);
    layout->addWidget(m_wizard);
    layout->addWidget(m_external);
    // On models with this trait the external choice cannot be picked, so m_method stays at its
    // initial 0 and the node's own shunt page follows.
    if (ModelIs(m_node->m_modelType, TRAIT_SHUNT_ON_NODE))
        m_external->setEnabled(false);
    layout->addStretch(1);
    layout->addWidget(PageText(c, QStringLiteral("To continue, click Next.")));
    return true;
}

// Choice 1 jumps to kPageExternalShunt, past the shunt page that was added next; 0 lets the sheet
// go on to that shunt page. The choice is kept in m_method because the completion page asks for it
// later.
long CStrainManual::OnWizardNext()
{
    m_method = m_external->isChecked() ? 1 : 0;
    return m_method == 1 ? static_cast<long>(kPageExternalShunt) : 0L;
}

// ---- completion -----------------------------------------------------------------------------------------------------

CComplete::CComplete(CNode* node, CStart* start, CStrainManual* method, QWidget* parent)
    : CNewWizPage(kPageComplete, parent), m_node(node), m_start(start), m_method(method)
{
}

bool CComplete::OnInitDialog()
{
    CNewWizPage::OnInitDialog();
    QWidget* c = Content();
    auto* layout = contentLayout(this);
    layout->addWidget(halvane::PageHeading(c, QStringLiteral("Congratulations!")));
    m_summary = PageText(c, QString(), "static16006");
    layout->addWidget(m_summary);
    layout->addWidget(PageText(c, QStringLiteral("Calibration Information")));
    auto* grid = new QGridLayout;
    auto row = [&](int r, const char* label, QLabel*& value, const char* name)
    {
        grid->addWidget(PageText(c, QString::fromUtf8(label)), r, 0);
        value = PageText(c, QString(), name);
        grid->addWidget(value, r, 1);
    };
    row(0, "Node:", m_address, "static16005");
    row(1, "Channel:", m_channelText, "static1041");
    row(2, "Slope:", m_slope, "static1003");
    row(3, "Offset:", m_offset, "static1004");
    grid->setColumnStretch(1, 1);
    layout->addLayout(grid);
    layout->addStretch(1);
    layout->addWidget(PageText(c, QStringLiteral("To continue, click Next.")));
    return true;
}

void CComplete::OnSetActive()
{
    m_channel = m_start->ChannelSelection() + 1;
    const int address = m_node->GetAddress();
    m_summary->setText(QString::asprintf(
        "Tensora calibration completed successfully for node %i on channel %i. The information below has been "
        "applied to the node's channel automatically.  This means your next stream will be viewable with the "
        "calibration values already applied.  If you'd like to calibrate more channels on node %i, select Next.  "
        "Otherwise, select Finished.",
        address, m_channel, address));
    m_address->setText(number(static_cast<unsigned>(address)));
    m_channelText->setText(number(static_cast<unsigned>(m_channel)));
    // The figures come from the node's cached result under the 1-based channel; when there is
    // none, both texts stay as they are.
    if (SNodeChannelResult* r = GetNodeChannelCache(m_node)->Result(m_channel))
    {
        m_slope->setText(QString::fromStdString(FormatNumber("%.2f µ-strains/bit", r->slope)));
        m_offset->setText(QString::fromStdString(FormatNumber("%.2f µ-strain", r->offset)));
    }
    // The names are indexed from 0, so channel 3 writes entry 2; the check keeps the index within
    // 0 to 15.
    if (m_channel >= 1 && m_channel <= 16)
        m_node->m_channels.m_names[static_cast<std::size_t>(m_channel - 1)] = "Strain";
}

// The external page was added just before this one, so the plain order would lead there even after
// the node's own shunt; the method choice picks the page that was really used.
long CComplete::OnWizardBack()
{
    return m_method->Method() == 1 ? kPageExternalShunt : kPageShunt;
}

// Leads round to the start page for another channel instead of ending the wizard; Finish does
// that.
long CComplete::OnWizardNext()
{
    return kPageStart;
}
} // namespace tensora
