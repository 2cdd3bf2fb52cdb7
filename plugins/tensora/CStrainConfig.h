#pragma once
// The bits-to-strain conversion the wizard last produced for one channel in this run of the program: shown,
// corrected and written to the node, or made again by running the wizard.
#include <QDialog>

class CNode;
class QLineEdit;
class QPushButton;

namespace tensora
{
struct SNodeChannelResult;

class CStrainConfig : public QDialog
{
  public:
    CStrainConfig(CNode* node, int channelIndex, QWidget* parent = nullptr);

    void OnGainKillFocus();
    void OnOffsetKillFocus();
    void OnApply();
    void OnRunWizard();

    float gain = 0;
    float offset = 0;
    QLineEdit* GainEdit() const { return m_gainEdit; }
    QLineEdit* OffsetEdit() const { return m_offsetEdit; }
    QPushButton* ApplyButton() const { return m_apply; }

  private:
    void showCached();
    CNode* m_node;
    int m_channelIndex;
    SNodeChannelResult* m_cached = nullptr;
    QLineEdit* m_gainEdit = nullptr;
    QLineEdit* m_offsetEdit = nullptr;
    QPushButton* m_apply = nullptr;
};
} // namespace tensora
