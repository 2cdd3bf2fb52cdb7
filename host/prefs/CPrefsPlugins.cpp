/*
 * Lists the plug-ins found in a folder and opens a details box for the chosen one. scan() fills
 * the list when the page opens and again on Rescan(), and stores each library's path on its row.
 * SelectedFile() reads that path back from the current row, and ShowInfo() hands it to
 * CPluginInfo. The folder is read at each scan, so one set before the page opens counts from the
 * first scan on.
 */
#include "prefs/CPrefsPlugins.h"

#include "HostText.h"
#include "plugin/PluginHost.h"
#include "plugin/PluginLoader.h"
#include "prefs/CPluginInfo.h"
#include "prefs/PluginCatalog.h"
#include "ui/ColumnFit.h"

#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace
{
// Roles from Qt::UserRole up are free for applications, so the path sits beside the display text
// without replacing it.
constexpr int kFileRole = Qt::UserRole + 1;
}

CPrefsPlugins::CPrefsPlugins() : CSAPrefsSubDlg(175), m_pluginFolder(halvane::pluginFolder()) {}

void CPrefsPlugins::OnInitDialog()
{
    using halvane::HostText;
    auto* box = new QGroupBox(HostText(702, "Available Plugins"));
    m_list = new QTreeWidget;
    m_list->setObjectName("pluginList");
    m_list->setRootIsDecorated(false);
    m_list->setColumnCount(3);
    m_list->setHeaderLabels({HostText(705, "Type"), HostText(706, "Name"), HostText(707, "Description")});
    // Every column as wide as its longest text: a long description scrolls rather than being cut.
    m_list->header()->setStretchLastSection(false);
    m_list->setSortingEnabled(true);
    // Sorting is set up before any row exists, so the rows scan() adds appear ordered by type.
    m_list->sortByColumn(0, Qt::AscendingOrder);
    m_list->setSelectionMode(QAbstractItemView::SingleSelection);
    auto* rescan = new QPushButton(HostText(703, "Rescan"));
    rescan->setObjectName("rescanButton");
    rescan->setAutoDefault(false);
    auto* info = new QPushButton(HostText(704, "Info"));
    info->setObjectName("infoButton");
    info->setAutoDefault(false);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(rescan);
    buttons->addWidget(info);
    auto* boxLayout = new QVBoxLayout(box);
    boxLayout->addWidget(m_list, 1);
    boxLayout->addLayout(buttons);
    auto* column = new QVBoxLayout(this);
    column->addWidget(box);

    connect(rescan, &QPushButton::clicked, this, [this] { Rescan(); });
    connect(info, &QPushButton::clicked, this, [this] { ShowInfo(); });
    connect(m_list, &QTreeWidget::itemDoubleClicked, this, [this] { ShowInfo(); });
    scan();
}

void CPrefsPlugins::scan()
{
    for (const halvane::PluginDetails& details : halvane::ScanPluginFolder(m_pluginFolder, ThePluginHost()))
    {
        auto* row = new QTreeWidgetItem(m_list, QStringList{QString::fromStdString(details.category),
                                                            QString::fromStdString(details.name),
                                                            QString::fromStdString(details.description)});
        // The file rides on the row, so a re-sorted list still opens the right one.
        row->setData(0, kFileRole, QString::fromStdString(details.path));
    }
    halvane::SetColumnWidthsFitting(m_list, {75, 75, 150});
    // This is the first row in the current sort order, not the first one scanned. Choosing it lets
    // Info work at once; an empty folder leaves no current row.
    if (m_list->topLevelItemCount() > 0)
        m_list->setCurrentItem(m_list->topLevelItem(0));
}

void CPrefsPlugins::Rescan()
{
    // Painting is held off while the list is emptied and refilled, so the page does not flash
    // empty. The earlier selection is not kept: scan() chooses the first row again.
    setUpdatesEnabled(false);
    m_list->clear();
    scan();
    setUpdatesEnabled(true);
    update();
}

std::string CPrefsPlugins::SelectedFile() const
{
    // The list is null until the page has been opened; that case and a list without a current row
    // both give an empty string.
    const QTreeWidgetItem* row = m_list ? m_list->currentItem() : nullptr;
    return row ? row->data(0, kFileRole).toString().toStdString() : std::string();
}

// Serves the Info button and a double click alike, since a double click has already made its row
// the current one. With no file there is nothing to open.
void CPrefsPlugins::ShowInfo()
{
    const std::string file = SelectedFile();
    if (file.empty())
        return;
    CPluginInfo info(file, this);
    info.exec();
}
