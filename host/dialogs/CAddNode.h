#pragma once
// "Add Node": the address of a node to add under the base station on a COM port.
#include <QDialog>

namespace halvane
{
class AddressEdit;
}

class CAddNode : public QDialog
{
    Q_OBJECT
  public:
    explicit CAddNode(int comPort, QWidget* parent = nullptr);
    halvane::AddressEdit* AddressInput() const { return m_input; }
    int m_nodeAddress = 1; // set when the dialog closes with OK
    int m_comPort;

  public slots:
    void accept() override; // refuses an address outside 1..65535 and stays open

  private:
    halvane::AddressEdit* m_input;
};
