#pragma once
// "Add Node": the address of one node to add under a base station.
#include <QDialog>

class CBasestation;
class QLabel;

namespace halvane
{
class AddressEdit;
}

class CAddNode : public QDialog
{
  public:
    explicit CAddNode(CBasestation* base, QWidget* parent = nullptr);

    // The text of the address edit as the user left it; OK refuses values outside 1..65535.
    void accept() override;
    int address() const { return m_address; }

    halvane::AddressEdit* m_addressEdit; // 1016 with its up-down buttons (1017): one control, one value
    QLabel* m_channelText;               // 10030

  private:
    CBasestation* m_basestation;
    int m_address = 1;
};
