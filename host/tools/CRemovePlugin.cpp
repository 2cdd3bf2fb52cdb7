/*
 * Shows the names read from the store at construction and removes the current one on request.
 * OnRemove changes the store first and the list after it, so the two stay in step without another
 * read. Each removal takes effect at once; OK merely closes the dialog.
 */
#include "tools/CRemovePlugin.h"

#include "prefs/ExternalApplications.h"

#include <QHBoxLayout>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

CRemovePlugin::CRemovePlugin(QWidget* parent) : QDialog(parent)
{
    setObjectName("CRemovePlugin");
    setWindowTitle("Remove Application");
    m_names = new QListWidget(this);
    m_names->setObjectName("1051");
    m_remove = new QPushButton("Remove", this);
    m_remove->setObjectName("1030");
    auto* ok = new QPushButton("OK", this);
    ok->setObjectName("1");
    ok->setDefault(true);
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(m_remove);
    buttons->addStretch();
    buttons->addWidget(ok);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_names);
    layout->addLayout(buttons);
    connect(m_remove, &QPushButton::clicked, this, [this] { OnRemove(); });
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);
    // The row's text is also the key OnRemove passes to the store, so it has to stay the bare
    // name.
    for (const halvane::ExternalApplication& app : halvane::ReadStoredExternalApplications())
        m_names->addItem(QString::fromStdString(app.name));
    if (m_names->count() > 0)
        m_names->setCurrentRow(0);
    m_remove->setEnabled(m_names->count() > 0);
}

void CRemovePlugin::OnRemove()
{
    QListWidgetItem* item = m_names->currentItem();
    if (!item)
        return;
    // A failed delete leaves the list as the store still is.
    if (!halvane::RemoveExternalApplication(item->text().toStdString()))
        return;
    // Deleting the item also takes it out of the list widget, so the count below is already the
    // new one.
    delete item;
    if (m_names->count() > 0)
        m_names->setCurrentRow(0);
    m_remove->setEnabled(m_names->count() > 0);
}
