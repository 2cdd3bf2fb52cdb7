/*
 * Makes the rich-text warning label whose link runs the configure command on the node.
 */
#include "maintenance/ServiceToolText.h"

#include <QLabel>

#include "model/CNode.h"
#include "plugin/CommandIds.h"

namespace pellum
{
QLabel* MakeServiceToolText(CNode* node, QWidget* parent)
{
    auto* text = new QLabel(parent);
    text->setObjectName("11326");
    text->setWordWrap(true);
    text->setTextFormat(Qt::RichText);
    text->setText("This is an advanced feature used to access a node's internal memory. Most node options can be "
                  "changed via the <a href=\"configure\">configuration</a> screen.");
    text->setToolTip(QString("Open Node %1's configuration screen").arg(node->m_address));
    // The label is sender and context, so the connection ends with it. The node is captured as a
    // bare pointer and must live as long as the link can be clicked.
    QObject::connect(text, &QLabel::linkActivated, text,
                     [node](const QString&)
                     { node->RunCommand(nullptr, halvane::commands::ID_NODE_CONFIGURE, 0, 0, 0, nullptr); });
    return text;
}
} // namespace pellum
