#pragma once
// "Search Triggers": the triggers whose field compares with a typed value as the chosen operator says.
#include "triggers/CTriggerList.h"

class QComboBox;
class QLineEdit;

class CSearchTriggers : public CTriggerList
{
  public:
    explicit CSearchTriggers(QWidget* parent);
    void OnFieldChanged();
    void OnApply();

    QComboBox* m_field;    // 11145
    QComboBox* m_operator; // 11147
    QLineEdit* m_value;    // 11148
};
