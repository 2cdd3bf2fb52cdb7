#pragma once
// "External Application Name": names a chosen program and stores it.
#include <QDialog>
#include <string>

class QLineEdit;

class CExternalAppName : public QDialog
{
  public:
    explicit CExternalAppName(std::string location, QWidget* parent = nullptr);

    void OnOK();

    QLineEdit* m_name; // 1168
    std::string m_location;
};
