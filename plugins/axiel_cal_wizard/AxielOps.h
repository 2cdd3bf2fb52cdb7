#pragma once
// The "Axiel Calibrator" tool's entry, descriptor and four-slot table, the two sheets it runs and its configuration
// dialog.
#include <QDialog>
#include <cstdint>
#include <memory>

#include "AxielPages.h"
#include "plugin/PluginInterface.h"

class CNode;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace axiel
{
bool LoadPlugin(PXChPlugin** out, SPluginHost* host);
PXChPlugin* Descriptor();

// The full wizard: the start page and the calibration page for the channel (255: the user chooses).
struct FullWizard
{
    FullWizard(CNode* node, unsigned short channel, QWidget* parent);
    CStart start;
    CCalibrate calibrate;
    std::unique_ptr<CAxielWizard> sheet;
};

// The calibration page alone. A start page is made, as the wizard's pages expect one, but never added.
struct SinglePageWizard
{
    SinglePageWizard(CNode* node, unsigned short channel, QWidget* parent);
    // IDOK with the page's slope and offset after Finish; else the sheet's result and the outputs untouched.
    int Result(int sheetResult, float* slope, float* offset) const;
    CStart start;
    CCalibrate calibrate;
    std::unique_ptr<CAxielWizard> sheet;
};

int RunFullWizard(CNode* node, unsigned short channel, QWidget* parent);
int RunSinglePage(CNode* node, unsigned short channel, float* slope, float* offset, QWidget* parent);

// "Axiel Configuration": the channel and node, the conversion (shown, not editable), and the full wizard.
class CAxielSetup : public QDialog
{
  public:
    CAxielSetup(CNode* node, std::uint8_t channel, QWidget* parent = nullptr);
    void OnRunWizard();
    float gain = 0;
    float offset = 0;
    QLabel* ChannelText() const { return m_channelText; }
    QLabel* NodeText() const { return m_nodeText; }
    QComboBox* Units() const { return m_units; }
    QLineEdit* GainEdit() const { return m_gainEdit; }
    QLineEdit* OffsetEdit() const { return m_offsetEdit; }
    QPushButton* ApplyButton() const { return m_apply; }
    QPushButton* RunButton() const { return m_run; }

  private:
    CNode* m_node;
    std::uint8_t m_channel;
    QLabel* m_channelText = nullptr;
    QLabel* m_nodeText = nullptr;
    QLineEdit* m_gainEdit = nullptr;
    QLineEdit* m_offsetEdit = nullptr;
    QComboBox* m_units = nullptr;
    QPushButton* m_apply = nullptr;
    QPushButton* m_run = nullptr;
};
} // namespace axiel
