/*
 * Builds the layout the service tools share and wires its buttons. The caller brings the field
 * rows and two callbacks; LayOutServiceTool puts the warning above and the status line and buttons
 * below, then hands back the status label for the caller to fill. The widgets belong to the dialog
 * and go with it.
 */
#include "maintenance/ServiceToolFrame.h"

#include <QDialog>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "model/CNode.h"
#include "plugin/CommandIds.h"

namespace pellum
{
namespace
{
// The handler ignores the link's target and runs the configure command. It holds the node as a
// bare pointer, so the node must outlive the label.
QLabel* warning(CNode* node, QWidget* parent)
{
    auto* text = new QLabel(parent);
    text->setObjectName("11326");
    text->setWordWrap(true);
    text->setTextFormat(Qt::RichText);
    text->setText("This is an advanced feature used to access a node's internal memory. Most node options can be "
                  "changed via the <a href=\"configure\">configuration</a> screen.");
    text->setToolTip(QString("Open Node %1's configuration screen").arg(node->m_address));
    // Wide enough that the wrapped text keeps its lines whatever the fields below need.
    text->setMinimumWidth(360);
    text->setMinimumHeight(3 * text->fontMetrics().lineSpacing());
    QObject::connect(text, &QLabel::linkActivated, text,
                     [node](const QString&)
                     { node->RunCommand(nullptr, halvane::commands::ID_NODE_CONFIGURE, 0, 0, 0, nullptr); });
    return text;
}
} // namespace

// The dialog must not have a layout yet, and fields must not belong to one: both are settled here.
QLabel* LayOutServiceTool(QDialog* dialog, CNode* node, QFormLayout* fields, std::function<void()> onRead,
                          std::function<void()> onWrite)
{
    auto* status = new QLabel(dialog);
    status->setObjectName("11325");
    // Room for two lines, so a longer status does not push the buttons down.
    status->setMinimumHeight(2 * status->fontMetrics().height());
    auto* write = new QPushButton("Write", dialog);
    auto* read = new QPushButton("Read", dialog);
    auto* close = new QPushButton("Close", dialog);
    write->setObjectName("4");
    read->setObjectName("1018");
    close->setObjectName("2");
    // Enter in a field thus starts a read and not a write to the node.
    read->setDefault(true);
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(write);
    buttons->addWidget(read);
    buttons->addStretch();
    buttons->addWidget(close);

    auto* layout = new QVBoxLayout(dialog);
    layout->setSizeConstraint(QLayout::SetMinimumSize);
    layout->addWidget(warning(node, dialog));
    layout->addLayout(fields);
    layout->addWidget(status);
    layout->addLayout(buttons);

    QObject::connect(read, &QPushButton::clicked, dialog, std::move(onRead));
    QObject::connect(write, &QPushButton::clicked, dialog, std::move(onWrite));
    QObject::connect(close, &QPushButton::clicked, dialog, &QDialog::reject);
    return status;
}
} // namespace pellum
