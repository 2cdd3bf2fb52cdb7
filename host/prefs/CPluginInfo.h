#pragma once
// The details box of one plug-in library, read from the library itself.
#include <QDialog>
#include <string>

class QLabel;

class CPluginInfo : public QDialog
{
    Q_OBJECT

  public:
    CPluginInfo(std::string path, QWidget* parent);

    // The value beside a label, by the label's object name ("name", "version", ...).
    QString Value(const char* field) const;

    std::string m_path;

  private:
    void OnInitDialog();
};
