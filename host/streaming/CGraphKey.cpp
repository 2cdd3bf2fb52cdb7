/*
 * Shows sixteen channel swatches beside their names in a tool window, with at most one open at a
 * time. ShowGraphKey creates, labels, shows and places the window, while RefreshGraphKey relabels
 * it if it is open and otherwise does nothing. Closing the window deletes it, which empties the
 * shared guarded pointer, so the next ShowGraphKey can build a new one.
 */
#include "streaming/CGraphKey.h"

#include <QGridLayout>
#include <QLabel>
#include <QMainWindow>
#include <QPointer>
#include <QStyle>

#include "HostText.h"
#include "model/CNode.h"
#include "plugin/PluginHost.h"
#include "plugin/PluginInterface.h"
#include "tree/CServerPage.h"
#include "ui/ChannelColors.h"

namespace
{
// Turns null by itself when the dialog is destroyed, whether by closing or together with its
// parent, so the checks below never see a dangling pointer.
QPointer<CGraphKey> g_key;
} // namespace

CGraphKey::CGraphKey(QWidget* parent) : CSnapDialog(parent, 15, 15)
{
    // A tool window: it goes with its graph and stays out of the task bar.
    setWindowFlags(Qt::Tool | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
    setWindowTitle(halvane::HostText(670, "Graph Key"));
    setAttribute(Qt::WA_DeleteOnClose);
    auto* grid = new QGridLayout(this);
    // The layout holds the window at its size hint, so the user cannot resize it and longer names
    // make it wider.
    grid->setSizeConstraint(QLayout::SetFixedSize);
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
    // Wide enough that a window manager shows the title, not an ellipsis, beside its buttons.
    const int titleButtons = 3 * style()->pixelMetric(QStyle::PM_TitleBarHeight);
    grid->setColumnMinimumWidth(1, fontMetrics().horizontalAdvance(windowTitle()) + titleButtons);
}

void CGraphKey::ShowChannelNames(const CNode* node)
{
    for (int n = 1; n <= 16; ++n)
    {
        // A null node is treated like one without labels. For channel 3, an empty label gives
        // "Channel 3" and the label "Strain" gives "3. Strain".
        const std::string label = node ? node->m_channels.m_labels[n - 1] : std::string();
        m_names[n - 1]->setText(label.empty() ? QString("Channel %1").arg(n)
                                              : QString("%1. %2").arg(n).arg(QString::fromStdString(label)));
    }
    adjustSize();
}

QString CGraphKey::ChannelName(int channel) const
{
    return channel >= 1 && channel <= 16 ? m_names[channel - 1]->text() : QString();
}

QColor CGraphKey::SwatchColor(int channel) const
{
    return channel >= 1 && channel <= 16 ? m_swatches[channel - 1]->palette().color(QPalette::Window) : QColor();
}

bool CGraphKey::IsListed(int channel) const
{
    return channel >= 1 && channel <= 16 && !m_names[channel - 1]->isHidden();
}

CGraphKey* OpenGraphKey()
{
    return g_key.data();
}

void ShowGraphKey(QWidget* graph, const CNode* node)
{
    // An open key stays as it is, even when the call comes for another graph: neither its parent
    // nor its names change.
    if (g_key)
        return;
    SPluginHost* host = ThePluginHost();
    QWidget* frame = host ? host->mainWnd : nullptr;
    // The key sits over the workspace, never over the menus and tool bars above it.
    QWidget* anchor = graph;
    if (!anchor)
        if (auto* main = qobject_cast<QMainWindow*>(frame); main && main->centralWidget())
            anchor = main->centralWidget();
    if (!anchor)
        anchor = frame;
    // The parent decides the key's lifetime: it is destroyed with the graph, or with the main
    // window when no graph was given.
    g_key = new CGraphKey(graph ? graph : frame);
    // Without a graph or a server page, the default names from the constructor remain.
    if (graph)
        g_key->ShowChannelNames(node);
    else if (CServerPage* page = CServerPage::Instance())
        page->ShowSelectedNodeChannels();
    g_key->show();
    // Placed once shown, when its frame and final size are known.
    if (anchor)
    {
        // The corner is mapped to global coordinates because a top-level window is moved in those.
        // QRect::right() is one less than left plus width, hence the + 1 below: an anchor at x
        // 100, 800 wide, and a key 150 wide give x 750, so the key ends flush with the anchor.
        const QRect area(anchor->mapToGlobal(QPoint(0, 0)), anchor->size());
        g_key->move(area.right() + 1 - g_key->frameGeometry().width(), area.top());
    }
}

void RefreshGraphKey(const CNode* node)
{
    if (g_key)
        g_key->ShowChannelNames(node);
}
