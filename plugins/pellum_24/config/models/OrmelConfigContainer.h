#pragma once
// "Cobrin Configuration": the energy-meter node, which reports up to eight registers of the Modbus meter it reads
// as its channels. The channels, the sample rate and the boot mode are node words; the meter's per-phase settings
// are holding registers of the meter, reached through the node. OrmelConfiguration loads and saves.
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "config/models/ModelConfigDialog.h"
#include "config/models/ModelConfiguration.h"
#include "config/NodeConfiguration.h"

class CNode;
class QCheckBox;
class QComboBox;
class QLineEdit;
class QPushButton;
class QString;
class QSpinBox;
class QTabWidget;

namespace pellum::config
{
enum OrmelKey : int
{
    METER_CHANNEL_MASK = 0,
    METER_REGISTER_FIRST = 1, // 1..8, channel 1..8
    METER_CT_A = 9,           // CT, gain, angle of phase A 9..11, B 12..14, C 15..17
    METER_SAMPLE_RATE = 18,
    METER_AVERAGING = 20,
    METER_PHASE_OFFSET = 21,
    METER_BOOT_MODE = 22,
};

struct OrmelChannel
{
    bool enabled = false;
    int category = -1; // index into METER_CATEGORIES
    int measurement = -1; // row of the category's register table
};

struct OrmelForm
{
    std::array<OrmelChannel, 8> channels;
    std::array<int, 3> ct{};      // amperes
    std::array<int, 3> gain{};    // percent
    std::array<int, 3> angle{};   // thousandths of a degree, as the meter keeps them
    std::vector<Choice> rates;
    int rate = -1;
    int averaging = -1; // index into AVERAGING_OPTIONS
    int phaseOffset = -1; // index into PHASE_ANGLE_OPTIONS
    std::vector<Choice> bootModes;
    int bootMode = -1;
};

class OrmelConfiguration
{
  public:
    explicit OrmelConfiguration(CNode* node) : m_node(node) {}
    int Load(QWidget* parent);
    // 0 saved or nothing to save; -1 failed (every change kept for the next save).
    int Save(QWidget* parent);
    // "Zero Energy" (false) or "Zero Demand" (true), asked first; true when the meter took it.
    bool Zero(bool demand, QWidget* parent);
    const OrmelForm& Form() const { return m_form; }
    const ChangeSet& Changes() const { return m_changes; }
    CNode* Node() const { return m_node; }
    // The register number the node keeps for a channel (0 when none is chosen).
    std::uint16_t RegisterOf(int channel) const;

    // 1..8; a channel switched on with no register takes the first of the first type.
    void SetChannelEnabled(int channel, bool enabled);
    void SetCategory(int channel, int category);       // selects the category's first register
    void SetMeasurement(int channel, int row);
    void SetCt(int phase, int amperes); // phase 0..2
    void SetGain(int phase, int percent);
    void SetAngle(int phase, int thousandths);
    // The thousandths of a degree in a decimal text as typed ("1.001" is 1001); false when it holds no number.
    static bool AngleOfText(const QString& text, int* thousandths);
    void SetRate(int index);
    void SetAveraging(int index);
    void SetPhaseOffset(int index);
    void SetBootMode(int index);

  private:
    CNode* m_node;
    OrmelForm m_form;
    ChangeSet m_changes;
};
} // namespace pellum::config

class OrmelConfigContainer : public pellum::config::ModelConfigDialog
{
  public:
    OrmelConfigContainer(CNode* node, QWidget* parent = nullptr);
    bool Initialize();
    pellum::config::OrmelConfiguration& Logic() { return m_logic; }
    // Cancel and Esc: accepted once Apply or OK wrote, so the caller reads the node again.
    void reject() override;

    QTabWidget* m_tabs; // 11495
    std::array<QCheckBox*, 8> m_enabled{};
    std::array<QComboBox*, 8> m_types{};
    std::array<QComboBox*, 8> m_measurements{};
    std::array<QSpinBox*, 3> m_ct{};
    std::array<QSpinBox*, 3> m_gain{};
    std::array<QLineEdit*, 3> m_angle{};
    QComboBox* m_rate;
    QComboBox* m_averaging;
    QComboBox* m_phaseOffset;
    QComboBox* m_bootMode;
    QPushButton* m_zeroEnergy;
    QPushButton* m_zeroDemand;

  protected:
    int save() override;
    void refresh() override;

  private:
    QWidget* channelsPage();
    QWidget* optionsPage();

    pellum::config::OrmelConfiguration m_logic;
    bool m_filling = false;
};
