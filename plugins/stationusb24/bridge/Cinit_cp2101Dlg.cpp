/*
 * Runs the window that sets up a USB base station in two parts: the CP2101 bridge gets a product
 * string and serial number, the station's EEPROM its factory settings. Initialize must run once
 * between construction and exec, since it fills the lists, starts the device count timer and reads
 * what the hardware holds. The station write clears the EEPROM, then sends the controls' values
 * through a FactoryWriter, whose first failure blocks the later writes; power is cycled only when
 * they all succeeded. The serial spin box is the source of the number, and the label that follows
 * it is what the bridge is given.
 */
#include "bridge/Cinit_cp2101Dlg.h"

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

#include "BaseEepromMap.h"
#include "StationDispatch.h"
#include "bridge/UsbBridge.h"
#include "StationWidgets.h"
#include "model/CBasestation.h"
#include "settings/RegistryAccess.h"
#include "tables/BasestationModelTables.h"
#include "tables/OptionTables.h"
#include "tables/RadioTables.h"
#include "services/IProgress.h"
#include "services/PromptService.h"

using namespace halvane;
using namespace halvane::station;

namespace
{
struct BeaconSource
{
    const char* text;
    std::uint16_t code;
};
// The row order matters: the combo box is filled row by row, and OnModelChanged and
// writeFactorySettings treat the selected position as the row number.
const BeaconSource BEACON_SOURCE_OPTIONS[] = {
    {"No Beacon", 0}, {"Internal Timer", 1}, {"Internal PPS", 2}, {"External PPS", 3}};

constexpr int kBeaconSource = 96;
constexpr int kBeaconConfig = 40;
constexpr int kBeaconMode = 238;
constexpr int kReturnAddress = 50;

// An empty registry value counts as missing, so the product field is offered the built-in text
// instead of a blank.
std::string defaultProductString()
{
    std::string text;
    if (ReadRegistryString(HKEY_CURRENT_USER, kRegistryKey, "DefaultProductString", text) && !text.empty())
        return text;
    return "USB Base Station";
}

} // namespace

