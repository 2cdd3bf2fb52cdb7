/*
 * Holds the base station configuration dialog, the smaller radio channel dialog and the two
 * functions that run them. In the first, Initialize loads through m_logic and fills the pages
 * while m_filling is set, so that the filling is not taken for the user's edits. Later edits reach
 * m_logic as marks or new values, and OnApply checks the pages, reads them back and hands them to
 * Save. OK and Cancel both end in m_logic.Close. The radio dialog has no such layer: it works on
 * CBasestation directly and closes the port again after each action.
 */
#include "config/CConfigContainer.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QVBoxLayout>

#include "BaseCommands.h"
#include "BaseEepromMap.h"
#include "StationHost.h"
#include "config/CBaseTabs.h"
#include "model/CBasestation.h"
#include "tables/BasestationModelTables.h"
#include "tables/RadioTables.h"
#include "services/IProgress.h"
#include "services/PromptService.h"

using namespace halvane;
using namespace halvane::station;

namespace
{

// Makes a read-only text whose object name is the control number that the header notes beside the
// member.
QLabel* field(const char* id, const char* text, QWidget* parent)
{
    auto* l = new QLabel(QString(text), parent);
    l->setObjectName(id);
    return l;
}
} // namespace

CBaseInfoTab::CBaseInfoTab(QWidget* parent) : QWidget(parent)
{
    // The texts in angle brackets stand only until Show replaces them with the loaded values.
    m_model = field("10135", "", this);
    m_partNumber = field("10139", "", this);
    m_radioType = field("10014", "<radio type>", this);
    m_microcontroller = field("10012", "<micro controller>", this);
    m_serial = field("10004", "<SN>", this);
    m_com = field("10000", "<com>", this);
    m_firmware = field("10005", "<firmware>", this);
    m_frequency = field("10002", "<frequency>", this);
    m_label = new QLineEdit(this);
    m_label->setObjectName("10017");
    // A longer text is cut to 25 characters, both when typed and when Show sets it.
    m_label->setMaxLength(25);
    m_txPowerLabel = field("10136", "Transmit Power:", this);
    m_txPower = new QComboBox(this);
    m_txPower->setObjectName("10127");
    // Its texts arrive with the load, after the window first shows.
    m_txPower->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    m_baudLabel = field("10137", "Baud Rate:", this);
    m_baud = new QComboBox(this);
    m_baud->setObjectName("10128");
    auto* form = new QFormLayout(this);
    form->addRow("Model:", m_model);
    form->addRow("Part Number:", m_partNumber);
    form->addRow("Radio Type:", m_radioType);
    form->addRow("Microcontroller:", m_microcontroller);
    form->addRow("Serial Number:", m_serial);
    form->addRow("Com:", m_com);
    form->addRow("Firmware Version:", m_firmware);
    form->addRow("Operating Frequency:", m_frequency);
    form->addRow("Label:", m_label);
    form->addRow(m_txPowerLabel, m_txPower);
    form->addRow(m_baudLabel, m_baud);
    // The baud row stays hidden until Show finds showBaudRate set.
    m_baudLabel->hide();
    m_baud->hide();
}

// Must run with the dialog's m_filling set: clearing a box and adding its first item both move the
// current index, and the dialog's handlers would take that for a choice by the user.
void CBaseInfoTab::Show(const BaseInfoPage& p)
{
    m_model->setText(QString::fromStdString(p.model));
    m_partNumber->setText(QString::fromStdString(p.partNumber));
    m_radioType->setText(QString::fromStdString(p.radioType));
    m_microcontroller->setText(QString::fromStdString(p.microcontroller));
    m_serial->setText(QString::fromStdString(p.serial));
    m_com->setText(QString::fromStdString(p.com));
    m_firmware->setText(QString::fromStdString(p.firmware));
    m_frequency->setText(QString::fromStdString(p.frequency));
    m_label->setText(QString::fromStdString(p.label));
    m_txPower->clear();
    for (const SCodedOption& o : p.txPowers)
        m_txPower->addItem(QString::fromStdString(o.text), int(o.code));
    // Without a known selection the index is -1, which leaves the box blank instead of showing the
    // first power as if it were the stored one. The baud box below does the same.
    m_txPower->setCurrentIndex(p.txPowerSelection ? int(*p.txPowerSelection) : -1);
    m_txPowerLabel->setVisible(p.showTxPower);
    m_txPower->setVisible(p.showTxPower);
    m_baud->clear();
    for (const SIntOption& o : BAUD_RATE_OPTIONS)
        m_baud->addItem(QString::fromStdString(o.text), o.code);
    m_baud->setCurrentIndex(p.baudSelection ? int(*p.baudSelection) : -1);
    m_baudLabel->setVisible(p.showBaudRate);
    m_baud->setVisible(p.showBaudRate);
}

