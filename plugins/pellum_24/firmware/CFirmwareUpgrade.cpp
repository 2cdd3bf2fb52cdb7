/*
 * Builds the firmware dialog and connects it to the upgrade logic in both directions: the buttons
 * call into m_logic, and m_logic answers through the view methods that set labels and enable
 * buttons. Initialize must run before the dialog is shown, as it questions the node and loads the
 * remembered file. Held keys change the behaviour: F1 turns Close into a switch for the advanced
 * options, F2 offers raw hex files, and F3 at the start selects the basic mode.
 */
#include "firmware/CFirmwareUpgrade.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QVBoxLayout>

#include "PellumHost.h"
#include "model/CBasestation.h"
#include "model/CNode.h"
#include "services/ChooserService.h"
#include "ui/CStaticColor.h"
#include "ui/CViewChangeLogDlg.h"
#include "ui/KeyState.h"

using pellum::firmware::NodeFirmwareUpgrade;

namespace
{
// Hands the label back so that it can be created, named and placed in one expression.
QLabel* named(QLabel* label, const char* id)
{
    label->setObjectName(id);
    return label;
}
} // namespace

// The logic receives this dialog as its view before the controls below exist, so its constructor
// may keep the reference but must not call the view. The window flags leave out the close button.
CFirmwareUpgrade::CFirmwareUpgrade(CNode* node, bool fullMode, QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint),
      m_logic(std::make_unique<NodeFirmwareUpgrade>(node, fullMode, static_cast<INodeFirmwareView&>(*this)))
{
    setWindowTitle("Firmware Upgrade");
    m_bootloader = named(new QLabel("0.0", this), "11296");
    m_firmware = named(new QLabel("0.0", this), "11311");
    m_nodeType = named(new QLabel("Static", this), "11336");
    auto* info = new QGridLayout;
    info->addWidget(new QLabel("Bootloader Version:", this), 0, 0);
    info->addWidget(m_bootloader, 0, 1);
    info->addWidget(new QLabel("Current Firmware Version:", this), 1, 0);
    info->addWidget(m_firmware, 1, 1);
    info->addWidget(new QLabel("Node Type:", this), 2, 0);
    info->addWidget(m_nodeType, 2, 1);
    info->setColumnStretch(1, 1);

    auto* package = new QGroupBox("Firmware Package", this);
    package->setObjectName("11313");
    m_path = named(new QLabel("Static", package), "11000");
    m_path->setWordWrap(true);
    m_path->setMinimumWidth(360);
    m_browse = new QPushButton("Browse", package);
    m_browse->setObjectName("2");
    m_browse->setAutoDefault(false);
    m_packageVersion = named(new QLabel("Version: 0.0", package), "11314");
    m_status = new CStaticColor(package);
    m_status->setObjectName("11319");
    m_status->setWordWrap(true);
    // The status and the package version take turns: ShowStatus and ShowPackageVersion each hide
    // the other's label.
    m_status->hide();
    m_changeLog = new QPushButton("View Change Log", package);
    m_changeLog->setObjectName("11310");
    m_changeLog->setAutoDefault(false);
    m_write = new QPushButton("Write", package);
    m_write->setObjectName("11001");
    m_write->setAutoDefault(false);
    // Stays off until the logic accepts an image and calls EnableWrite.
    m_write->setEnabled(false);
    auto* packageLayout = new QGridLayout(package);
    packageLayout->addWidget(new QLabel("Path:", package), 0, 0);
    packageLayout->addWidget(m_path, 0, 1);
    packageLayout->addWidget(m_browse, 0, 2);
    packageLayout->addWidget(m_packageVersion, 1, 0, 1, 2);
    packageLayout->addWidget(m_status, 2, 0, 1, 2);
    auto* packageButtons = new QVBoxLayout;
    packageButtons->addWidget(m_changeLog);
    packageButtons->addWidget(m_write);
    packageLayout->addLayout(packageButtons, 1, 2, 2, 1);
    packageLayout->setColumnStretch(1, 1);

    m_advanced = new QGroupBox("Advanced Options", this);
    m_advanced->setObjectName("11312");
    auto* advanced = new QHBoxLayout(m_advanced);
    const std::pair<const char*, const char*> boxes[] = {{"11297", "ID Mem"}, {"11298", "Config"}, {"11299", "EEPROM"}};
    for (const auto& [id, text] : boxes)
    {
        auto* box = new QCheckBox(text, m_advanced);
        box->setObjectName(id);
        advanced->addWidget(box);
    }
    advanced->addStretch();
    advanced->addWidget(named(new QLabel("Start Page:", m_advanced), "11315"));
    m_startPage = new QLineEdit(m_advanced);
    m_startPage->setObjectName("11300");
    m_startPage->setMaximumWidth(80);
    // Digits only: a paste that holds anything else is refused whole.
    m_startPage->setValidator(new QRegularExpressionValidator(QRegularExpression("[0-9]*"), m_startPage));
    advanced->addWidget(m_startPage);

    m_close = new QPushButton("Close", this);
    m_close->setObjectName("1");
    m_close->setDefault(true);
    auto* bottom = new QHBoxLayout;
    bottom->addStretch();
    bottom->addWidget(m_close);

    auto* layout = new QVBoxLayout(this);
    layout->addLayout(info);
    layout->addWidget(package);
    layout->addWidget(m_advanced);
    layout->addLayout(bottom);
    // Makes the window follow its contents when the advanced box, the status or the change log
    // button is shown or hidden.
    layout->setSizeConstraint(QLayout::SetFixedSize);

    connect(m_browse, &QPushButton::clicked, this, [this] { OnBrowse(); });
    connect(m_write, &QPushButton::clicked, this, [this] { OnWrite(); });
    connect(m_changeLog, &QPushButton::clicked, this, [this] { OnViewChangeLog(); });
    connect(m_close, &QPushButton::clicked, this, [this] { accept(); });
    m_changeLog->hide();
}

