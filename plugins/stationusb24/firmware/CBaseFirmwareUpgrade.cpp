/*
 * Shows the firmware upgrade dialog for one base station and leaves the work to an
 * IBaseFirmwareLogic, for which the dialog is also the view. One constructor builds the USB logic
 * around BaseFirmwareUpgrade, the other takes a factory for the analog form. Initialize must
 * succeed before exec, as it opens the logic and fills in the remembered file. Browse then passes
 * a file to Choose and Write passes the ticked steps to Start, while the logic answers through
 * SetStatus, EnableWrite and the other view methods.
 */
#include "firmware/CBaseFirmwareUpgrade.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>
#include <fstream>

#include "model/CBasestation.h"
#include "ui/CStaticColor.h"
#include "ui/CViewChangeLogDlg.h"
#include "services/ChooserService.h"
#include "ui/KeyState.h"
#include "services/PromptService.h"
#include "ui/ReadOnlyEdit.h"

using namespace halvane;
using namespace halvane::station;

namespace
{
QCheckBox* box(const char* text, const char* id, QWidget* parent)
{
    auto* b = new QCheckBox(QString(text), parent);
    b->setObjectName(id);
    return b;
}

// QDialog makes its push buttons auto-default, so Enter could press one of them, Write included;
// switching that off prevents it.
QPushButton* button(const char* text, const char* id, QWidget* parent)
{
    auto* b = new QPushButton(QString(text), parent);
    b->setObjectName(id);
    b->setAutoDefault(false);
    return b;
}

// Decides only whether the dialog warns. Case does not matter, so FW.HEX counts too; LoadPackage
// makes its own test.
bool endsWithHex(const std::string& path)
{
    return QString::fromStdString(path).endsWith(".hex", Qt::CaseInsensitive);
}

// Fits BaseFirmwareUpgrade to the interface both forms of the dialog use. The F2 flag is dropped
// in Choose because LoadPackage recognises raw hex by the file name.
class UsbFirmwareLogic final : public IBaseFirmwareLogic
{
  public:
    UsbFirmwareLogic(CBasestation* base, IFirmwareUpgradeView& view, BaseFirmwareUpgrade::PackageFactory packages)
        : m_upgrade(base, view, std::move(packages))
    {
    }
    bool Open() override
    {
        // The probe has to come first: the remembered package is matched against the model it
        // reads.
        if (!m_upgrade.Probe())
            return false;
        m_upgrade.LoadRememberedPackage();
        return true;
    }
    void Choose(const std::string& path, bool) override { m_upgrade.LoadPackage(path); }
    void Start(const UpgradeSteps& steps) override { m_upgrade.Write(steps); }
    const std::string& ChosenPath() const override { return m_upgrade.PackagePath(); }
    const std::string& ChangelogText() const override { return m_upgrade.Changelog(); }
    BaseFirmwareUpgrade m_upgrade;
};
} // namespace

CBaseFirmwareUpgrade::CBaseFirmwareUpgrade(CBasestation* base, QWidget* parent,
                                           BaseFirmwareUpgrade::PackageFactory packages)
    : QDialog(parent), m_base(base)
{
    auto logic = std::make_unique<UsbFirmwareLogic>(base, *this, std::move(packages));
    // Taken before the move, while `logic` still has the object. The pointer stays good
    // afterwards, as the object itself does not move and m_logic owns it.
    m_usbLogic = &logic->m_upgrade;
    m_logic = std::move(logic);
    build();
}

// The factory runs before build(), so the logic it makes may keep the view but must not call it
// yet: the widgets do not exist.
CBaseFirmwareUpgrade::CBaseFirmwareUpgrade(CBasestation* base, QWidget* parent, LogicFactory analogLogic)
    : QDialog(parent), m_base(base), m_analogForm(true)
{
    m_logic = analogLogic(*this);
    build();
    // Has to follow build(), which names the button "3".
    m_browse->setObjectName("2");
}