CConfigContainer::CConfigContainer(CBasestation* base, QWidget* parent) : QDialog(parent), m_base(base), m_logic(base)
{
    setWindowTitle("Base Station Configuration");
    m_tabs = new QTabWidget(this);
    m_tabs->setObjectName("10003");
    m_info = new CBaseInfoTab(this);
    m_tabs->addTab(m_info, "Information");
    // The pages count the user's changes only, never what the load puts in them.
    PageHooks hooks{[this](int flag)
                    {
                        // Both hooks read m_filling when they are called, not when they are made.
                        // During the fill a mark is dropped and loaded() answers false, even
                        // though m_logic may already have finished its load.
                        if (!m_filling)
                            m_logic.Mark(flag);
                    },
                    [this] { return !m_filling && m_logic.Loaded(); }};
    // One trait decides both pages, so m_analog and m_buttons are either both set or both null.
    // The other methods still test each pointer before use.
    if (GetBasestationTraits(base->GetModelIndex()).analogOutputs)
    {
        m_analog = new CBaseAnalogPairingTab(hooks, this);
        m_tabs->addTab(m_analog, "Analog Pairing");
        m_buttons = new CBaseButtonsTab(hooks, this);
        m_tabs->addTab(m_buttons, "Buttons");
    }
    // m_logic has to know which pages exist before Initialize calls its Load.
    m_logic.SetPages(m_analog != nullptr, m_buttons != nullptr);
    auto* buttons = new QDialogButtonBox(this);
    auto* ok = buttons->addButton(QDialogButtonBox::Ok);
    ok->setObjectName("1");
    auto* cancel = buttons->addButton(QDialogButtonBox::Cancel);
    cancel->setObjectName("2");
    auto* apply = buttons->addButton(QDialogButtonBox::Apply);
    apply->setObjectName("3");
    connect(ok, &QPushButton::clicked, this, &CConfigContainer::accept);
    connect(cancel, &QPushButton::clicked, this, &CConfigContainer::reject);
    connect(apply, &QPushButton::clicked, this, [this] { OnApply(); });
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_tabs);
    layout->addWidget(buttons);

    connect(m_info->m_txPower, &QComboBox::currentIndexChanged, this,
            [this](int index)
            {
                // The row is passed on, not the power code kept as the item's data. This works
                // because Show adds the rows in the order of txPowers, so the two must stay in
                // step. A row of -1 means no selection and is ignored.
                if (!m_filling && index >= 0)
                    m_logic.SelectTxPower(static_cast<std::size_t>(index));
            });
    connect(m_info->m_baud, &QComboBox::currentIndexChanged, this,
            [this](int index)
            {
                if (m_filling || index < 0 || !m_logic.Loaded())
                    return;
                // The warning has only an OK button and its result is not looked at: the new rate
                // is selected afterwards in either case, and it takes effect only with a save.
                Prompt(this,
                       "Warning: Changing the baud rate of the base station can\r\nresult in complete loss of "
                       "communication if the new\r\nbaud rate is not supported by your computer.\r\n\r\nPlease verify "
                       "that your computer supports this new baud rate\r\nbefore applying the changes to the base "
                       "station.",
                       "Warning", PromptButtons::Ok, PromptIcon::Warning);
                m_logic.SelectBaudRate(static_cast<std::size_t>(index));
            });
    // textEdited fires for the user's typing but not for setText, so this handler needs no
    // m_filling test.
    connect(m_info->m_label, &QLineEdit::textEdited, this,
            [this](const QString& text) { m_logic.SetLabel(text.toStdString()); });
}

