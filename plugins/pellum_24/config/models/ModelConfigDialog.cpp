/*
 * Builds the window frame with its three buttons and sends Apply and OK down the same path:
 * m_applied is set, the derived dialog's save() runs, then refresh(), and OK goes on to close the
 * window when the result is not negative.
 */
#include "config/models/ModelConfigDialog.h"

#include <QHBoxLayout>
#include <QPushButton>
#include <QVBoxLayout>

namespace pellum::config
{
ModelConfigDialog::ModelConfigDialog(QWidget* parent, const std::string& title, const char* closeText) : QDialog(parent)
{
    setWindowTitle(QString::fromStdString(title));
    m_apply = new QPushButton("Apply", this);
    m_ok = new QPushButton("OK", this);
    m_close = new QPushButton(closeText, this);
    // With auto-default off, Enter goes to OK even while the focus is on Apply or Close.
    m_apply->setAutoDefault(false);
    m_close->setAutoDefault(false);
    m_ok->setDefault(true);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(m_apply);
    buttons->addWidget(m_ok);
    buttons->addWidget(m_close);
    auto* layout = new QVBoxLayout(this);
    m_body = new QVBoxLayout;
    layout->addLayout(m_body);
    layout->addLayout(buttons);
    connect(m_apply, &QPushButton::clicked, this, [this] { OnApply(); });
    connect(m_ok, &QPushButton::clicked, this, [this] { accept(); });
    connect(m_close, &QPushButton::clicked, this, [this] { reject(); });
}

int ModelConfigDialog::OnApply()
{
    m_applied = true;
    const int result = save();
    refresh();
    return result;
}

void ModelConfigDialog::accept()
{
    // Set before the save runs, so the flag tells that a save was tried, whatever its result.
    m_applied = true;
    const int result = save();
    refresh();
    if (result < 0)
        return;
    QDialog::accept();
}

void ModelConfigDialog::reject()
{
    QDialog::reject();
}
} // namespace pellum::config
