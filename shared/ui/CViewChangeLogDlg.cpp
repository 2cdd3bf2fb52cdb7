/*
 * Shows a text in a read-only editor and writes it to a file the user picks. Display and file both
 * come from m_text, and Save As runs from the chooser to SaveTo, ending quietly if no file is
 * chosen.
 */
#include "ui/CViewChangeLogDlg.h"

#include <QHBoxLayout>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>
#include <fstream>

#include "services/ChooserService.h"
#include "services/PromptService.h"

CViewChangeLogDlg::CViewChangeLogDlg(const std::string& text, QWidget* parent)
    : QDialog(parent, Qt::Tool | Qt::WindowStaysOnTopHint), m_text(text)
{
    // Searching backwards from position 0 can match only at the very start, so this is a prefix
    // test.
    if (m_text.rfind("\xEF\xBB\xBF", 0) == 0)
        m_text.erase(0, 3);
    setWindowTitle("Change Log");
    setSizeGripEnabled(true);
    auto* edit = new QPlainTextEdit(QString::fromUtf8(m_text.data(), static_cast<int>(m_text.size())), this);
    edit->setObjectName("11318");
    edit->setReadOnly(true);
    edit->setLineWrapMode(QPlainTextEdit::NoWrap);
    auto* save = new QPushButton("Save As...", this);
    save->setObjectName("11317");
    auto* close = new QPushButton("Close", this);
    close->setObjectName("2");
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(save);
    buttons->addWidget(close);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(edit);
    layout->addLayout(buttons);
    connect(save, &QPushButton::clicked, this, [this] { OnSaveAs(); });
    connect(close, &QPushButton::clicked, this, &QDialog::reject);
    resize(480, 360);
}

void CViewChangeLogDlg::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    // It never gets smaller than it opened.
    if (!m_sized)
        setMinimumSize(size());
    // Only the first show fixes the minimum; otherwise reopening after the user had enlarged the
    // dialog would raise it.
    m_sized = true;
}

bool CViewChangeLogDlg::SaveTo(const std::string& path)
{
    // Binary mode writes the line endings just as they are in m_text.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << m_text;
    // Closing flushes the buffer, so a failure on the last bytes is seen by the test below, as is
    // a file that never opened.
    out.close();
    if (out)
        return true;
    halvane::Prompt(this, "The change log could not be written to " + path + ".", "Error", halvane::PromptButtons::Ok,
                    halvane::PromptIcon::Error);
    return false;
}

void CViewChangeLogDlg::OnSaveAs()
{
    halvane::ChooseRequest request;
    request.parent = this;
    request.fileName = "changelog";
    request.defaultExtension = "txt";
    request.filter = "Text File (*.txt)|*.txt||";
    if (const std::optional<std::string> path = halvane::ChooseSaveFile(request))
        SaveTo(*path);
}
