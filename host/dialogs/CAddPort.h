#pragma once
// "Add Base Station": the COM number of a base station to add.
#include <QDialog>

namespace halvane
{
class AddressEdit;
}

class CAddPort : public QDialog
{
    Q_OBJECT
  public:
    explicit CAddPort(QWidget* parent = nullptr);
    halvane::AddressEdit* PortInput() const { return m_input; }
    int m_comPort = 1; // set when the dialog closes with OK

  public slots:
    void accept() override;

  private:
    halvane::AddressEdit* m_input;
};
