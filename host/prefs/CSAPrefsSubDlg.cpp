#include "prefs/CSAPrefsSubDlg.h"

#include <QKeyEvent>

CSAPrefsSubDlg::CSAPrefsSubDlg(int templateId) : QWidget(nullptr), m_templateId(templateId) {}

void CSAPrefsSubDlg::Create(QWidget* parent)
{
    if (m_created)
        return;
    setParent(parent);
    m_created = true;
    OnInitDialog();
}

void CSAPrefsSubDlg::keyPressEvent(QKeyEvent* event)
{
    // Esc must not reach the dialog; Enter goes on to its default button.
    if (event->key() == Qt::Key_Escape)
    {
        event->accept();
        return;
    }
    QWidget::keyPressEvent(event);
}
