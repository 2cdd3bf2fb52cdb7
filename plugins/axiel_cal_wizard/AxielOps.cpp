#include "AxielOps.h"

#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include "AxielHost.h"
#include "model/CNode.h"
#include "plugin/CommandIds.h"
#include "plugin/WizardEntry.h"

namespace axiel
{
namespace cmd = halvane::commands;

FullWizard::FullWizard(CNode* node, unsigned short channel, QWidget* parent)
    : start(node), calibrate(node, channel), sheet(std::make_unique<CAxielWizard>(parent))
{
    sheet->AddPage(&start, kPageStart);
    sheet->AddPage(&calibrate, kPageCalibrate);
}

SinglePageWizard::SinglePageWizard(CNode* node, unsigned short channel, QWidget* parent)
    : start(node), calibrate(node, channel), sheet(std::make_unique<CAxielWizard>(parent))
{
    sheet->AddPage(&calibrate, kPageCalibrate);
}

int SinglePageWizard::Result(int sheetResult, float* slope, float* offset) const
{
    if (sheetResult != CNewWizDialog::ID_WIZFINISH)
        return sheetResult;
    // Coefficients of an aborted run or of equal levels are no calibration: the caller keeps its own values.
    if (!calibrate.Usable() && (calibrate.slope != 1.0f || calibrate.offset != 0.0f))
        return CNewWizDialog::IDCANCEL;
    if (slope)
        *slope = calibrate.slope;
    if (offset)
        *offset = calibrate.offset;
    return CNewWizDialog::IDOK;
}

int RunFullWizard(CNode* node, unsigned short channel, QWidget* parent)
{
    FullWizard wizard(node, channel, parent);
    return wizard.sheet->DoModal();
}

int RunSinglePage(CNode* node, unsigned short channel, float* slope, float* offset, QWidget* parent)
{
    SinglePageWizard wizard(node, channel, parent);
    return wizard.Result(wizard.sheet->DoModal(), slope, offset);
}

CAxielSetup::CAxielSetup(CNode* node, std::uint8_t channel, QWidget* parent)
    : QDialog(parent), m_node(node), m_channel(channel)
{
    setObjectName(QStringLiteral("dialog16001"));
    setWindowTitle(QStringLiteral("Axiel Configuration"));
    auto* grid = new QGridLayout(this);
    grid->addWidget(new QLabel(QStringLiteral("Channel:"), this), 0, 0);
    m_channelText = new QLabel(QString::number(static_cast<signed char>(channel)), this);
    m_channelText->setObjectName(QStringLiteral("static1041"));
    grid->addWidget(m_channelText, 0, 1);
    grid->addWidget(new QLabel(QStringLiteral("Node:"), this), 1, 0);
    m_nodeText = new QLabel(QString::number(node->GetAddress()), this);
    m_nodeText->setObjectName(QStringLiteral("static16005"));
    grid->addWidget(m_nodeText, 1, 1);
    auto* group = new QGroupBox(QStringLiteral("Bits to Gs Conversion"), this);
    auto* g = new QGridLayout(group);
    g->addWidget(new QLabel(QStringLiteral("Gain:"), group), 0, 0);
    m_gainEdit = new QLineEdit(QString::number(gain), group);
    m_gainEdit->setObjectName(QStringLiteral("edit1011"));
    g->addWidget(m_gainEdit, 0, 1);
    g->addWidget(new QLabel(QStringLiteral("Offset:"), group), 1, 0);
    m_offsetEdit = new QLineEdit(QString::number(offset), group);
    m_offsetEdit->setObjectName(QStringLiteral("edit1013"));
    g->addWidget(m_offsetEdit, 1, 1);
    g->addWidget(new QLabel(QStringLiteral("Units:"), group), 2, 0);
    m_units = new QComboBox(group);
    m_units->setObjectName(QStringLiteral("combo18003"));
    m_units->addItems({QStringLiteral("G's"), QStringLiteral("m/s^2")});
    m_units->setCurrentIndex(0);
    g->addWidget(m_units, 2, 1);
    grid->addWidget(group, 2, 0, 1, 2);
    m_apply = new QPushButton(QStringLiteral("Apply"), this);
    m_apply->setObjectName(QStringLiteral("button18004"));
    m_run = new QPushButton(QStringLiteral("Run Axiel Wizard"), this);
    m_run->setObjectName(QStringLiteral("button3"));
    auto* close = new QPushButton(QStringLiteral("Close"), this);
    close->setObjectName(QStringLiteral("button2"));
    for (QPushButton* b : {m_apply, m_run, close})
        b->setAutoDefault(false);
    grid->addWidget(m_apply, 3, 0);
    grid->addWidget(m_run, 3, 1);
    grid->addWidget(close, 4, 1);
    for (QWidget* w : {static_cast<QWidget*>(m_gainEdit), static_cast<QWidget*>(m_offsetEdit),
                       static_cast<QWidget*>(m_units), static_cast<QWidget*>(m_apply)})
        w->setEnabled(false);
    connect(m_run, &QPushButton::clicked, this, [this] { OnRunWizard(); });
    connect(close, &QPushButton::clicked, this, &QDialog::reject);
}

void CAxielSetup::OnRunWizard()
{
    RunFullWizard(m_node, m_channel, this);
}

namespace
{
int runCommand(CNode* node, int command, int flag, int, int, std::uint8_t* data)
{
    if (flag != 0 || !node)
        return -1;
    switch (command)
    {
    case cmd::ID_TOOL_AXIEL_WIZARD:
    case cmd::ID_TOOL_RUN_WIZARD:
        // The wizard handles the command whatever the user did in it.
        RunFullWizard(node, data ? *data : 255, Context().MainWindow());
        return 0;
    case cmd::ID_TOOL_SERVES_CHANNEL:
    case cmd::ID_TOOL_AFTER_SETUP:
    case cmd::ID_TOOL_BEFORE_SETUP:
        return 0;
    case cmd::ID_TOOL_CONFIGURE:
        // The program's command broadcast carries no channel; there is nothing to configure then.
        if (data)
            halvane::ShowChannelDialog<CAxielSetup>(node, *data, Context().MainWindow());
        return 0;
    default:
        return -1;
    }
}

int showConfigDialog(CNode* node, int channel)
{
    return halvane::ShowChannelDialog<CAxielSetup>(node, static_cast<std::uint8_t>(channel), Context().MainWindow());
}

int runCalibration(CNode* node, int channel, int, int, int, float* slope, float* offset)
{
    if (!node)
        return CNewWizDialog::IDCANCEL;
    return RunSinglePage(node, static_cast<std::uint8_t>(channel), slope, offset, Context().MainWindow());
}

int getMenuItem(std::vector<int>*, int*, std::string*)
{
    return 0;
}

const SToolPluginOps kOps{&runCommand, &showConfigDialog, &runCalibration, &getMenuItem};

PXChPlugin kDescriptor = halvane::WizardDescriptor("Axiel Calibrator", 1, 0, "Axiel Calibration Wizard & Converter", &kOps);
} // namespace

PXChPlugin* Descriptor()
{
    return &kDescriptor;
}

bool LoadPlugin(PXChPlugin** out, SPluginHost* host)
{
    return halvane::LoadWizard(out, host, Context(), &kDescriptor);
}
} // namespace axiel
