/*
 * Edits a node's graph settings in place. The constructor copies the title, the axis labels and
 * the cached count into widgets, and accept writes them back to the same node, so cancelling
 * leaves it untouched. The node is held by plain pointer and used again on OK, so it must outlive
 * the dialog.
 */
#include "streaming/CRealtimeGraphProperties.h"

#include <QDialogButtonBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QLineEdit>
#include <QSpinBox>
#include <QVBoxLayout>

#include "HostText.h"
#include "model/CNode.h"

CRealtimeGraphProperties::CRealtimeGraphProperties(CNode* node, QWidget* parent) : QDialog(parent), m_node(node)
{
    setWindowTitle(QString("%1 %2").arg(halvane::HostText(709, "Graph Properties - Node")).arg(node->GetAddress()));
    auto* outer = new QVBoxLayout(this);
    auto* group = new QGroupBox(halvane::HostText(710, "Graph Title"), this);
    auto* form = new QFormLayout(group);
    const SNodeGraphSettings& g = node->m_graphSettings;
    m_titleEdit = new QLineEdit(QString::fromStdString(g.m_title), group);
    m_xLabelEdit = new QLineEdit(QString::fromStdString(g.m_xLabel), group);
    m_yLabelEdit = new QLineEdit(QString::fromStdString(g.m_yLabel), group);
    m_cachedPoints = new QSpinBox(group);
    // Set before the value, because a spin box starts with the range 0 to 99 and would cut a
    // stored 250 to 99. A stored value outside 1 to 5000 is shown at the nearer bound, and OK then
    // saves that bound.
    m_cachedPoints->setRange(1, 5000);
    m_cachedPoints->setValue(g.m_cachedSweeps);
    form->addRow(halvane::HostText(501, "Graph Title:"), m_titleEdit);
    form->addRow(halvane::HostText(502, "X-Axis Label:"), m_xLabelEdit);
    form->addRow(halvane::HostText(503, "Y-Axis Label:"), m_yLabelEdit);
    form->addRow(halvane::HostText(504, "Cached Data Points:"), m_cachedPoints);
    outer->addWidget(group);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    outer->addWidget(buttons);
}

void CRealtimeGraphProperties::accept()
{
    // All four settings are written before the base class ends the dialog, so a caller sees them
    // once exec() returns. The texts are stored as typed, empty ones included.
    SNodeGraphSettings& g = m_node->m_graphSettings;
    g.m_title = m_titleEdit->text().toStdString();
    g.m_xLabel = m_xLabelEdit->text().toStdString();
    g.m_yLabel = m_yLabelEdit->text().toStdString();
    g.m_cachedSweeps = m_cachedPoints->value();
    QDialog::accept();
}