Cinit_cp2101Dlg::Cinit_cp2101Dlg(CBasestation* base, QWidget* parent) : QDialog(parent), m_base(base)
{
    setWindowTitle("USB Base Station Initializer");
    // Hands the widget back with its own type, so creating, naming and storing a control fit in
    // one assignment.
    auto named = [this](auto* w, const char* id)
    {
        w->setObjectName(id);
        return w;
    };
    m_product = named(new QLineEdit(this), "1001");
    m_product->setMaxLength(254);
    m_serialText = named(new QLabel("1", this), "1004");
    m_frequency = named(new QComboBox(this), "10009");
    m_model = named(new QComboBox(this), "10011");
    m_serial = named(new QSpinBox(this), "10013");
    m_serial->setRange(1, 999999);
    // A 0 typed and left becomes 1, not the number that stood there before.
    m_serial->setCorrectionMode(QAbstractSpinBox::CorrectToNearestValue);
    m_radio = named(new QComboBox(this), "10014");
    m_returnAddr = named(new QLineEdit(QString::number(4660), this), "10017");
    // The address stays at 4660 until the user picks a radio entry, because OnRadioIdChanged is
    // what enables the field.
    m_returnAddr->setEnabled(false);
    m_beacon = named(new QComboBox(this), "10054");
    m_beaconLabel = named(new QLabel("Beacon Source:", this), "10055");
    m_modelNumber = named(new QLabel("Model Number:", this), "10140");
    m_region = named(new QComboBox(this), "11680");
    m_devicesPane = named(new QLabel("Devices:", this), "104");
    m_devicesPane->setFixedWidth(70);
    m_statusPane = named(new QLabel("Status:", this), "105");

    auto button = [this](const char* text, const char* id) { return halvane::station::MakeButton(this, text, id); };
    QPushButton* writeBridge = button("Write", "4");
    QPushButton* writeBase = button("Write", "5");
    QPushButton* writeAll = button("Write All", "10056");
    QPushButton* done = button("Done", "1");

    auto* chip = new QGroupBox("CP2101 Chip Initialization", this);
    auto* chipForm = new QFormLayout(chip);
    chipForm->addRow("Product String:", m_product);
    chipForm->addRow("Serial Number:", m_serialText);
    chipForm->addRow(writeBridge);
    auto* station = new QGroupBox("Base Station Initialization", this);
    auto* stationForm = new QFormLayout(station);
    stationForm->addRow("Frequency:", m_frequency);
    stationForm->addRow("Model:", m_model);
    stationForm->addRow(m_modelNumber);
    stationForm->addRow("Serial Number:", m_serial);
    stationForm->addRow("Radio ID:", m_radio);
    stationForm->addRow("Return Address:", m_returnAddr);
    stationForm->addRow(m_beaconLabel, m_beacon);
    stationForm->addRow("Region:", m_region);
    stationForm->addRow(writeBase);
    halvane::station::LayOutInitializer(this, chip, station, writeAll, done, m_devicesPane, m_statusPane);

    m_timer = new QTimer(this);
    connect(m_timer, &QTimer::timeout, this, [this] { m_devicesPane->setText(QString::asprintf("Devices: %i", GetDeviceCount())); });
    connect(writeBridge, &QPushButton::clicked, this, [this] { OnWriteBridge(); });
    connect(writeBase, &QPushButton::clicked, this, [this] { OnWriteBasestation(); });
    connect(writeAll, &QPushButton::clicked, this, [this] { OnWriteAll(); });
    connect(done, &QPushButton::clicked, this, &QDialog::accept);
    // activated fires only for a choice made by the user, so the setCurrentIndex calls in
    // Initialize run neither handler. That is why Initialize shows the model number itself.
    connect(m_radio, &QComboBox::activated, this, [this] { OnRadioIdChanged(); });
    connect(m_model, &QComboBox::activated, this, [this] { OnModelChanged(); });
    connect(m_serial, &QSpinBox::valueChanged, this, [this](int v) { m_serialText->setText(QString::number(v)); });
    connect(m_serial, &QSpinBox::editingFinished, this, [this] { OnSerialLeft(); });
}

void Cinit_cp2101Dlg::status(const QString& text)
{
    m_statusPane->setText(text);
}

void Cinit_cp2101Dlg::Initialize()
{
    for (int c = 11; c <= 24; ++c)
        m_frequency->addItem(QString::fromStdString(FormatRadioChannelFrequency(c)), c);
    // The channel is kept as item data, so 15 is looked up as a channel; its position in the list
    // is 4.
    m_frequency->setCurrentIndex(m_frequency->findData(15));
    // Index 4 is not offered, so from there on position and model index differ. Position 6,
    // selected below, holds model 8; code that needs the model must read currentData, not
    // currentIndex.
    for (int index : {1, 2, 3, 5, 6, 7, 8, 9, 10, 11, 12})
        m_model->addItem(QString::fromStdString(GetBasestationModelNameWithNumber(index)), index);
    m_model->setCurrentIndex(6);
    showModelNumber(m_model->currentData().toInt());
    // The last two regions are shown in swapped order. This does no harm to the write, because the
    // region is taken from the item data and not from its position.
    for (std::size_t position : {0u, 1u, 2u, 4u, 3u})
        m_region->addItem(QString::fromStdString(REGION_OPTIONS[position].text), REGION_OPTIONS[position].code);
    m_region->setCurrentIndex(0);
    for (const BeaconSource& b : BEACON_SOURCE_OPTIONS)
        m_beacon->addItem(b.text, b.code);
    m_beacon->setCurrentIndex(2);
    m_radio->addItem(QString::fromStdString(GetRadioBand(1).name), 1);
    m_radio->setCurrentIndex(0);
    m_timer->start(1000);
    ReadBridgeInfo();
    // A station without a usable number reads as 0 and is shown as 1, and anything above 999999 is
    // cut to that limit, so the value fits the range of the spin box.
    m_serial->setValue(static_cast<int>(std::min<std::uint32_t>(std::max<std::uint32_t>(ReadBasestationSerial(), 1), 999999)));
    // Needed because valueChanged stays silent when the value read equals the one the spin box
    // already had.
    m_serialText->setText(QString::number(m_serial->value()));
}

