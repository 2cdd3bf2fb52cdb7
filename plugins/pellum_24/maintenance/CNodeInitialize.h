#pragma once
// "Initialize Node": a new identity and the factory defaults of a chosen model for a node.
#include <QDialog>

#include "config/TypedSpin.h"
#include "maintenance/NodeInitialization.h"

class CNode;
class QComboBox;
class QLabel;
class QRadioButton;
class QSpinBox;

class CNodeInitialize : public QDialog
{
  public:
    explicit CNodeInitialize(CNode* node, QWidget* parent = nullptr);

    void OnBnClickedWrite();
    // The catalogue, family or model changed.
    void ListFamilies(int preselectType);
    void ListModels(int preselectType);
    void OnModelChanged();
    void OnSerialChanged();

    // The model type of the selected entry; 0 when none.
    int SelectedModelType() const;
    pellum::InitializationChoice Choice() const;

    QComboBox* m_band;          // 11007
    QRadioButton* m_current;    // 11662
    QRadioButton* m_legacy;     // 11663
    QComboBox* m_family;        // 11013
    QComboBox* m_model;         // 11011
    QSpinBox* m_serial;         // 11012
    pellum::config::TypedSpin* m_address; // 11019
    QComboBox* m_region;        // 11010
    QComboBox* m_frequency;     // 11009
    QLabel* m_status;           // 11017
    pellum::InitializationRates m_rates;

  protected:
    void keyPressEvent(QKeyEvent* event) override;

  private:
    CNode* m_node;
    int m_preselectOption = -1; // while the window opens: the node's own option
};
