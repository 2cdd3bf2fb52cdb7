#pragma once
// "Radio Configuration": the node's operating frequency and transmit power, and its power cycle.
#include <QDialog>

#include "config/radio/RadioConfiguration.h"

class CNode;
class QComboBox;

class CConfigRadio : public QDialog
{
  public:
    explicit CConfigRadio(CNode* node, QWidget* parent = nullptr);
    // Reads the node; false when the dialog must not be shown.
    bool Initialize();
    void OnBnClickedWrite();
    void OnBnClickedCyclePower();

    QComboBox* m_frequency; // 10009
    QComboBox* m_power;     // 10015

  private:
    CNode* m_node;
};