CFirmwareUpgrade::~CFirmwareUpgrade() = default;

bool CFirmwareUpgrade::Initialize()
{
    // m_advancedShown starts as true, so this call really hides the box instead of returning
    // early.
    ShowAdvanced(false);
    m_startPage->setText(QString::number(pellum::firmware::kDefaultStartPage));
    // Has to come before the remembered file is loaded, because choosing firmware from a package
    // needs the model number and boot loader version read here.
    if (!m_logic->StartUp())
        return false;
    m_logic->LoadRememberedPath();
    return true;
}

void CFirmwareUpgrade::ShowAdvanced(bool show)
{
    if (show == m_advancedShown)
        return;
    m_advancedShown = show;
    m_advanced->setEnabled(show);
    m_advanced->setVisible(show);
}

void CFirmwareUpgrade::accept()
{
    // With F1 held the press only toggles the advanced box and the dialog stays open.
    if (halvane::IsKeyHeld(Qt::Key_F1))
    {
        ShowAdvanced(!m_advancedShown);
        return;
    }
    QDialog::accept();
}

void CFirmwareUpgrade::reject()
{
    // The base reject is not called, so Esc leaves the dialog open and Close is the way out.
    OnBrowse();
}

void CFirmwareUpgrade::OnBrowse()
{
    // The basic mode offers raw hex files without F2.
    const bool rawHex = halvane::IsKeyHeld(Qt::Key_F2) || !m_logic->FullMode();
    halvane::ChooseRequest request;
    request.parent = this;
    request.fileName = m_logic->Path();
    // The default folder is used only while no file is chosen; otherwise the chooser is given the
    // current path.
    if (request.fileName.empty())
        request.directory = halvane::FirmwareChooserFolder();
    // The filter is a list of text and pattern pairs divided by bars and ended by two bars. The
    // hex pair goes first when offered, in line with the default extension.
    request.filter = std::string(rawHex ? "HEX Files (*.hex)|*.hex|" : "") +
                     "Firmware Package Files (*.zhex)|*.zhex|All Files (*.*)|*.*||";
    request.defaultExtension = rawHex ? "hex" : "zhex";
    // A cancelled chooser returns nothing, and the file loaded before stays in use.
    if (const std::optional<std::string> path = halvane::ChooseOpenFile(request))
        m_logic->FileChosen(*path);
    ShowPath(m_logic->Path());
}

void CFirmwareUpgrade::OnWrite()
{
    m_logic->Write();
}

void CFirmwareUpgrade::OnViewChangeLog()
{
    CViewChangeLogDlg dialog(m_logic->ChangeLog(), this);
    dialog.exec();
}

void CFirmwareUpgrade::ShowBootloaderVersion(const std::string& text)
{
    m_bootloader->setText(QString::fromStdString(text));
}

void CFirmwareUpgrade::ShowFirmwareVersion(const std::string& text)
{
    m_firmware->setText(QString::fromStdString(text));
}

void CFirmwareUpgrade::ShowNodeType(const std::string& text)
{
    m_nodeType->setText(QString::fromStdString(text));
}

void CFirmwareUpgrade::ShowPath(const std::string& path)
{
    m_path->setText(QString::fromStdString(path));
}

void CFirmwareUpgrade::ShowStatus(const std::string& text, bool red)
{
    m_packageVersion->hide();
    if (red)
        m_status->SetTextColor(QColor(255, 0, 0));
    else
        m_status->ClearTextColor();
    // The logic's messages may break lines with a carriage return and line feed; the label gets
    // plain line feeds.
    m_status->setText(QString::fromStdString(text).replace("\r\n", "\n"));
    m_status->show();
}

void CFirmwareUpgrade::ShowPackageVersion(const std::string& text)
{
    m_status->hide();
    m_packageVersion->setText(QString::fromStdString(text));
    m_packageVersion->show();
}

void CFirmwareUpgrade::EnableWrite(bool enable)
{
    m_write->setEnabled(enable);
}

void CFirmwareUpgrade::ShowChangeLogButton(bool show)
{
    m_changeLog->setVisible(show);
}

// Trimming matters because the logic accepts the text only if the number reaches its very end, so
// a trailing space would make it refuse the page.
std::string CFirmwareUpgrade::StartPageText() const
{
    return m_startPage->text().trimmed().toStdString();
}

namespace pellum
{
int RunFirmwareUpgradeDialog(CNode* node)
{
    // The key is read first, before the base station call and the node checks give the user time
    // to release it.
    const bool fullMode = !halvane::IsKeyHeld(Qt::Key_F3);
    if (CBasestation* base = node->m_pBasestation)
        base->SetBeacon(0, 1);
    CFirmwareUpgrade dialog(node, fullMode, nullptr);
    // When Initialize fails the dialog is not shown, and the caller gets 0 in either case.
    if (dialog.Initialize())
        dialog.exec();
    return 0;
}
} // namespace pellum
