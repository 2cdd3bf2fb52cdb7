/*
 * A maintenance dialog that reads or writes one 16-bit EEPROM word of a base station, runs its
 * transmitter test and restarts it. Each button handler logs a heading, opens the port, makes its
 * calls and closes the port again. All but the restart first go through readEdits, which copies
 * the widgets into m_address and m_value. The base station is only borrowed and has to outlive the
 * dialog.
 */
#include "maintenance/CReadWriteEEPROM.h"

#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>

#include "StationHost.h"
#include "StationWidgets.h"
#include "model/CBasestation.h"
#include "services/PromptService.h"

using namespace halvane;
using halvane::station::LogText;

CReadWriteEEPROM::CReadWriteEEPROM(CBasestation* base, QWidget* parent) : QDialog(parent), m_base(base)
{
    // The base station is used at once, so it must not be null.
    setWindowTitle(QString("Basestation %1 Debug Commands").arg(base->GetComPort()));
    m_addressSpin = new QSpinBox(this);
    m_addressSpin->setObjectName("1019");
    // Whole words only.
    m_addressSpin->setRange(0, 256);
    m_addressSpin->setSingleStep(2);
    m_valueEdit = new QLineEdit("0", this);
    m_valueEdit->setObjectName("1021");

    auto button = [this](const char* text, const char* id) { return halvane::station::MakeButton(this, text, id); };
    QPushButton* write = button("Write", "4");
    QPushButton* read = button("Read", "1018");
    QPushButton* test = button("Test Trasmitter", "12");
    QPushButton* reset = button("Reset Base Station", "10008");
    QPushButton* ok = button("OK", "1");
    ok->setDefault(true);

    auto* eeprom = new QGroupBox("Read/Write EEPROM", this);
    auto* grid = new QGridLayout(eeprom);
    grid->addWidget(new QLabel("Address:", this), 0, 0);
    grid->addWidget(m_addressSpin, 0, 1);
    grid->addWidget(new QLabel("Value:", this), 1, 0);
    grid->addWidget(m_valueEdit, 1, 1);
    grid->addWidget(read, 0, 2);
    grid->addWidget(write, 1, 2);
    auto* radio = new QGroupBox("Radio Tests", this);
    (new QVBoxLayout(radio))->addWidget(test);
    auto* restart = new QGroupBox("Reset", this);
    (new QVBoxLayout(restart))->addWidget(reset);
    auto* lower = new QHBoxLayout;
    lower->addWidget(radio);
    lower->addWidget(restart);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(eeprom);
    layout->addLayout(lower);
    layout->addWidget(ok, 0, Qt::AlignRight);

    // The class declares no slots, so lambdas lead to its plain methods; with the dialog as
    // context, the connections end with it.
    connect(write, &QPushButton::clicked, this, [this] { OnWrite(); });
    connect(read, &QPushButton::clicked, this, [this] { OnRead(); });
    connect(test, &QPushButton::clicked, this, [this] { OnTestTransmitter(); });
    connect(reset, &QPushButton::clicked, this, [this] { OnResetBasestation(); });
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);
}

bool CReadWriteEEPROM::readEdits()
{
    bool ok = false;
    // Parsed in 64 bits so that both signed and unsigned 32-bit input fits: -1 and 4294967295 are
    // both taken and both become 0xFFFFFFFF.
    const qlonglong value = m_valueEdit->text().trimmed().toLongLong(&ok);
    if (!ok || value < INT32_MIN || value > UINT32_MAX)
    {
        Prompt(this, "Please enter an integer.", "", PromptButtons::Ok, PromptIcon::Error);
        m_valueEdit->setFocus();
        return false;
    }
    // The fields change only once the value has passed, so a refused input leaves the earlier pair
    // in place.
    m_address = static_cast<std::uint32_t>(m_addressSpin->value());
    m_value = static_cast<std::uint32_t>(value);
    return true;
}

void CReadWriteEEPROM::OnWrite()
{
    LogText(0, 0, "------- Basestation EEPROM Write -------");
    if (!readEdits())
        return;
    m_base->OpenPort();
    // Only the low 16 bits go out: 65537 is written as 1, and -1 as 0xFFFF.
    m_base->WriteEeprom(static_cast<int>(m_address & 0xFFFF), static_cast<std::uint16_t>(m_value & 0xFFFF), 1);
    m_base->ClosePort();
}

void CReadWriteEEPROM::OnRead()
{
    LogText(0, 0, "------- Read Basestation EEPROM -------");
    if (!readEdits())
        return;
    std::uint16_t word = 0;
    // The first call that fails skips the others, and the word is shown only when the closing
    // succeeded too.
    if (m_base->OpenPort() != 0 || m_base->ReadEeprom(static_cast<int>(m_address), &word) != 0 ||
        m_base->ClosePort() != 0)
    {
        m_base->ClosePort();
        return;
    }
    m_value = word;
    // Shown as an unsigned decimal, so a word written as -1 reads back as 65535.
    m_valueEdit->setText(QString::number(m_value));
}

void CReadWriteEEPROM::OnTestTransmitter()
{
    LogText(0, 0, "------- Basestation Transmitter Test -------");
    if (!readEdits())
        return;
    if (m_base->OpenPort() != 0 || m_base->TestTransmitter() != 0)
    {
        m_base->ClosePort();
        return;
    }
    // The port stays open while the message is up, because Verify still has to go out over it
    // after the user's answer.
    Prompt(this, "Hit ok to stop test", "Information", PromptButtons::Ok, PromptIcon::Error);
    m_base->Verify(nullptr, 4);
    m_base->ClosePort();
}

void CReadWriteEEPROM::OnResetBasestation()
{
    LogText(0, 0, "------- Basestation Reset -------");
    m_base->OpenPort();
    // The restart is asked for by writing 1 to a special EEPROM address; the two edits play no
    // part.
    m_base->WriteEeprom(BASESTATION_EEPROM_CYCLE_POWER, 1, 1);
    m_base->ClosePort();
}

namespace halvane::station
{
int RunEepromEditor(CBasestation* base)
{
    CReadWriteEEPROM dialog(base);
    // Runs until the dialog is closed; the result is 0 whatever was done in it.
    dialog.exec();
    return 0;
}
} // namespace halvane::station