// A failed count gives -1, which the pane then shows as "Devices: -1", distinct from a true count
// of 0.
int Cinit_cp2101Dlg::GetDeviceCount()
{
    int count = 0;
    return TheUsbBridge().DeviceCount(&count) == 0 ? count : -1;
}

void Cinit_cp2101Dlg::ReadBridgeInfo()
{
    IUsbBridge& bridge = TheUsbBridge();
    m_devicesPane->setText(QString::asprintf("Devices: %i", GetDeviceCount()));
    status("Status: Waiting...");
    IUsbBridge::Handle handle = 0;
    if (bridge.Open(0, &handle) != 0)
        status("Error: Couldn't open device com port");
    else
    {
        std::string product;
        const int read = bridge.GetProductString(handle, &product);
        // Closed before the result is looked at, so the handle is released whether or not the
        // string could be read.
        bridge.Close(handle);
        if (read != 0)
        {
            status("Error: Couldn't get product string");
            m_product->setText(QString::fromStdString(defaultProductString()));
        }
        else
            m_product->setText(QString::fromStdString(product));
    }
    m_serialText->setText(QString::number(m_serial->value()));
}

// Reads three words, each tried up to five times. A word that still fails is set to 0 and ends the
// reading, so the words after it stay 0 too. If the first one fails the result is 0, which
// Initialize raises to 1.
std::uint32_t Cinit_cp2101Dlg::ReadBasestationSerial()
{
    m_base->OpenPort();
    std::uint16_t words[3] = {};
    const int locations[3] = {SERIAL_ID, SERIAL_MSW, SERIAL_LSW};
    for (int i = 0; i < 3; ++i)
    {
        bool read = false;
        for (int attempt = 0; attempt < 5 && !read; ++attempt)
            read = m_base->ReadEeprom(locations[i], &words[i]) == 0;
        if (!read)
        {
            words[i] = 0;
            break;
        }
    }
    m_base->ClosePort();
    // The high word comes first: 0x0001 and 0x86A0 join to 0x000186A0, which is 100000. A pair
    // still at the cleared value 0xFFFF joins to 0xFFFFFFFF, one of the three values that make the
    // SERIAL_ID word the answer instead.
    const std::uint32_t serial = static_cast<std::uint32_t>(words[1]) << 16 | words[2];
    if (serial == 0 || serial == 0xAAAAAAAAu || serial == 0xFFFFFFFFu)
        return words[0];
    return serial;
}

void Cinit_cp2101Dlg::showModelNumber(int index)
{
    // A family above 1 is shown as family and option, four digits each; otherwise the legacy
    // number is shown. writeIdentity uses the same limit to decide whether the family and option
    // words are written.
    if (GetBasestationModelFamily(index) > 1)
        m_modelNumber->setText(QString::asprintf("Model Number: %04d-%04d", GetBasestationModelFamily(index),
                                                 GetBasestationModelOption(index)));
    else
        m_modelNumber->setText(QString::asprintf("Model Number: %04d", GetBasestationLegacyModelNumber(index)));
}

void Cinit_cp2101Dlg::OnModelChanged()
{
    const int index = m_model->currentData().toInt();
    // Models 5 to 12 let the user choose a beacon source. Of these, 5, 6, 8 and 9 preselect row 2
    // (Internal PPS) and 10 to 12 row 3 (External PPS), while 7 keeps the current choice.
    m_beacon->setEnabled(index >= 5 && index <= 12);
    m_beaconLabel->setEnabled(index >= 5 && index <= 12);
    if (index == 5 || index == 6 || index == 8 || index == 9)
        m_beacon->setCurrentIndex(2);
    else if (index >= 10 && index <= 12)
        m_beacon->setCurrentIndex(3);
    showModelNumber(index);
}

void Cinit_cp2101Dlg::OnRadioIdChanged()
{
    m_returnAddr->setEnabled(true);
    m_frequency->setCurrentIndex(m_frequency->findData(15));
    m_model->setCurrentIndex(6);
}

