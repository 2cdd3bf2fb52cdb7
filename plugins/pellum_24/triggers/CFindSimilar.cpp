/*
 * Lists the stored triggers that agree with one reference trigger in a property picked from a
 * combo box. The constructor builds the widgets around the list inherited from CTriggerList and
 * ends with a first OnApply, so the dialog opens already filled; after that the Apply button
 * refreshes it. The reference is held as a bare pointer and must outlive the dialog.
 */
#include "triggers/CFindSimilar.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

CFindSimilar::CFindSimilar(const STrigger* reference, QWidget* parent) : CTriggerList(parent), m_reference(reference)
{
    setObjectName("CFindSimilar");
    setWindowTitle("Find Similar Triggers");
    m_match = new QComboBox(this);
    m_match->setObjectName("11145");
    m_match->addItems({"Trigger ID", "Node Address", "Sweeps", "Channels"});
    auto* apply = new QPushButton("Apply", this);
    apply->setObjectName("3");
    auto* ok = new QPushButton("OK", this);
    ok->setObjectName("1");
    ok->setDefault(true);
    auto* cancel = new QPushButton("Cancel", this);
    cancel->setObjectName("2");
    auto* top = new QHBoxLayout;
    top->addWidget(new QLabel("Match:", this));
    top->addWidget(m_match, 1);
    top->addWidget(apply);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(ok);
    buttons->addWidget(cancel);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(top);
    layout->addWidget(m_list, 1);
    layout->addLayout(buttons);
    resize(560, 320);
    connect(apply, &QPushButton::clicked, this, [this] { OnApply(); });
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    OnApply();
}

void CFindSimilar::OnApply()
{
    if (!m_reference)
        return;
    // The combo index is cast straight to SimilarField, so the item order in the constructor must
    // follow the enum; an index of -1 is raised to 0.
    const auto field = static_cast<pellum::SimilarField>(std::max(0, m_match->currentIndex()));
    ShowResult(pellum::FindSimilarTriggers(databasePath(), *m_reference, field));
}
