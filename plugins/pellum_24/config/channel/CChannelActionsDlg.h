#pragma once
// "Calibration Coefficients": every channel's equation, unit, slope and offset straight from the node's calibration
// block, and the changed rows written back with Apply or OK.
#include <QDialog>
#include <array>
#include <set>

class CNode;
class CEditNumericFloat;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;

class CChannelActionsDlg : public QDialog
{
  public:
    struct ChannelControls
    {
        QLabel* number = nullptr;
        QComboBox* equation = nullptr;
        QLineEdit* equationText = nullptr;
        QComboBox* unit = nullptr;
        CEditNumericFloat* slope = nullptr;
        CEditNumericFloat* offset = nullptr;
    };

    CChannelActionsDlg(CNode* node, QWidget* parent = nullptr);

    // The load; false when it failed or was cancelled (the dialog must not show).
    bool Initialize();
    // 0 written (or nothing to write), -1 a failure (rows written so far stay written).
    int OnBnClickedApply();
    void accept() override; // OK: writes, then closes whatever the outcome

    int ChannelCount() const { return m_channelCount; }
    std::array<ChannelControls, 8> m_rows;
    QPushButton* m_apply;
    QPushButton* m_ok;
    QPushButton* m_cancel;

  private:
    void showRows();
    void showEquationText(int row);

    CNode* m_node;
    int m_channelCount = 0;
    std::set<int> m_edited;
    bool m_showing = false;
};

// The command's window: runs the dialog for the node with `parent`.
int RunCalibrationCoefficients(CNode* node, QWidget* parent);
