#pragma once
// "Remove Application": lists the stored external applications and deletes the selected one.
#include <QDialog>

class QListWidget;
class QPushButton;

class CRemovePlugin : public QDialog
{
  public:
    explicit CRemovePlugin(QWidget* parent = nullptr);

    void OnRemove();

    QListWidget* m_names;   // 1051
    QPushButton* m_remove;  // 1030
};
