/*
 * Shows the base station's settings on three tabbed pages and its end-of-stream flags in a second
 * dialog. CConfigContainer lets its AnalogConfiguration load the values, copies them to the pages,
 * and collects them again with PageValues for a save. Edits reach that object as marks through
 * widget signals, and a save writes only marked fields. Marking must be off while the pages are
 * filled, because setting a widget's value sends the same signals as typing. CConfigEndOfStream
 * keeps no such state and reads or writes one word directly.
 */
#include "config/AnalogConfigContainer.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QEvent>
#include <QFormLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QVBoxLayout>
#include <cmath>

#include "AnalogDispatch.h"
#include "StationHost.h"
#include "ui/CEditNumericFloat.h"

namespace halvane::analog
{
namespace
{
// The object name is the control's id. Ids repeat between pages (10000 and 10017 each occur on
// two), so look a control up within its page, not from the dialog.
QLabel* fact(QWidget* parent, const char* id)
{
    auto* label = new QLabel(parent);
    label->setObjectName(id);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    return label;
}

// A float read from the EEPROM can be any bit pattern, so NaN is shown as plain text instead of
// being passed to ShowFloat.
void showFloat(CEditNumericFloat* edit, float value)
{
    if (std::isnan(value))
        edit->setText("NaN");
    else
        edit->ShowFloat(value);
}

// Runs a callback when its field loses the focus.
class FocusOut : public QObject
{
  public:
    // The parent owns the filter and deletes it; installEventFilter itself takes no ownership.
    FocusOut(QObject* parent, std::function<void()> left) : QObject(parent), m_left(std::move(left)) {}
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::FocusOut)
            m_left();
        // Returning false lets the field handle the event as usual; the filter only listens.
        return false;
    }

  private:
    std::function<void()> m_left;
};
} // namespace

CConfiguration::CConfiguration(QWidget* parent) : QWidget(parent)
{
    auto* group = new QGroupBox("Button Configuration", this);
    auto* form = new QFormLayout(group);
    const char* ids[3] = {"10000", "10006", "10008"};
    const char* texts[3] = {"Button 1 Node Address:", "Button 2 Node Address:", "Button 3 Node Address:"};
    for (int i = 0; i < 3; ++i)
    {
        m_button[i] = new QSpinBox(group);
        m_button[i]->setObjectName(ids[i]);
        // Any entry is taken while typing; leaving the field clamps it to 1..65535.
        m_button[i]->setRange(-99999, 999999);
        form->addRow(texts[i], m_button[i]);
    }
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(group);
    layout->addStretch();
}

CConfigInformation::CConfigInformation(QWidget* parent) : QWidget(parent)
{
    auto* group = new QGroupBox("Base Station Information", this);
    auto* form = new QFormLayout(group);
    m_com = fact(group, "10000");
    m_frequency = fact(group, "10002");
    m_txPower = fact(group, "10003");
    m_serial = fact(group, "10004");
    m_firmware = fact(group, "10005");
    m_microcontroller = fact(group, "10012");
    m_radioType = fact(group, "10014");
    m_label = new QLineEdit(group);
    m_label->setObjectName("10017");
    // The limit holds for text set by Show as well as for typing, so a longer label appears cut to
    // 25 characters.
    m_label->setMaxLength(25);
    form->addRow("Com Port:", m_com);
    form->addRow("Operating Frequency:", m_frequency);
    form->addRow("Transmit Power:", m_txPower);
    form->addRow("Serial Number:", m_serial);
    form->addRow("Firmware Version:", m_firmware);
    form->addRow("Microcontroller:", m_microcontroller);
    form->addRow("Radio Type:", m_radioType);
    form->addRow("Label:", m_label);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(group);
    layout->addStretch();
}

void CConfigInformation::Show(const AnalogInfoPage& page)
{
    m_com->setText(QString::fromStdString(page.com));
    m_frequency->setText(QString::fromStdString(page.frequency));
    m_txPower->setText(QString::fromStdString(page.txPower));
    m_serial->setText(QString::fromStdString(page.serial));
    m_firmware->setText(QString::fromStdString(page.firmware));
    m_microcontroller->setText(QString::fromStdString(page.microcontroller));
    m_radioType->setText(QString::fromStdString(page.radioType));
    // The label has no change mark: a save takes it from this field whether or not it was edited.
    m_label->setText(QString::fromStdString(page.label));
}

CAnalogQuorinConfig::CAnalogQuorinConfig(QWidget* parent) : QWidget(parent)
{
    auto* form = new QFormLayout(this);
    m_pairing = new QLineEdit(this);
    m_pairing->setObjectName("10017");
    m_tempMax = new CEditNumericFloat(this);
    m_tempMax->setObjectName("10051");
    m_tempMin = new CEditNumericFloat(this);
    m_tempMin->setObjectName("10052");
    m_outputEnabled = new QCheckBox("Analog Output Enabled", this);
    m_outputEnabled->setObjectName("10053");
    form->addRow("Node Pairing:", m_pairing);
    form->addRow("Maximum Output Temperature (3V/5V):", m_tempMax);
    form->addRow("Minimum Output Temperature (0V):", m_tempMin);
    form->addRow(m_outputEnabled);
}

