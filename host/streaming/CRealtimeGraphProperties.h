#pragma once
// "Graph Properties": a node's graph title, axis labels and the number of sweeps per graph update.
#include <QDialog>

class CNode;
class QLineEdit;
class QSpinBox;

class CRealtimeGraphProperties : public QDialog
{
    Q_OBJECT

  public:
    explicit CRealtimeGraphProperties(CNode* node, QWidget* parent = nullptr);
    void accept() override;

    QLineEdit* m_titleEdit;
    QLineEdit* m_xLabelEdit;
    QLineEdit* m_yLabelEdit;
    // Holds 1 to 5000: the stream worker divides its sweeps into batches of this many.
    QSpinBox* m_cachedPoints;

  private:
    CNode* m_node;
};
