#pragma once
// "mV/V Calculator": a bridge channel's slope from the sensor's rated output and its full-scale range.
#include <QDialog>

class CNode;
class CEditNumericFloat;
class QLabel;

class CMvPerVCalculator : public QDialog
{
  public:
    CMvPerVCalculator(CNode* node, int gain, float* result, QWidget* parent = nullptr);
    void accept() override; // OnBnClickedOk

    CEditNumericFloat* m_mvPerV; // 11673
    CEditNumericFloat* m_range;  // 11674
    QLabel* m_gainText;          // 11676

  private:
    CNode* m_node;
    int m_gain;
    float* m_result;
};