CConfigContainer::CConfigContainer(CBasestation* base, QWidget* parent) : QDialog(parent), m_base(base), m_logic(base)
{
    setWindowTitle("Base Station Configuration");
    m_tabs = new QTabWidget(this);
    m_tabs->setObjectName("10003");
    m_buttons = new CConfiguration(m_tabs);
    m_info = new CConfigInformation(m_tabs);
    m_quorin = new CAnalogQuorinConfig(m_tabs);
    m_tabs->addTab(m_buttons, "Buttons");
    m_tabs->addTab(m_info, "Information");
    m_tabs->addTab(m_quorin, "Quorin Options");
    auto* buttons =
        new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel | QDialogButtonBox::Apply, this);
    buttons->button(QDialogButtonBox::Ok)->setObjectName("1");
    buttons->button(QDialogButtonBox::Cancel)->setObjectName("2");
    buttons->button(QDialogButtonBox::Apply)->setObjectName("3");
    connect(buttons, &QDialogButtonBox::accepted, this, &CConfigContainer::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &CConfigContainer::reject);
    // The box emits accepted and rejected for OK and Cancel only, so Apply needs a connection of
    // its own.
    connect(buttons->button(QDialogButtonBox::Apply), &QPushButton::clicked, this, [this] { OnApply(); });
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_tabs);
    layout->addWidget(buttons);

    const AnalogField buttonFields[3] = {FIELD_BUTTON_1, FIELD_BUTTON_2, FIELD_BUTTON_3};
    for (int i = 0; i < 3; ++i)
    {
        // The field is captured by value because the loop variable and the array are gone when the
        // signal fires. valueChanged also fires on setValue, which is why fill runs with marking
        // off.
        connect(m_buttons->m_button[i], &QSpinBox::valueChanged, this,
                [this, field = buttonFields[i]] { m_logic.Mark(field); });
        m_buttons->m_button[i]->installEventFilter(new FocusOut(this, [this, i] { buttonLeft(i); }));
    }
    connect(m_quorin->m_pairing, &QLineEdit::textChanged, this, [this] { m_logic.Mark(FIELD_PAIRED_NODE); });
    connect(m_quorin->m_tempMax, &QLineEdit::textChanged, this, [this] { m_logic.Mark(FIELD_TEMP_MAX); });
    connect(m_quorin->m_tempMin, &QLineEdit::textChanged, this, [this] { m_logic.Mark(FIELD_TEMP_MIN); });
    // Unlike the text signals above, clicked is sent for user action only, so setChecked in fill
    // cannot mark this field.
    connect(m_quorin->m_outputEnabled, &QCheckBox::clicked, this, [this] { m_logic.Mark(FIELD_ANALOG_OUTPUT); });
}

// Runs when a button field loses the focus and brings its entry into range: 0 becomes 1 and 70000
// becomes 65535. If that alters the box, setValue marks the field through valueChanged. Button 2
// is marked only by that signal.
void CConfigContainer::buttonLeft(int index)
{
    QSpinBox* box = m_buttons->m_button[index];
    const std::uint16_t clamped = AnalogConfiguration::ClampButtonAddress(box->text().toStdString());
    const bool wasLoaded = m_logic.Loaded();
    if (box->value() != clamped)
        box->setValue(clamped);
    // Leaving Button 1 or Button 3 counts as a change, edited or not.
    if (wasLoaded && index != 1)
        m_logic.Mark(index == 0 ? FIELD_BUTTON_1 : FIELD_BUTTON_3);
}

// Copies the loaded values to the pages. It must run with marking off, or the fields it changes
// would count as edits.
void CConfigContainer::fill()
{
    const AnalogConfigValues& v = m_logic.Values();
    for (int i = 0; i < 3; ++i)
        m_buttons->m_button[i]->setValue(v.buttons[i]);
    m_info->Show(m_logic.Info());
    m_quorin->m_pairing->setText(QString::number(v.pairedNode));
    showFloat(m_quorin->m_tempMax, v.tempMax);
    showFloat(m_quorin->m_tempMin, v.tempMin);
    m_quorin->m_outputEnabled->setChecked(v.outputEnabled);
}

bool CConfigContainer::Initialize()
{
    // Load has closed the port again by the time it returns, so the dialog is open without holding
    // it.
    if (!m_logic.Load(this))
        return false;
    // Filling the pages runs their change signals: the fields are marked only once the pages hold the load.
    m_logic.SetLoaded(false);
    fill();
    // From here on the user's edits are marked. Load cleared the marks and fill could not add any,
    // so an untouched dialog has nothing to save.
    m_logic.SetLoaded(true);
    return true;
}

