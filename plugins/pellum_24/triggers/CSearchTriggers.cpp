/*
 * Searches the trigger database by one field, one operator and a typed value. Choosing a field
 * refills the operator list with those that go with it, and OnApply reads all three controls and
 * passes the matches to ShowResult. The operator list must be filled before a search, which the
 * constructor sees to by calling OnFieldChanged itself.
 */
#include "triggers/CSearchTriggers.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

CSearchTriggers::CSearchTriggers(QWidget* parent) : CTriggerList(parent)
{
    setObjectName("CSearchTriggers");
    setWindowTitle("Search Triggers");
    m_field = new QComboBox(this);
    m_field->setObjectName("11145");
    m_field->addItems({"Trigger ID", "Node", "Download Date", "Sweeps", "Channels"});
    m_operator = new QComboBox(this);
    m_operator->setObjectName("11147");
    m_value = new QLineEdit(this);
    m_value->setObjectName("11148");
    auto* apply = new QPushButton("Apply", this);
    apply->setObjectName("3");
    // Enter in the value runs the search rather than closing the list.
    apply->setDefault(true);
    auto* ok = new QPushButton("OK", this);
    ok->setObjectName("1");
    auto* top = new QHBoxLayout;
    top->addWidget(new QLabel("Match:", this));
    top->addWidget(m_field);
    top->addWidget(m_operator);
    top->addWidget(m_value, 1);
    top->addWidget(apply);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(ok);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(top);
    layout->addWidget(m_list, 1);
    layout->addLayout(buttons);
    resize(600, 320);
    // addItems selected the first field before the signal was connected, so its operators are
    // loaded by hand.
    OnFieldChanged();
    connect(m_field, &QComboBox::currentIndexChanged, this, [this] { OnFieldChanged(); });
    connect(apply, &QPushButton::clicked, this, [this] { OnApply(); });
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);
}

void CSearchTriggers::OnFieldChanged()
{
    m_operator->clear();
    const auto field = static_cast<pellum::TriggerField>(std::max(0, m_field->currentIndex()));
    // Each item carries its operator as data: the list is rebuilt for each field, so a row number
    // alone does not tell the operator, and OnApply must read currentData instead of the index.
    for (pellum::TriggerOperator op : pellum::OperatorsOf(field))
        m_operator->addItem(pellum::OperatorText(op), static_cast<int>(op));
    m_operator->setCurrentIndex(0);
}

void CSearchTriggers::OnApply()
{
    Clear();
    const auto field = static_cast<pellum::TriggerField>(std::max(0, m_field->currentIndex()));
    const auto op = static_cast<pellum::TriggerOperator>(m_operator->currentData().toInt());
    ShowResult(pellum::SearchTriggers(databasePath(), field, op, m_value->text().toStdString()));
}
