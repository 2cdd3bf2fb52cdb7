#pragma once
#include "app/ManualEntry.h"

#include <QDialog>
#include <QLineEdit>
#include <string>

// An aggregator that discovery does not find: name, address and TCP port.
class CAddZUPHDlg : public QDialog
{
    Q_OBJECT

  public:
    explicit CAddZUPHDlg(QWidget* parent = nullptr);

    // The texts as typed, read when OK was pressed.
    const std::string& NameText() const { return m_nameText; }
    const std::string& AddressText() const { return m_addressText; }
    const std::string& PortText() const { return m_portText; }
    bool Accepted() const { return m_accepted; }

    QLineEdit* NameEdit() const { return m_name; }
    QLineEdit* AddressEdit() const { return m_address; }
    QLineEdit* PortEdit() const { return m_port; }

    static constexpr const char* kNotAnInteger = "Enter an integer.";

  public slots:
    void accept() override;

  private:
    void OnPortChange(const QString& text);

    QLineEdit* m_name;
    QLineEdit* m_address;
    QLineEdit* m_port;
    ManualEntry::PortField m_portField;
    std::string m_nameText, m_addressText, m_portText;
    bool m_accepted = false;
};
