#pragma once
// Two small node windows of the node's context menu: "Auto-Balance" (balance one channel to a target and read a
// channel's sample; the node's log lines report the commands) and "Node Graphing Properties" (the valid streaming
// range of the node's graph; nothing goes to the node).
#include <QDialog>

class CNode;
class QComboBox;
class QLineEdit;
class QSpinBox;

class CAutoBalance_h : public QDialog
{
  public:
    CAutoBalance_h(CNode* node, QWidget* parent = nullptr);
    void OnEnKillfocusTarget();
    void OnBnClickedBalance();
    void OnBnClickedSample();

    QComboBox* m_channel; // 11151
    QLineEdit* m_target;  // 11152 with its spin 11157
    QLineEdit* m_sample;  // 11154

  private:
    int readTarget();
    CNode* m_node;
    int m_targetValue = 2048;
};

class CNodeGraphProperties_H : public QDialog
{
  public:
    CNodeGraphProperties_H(CNode* node, QWidget* parent = nullptr);
    void OnEnKillfocusLow();
    void OnEnKillfocusHigh();
    void accept() override; // OnOK

    QLineEdit* m_low;  // 11226
    QLineEdit* m_high; // 11228

  private:
    CNode* m_node;
};
