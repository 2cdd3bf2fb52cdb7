#pragma once
// "Read/Write EEPROM": one location of the node read or written, as a word or as a float.
#include <QDialog>

#include "maintenance/EepromTool.h"

class CEditNumericFloat;
class CNode;
class QLabel;
class QSpinBox;

class CReadWriteEEPROM : public QDialog
{
  public:
    CReadWriteEEPROM(CNode* node, pellum::EepromAccess mode, QWidget* parent = nullptr);

    void OnBnClickedRead();
    void OnBnClickedWrite();

    QSpinBox* m_location;       // 1019 + 1020
    CEditNumericFloat* m_value; // 1021
    QLabel* m_status;           // 11325

  private:
    void show(const pellum::EepromToolResult& result);

    CNode* m_node;
    pellum::EepromAccess m_mode;
};
