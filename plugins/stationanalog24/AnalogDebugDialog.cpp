/*
 * Adapts the shared EEPROM dialog by giving its button "12" the object name "2" and making
 * rejection run the transmitter test.
 */
#include "AnalogDebugDialog.h"

#include <QPushButton>

namespace halvane::analog
{
AnalogReadWriteEEPROM::AnalogReadWriteEEPROM(CBasestation* base, QWidget* parent) : CReadWriteEEPROM(base, parent)
{
    if (auto* test = findChild<QPushButton*>("12"))
        test->setObjectName("2");
}

void AnalogReadWriteEEPROM::reject()
{
    // The base class's reject isn't called, since it would close the dialog.
    OnTestTransmitter();
}

int RunEepromEditor(CBasestation* base)
{
    AnalogReadWriteEEPROM dialog(base);
    dialog.exec();
    return 0;
}
} // namespace halvane::analog
