#pragma once
// "Read/Write Modbus Register": one register of a Modbus slave behind the node, read or written with the chosen
// data type and function codes.
#include <QDialog>

class CEditNumericFloat;
class CNode;
class QComboBox;
class QLabel;
class QSpinBox;

class ReadWriteModBus : public QDialog
{
  public:
    explicit ReadWriteModBus(CNode* node, QWidget* parent = nullptr);

    void OnBnClickedRead();
    void OnBnClickedWrite();
    void OnDataTypeChanged();

    QComboBox* m_dataType;      // 32802
    QComboBox* m_readOptions;   // 32803
    QComboBox* m_writeOptions;  // 32804
    QSpinBox* m_slave;          // 1023 + 1024
    QSpinBox* m_register;       // 1019 + 1020
    CEditNumericFloat* m_value; // 11493
    QLabel* m_status;           // 11325

  private:
    CNode* m_node;
};