void CBaseFirmwareUpgrade::build()
{
    setWindowTitle("Firmware Upgrade");
    auto* packageGroup = new QGroupBox("Firmware Package", this);
    packageGroup->setObjectName("10049");
    m_file = new QLineEdit(this);
    m_file->setObjectName("10034");
    halvane::ShowAsReadOnly(m_file);
    m_browse = button("Browse", "3", this);
    m_packageVersion = new QLabel("Version: Unknown", this);
    m_packageVersion->setObjectName("10046");
    m_viewChangelog = button("View Changelog", "10045", this);
    m_viewChangelog->hide();
    m_deviceVersion = new QLabel("0.0", this);
    m_deviceVersion->setObjectName("10048");
    m_status = new CStaticColor(this);
    m_status->setObjectName("10018");
    m_status->setText("Status Text");
    m_status->setWordWrap(true);
    m_status->setMinimumHeight(48);
    m_write = button("Write", "11001", this);
    m_write->setEnabled(false);
    m_close = button("Close", "1", this);

    auto* grid = new QGridLayout(packageGroup);
    grid->addWidget(new QLabel("File:", this), 0, 0);
    grid->addWidget(m_file, 0, 1);
    grid->addWidget(m_browse, 0, 2);
    grid->addWidget(m_packageVersion, 1, 1);
    grid->addWidget(m_viewChangelog, 1, 2);
    grid->addWidget(new QLabel("Current Firmware Version:", this), 2, 0, 1, 1);
    grid->addWidget(m_deviceVersion, 2, 1);
    grid->addWidget(m_status, 3, 0, 1, 3);
    grid->addWidget(m_write, 4, 2);

    m_stepsGroup = new QGroupBox("Perform Steps", this);
    m_stepsGroup->setObjectName("10047");
    m_enterBootloader = box("1. Enter bootloader mode", "10024", this);
    m_cyclePower = box("2. Cycle power", "10025", this);
    m_verifyDevice = box("3. Verify device", "10026", this);
    m_erase = box("4. Erase:", "10027", this);
    m_eraseFlash = box("Flash", "10019", this);
    m_write5 = box("5. Write:", "10028", this);
    m_writeFlash = box("Flash", "10021", this);
    m_writeEeprom = box("EEPROM", "10022", this);
    m_run = box("6. Run", "10029", this);
    auto* steps = new QGridLayout(m_stepsGroup);
    steps->addWidget(m_enterBootloader, 0, 0);
    steps->addWidget(m_cyclePower, 1, 0);
    steps->addWidget(m_verifyDevice, 2, 0);
    steps->addWidget(m_erase, 3, 0);
    steps->addWidget(m_eraseFlash, 3, 1);
    steps->addWidget(m_write5, 4, 0);
    steps->addWidget(m_writeFlash, 4, 1);
    steps->addWidget(m_writeEeprom, 4, 2);
    steps->addWidget(m_run, 5, 0);

    auto* bottom = new QHBoxLayout;
    bottom->addStretch();
    bottom->addWidget(m_close);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(packageGroup);
    layout->addWidget(m_stepsGroup);
    layout->addLayout(bottom);

    connect(m_browse, &QPushButton::clicked, this, [this] { OnBrowse(); });
    connect(m_write, &QPushButton::clicked, this, [this] { OnWrite(); });
    connect(m_close, &QPushButton::clicked, this, [this] { OnCloseButton(); });
    connect(m_viewChangelog, &QPushButton::clicked, this, [this] { OnViewChangelog(); });
    // Unticking the first step greys out the second but keeps its check mark. That does no harm,
    // since the upgrade looks at cyclePower only when enterBootloader is set.
    connect(m_enterBootloader, &QCheckBox::toggled, this, [this](bool on) { m_cyclePower->setEnabled(on); });

    // Relies on m_stepsShown starting as true: ShowSteps returns at once when nothing changes, and
    // the group would stay visible.
    ShowSteps(false);
    SetStatus("", true);
    // Matches the defaults of UpgradeSteps: device verification and the EEPROM write stay off.
    for (QCheckBox* b : {m_eraseFlash, m_writeFlash, m_enterBootloader, m_cyclePower, m_erase, m_write5, m_run})
        b->setChecked(true);
}

CBaseFirmwareUpgrade::~CBaseFirmwareUpgrade() = default;

// On false the dialog must not be shown. The path is filled in even if the remembered package was
// refused, and the status line then says why.
bool CBaseFirmwareUpgrade::Initialize()
{
    if (!m_logic->Open())
        return false;
    m_file->setText(QString::fromStdString(m_logic->ChosenPath()));
    return true;
}

// QDialog calls this for Escape. On the analog form it opens the file chooser instead of closing;
// the Close button still works there, because it goes through accept().
void CBaseFirmwareUpgrade::reject()
{
    if (m_analogForm)
        OnBrowse();
    else
        QDialog::reject();
}

void CBaseFirmwareUpgrade::ShowSteps(bool show)
{
    if (show == m_stepsShown)
        return;
    m_stepsShown = show;
    m_stepsGroup->setVisible(show);
    m_stepsGroup->setEnabled(show);
    adjustSize();
}