// On a failed load it returns before a page is touched, and RunConfiguration then never shows the
// dialog.
bool CConfigContainer::Initialize()
{
    if (!m_logic.Load(this))
        return false;
    // Everything up to the reset below only displays loaded values. A return added in between
    // would have to clear m_filling, or later edits would be ignored.
    m_filling = true;
    m_info->Show(m_logic.Info());
    if (m_analog)
    {
        m_analog->Load(m_logic.AnalogWords());
        m_analog->SetEditLimits();
    }
    if (m_buttons)
    {
        m_buttons->SetStreamingOffered(m_logic.StreamingOffered());
        m_buttons->FillActionLists();
        const ButtonWords& words = m_logic.Buttons();
        for (int f = 0; f < kButtonFunctions; ++f)
            m_buttons->ShowFunction(f, words.action[f], words.node[f]);
    }
    m_filling = false;
    return true;
}

// Returns true when the pages and the base station agree, which includes the case that nothing had
// changed. A failed check stops before Save, and CheckBlankFloats runs only once CheckMinMax has
// passed. Failed is logged and shown to the user; a result other than Saved, NothingChanged or
// Failed just returns false.
bool CConfigContainer::OnApply()
{
    // Voltages that cannot be right are said so before anything is written; the dialog stays open.
    if (m_analog && (!m_analog->CheckMinMax() || !m_analog->CheckBlankFloats()))
        return false;
    AnalogPairingValues analog;
    ButtonWords buttons;
    if (m_analog)
        analog = m_analog->Values();
    if (m_buttons)
        buttons = m_buttons->Values();
    // A null pointer tells Save that the dialog lacks the page. The values are locals, so the
    // pointers are good only until OnApply returns.
    const SaveResult result = m_logic.Save(this, m_analog ? &analog : nullptr, m_buttons ? &buttons : nullptr);
    if (result == SaveResult::Saved)
        LogText(0, 5, "Base station configuration saved to Base Station Com " + std::to_string(m_base->m_comPort));
    if (result == SaveResult::Failed)
        LogText(0, 1, "The base station configuration could not be saved to Base Station Com " +
                          std::to_string(m_base->m_comPort));
    if (result == SaveResult::Failed)
        Prompt(this,
               "The base station configuration could not be saved.\nThe values not yet written are still marked as "
               "changed; check the connection and try again.",
               "Error", PromptButtons::Ok, PromptIcon::Error);
    return result == SaveResult::Saved || result == SaveResult::NothingChanged;
}

// Closes m_logic only after a successful save, because after a failure the dialog stays open and
// needs it for another try.
void CConfigContainer::accept()
{
    if (!OnApply())
        return;
    m_logic.Close();
    QDialog::accept();
}

// Also reached through the window's close button and through Esc when the focus is outside the
// pages. What an earlier Apply has written stays written.
void CConfigContainer::reject()
{
    m_logic.Close();
    QDialog::reject();
}

void CConfigContainer::keyPressEvent(QKeyEvent* event)
{
    const int key = event->key();
    // QDialog would turn Enter into a click on the default button and Esc into reject. The OK,
    // Cancel and Apply buttons lie outside m_tabs, so with the focus on one of them the keys keep
    // that meaning. With no focus widget isAncestorOf gives false, and QDialog handles the key as
    // well.
    if ((key == Qt::Key_Return || key == Qt::Key_Enter || key == Qt::Key_Escape) && m_tabs->isAncestorOf(focusWidget()))
    {
        event->accept();
        return;
    }
    QDialog::keyPressEvent(event);
}

