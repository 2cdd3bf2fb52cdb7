#pragma once
// The two calibration pages: the bridge values, the run that measures the channel, the slope and offset derived
// from it, and the writing of the channel's calibration block. CNodeStats runs the node's shunt, CManualConfig the
// external one; what they share is BridgePage.
#include <QString>
#include <optional>

#include "StrainMath.h"
#include "ui/CNewWizPage.h"

class CNode;
class CStaticColor;
class QComboBox;
class QLabel;
class QPushButton;

namespace tensora
{
class CStart;

class BridgePage : public CNewWizPage
{
  public:
    bool OnWizardFinish() override;
    void OnCalibrate();

    // The page's result.
    float slope = 0;
    float offset = 0;
    float simulatedStrain = 0;
    bool Calibrated() const { return m_calibrated; }
    int ChannelIndex() const { return m_channelIndex; }

    QComboBox* GaugesList() const { return m_lists[0]; }
    QComboBox* GaugeFactorList() const { return m_lists[1]; }
    QComboBox* GaugeResistanceList() const { return m_lists[2]; }
    QComboBox* ShuntResistanceList() const { return m_lists[3]; }
    QLabel* SimulatedStrainText() const { return m_strainText; }
    QPushButton* CalibrateButton() const { return m_calibrate; }
    CStaticColor* SlopeLine() const { return m_slopeLine; }
    CStaticColor* OffsetLine() const { return m_offsetLine; }
    CStaticColor* Status() const { return m_status; }

  protected:
    BridgePage(unsigned id, CNode* node, CStart* start, int channelIndex, int gain, int hwOffset, bool reduced);
    bool OnInitDialog() override;
    // Fills the lists from the stored values and takes the channel; the calibrated flag is cleared.
    void Enter();
    // From the selected entries (a selection change) or the typed texts.
    virtual void UpdateSimulatedStrain(bool fromList) = 0;
    // Measures the channel; the levels (or, for the node that computes itself, the result) on success.
    virtual bool Measure(std::uint8_t gauges, float factor, float rg, float rs) = 0;
    virtual std::optional<Calibration> Compute() const = 0;
    virtual bool RecomputeOnBridgeChange() const { return true; }
    void ComputeAndShow();
    void ShowResult();
    // Writes the block after asking; the page to move to, -1 to stay.
    long WriteCalibration(const char* progressTitle, bool stayOnCloseFailure);
    void SaveBridgeValues();
    QString ListText(int list, bool fromList) const;
    void OnBridgeChange(bool fromList);

    CNode* m_node;
    CStart* m_start;
    int m_channelIndex;
    int m_hardwareGain;
    int m_hardwareOffset;
    bool m_reduced;
    bool m_calibrated = false;

  private:
    QComboBox* m_lists[4] = {};
    QLabel* m_strainText = nullptr;
    QPushButton* m_calibrate = nullptr;
    CStaticColor* m_slopeLine = nullptr;
    CStaticColor* m_offsetLine = nullptr;
    CStaticColor* m_status = nullptr;
    bool m_filling = false;
};

class CNodeStats : public BridgePage
{
  public:
    CNodeStats(CNode* node, CStart* start, QWidget* parent = nullptr);
    CNodeStats(CNode* node, int channelIndex, int hardwareGain, int hardwareOffset, QWidget* parent = nullptr);
    void OnSetActive() override;
    long OnWizardNext() override;

    int baseline = 0;
    int shunted = 0;
    int baseline2 = 0;

  protected:
    void UpdateSimulatedStrain(bool fromList) override;
    bool Measure(std::uint8_t gauges, float factor, float rg, float rs) override;
    std::optional<Calibration> Compute() const override;
    bool RecomputeOnBridgeChange() const override;
};

class CManualConfig : public BridgePage
{
  public:
    CManualConfig(CNode* node, CStart* start, QWidget* parent = nullptr);
    CManualConfig(CNode* node, int channelIndex, int hardwareGain, int hardwareOffset, QWidget* parent = nullptr);
    void OnSetActive() override;
    long OnWizardNext() override;
    long OnWizardBack() override;

    int highLevel = 0;
    int lowLevel = 0;
    int middleLevel = 0;

  protected:
    void UpdateSimulatedStrain(bool fromList) override;
    bool Measure(std::uint8_t gauges, float factor, float rg, float rs) override;
    std::optional<Calibration> Compute() const override;
};
} // namespace tensora