void Cinit_cp2101Dlg::OnSerialLeft()
{
    // The spin box keeps the value within 1..999999 itself.
    m_serialText->setText(QString::number(m_serial->value()));
}

int Cinit_cp2101Dlg::OnWriteBridge()
{
    const BridgeTexts texts = {"Please unplug all other CP2101 devices before chip initalization", "Status: Closing com"};
    // The serial number sent is the label's text, not the spin box value, so the label has to be
    // up to date before this call.
    const int result = ProgramUsbBridge(TheUsbBridge(), this, m_product->text().left(254).toStdString(),
                                        m_serialText->text().toStdString(),
                                        [this](const char* text) { status(text); }, texts);
    if (result == 0)
        m_serialText->setText(QString::number(m_serial->value()));
    return result;
}

void Cinit_cp2101Dlg::OnWriteAll()
{
    // The station's EEPROM is left untouched when the bridge could not be programmed.
    if (OnWriteBridge() == 0)
        OnWriteBasestation();
}

void Cinit_cp2101Dlg::OnWriteBasestation()
{
    bool number = false;
    // Checked before the port is opened or a location cleared, so a typing error costs nothing.
    // The parse is decimal: "4660" passes, while "0x1234" and an empty field are refused.
    m_returnAddr->text().trimmed().toLongLong(&number);
    if (!number)
    {
        Prompt(this, "Please enter an integer.", "", PromptButtons::Ok, PromptIcon::Error);
        m_returnAddr->setFocus();
        return;
    }
    const int model = m_model->currentData().toInt();
    ProgressOptions options;
    options.parent = this;
    options.title = "Initializing Base Station";
    options.smooth = true;
    std::unique_ptr<IProgress> progress = CreateProgress(options);
    progress->SetWindowSize(2, 390);
    // The 142 fits a model that takes each optional step but has no analog outputs: 1 for opening,
    // 127 locations cleared, 5 in writeLink, 5 in writeIdentity, 3 in writeRadio and 1 for
    // closing. A step added to one of them should raise the range as well.
    progress->SetRange(0, GetBasestationTraits(model).analogOutputs ? 200 : 142, 1);
    progress->SetText(std::string("Loading..."));
    progress->GoModal();
    progress->SetText(std::string("Opening com"));
    progress->StepIt();
    progress->PeekAndPump();
    // The port is not open yet, so this return has nothing to close; the later exits each have to
    // close it.
    if (progress->Cancelled())
        return;
    if (m_base->OpenPort() != 0)
    {
        status("Status: Error opening com");
        m_base->ClosePort();
        return;
    }
    // Words lie two locations apart, so the pass covers 0, 2, 4 and so on up to 254. Locations
    // from 256 up are not cleared here, and writeAnalogOutputs sets the ones it needs itself.
    for (int location = 0; location <= 254; location += 2)
    {
        if (location == BASESTATION_EEPROM_FIRMWARE_VERSION)
            continue; // the firmware's own version stays
        progress->SetText("Clearing EEPROM location %i", location);
        progress->StepIt();
        progress->PeekAndPump();
        // A Cancel or a failed write ends the pass at once. The locations already done stay at
        // 0xFFFF, and no factory settings are written.
        if (progress->Cancelled() ||
            WriteBasestationEepromVerified(m_base, location, 0xFFFF, progress.get()) != 0)
        {
            m_base->ClosePort();
            return;
        }
    }
    // On failure writeFactorySettings has already closed the port, so there is no close here; on
    // success it leaves the port open for the steps below.
    if (writeFactorySettings(*progress) != 0)
        return;
    progress->SetText(std::string("Closing com"));
    progress->StepIt();
    progress->PeekAndPump();
    if (m_base->ClosePort() != 0)
    {
        status("Status: Error closing com with given handle");
        m_base->ClosePort();
    }
    else
        status("Status: Base Station Initialized Successfully");
}