CConfigRadio::CConfigRadio(CBasestation* base, QWidget* parent) : QDialog(parent), m_base(base)
{
    setWindowTitle("Radio Configuration");
    m_frequency = new QComboBox(this);
    m_frequency->setObjectName("10009");
    auto* cycle = new QPushButton("Cycle Power", this);
    cycle->setObjectName("5");
    auto* write = new QPushButton("Write", this);
    write->setObjectName("4");
    auto* ok = new QPushButton("OK", this);
    ok->setObjectName("1");
    ok->setDefault(true);
    // Buttons in a dialog are auto-default unless told otherwise, and Enter would then press the
    // focused one. With this off, Enter reaches OK, which closes the dialog without writing.
    for (QPushButton* b : {cycle, write})
        b->setAutoDefault(false);
    auto* row = new QHBoxLayout;
    row->addWidget(new QLabel("Operating Frequency:", this));
    row->addWidget(m_frequency);
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(cycle);
    buttons->addWidget(write);
    buttons->addWidget(ok);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(row);
    layout->addLayout(buttons);
    connect(write, &QPushButton::clicked, this, [this] { OnWrite(); });
    connect(cycle, &QPushButton::clicked, this, [this] { OnCyclePower(); });
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);
}

// Shows the stored channel, or channel 11 with a message when opening, verifying or reading fails.
// The chain stops at the first failure, and the port is closed on either path; after a good load a
// failed close is tried once more.
void CConfigRadio::Initialize()
{
    std::uint16_t channel = 0;
    bool loaded = m_base->OpenPort() == 0 && m_base->Verify(nullptr, 4) == 0 &&
                  m_base->ReadEeprom(BASE_EE_FREQUENCY, &channel) == 0;
    if (!loaded)
    {
        m_base->ClosePort();
        Prompt(this, "An error occured during the radio configuration loading sequence.\nDefault values will be used.",
               "Error", PromptButtons::Ok, PromptIcon::Error);
    }
    else if (m_base->ClosePort() != 0)
        m_base->ClosePort();
    m_frequency->clear();
    int selected = 0;
    for (int c = 11; c <= 24; ++c)
    {
        m_frequency->addItem(QString::fromStdString(FormatRadioChannelFrequency(c)), c);
        // The list starts at channel 11, so a stored 15 selects row 15 - 11 = 4. A stored value
        // outside 11 to 24 matches no row and leaves row 0.
        if (loaded && channel == c)
            selected = c - 11;
    }
    m_frequency->setCurrentIndex(selected);
}

void CConfigRadio::OnWrite()
{
    // The channel comes from the item's data, since the row number is 11 lower.
    // ChangeBaseFrequency wants a command id, hence the conversion.
    const int channel = m_frequency->currentData().toInt();
    ChangeBaseFrequency(m_base, ChannelToCommandId(channel), 0, false);
    ProgressOptions options;
    options.parent = this;
    options.title = "Writing Configuration";
    std::unique_ptr<IProgress> progress = CreateProgress(options);
    progress->SetRange(0, 10, 1);
    progress->SetWindowSize(1, 390);
    progress->SetText(std::string("Writing..."));
    progress->GoModal();
    progress->SetText(std::string("Opening connection"));
    progress->StepIt();
    bool ok = m_base->OpenPort() == 0;
    progress->SetText(std::string("Testing link"));
    progress->StepIt();
    // Verify is skipped when the port did not open; the port is closed in both cases.
    ok = ok && m_base->Verify(nullptr, 4) == 0;
    progress->SetText(std::string("Closing connection"));
    progress->StepIt();
    m_base->ClosePort();
    (void)ok;
}

// The power cycle is requested by an EEPROM write of 2 to a special address, and only once the
// base station has answered Verify.
void CConfigRadio::OnCyclePower()
{
    if (m_base->OpenPort() == 0 && m_base->Verify(nullptr, 4) == 0)
        m_base->WriteEeprom(BASESTATION_EEPROM_CYCLE_POWER, 2, 1);
    if (m_base->ClosePort() != 0)
        m_base->ClosePort();
}

namespace halvane::station
{
// Returns 0 whether the user saved, cancelled or never saw the dialog because the load failed.
int RunConfiguration(CBasestation* base)
{
    CConfigContainer dialog(base);
    if (dialog.Initialize())
        dialog.exec();
    return 0;
}

// Unlike RunConfiguration it shows the dialog even after a failed load, since Initialize then
// falls back to a default channel.
int RunRadioConfiguration(CBasestation* base)
{
    CConfigRadio dialog(base);
    dialog.Initialize();
    dialog.exec();
    return 0;
}
} // namespace halvane::station
