#pragma once
// The analog base station's "Debug Functions": its transmitter test button is the dialog's cancel button, so Esc
// and the close box run the test, and the dialog closes only with OK.
#include "maintenance/CReadWriteEEPROM.h"

namespace halvane::analog
{
class AnalogReadWriteEEPROM : public CReadWriteEEPROM
{
  public:
    explicit AnalogReadWriteEEPROM(CBasestation* base, QWidget* parent = nullptr);
    void reject() override;
};

int RunEepromEditor(CBasestation* base);
} // namespace halvane::analog
