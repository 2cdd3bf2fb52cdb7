#include "streaming/CGraphKey.h"

#include <QGridLayout>
#include <QLabel>
#include <QPointer>

#include "HostText.h"
#include "model/CNode.h"
#include "plugin/PluginHost.h"
#include "plugin/PluginInterface.h"
#include "tree/CServerPage.h"
#include "ui/ChannelColors.h"

namespace
{
QPointer<CGraphKey> g_key;
}

CGraphKey::CGraphKey(QWidget* parent) : CSnapDialog(parent, 15, 15)
{
    setWindowTitle(halvane::HostText(670, "Graph Key"));
    setAttribute(Qt::WA_DeleteOnClose);
    auto* grid = new QGridLayout(this);
    for (int c = 1; c <= 16; ++c)
    {
        auto* swatch = new QLabel(this);
        swatch->setFixedSize(28, 12);
        swatch->setAutoFillBackground(true);
        QPalette pal = swatch->palette();
        pal.setColor(QPalette::Window, halvane::ChannelColor(c));
        swatch->setPalette(pal);
        auto* name = new QLabel(QString("Channel %1").arg(c), this);
        grid->addWidget(swatch, c - 1, 0);
        grid->addWidget(name, c - 1, 1);
        m_swatches[c - 1] = swatch;
        m_names[c - 1] = name;
    }
}

void CGraphKey::ShowChannelNames(const CNode* node)
{
    for (int n = 1; n <= 16; ++n)
    {
        const std::string label = node ? node->m_channels.m_labels[n - 1] : std::string();
        m_names[n - 1]->setText(label.empty() ? QString("Channel %1").arg(n)
                                              : QString("%1. %2").arg(n).arg(QString::fromStdString(label)));
    }
}

QString CGraphKey::ChannelName(int channel) const
{
    return channel >= 1 && channel <= 16 ? m_names[channel - 1]->text() : QString();
}

QColor CGraphKey::SwatchColor(int channel) const
{
    return channel >= 1 && channel <= 16 ? m_swatches[channel - 1]->palette().color(QPalette::Window) : QColor();
}

CGraphKey* OpenGraphKey()
{
    return g_key.data();
}

void ShowGraphKey()
{
    if (g_key)
        return;
    SPluginHost* host = ThePluginHost();
    QWidget* frame = host ? host->mainWnd : nullptr;
    g_key = new CGraphKey(frame);
    g_key->adjustSize();
    if (frame)
    {
        const QRect client(frame->mapToGlobal(QPoint(0, 0)), frame->size());
        g_key->move(client.right() - g_key->frameGeometry().width(),
                    g_key->pos().y() < client.top() ? client.top() : g_key->pos().y());
    }
    g_key->show();
    if (CServerPage* page = CServerPage::Instance())
        page->ShowSelectedNodeChannels();
}

void RefreshGraphKey(const CNode* node)
{
    if (g_key)
        g_key->ShowChannelNames(node);
}
