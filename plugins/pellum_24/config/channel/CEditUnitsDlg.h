#pragma once
// "Configuration (Channel n)": one channel's label, class, unit and conversion, IEPE sensitivity, low-pass filter
// and, on bridge channels, the amplifier's gain, the balance and a test reading. It edits a copy of the channel's
// settings, which the channels tab takes back on OK; only the balance and the test reading touch the node, and they
// leave its words as they found them.
#include <QDialog>
#include <array>

#include "config/channel/ChannelBalance.h"
#include "config/ChannelSettings.h"
#include "config/channel/IepePresetFile.h"
#include "tables/UnitTables.h"

class CNode;
class CEditNumericFloat;
class CStaticColor;
class CStaticIcon;
class CStaticImage;
class QComboBox;
class QHBoxLayout;
class QSpacerItem;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QSpinBox;

class CEditUnitsDlg : public QDialog
{
  public:
    CEditUnitsDlg(CNode* node, int channel, const pellum::config::SChannelSettings& settings,
                  QWidget* parent = nullptr);

    pellum::config::SChannelSettings GetSettings() const { return m_settings; }
    bool IepeMode() const;
    int CurrentUnit() const { return m_currentUnit; }
    float WorkingSlope() const { return m_slope; }
    float WorkingOffset() const { return m_offset; }

    void accept() override;

    // The handlers, named as the dialog's controls call them.
    void OnCbnSelchangeClass();
    void OnCbnSelchangeUnits();
    void OnBnClickedModify();
    void OnBnClickedResetCoefficients();
    void OnBnClickedCalibrate();
    void OnCbnSelchangePreset();
    void OnBnClickedEditPresets();
    void OnEnChangeCoefficient();
    void OnEnKillfocusGain();
    void OnBnClickedAutoBalance();
    void OnBnClickedSampleChannel();
    void OnBnClickedCalculateMvPerV();
    int GetGainEntry(bool quantize);
    std::string GetRangeText() const;

    QLineEdit* m_label;               // 41022
    QComboBox* m_class;               // 32802
    QComboBox* m_units;               // 32801
    QPushButton* m_calibrate;         // 32800
    QPushButton* m_reset;             // 32794
    CStaticColor* m_status;           // 32795
    QLabel* m_convertLabel;           // 32799
    CEditNumericFloat* m_slopeEdit;   // 32796
    CEditNumericFloat* m_offsetEdit;  // 32798
    QPushButton* m_modify;            // 32797
    CEditNumericFloat* m_sensitivity; // 32803
    QComboBox* m_presets;             // 11650
    QPushButton* m_editPresets;       // 11651
    QPushButton* m_mvPerV;            // 11481
    QLabel* m_formula;                // 41059
    QLabel* m_range;                  // 41058
    QComboBox* m_filter;              // 11366
    QLabel* m_filterLabel;            // 11562
    CStaticImage* m_picture;          // 41044
    // Amplifier
    QWidget* m_pgaGroup;
    QLabel* m_gainLabel;                      // 41030
    QSpinBox* m_gain;                         // 41021 with its spin 41040
    QComboBox* m_gainList;                    // 11324
    QLabel* m_offsetPercent;                  // 41039
    QPushButton* m_balance;                   // 32793
    std::array<QRadioButton*, 3> m_targets{}; // 41041 High, 41042 Midscale, 41043 Low
    CStaticIcon* m_warningIcon;               // 41051
    CStaticColor* m_gainWarning;              // 41047
    CStaticColor* m_balanceWarning;           // 41052
    CStaticColor* m_slopeWarning;             // 11677
    // Test
    QWidget* m_testGroup;
    QPushButton* m_sample;     // 41050
    QLineEdit* m_adValue;      // 41048
    QLineEdit* m_calibrated;   // 41049
    QLabel* m_calibratedLabel; // 41056
    QPushButton* m_ok;
    QPushButton* m_cancel;
    // The amplifier, conversion and test columns.
    QHBoxLayout* m_columns;

  private:
    void fillClassList();
    void fillUnitList(int kind);
    bool selectUnit(int unit);
    static constexpr int kNoUnit = -1;
    int selectedUnit() const; // item data, kNoUnit without a selection
    static bool isUnit(int unit); // "other" (0) is a unit the user can choose
    int selectedClass() const;
    void showCoefficients(float slope, float offset);
    void showSensitivity();
    void showIepeControls(bool show);
    bool resetCoefficients();
    void checkDefaultCoefficients();
    void updateConversionControls();
    void updateModifyState();
    void updateFormula();
    void updateRange();
    void updateGainWarnings();
    void status(const std::string& text);
    void loadPresets();
    void fillPresetList(const std::string& select);
    void startAmplifier();
    void layoutWithoutAmplifier(bool hideTest);

    CNode* m_node;
    int m_channel;
    pellum::config::SChannelSettings m_settings;
    UnitConversionMap m_conversions;
    bool m_modifyMode = false;
    int m_currentUnit = kUnitBits;
    int m_referenceUnit = kUnitBits;
    float m_referenceSlope = 1.0f;
    float m_referenceOffset = 0.0f;
    float m_slope = 1.0f;
    float m_offset = 0.0f;
    float m_customSensitivity = -1.0f;
    pellum::config::IepePresetMap m_presetMap;
    int m_gainMin = 0;
    int m_gainMax = 0;
    int m_gainKind = 0;
    int m_balanceGain = 0;
    int m_mvPerVGain = 0;
    bool m_mvPerVDone = false;
    bool m_slopeWarningMoved = false;
    bool m_hasAmplifier = false;
    pellum::config::AmplifierWords m_words;
    bool m_filling = false;
    QSpacerItem* m_filterIndent = nullptr;
};