AnalogConfigValues CConfigContainer::PageValues() const
{
    // Starting from the last loaded or saved values gives a field that cannot be parsed something
    // to fall back on.
    AnalogConfigValues v = m_logic.Values();
    // Clamps the text itself, so the result does not depend on the focus having left the field
    // first.
    for (int i = 0; i < 3; ++i)
        v.buttons[i] = AnalogConfiguration::ClampButtonAddress(m_buttons->m_button[i]->text().toStdString());
    bool ok = false;
    const int pairing = m_quorin->m_pairing->text().toInt(&ok);
    // An empty or non-numeric entry keeps the previous node. The range is not checked here; Save
    // keeps the low 16 bits.
    if (ok)
        v.pairedNode = pairing;
    v.tempMax = static_cast<float>(m_quorin->m_tempMax->GetValue());
    v.tempMin = static_cast<float>(m_quorin->m_tempMin->GetValue());
    v.outputEnabled = m_quorin->m_outputEnabled->isChecked();
    return v;
}

SaveOutcome CConfigContainer::OnApply()
{
    // The port is opened and closed inside Save. When nothing was marked only the label is stored,
    // and neither log line below is written.
    const SaveOutcome outcome = m_logic.Save(this, PageValues(), m_info->m_label->text().toStdString());
    // The save itself ends without a box; the log says what came of it.
    const std::string com = std::to_string(m_base->m_comPort);
    if (outcome == SaveOutcome::Saved)
        station::LogText(0, 5, "Base station configuration saved to Base Station Com " + com);
    else if (outcome == SaveOutcome::Failed)
        station::LogText(0, 1, "The base station configuration could not be saved to Base Station Com " + com);
    return outcome;
}

// Closes whatever the save returned, so after a failure the log line from OnApply is the only
// notice. Use Apply to keep the dialog open.
void CConfigContainer::accept()
{
    OnApply();
    // Marking is switched off before closing, so a field that loses the focus as the window goes
    // away cannot mark itself again.
    m_logic.SetLoaded(false);
    QDialog::accept();
}

void CConfigContainer::reject()
{
    QDialog::reject();
}

CConfigEndOfStream::CConfigEndOfStream(CBasestation* base, QWidget* parent) : QDialog(parent), m_base(base)
{
    setWindowTitle("End of Stream Configuration");
    auto* group = new QGroupBox("End Stream Options", this);
    auto* boxes = new QVBoxLayout(group);
    // Each call adds its box to the layout, so the order of the calls below is the order on
    // screen.
    auto box = [&](const char* text, const char* id)
    {
        auto* b = new QCheckBox(text, group);
        b->setObjectName(id);
        boxes->addWidget(b);
        return b;
    };
    m_endOfStream = box("End of Stream Flag", "10004");
    m_cancelButton = box("Cancel Button", "10002");
    m_pcCom = box("PC Com", "10003");
    m_dropout = box("Dropout Detection", "10005");
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    connect(buttons, &QDialogButtonBox::accepted, this, &CConfigEndOfStream::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &CConfigEndOfStream::reject);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(group);
    layout->addWidget(buttons);
}

void CConfigEndOfStream::Initialize()
{
    std::uint16_t bits = 0;
    // The result is not needed: the function writes to bits only after a good read, so a failure
    // leaves the 0 set above.
    LoadEndOfStream(m_base, &bits);
    m_endOfStream->setChecked(bits & END_OF_STREAM_FLAG);
    m_cancelButton->setChecked(bits & END_OF_STREAM_CANCEL_BUTTON);
    m_pcCom->setChecked(bits & END_OF_STREAM_PC_COM);
    m_dropout->setChecked(bits & END_OF_STREAM_DROPOUT_DETECTION);
}

// Combines the checked boxes into one word, the reverse of Initialize. SaveEndOfStream keeps only
// the low four bits, so a flag added here must fit within them.
std::uint16_t CConfigEndOfStream::Bits() const
{
    return static_cast<std::uint16_t>((m_endOfStream->isChecked() ? END_OF_STREAM_FLAG : 0) |
                                      (m_cancelButton->isChecked() ? END_OF_STREAM_CANCEL_BUTTON : 0) |
                                      (m_pcCom->isChecked() ? END_OF_STREAM_PC_COM : 0) |
                                      (m_dropout->isChecked() ? END_OF_STREAM_DROPOUT_DETECTION : 0));
}

void CConfigEndOfStream::accept()
{
    // False also covers a port that did not close after a good write. The dialog then stays open
    // with the boxes as set, so OK can be pressed again.
    if (SaveEndOfStream(m_base, Bits()))
        QDialog::accept();
}

int RunConfiguration(CBasestation* base)
{
    CConfigContainer dialog(base, halvane::station::Context().MainWindow());
    // Without a complete load there are no values to show or save, so the dialog is skipped. The
    // return value is 0 either way.
    if (!dialog.Initialize())
        return 0;
    dialog.exec();
    return 0;
}

int RunEndOfStreamConfiguration(CBasestation* base)
{
    CConfigEndOfStream dialog(base, halvane::station::Context().MainWindow());
    // Here the dialog opens even when the read failed, unlike the configuration dialog above.
    dialog.Initialize();
    dialog.exec();
    return 0;
}
} // namespace halvane::analog
