#pragma once
// "Scan Network": the range of addresses to probe, and whether to clear the base station's nodes first.
#include <QDialog>

class QCheckBox;
namespace halvane
{
class AddressEdit;
}

class CScanNetwork : public QDialog
{
    Q_OBJECT
  public:
    explicit CScanNetwork(QWidget* parent = nullptr);
    halvane::AddressEdit* FirstInput() const { return m_first; }
    halvane::AddressEdit* LastInput() const { return m_last; }
    QCheckBox* RemoveFirstBox() const { return m_removeFirst; }

    // Set when the dialog closes with OK.
    int m_firstAddress = 1;
    int m_lastAddress = 100;
    bool m_removeFirstFlag = false;

  public slots:
    void accept() override;

  private:
    halvane::AddressEdit* m_first;
    halvane::AddressEdit* m_last;
    QCheckBox* m_removeFirst;
};