namespace
{
// The initialiser's writes, each verified; after a failure or a Cancel the rest are skipped, the progress window
// still stepping through them.
class FactoryWriter
{
  public:
    FactoryWriter(CBasestation* base, IProgress& progress) : m_base(base), m_progress(progress) {}

    // A null text moves the bar on and keeps the line shown before, which suits a run of writes
    // under one heading.
    void step(const char* text)
    {
        if (text)
            m_progress.SetText(std::string(text));
        m_progress.StepIt();
        m_progress.PeekAndPump();
    }
    void word(int location, std::uint16_t value)
    {
        // m_ok comes first in the chain, so once it is false the station is not accessed again. It
        // never returns to true, which lets the callers write straight through and ask ok() once
        // at the end.
        m_ok = m_ok && !m_progress.Cancelled() &&
               WriteBasestationEepromVerified(m_base, location, value, &m_progress) == 0;
    }
    void number(int location, float value)
    {
        m_ok = m_ok && !m_progress.Cancelled() &&
               WriteBasestationEepromFloatVerified(m_base, location, value, &m_progress) == 0;
    }
    bool ok() const { return m_ok; }

  private:
    CBasestation* m_base;
    IProgress& m_progress;
    bool m_ok = true;
};

void writeLink(FactoryWriter& w, int channel, std::uint16_t beacon, const SBasestationTraits& factory)
{
    w.step("Preventing bootloader mode");
    w.word(BASE_EE_BOOTLOADER_FLAG, 1);
    w.step("Writing master frequency");
    w.word(BASE_EE_FREQUENCY, static_cast<std::uint16_t>(channel));
    // A model without a beacon mode gets none of these words, so locations 96, 40 and 238 keep the
    // 0xFFFF of the clearing pass.
    if (factory.beaconMode != 0)
    {
        w.step("Writing beacon source");
        w.word(kBeaconSource, beacon);
        w.step("Writing beacon config");
        w.word(kBeaconConfig, 0);
        w.word(kBeaconMode, factory.beaconMode);
    }
    if (factory.baudRateWord)
    {
        w.step("Writing 115200 baud rate");
        w.word(BASE_EE_BAUD_RATE, 0);
    }
}

void writeIdentity(FactoryWriter& w, CBasestation* base, int model, std::uint16_t returnAddress, std::uint32_t serial)
{
    // A model without a legacy number yields 0 from the table and is stored as 0xFFFF, the same
    // value as a cleared word.
    const std::uint16_t legacy =
        GetBasestationLegacyModelNumber(model) ? GetBasestationLegacyModelNumber(model) : 0xFFFF;
    const std::uint16_t family = GetBasestationModelFamily(model);
    const std::uint16_t option = GetBasestationModelOption(model);
    w.step("Writing return address");
    w.word(kReturnAddress, returnAddress);
    w.step("Writing model number");
    w.word(MODEL_NUMBER, legacy);
    // The fields of base are set next to their EEPROM words, so they describe the new model by the
    // time writeRadio asks base what it supports. Keep writeIdentity ahead of writeRadio.
    base->m_modelNumber = legacy;
    if (family > 1)
    {
        w.step("Writing model number");
        w.word(MODEL_NUMBER_6XXX, family);
        base->m_modelNumber6xxx = family;
        w.step("Writing model number");
        w.word(MODEL_CLASS, option);
        base->m_modelClass = option;
    }
    w.step("Writing serial number");
    // Split the way ReadBasestationSerial joins it: 100000 is stored as 0x0001 and 0x86A0. With
    // the limit of 999999 the high word is at most 15.
    w.word(SERIAL_MSW, static_cast<std::uint16_t>(serial >> 16));
    w.word(SERIAL_LSW, static_cast<std::uint16_t>(serial & 0xFFFF));
}

void writeRadio(FactoryWriter& w, CBasestation* base, std::uint16_t radio, std::uint16_t region)
{
    w.step("Writing radio id");
    w.word(BASE_EE_RADIO_TYPE, radio);
    w.step("Writing power level");
    // Row 2 of TX_POWER_OPTIONS applies unless base supports power by region and the region is
    // found in the table; then that region's firstPowerOption picks the row.
    std::size_t power = 2;
    if (base->SupportsTxPowerRegion())
        for (const SCodedOptionEx& r : REGION_OPTIONS)
            if (r.code == region)
                power = static_cast<std::size_t>(r.firstPowerOption);
    w.word(BASE_EE_TX_POWER, TX_POWER_OPTIONS[power].code);
    w.step("Writing advanced options");
    w.word(BASE_EE_ADVANCED_OPTIONS, region);
}

void writeAnalogOutputs(FactoryWriter& w)
{
    w.step("Writing Port Options");
    // Eight blocks of six words, 12 locations apart: block 1 fills 128 to 138 and block 8 fills
    // 212 to 222. Together they cover 128 to 222 without a gap, and the next group starts at 224.
    for (int p = 1; p <= 8; ++p)
        for (auto [offset, value] :
             {std::pair{116, 0xFFFF}, {118, 0xFFFF}, {120, 0xFFFF}, {122, 0xFF7F}, {124, 0xFFFF}, {126, 0xFF7F}})
        {
            w.step(nullptr);
            w.word(offset + 12 * p, static_cast<std::uint16_t>(value));
        }
    w.step("Writing Analog Out Options");
    for (auto [location, value] : {std::pair{224, 1}, {226, 0}, {228, 0}, {230, 0}})
    {
        w.step(nullptr);
        w.word(location, static_cast<std::uint16_t>(value));
    }
    w.step("Writing Button 1 Options");
    // A float takes four bytes, so the two values fill 348 to 351 and 352 to 355, and the word at
    // 356 follows directly.
    w.number(348, 3.0f);
    w.step(nullptr);
    w.number(352, 0.0f);
    // Only 356 gets 0, the others 0xFFFF. 232 to 236 already hold that from the clearing pass, but
    // 256 lies beyond its end and needs this write, as do 258 to 264 below.
    for (int location : {356, 232, 234, 236, 256})
    {
        w.step(nullptr);
        w.word(location, location == 356 ? 0 : 0xFFFF);
    }
    w.step("Writing Button 2 Options");
    for (int location : {258, 260, 262, 264})
    {
        w.step(nullptr);
        w.word(location, 0xFFFF);
    }
}
} // namespace