// repaint() draws at once. The upgrade runs inside the click handler, so an ordinary update would
// wait until control is back in the event loop.
void CBaseFirmwareUpgrade::SetStatus(const std::string& text, bool error)
{
    if (error)
        m_status->SetTextColor(QColor(255, 0, 0));
    else
        m_status->ClearTextColor();
    m_status->setText(QString::fromStdString(text));
    m_status->repaint();
}

void CBaseFirmwareUpgrade::SetPackageVersionText(const std::string& text)
{
    m_packageVersion->setText(QString::fromStdString(text));
}

void CBaseFirmwareUpgrade::SetDeviceVersionText(const std::string& text)
{
    m_deviceVersion->setText(QString::fromStdString(text));
}

void CBaseFirmwareUpgrade::EnableWrite(bool enable)
{
    m_write->setEnabled(enable);
}

void CBaseFirmwareUpgrade::ShowChangelog(bool show)
{
    m_viewChangelog->setVisible(show);
}

UpgradeSteps CBaseFirmwareUpgrade::Steps() const
{
    UpgradeSteps s;
    s.enterBootloader = m_enterBootloader->isChecked();
    // Hidden steps are disabled boxes: the check mark alone says what runs.
    s.cyclePower = m_cyclePower->isChecked();
    s.verifyDevice = m_verifyDevice->isChecked();
    s.erase = m_erase->isChecked();
    s.eraseFlash = m_eraseFlash->isChecked();
    s.write = m_write5->isChecked();
    s.writeFlash = m_writeFlash->isChecked();
    s.writeEeprom = m_writeEeprom->isChecked();
    s.run = m_run->isChecked();
    return s;
}

// F2 is read before the chooser opens. On the USB form, holding it once keeps the hex filter for
// as long as the dialog lives; on the analog form it counts for that one click.
void CBaseFirmwareUpgrade::OnBrowse()
{
    const bool f2 = IsKeyHeld(Qt::Key_F2);
    if (f2)
        m_rawHexFilter = true;
    const bool rawHex = m_analogForm ? f2 : m_rawHexFilter;
    ChooseRequest request;
    request.parent = this;
    request.fileName = m_logic->ChosenPath();
    if (request.fileName.empty())
        request.directory = halvane::FirmwareChooserFolder();
    request.filter = "Firmware Package Files (*.zhex)|*.zhex|All Files (*.*)|*.*||";
    request.defaultExtension = "zhex";
    if (rawHex)
    {
        // Put in front so that *.hex is the first filter in the list, with the package and
        // all-files filters still behind it.
        request.filter = "HEX Files (*.hex)|*.hex|" + request.filter;
        request.defaultExtension = "hex";
    }
    const std::optional<std::string> chosen = ChooseOpenFile(request);
    if (!chosen)
        return;
    // Tests the name and not the filter, since a hex file can also be picked under All Files. It
    // only warns: the file is loaded afterwards either way.
    if (!m_analogForm && endsWithHex(*chosen))
        Prompt(this,
               "Warning: You have selected a raw hex file.\nThis can corrupt your base station if used "
               "incorrectly.\nIt is recommended that you select a zhex firmware package to perform a firmware upgrade.",
               "Warning: Raw Hex Selected", PromptButtons::Ok, PromptIcon::Warning);
    SetStatus("", true);
    m_logic->Choose(*chosen, rawHex);
    // Shows the chosen path even when the logic refused the file.
    m_file->setText(QString::fromStdString(*chosen));
}

// The steps are copied from the boxes before the write starts, so a later tick cannot change a
// running upgrade.
void CBaseFirmwareUpgrade::OnWrite()
{
    m_logic->Start(Steps());
}

// With F1 held, the button reveals the hidden steps and leaves the dialog open; a click without F1
// closes it.
void CBaseFirmwareUpgrade::OnCloseButton()
{
    if (IsKeyHeld(Qt::Key_F1))
    {
        ShowSteps(true);
        return;
    }
    accept();
}

void CBaseFirmwareUpgrade::OnViewChangelog()
{
    CViewChangeLogDlg dialog(m_logic->ChangelogText(), this);
    dialog.exec();
}

namespace halvane::station
{
// Returns 0 in every case, so the caller cannot tell a finished upgrade from a dialog that was
// closed or not shown.
int RunFirmwareUpgrade(CBasestation* base)
{
    CBaseFirmwareUpgrade dialog(base);
    if (dialog.Initialize())
        dialog.exec();
    return 0;
}
} // namespace halvane::station
