#pragma once
// EEPROM access as the dialogs use it: every radio failure retried until the user gives up, verified writes, the
// float words, and the notice to the dispatcher after each verified write.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "model/VerifiedEeprom.h"
#include "tables/OptionTables.h"

class CNode;
namespace halvane
{
class IProgress;
}
class QWidget;

namespace pellum
{
// The retried and verified access lives in the shared library, which the calibration wizards use too.
using halvane::ReadEepromFloatWithRetry;
using halvane::ReadEepromWithRetry;
using halvane::WriteEepromFloatVerified;
using halvane::WriteEepromVerified;
using halvane::WriteEepromWordVerified;
int WriteEepromAndNotify(CNode* node, int address, std::uint16_t value, halvane::IProgress* progress);
int WriteEepromFloatAndNotify(CNode* node, int address, float value, halvane::IProgress* progress);
// The progress window of a node dialog's operation: smooth bar over 0..upper, one text line 390 wide, modal.
std::unique_ptr<halvane::IProgress> OpenNodeProgress(QWidget* parent, const std::string& title, int upper);

void FloatToEepromWords(std::uint32_t bits, std::uint16_t* first, std::uint16_t* second);
float RoundFloat(float* value, int decimals);
double LogBase(double x, double base);
bool FloatsNearlyEqual(float a, float b);
void GetModelGainValues(int modelType, std::vector<int>& gains);
} // namespace pellum