int Cinit_cp2101Dlg::writeFactorySettings(IProgress& progress)
{
    const int channel = m_frequency->currentData().toInt();
    const int model = m_model->currentData().toInt();
    // currentIndex is -1 when nothing is selected; the max turns that into row 0, No Beacon, and
    // keeps the table access in range.
    const std::uint16_t beacon = BEACON_SOURCE_OPTIONS[std::max(0, m_beacon->currentIndex())].code;
    const std::uint16_t radio = GetRadioBand(m_radio->currentData().toInt()).code;
    const auto region = static_cast<std::uint16_t>(m_region->currentData().toInt());
    const auto serial = static_cast<std::uint32_t>(m_serial->value());
    const auto returnAddress = static_cast<std::uint16_t>(m_returnAddr->text().trimmed().toLongLong());
    const SBasestationTraits factory = GetBasestationTraits(model);

    FactoryWriter w(m_base, progress);
    writeLink(w, channel, beacon, factory);
    writeIdentity(w, m_base, model, returnAddress, serial);
    writeRadio(w, m_base, radio, region);
    if (factory.analogOutputs)
        writeAnalogOutputs(w);
    // The single check for all the writes above: a failure or Cancel in one of them shows up here,
    // and the caller relies on the port being closed when the result is -1.
    if (!w.ok())
    {
        m_base->ClosePort();
        return -1;
    }
    // Reached only after each write was verified, so a station with half its settings is not
    // restarted by this code.
    CycleBasestationPower(m_base);
    return 0;
}

namespace halvane::station
{
// Blocks until the window is closed and returns 0 however it ended, so the result says nothing
// about whether a write took place.
int RunBridgeInitializer(CBasestation* base)
{
    Cinit_cp2101Dlg dialog(base);
    dialog.Initialize();
    dialog.exec();
    return 0;
}
} // namespace halvane::station
