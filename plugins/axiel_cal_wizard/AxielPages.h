#pragma once
// The sheet of the accelerometer wizard and its two pages: the start page with its link test, and the calibration
// page, which streams one axis while the user turns the node, charts it, shows the extremes and their slope and
// offset, and writes them into the node on Accept.
#include <QString>
#include <atomic>

#include "AccelCalibration.h"
#include "ui/CNewWizDialog.h"
#include "ui/CNewWizPage.h"

class CNode;
class CStaticColor;
class QComboBox;
class QLabel;
class QPushButton;
class QSpinBox;
class QTimer;
namespace halvane
{
class GraphControl;
}

namespace axiel
{
class CNodeView;

enum : unsigned
{
    kPageStart = 139,
    kPageCalibrate = 141,
};

class CAxielWizard : public CNewWizDialog
{
  public:
    explicit CAxielWizard(QWidget* parent = nullptr);
    bool OnInitDialog() override;
};

class CStart : public CNewWizPage
{
  public:
    explicit CStart(CNode* node, QWidget* parent = nullptr);
    void OnSetActive() override;
    void OnTestSettings();
    QPushButton* TestButton() const { return m_test; }
    CStaticColor* Status() const { return m_status; }
    CStaticColor* PromptLine() const { return m_prompt; }

  protected:
    bool OnInitDialog() override;

  private:
    CNode* m_node;
    QLabel* m_com = nullptr;
    QLabel* m_address = nullptr;
    QPushButton* m_test = nullptr;
    CStaticColor* m_status = nullptr;
    CStaticColor* m_prompt = nullptr;
};

class CCalibrate : public CNewWizPage
{
  public:
    // A channel of 1 to 3 is fixed: the page runs in its compact form, without Accept, and returns its coefficients.
    CCalibrate(CNode* node, unsigned short channel, QWidget* parent = nullptr);
    void OnSetActive() override;
    // A running calibration is stopped first.
    bool OnQueryCancel() override { return !m_running.load(); }
    void OnCalibrate();
    void OnStop() { m_running.store(false); }
    void OnAccept();

    bool FixedChannel() const { return m_fixed; }
    int Channel() const { return m_channel; }
    float slope = 1.0f;
    float offset = 0.0f;
    int highest = 0;
    int lowest = kLevelLimit;
    // The coefficients shown came from a run that ended cleanly and may be written or returned.
    bool Usable() const { return m_cleanRun && IsUsableCalibration(highest, lowest, {slope, offset}); }

    QComboBox* ChannelList() const { return m_channels; }
    QPushButton* CalibrateButton() const { return m_calibrate; }
    QPushButton* StopButton() const { return m_stop; }
    QPushButton* AcceptButton() const { return m_accept; }
    QSpinBox* LowEdit() const { return m_low; }
    QSpinBox* HighEdit() const { return m_high; }
    QLabel* SlopeText() const { return m_slopeText; }
    QLabel* OffsetText() const { return m_offsetText; }
    CStaticColor* Status() const { return m_status; }
    CStaticColor* PromptLine() const { return m_prompt; }
    halvane::GraphControl* Graph() const { return m_graph; }
    CNodeView* View() const { return m_view; }

  protected:
    bool OnInitDialog() override;

  private:
    friend class PageSink;
    void ComputeCoefficients();
    void DrawLevelLines();
    void levelsChanged();
    void chooseChannel(int index);
    void enableLevels(bool enable);
    void sheetButton(int id, bool enable);

    CNode* m_node;
    unsigned short m_channel;
    bool m_fixed;
    bool m_cleanRun = false;
    std::atomic<bool> m_running{false};
    int m_charted = 0;
    QComboBox* m_channels = nullptr;
    QLabel* m_com = nullptr;
    QLabel* m_address = nullptr;
    halvane::GraphControl* m_graph = nullptr;
    CNodeView* m_view = nullptr;
    CStaticColor* m_status = nullptr;
    CStaticColor* m_prompt = nullptr;
    QPushButton* m_calibrate = nullptr;
    QPushButton* m_stop = nullptr;
    QPushButton* m_accept = nullptr;
    QLabel* m_lowLabel = nullptr;
    QLabel* m_highLabel = nullptr;
    QSpinBox* m_low = nullptr;
    QSpinBox* m_high = nullptr;
    QLabel* m_slopeText = nullptr;
    QLabel* m_offsetText = nullptr;
    QTimer* m_timer = nullptr;
};
} // namespace axiel
