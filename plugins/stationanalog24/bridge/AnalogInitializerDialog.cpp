/*
 * Lets the user program the USB bridge and the base station's EEPROM, separately or in one go. The
 * constructor builds the widgets and connections, and Initialize must then fill the lists before
 * the dialog runs. Each list entry carries its id as item data, which Identity turns into the
 * stored codes. The bridge write takes the product string and USB serial number, while the base
 * station write takes an Identity and reports through the status pane.
 */
#include "bridge/AnalogInitializerDialog.h"

#include <QComboBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTimer>
#include <QVBoxLayout>
#include <cstdlib>
#include <ctime>

#include "AnalogDispatch.h"
#include "StationHost.h"
#include "StationWidgets.h"
#include "bridge/AnalogInitializer.h"
#include "bridge/UsbBridge.h"
#include "services/IProgress.h"
#include "tables/BasestationModelTables.h"
#include "tables/RadioTables.h"

using halvane::station::IUsbBridge;
using halvane::station::MakeButton;
using halvane::station::TheUsbBridge;

namespace halvane::analog
{
namespace
{
constexpr char kProductString[] = "Analog Base Station";
} // namespace

Cinit_cp2101Dlg::Cinit_cp2101Dlg(CBasestation* base, QWidget* parent) : QDialog(parent), m_base(base)
{
    setWindowTitle("USB Base Station Initializer");
    auto* chip = new QGroupBox("CP2101 Chip Initialization", this);
    m_product = new QLineEdit(chip);
    m_product->setObjectName("1001");
    m_product->setMaxLength(254);
    m_usbSerial = new QLabel(chip);
    m_usbSerial->setObjectName("1004");
    QPushButton* generate = MakeButton(chip, "Generate", "2");
    QPushButton* writeBridge = MakeButton(chip, "Write", "4");
    auto* chipForm = new QFormLayout(chip);
    chipForm->addRow("Product String:", m_product);
    chipForm->addRow("Serial Number:", m_usbSerial);
    auto* chipButtons = new QHBoxLayout;
    chipButtons->addWidget(generate);
    chipButtons->addWidget(writeBridge);
    chipForm->addRow(chipButtons);

    auto* station = new QGroupBox("Base Station Initialization", this);
    auto combo = [&](const char* id)
    {
        auto* c = new QComboBox(station);
        c->setObjectName(id);
        return c;
    };
    m_radio = combo("10014");
    m_frequency = combo("10009");
    m_model = combo("10011");
    m_microcontroller = combo("10012");
    m_serial = new QSpinBox(station);
    m_serial->setObjectName("10013");
    m_serial->setRange(1, 9999);
    m_returnAddress = new QLineEdit("4660", station);
    m_returnAddress->setObjectName("10017");
    m_returnAddress->setEnabled(false);
    QPushButton* writeBase = MakeButton(station, "Write", "5");
    auto* stationForm = new QFormLayout(station);
    stationForm->addRow("Radio ID:", m_radio);
    stationForm->addRow("Control Frequency:", m_frequency);
    stationForm->addRow("Model Number:", m_model);
    stationForm->addRow("Microcontroller ID:", m_microcontroller);
    stationForm->addRow("Serial Number:", m_serial);
    stationForm->addRow("Return Address:", m_returnAddress);
    stationForm->addRow(writeBase);

    QPushButton* writeAll = MakeButton(this, "Write All", "10054");
    QPushButton* done = MakeButton(this, "Done", "1");
    m_devicesPane = new QLabel(this);
    m_devicesPane->setFixedWidth(70);
    m_statusPane = new QLabel(this);
    halvane::station::LayOutInitializer(this, chip, station, writeAll, done, m_devicesPane, m_statusPane);

    // Created here but started in Initialize, so no polling takes place before the lists are
    // filled.
    m_timer = new QTimer(this);
    connect(m_timer, &QTimer::timeout, this,
            [this] { m_devicesPane->setText(QString::asprintf("Devices: %i", deviceCount())); });
    connect(generate, &QPushButton::clicked, this, [this] { newUsbSerial(); });
    connect(writeBridge, &QPushButton::clicked, this, [this] { InitializeUsbBridge(); });
    connect(writeBase, &QPushButton::clicked, this, [this] { InitializeBaseStation(); });
    connect(writeAll, &QPushButton::clicked, this, [this] { OnWriteAll(); });
    connect(done, &QPushButton::clicked, this, &QDialog::accept);
    // The activated signal comes from user choices only, so filling the list in Initialize does
    // not trigger OnRadioIdChanged.
    connect(m_radio, &QComboBox::activated, this, [this] { OnRadioIdChanged(); });
}

// Call it once per dialog: addItem appends, so a second call would double every list.
void Cinit_cp2101Dlg::Initialize()
{
    for (int id : {0, 1})
        m_radio->addItem(QString::fromStdString(GetRadioBand(id).name), id);
    // The channel number is kept as item data because positions differ from it: channel 15 sits at
    // position 4.
    for (int c = 11; c <= 24; ++c)
        m_frequency->addItem(QString::fromStdString(FormatRadioChannelFrequency(c)), c);
    m_frequency->setCurrentIndex(m_frequency->findData(15));
    // Skipping index 4 shifts the later entries, so model index 5 sits at position 3. Read the
    // model through currentData, not through the position.
    for (int index = 1; index <= kLastBasestationModelIndex; ++index)
        if (index != 4)
            m_model->addItem(QString::fromStdString(GetBasestationModelName(index)), index);
    for (int id = 0; id <= 5; ++id)
        m_microcontroller->addItem(QString::fromStdString(GetMicrocontroller(id).name), id);
    // The text must match the table's name exactly, otherwise findText gives -1 and nothing is
    // selected.
    m_microcontroller->setCurrentIndex(m_microcontroller->findText("18F46K20, 40 MHz"));
    // Seeding has to come before newUsbSerial below, or each start would offer the same number.
    std::srand(static_cast<unsigned>(std::time(nullptr)));
    m_timer->start(1000);
    m_devicesPane->setText(QString::asprintf("Devices: %i", deviceCount()));
    status("Status: Waiting...");
    m_product->setText(kProductString);
    newUsbSerial();
}

void Cinit_cp2101Dlg::status(const std::string& text)
{
    m_statusPane->setText(QString::fromStdString(text));
}

void Cinit_cp2101Dlg::newUsbSerial()
{
    // The result lies in 1..9998: a random value of 12345 leaves 2347 and gives 2348.
    m_usbSerial->setText(QString::number(std::rand() % 9998 + 1));
}

// QDialog::reject is not called, so the dialog stays open and Done is the button that closes it.
void Cinit_cp2101Dlg::reject()
{
    newUsbSerial();
}

// A failed query gives -1, which the pane shows as "Devices: -1".
int Cinit_cp2101Dlg::deviceCount()
{
    int count = 0;
    return TheUsbBridge().DeviceCount(&count) == 0 ? count : -1;
}

// Picking a radio unlocks the return address, which stays unlocked from then on, and resets the
// other choices to channel 15 and the first entry of each list. The serial number is left alone.
void Cinit_cp2101Dlg::OnRadioIdChanged()
{
    m_returnAddress->setEnabled(true);
    m_frequency->setCurrentIndex(m_frequency->findData(15));
    m_model->setCurrentIndex(0);
    m_microcontroller->setCurrentIndex(0);
}

int Cinit_cp2101Dlg::InitializeUsbBridge()
{
    const halvane::station::BridgeTexts texts = {"Please unplug all other CP2101 devices before initalization",
                                                 "Status: Closing com port"};
    const int result = halvane::station::ProgramUsbBridge(
        TheUsbBridge(), this, m_product->text().toStdString(), m_usbSerial->text().toStdString(),
        [this](const char* text) { status(text); }, texts);
    // A new number is drawn only after success, so a failed attempt can be repeated with the same
    // serial number.
    if (result == 0)
        newUsbSerial(); // ready for the next bridge
    return result;
}

AnalogIdentity Cinit_cp2101Dlg::Identity() const
{
    AnalogIdentity identity;
    identity.channel = m_frequency->currentData().toInt();
    // Text that is not a number gives 0, and only the low 16 bits are kept: 70000 becomes 4464.
    identity.returnAddress = static_cast<std::uint16_t>(m_returnAddress->text().toUInt() & 0xFFFF);
    identity.modelNumber = GetBasestationLegacyModelNumber(m_model->currentData().toInt());
    identity.serial = static_cast<std::uint16_t>(m_serial->value());
    identity.radioCode = GetRadioBand(m_radio->currentData().toInt()).code;
    identity.microcontrollerCode = GetMicrocontroller(m_microcontroller->currentData().toInt()).code;
    return identity;
}

void Cinit_cp2101Dlg::InitializeBaseStation()
{
    ProgressOptions options;
    options.parent = this;
    options.title = "Initializing Base Station";
    options.smooth = true;
    auto progress = CreateProgress(options);
    progress->SetWindowSize(2, 390);
    // The run makes 137 steps of its own: 1 to open, 128 words cleared (addresses 0 to 254 by 2),
    // 7 identity words and 1 to close. A change to those steps should be matched here.
    progress->SetRange(0, 140, 1);
    progress->SetText(std::string("Loading..."));
    progress->GoModal();
    // The namespace prefix is needed because this method has the same name and would hide the free
    // function.
    status(InitializeStatusText(analog::InitializeBaseStation(m_base, Identity(), *progress)));
}

void Cinit_cp2101Dlg::OnWriteAll()
{
    // The base station is left untouched when programming the bridge failed.
    if (InitializeUsbBridge() == 0)
        InitializeBaseStation();
}

int RunInitializer(CBasestation* base)
{
    Cinit_cp2101Dlg dialog(base, halvane::station::Context().MainWindow());
    dialog.Initialize();
    dialog.exec();
    // The return value says nothing about the writes; their results appear only in the dialog's
    // status pane.
    return 0;
}
} // namespace halvane::analog
