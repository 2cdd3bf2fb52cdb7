/*
 * Runs the window that lists the nodes of a synchronized sampling network and lets the user
 * configure, apply and start it. Work on the network runs in threads begun by startWorker; they
 * report through posted messages, which handle turns into row texts, button states and labels. The
 * number of running workers goes up when one is started and down when its kMsgWorkerDone is
 * handled, and handlers such as OnApply, OnRemove and OnRefresh refuse to begin while Busy holds.
 * Closing sets the cancel flag and keeps handling messages until no worker is left.
 */
#include "sync/SynchronizedSampling.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QGroupBox>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QSpinBox>
#include <QTimer>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <thread>

#include "messages/QtMessageTarget.h"
#include "model/CBasestation.h"
#include "commands/NodeOperationCommands.h"
#include "model/CNode.h"
#include "model/FeatureSet.h"
#include "model/SGroupConfigureRequest.h"
#include "plugin/CommandIds.h"
#include "plugin/PluginHost.h"
#include "prefs/CPreferences.h"
#include "services/ChooserService.h"
#include "services/PromptService.h"
#include "sync/SyncCapacityTables.h"
#include "sync/SyncHelpDialogs.h"
#include "sync/SyncNetwork.h"
#include "tables/NodeModelTables.h"
#include "tables/OptionTables.h"
#include "ui/KeyState.h"
#include "util/DiskSpace.h"
#include "ui/ReadOnlyEdit.h"

using namespace halvane;
using namespace halvane::sync;
using namespace halvane::commands;

namespace
{
constexpr int kMenuSelectAll = 32300;
constexpr int kMenuSelectModel = 33082;
constexpr int kMenuSelectGroupClass = 33086;

// Gives null when there is no host, so callers test the result before they use it.
CPreferences* prefs()
{
    SPluginHost* host = ThePluginHost();
    return host ? host->prefs : nullptr;
}

QString percentText(float value)
{
    return QString::asprintf("%.3f %%", value);
}

// The address lives in the row's user data, so it stays with the row when the list is sorted. A
// null row gives -1, which sortRows relies on when the list has no current item.
int addressOfRow(const QTreeWidgetItem* row)
{
    return row ? row->data(SynchronizedSampling::kColumnNodes, Qt::UserRole).toInt() : -1;
}

// An index below 0 or past the table's end gives "Not Supported" instead of reading outside the
// array.
template <std::size_t N> std::string rateTextAt(const std::array<SRateOption, N>& table, std::intptr_t index)
{
    return index >= 0 && static_cast<std::size_t>(index) < N ? table[index].text : "Not Supported";
}

// The "Sample Rate" column's text for the rate index the load found.
std::string rowRateText(const SyncNodeRecord& record, std::intptr_t i)
{
    const int mode = record.samplingMode;
    // The model picks the table and the sampling mode decides whether it applies. The order of the
    // tests matters: a 100 kHz burst index of 19 or more is not looked up in that table but falls
    // to the later tests, whose last resort is the 4096 Hz table.
    const SyncRateTable table = GetSyncRateTable(record.modelType);
    std::string text;
    if (table == SYNC_RATES_BURST_100KHZ && mode == kModeBurst && i < 19)
        text = rateTextAt(SAMPLE_RATES_100KHZ, i);
    else if (table == SYNC_RATES_104170HZ)
        text = IsBurstMode(mode)         ? rateTextAt(SAMPLE_RATES_104170HZ, i)
               : mode == kModeContinuous ? rateTextAt(SAMPLE_RATES_4096HZ, i)
                                         : "Not Supported";
    else if (table == SYNC_RATES_BURST_10KHZ && mode == kModeBurst)
        text = rateTextAt(SAMPLE_RATES_10KHZ, i);
    else if (record.axiel2 && mode == kModeBurst)
        text = rateTextAt(SAMPLE_RATES_10KHZ_2, i);
    else if (table == SYNC_RATES_BURST_3200HZ && mode == kModeBurst)
        text = rateTextAt(SAMPLE_RATES_3200HZ, i);
    else
        text = rateTextAt(SAMPLE_RATES_4096HZ, i);
    // The suffix follows whatever text was chosen, so a burst index outside its table reads "Not
    // Supported (Burst)".
    if (IsBurstMode(mode))
        text += " (Burst)";
    return text;
}
} // namespace

// Builds the widgets, connects them, adds a waiting row for each node and only then starts the
// load. The rows must exist first, because the messages of the load find them by address.
SynchronizedSampling::SynchronizedSampling(const NodeMap& nodes, QWidget* owner) : QDialog(owner), m_owner(owner)
{
    setObjectName("SynchronizedSampling");
    setWindowTitle("Synchronized Sampling");
    setAttribute(Qt::WA_DeleteOnClose);
    // Holding F1 while the window opens also writes the capacity tables to the base directory of
    // the preferences.
    if (IsKeyHeld(Qt::Key_F1))
        if (CPreferences* p = prefs())
            WriteCapacityTables(p->m_baseDir);

    // The network and the help links are given this pointer, so the target has to be made before
    // them.
    m_target = new QtMessageTarget(this, [this](Message& message) { return handle(message); });
    m_network = std::make_unique<SyncNetwork>(nodes, m_target, owner);

    auto* column = new QVBoxLayout(this);
    auto* saveRow = new QHBoxLayout;
    saveRow->addWidget(new QLabel("Save Location:"));
    m_folder = new QLineEdit;
    m_folder->setObjectName("saveLocation");
    halvane::ShowAsReadOnly(m_folder);
    saveRow->addWidget(m_folder, 1);
    m_browse = new QPushButton("Browse");
    m_browse->setObjectName("browseButton");
    saveRow->addWidget(m_browse);
    auto* freeLabel = new QLabel("Free Space:");
    m_freeSpace = new QLabel;
    m_freeSpace->setObjectName("freeSpace");
    // Hidden as the window was designed; the limit is not offered either.
    freeLabel->hide();
    m_freeSpace->hide();
    saveRow->addWidget(freeLabel);
    saveRow->addWidget(m_freeSpace);
    column->addLayout(saveRow);

    m_list = new QTreeWidget;
    m_list->setObjectName("nodeList");
    m_list->setRootIsDecorated(false);
    m_list->setSelectionMode(QAbstractItemView::ExtendedSelection);
    m_list->setAllColumnsShowFocus(true);
    m_list->setContextMenuPolicy(Qt::CustomContextMenu);
    m_list->setHeaderLabels({QString("Nodes (%1)").arg(nodes.size()), "Type", "Active Channels", "Sample Rate",
                             "Sweeps", "% of Bandwidth", "Status"});
    // Pixel widths in the order of the header labels. They add up to 949, which is less than the
    // opening width of 1000.
    const int widths[] = {90, 110, 100, 130, 155, 100, 264};
    for (int c = 0; c < 7; ++c)
        m_list->setColumnWidth(c, widths[c]);
    column->addWidget(m_list, 1);

    auto* options = new QGroupBox("Network Options");
    options->setObjectName("networkOptions");
    auto* optionRow = new QHBoxLayout(options);
    m_highCapacity = new QCheckBox("High Capacity");
    m_highCapacity->setObjectName("highCapacity");
    m_lossless = new QCheckBox("Lossless");
    m_lossless->setObjectName("lossless");
    m_beacon = new QCheckBox("Enable Beacon on Start");
    m_beacon->setObjectName("enableBeacon");
    optionRow->addWidget(m_highCapacity);
    optionRow->addWidget(
        new SyncHelpLink("What is High Capacity?", WhatIsHighCapCallbackMessage, m_target, this, options));
    optionRow->addSpacing(20);
    optionRow->addWidget(m_lossless);
    optionRow->addWidget(new SyncHelpLink("What is Lossless?", WhatIsLosslessCallbackMessage, m_target, this, options));
    optionRow->addSpacing(20);
    optionRow->addWidget(m_beacon);
    optionRow->addWidget(
        new SyncHelpLink("What is Enable Beacon on Start?", WhatIsBeaconCallbackMessage, m_target, this, options));
    optionRow->addStretch(1);
    column->addWidget(options);

    auto* bandwidthRow = new QHBoxLayout;
    bandwidthRow->addWidget(new QLabel("Network Bandwidth:"));
    m_bar = new QProgressBar;
    m_bar->setObjectName("bandwidthBar");
    m_bar->setRange(0, 100);
    m_bar->setValue(0);
    m_bar->setTextVisible(false);
    bandwidthRow->addWidget(m_bar, 1);
    m_percent = new QLabel("0 %");
    m_percent->setObjectName("bandwidthText");
    m_percent->setMinimumWidth(70);
    bandwidthRow->addWidget(m_percent);
    column->addLayout(bandwidthRow);
    m_contention = new QLabel(
        "* TDMA Slot Contention can occur if the sampling delay or filter settling times are set too high.");
    m_contention->setObjectName("contentionNote");
    m_contention->setStyleSheet("color: rgb(255, 0, 0);");
    m_contention->hide();
    column->addWidget(m_contention);
    m_updating = new QLabel("Updating network. Please wait...");
    m_updating->setObjectName("updatingNote");
    m_updating->hide();
    column->addWidget(m_updating);

    auto* limitRow = new QHBoxLayout;
    m_limit = new QCheckBox("Limit Master File Size (stops network):");
    m_limit->setObjectName("limitFileSize");
    m_limitMb = new QSpinBox;
    m_limitMb->setObjectName("limitMb");
    m_limitMb->setRange(1, 512000);
    m_limitMb->setValue(1);
    auto* mb = new QLabel("MB");
    limitRow->addWidget(m_limit);
    limitRow->addWidget(m_limitMb);
    limitRow->addWidget(mb);
    limitRow->addStretch(1);
    // With the box hidden and unchecked, OnStart hands the network a limit of -1.
    for (QWidget* w : std::initializer_list<QWidget*>{m_limit, m_limitMb, mb})
        w->hide();
    column->addLayout(limitRow);

    auto* buttons = new QHBoxLayout;
    m_configure = new QPushButton("Configure");
    m_configure->setObjectName("configureButton");
    m_remove = new QPushButton("Remove");
    m_remove->setObjectName("removeButton");
    m_refresh = new QPushButton("Refresh");
    m_refresh->setObjectName("refreshButton");
    m_apply = new QPushButton("Apply Network Configuration");
    m_apply->setObjectName("applyButton");
    m_start = new QPushButton("Start Sampling");
    m_start->setObjectName("startButton");
    auto* close = new QPushButton("Close");
    close->setObjectName("closeButton");
    // Push buttons in a dialog are auto-default unless told otherwise, and Enter would then press
    // one of them. Turning that off keeps a stray Enter from starting or removing something.
    for (QPushButton* b : {m_configure, m_remove, m_refresh, m_apply, m_start, close})
        b->setAutoDefault(false);
    buttons->addWidget(m_configure);
    buttons->addWidget(m_remove);
    buttons->addWidget(m_refresh);
    buttons->addStretch(1);
    buttons->addWidget(m_apply);
    buttons->addWidget(m_start);
    buttons->addWidget(close);
    column->addLayout(buttons);

    connect(m_apply, &QPushButton::clicked, this, [this] { OnApply(); });
    connect(m_start, &QPushButton::clicked, this, [this] { OnStart(); });
    connect(m_configure, &QPushButton::clicked, this, [this] { OnConfigure(); });
    connect(m_remove, &QPushButton::clicked, this, [this] { OnRemove(); });
    connect(m_refresh, &QPushButton::clicked, this, [this] { OnRefresh(); });
    connect(m_browse, &QPushButton::clicked, this, [this] { OnBrowse(); });
    connect(close, &QPushButton::clicked, this, [this] { OnCancel(); });
    // These use clicked rather than toggled because setChecked does not emit it. The handlers can
    // therefore set the boxes from code without starting another recompute through
    // OnOptionChanged.
    connect(m_highCapacity, &QCheckBox::clicked, this, [this] { OnOptionChanged(); });
    connect(m_lossless, &QCheckBox::clicked, this, [this] { OnOptionChanged(); });
    connect(m_list, &QTreeWidget::itemSelectionChanged, this, [this] { updateButtonsForSelection(); });
    connect(m_list, &QTreeWidget::itemDoubleClicked, this, [this] { OnConfigure(); });
    connect(m_list, &QTreeWidget::customContextMenuRequested, this, [this](const QPoint& at) { showContextMenu(at); });
    // The label is captured as a pointer by value, since the local variable is gone when the
    // signal fires; the widget itself lives as long as the dialog. A later change of the number
    // alone does not come through here, but OnStart reads both widgets again.
    connect(m_limit, &QCheckBox::toggled, this, [this, mb](bool on) {
        m_limitMb->setEnabled(on);
        mb->setEnabled(on);
        m_network->m_fileLimitMb = on ? m_limitMb->value() : -1;
    });

    // The option boxes and the buttons that act on the network start disabled. Posted messages and
    // selection changes enable them later, so nothing can be applied or started before the network
    // has reported.
    m_highCapacity->setEnabled(false);
    m_lossless->setEnabled(false);
    m_beacon->setChecked(true);
    m_lossless->setChecked(true);
    // Checking the box from code does not run OnOptionChanged, so the network's flag is set here
    // to agree with it.
    m_network->m_lossless = true;
    if (CPreferences* p = prefs())
        m_network->m_saveFolder = p->m_baseDir;
    m_folder->setText(QString::fromStdString(m_network->m_saveFolder));
    showFreeSpace();
    m_refresh->setEnabled(false);
    m_apply->setEnabled(false);
    m_configure->setEnabled(false);
    m_remove->setEnabled(false);
    m_start->setEnabled(false);

    for (const auto& [address, node] : m_network->Nodes())
    {
        auto* row = new QTreeWidgetItem(m_list, QStringList{QString("Node %1").arg(address), "", "", "", "", "",
                                                            "Waiting..."});
        row->setData(kColumnNodes, Qt::UserRole, static_cast<int>(address));
    }
    // A base station that is monitoring keeps its state. OnCancel makes the same test before it
    // sets the state to available, so the two places have to change together.
    if (CBasestation* base = m_network->Basestation(); base && base->m_state != BASESTATION_STATE_MONITORING)
        base->SetState(BASESTATION_STATE_SAMPLING_NETWORK);
    // The worker holds a plain pointer to the network. That holds good because the destructor
    // joins the threads before the members are destroyed.
    startWorker([network = m_network.get()] { network->LoadNetwork(); });

    int height = 600;
    // On a screen with less than 600 pixels of usable height the window opens 20 shorter than
    // that: 500 available gives a height of 480 and a minimum of 320. The minimum width is 909.
    if (QScreen* screen = QGuiApplication::primaryScreen(); screen && screen->availableGeometry().height() < 600)
        height = screen->availableGeometry().height() - 20;
    resize(1000, height);
    setMinimumSize(static_cast<int>(1000 / 1.1), static_cast<int>(height / 1.5));
}

SynchronizedSampling::~SynchronizedSampling()
{
    // The flag is set before the join, so that a worker that checks it can end early. The join is
    // made explicitly while the network and the target still exist, since a running worker uses
    // both.
    m_network->m_cancel = true;
    m_workers.clear(); // joins
}

bool SynchronizedSampling::Busy() const
{
    // The network is busy only once its worker has begun, and stops before the window has handled what the worker
    // posted: the window is busy from the start to its last message.
    return m_workersRunning > 0 || m_network->Busy();
}

// Runs the work on a new thread and posts kMsgWorkerDone after it returns, behind the messages the
// work itself has posted. The work must not touch widgets; whatever it needs from them is copied
// into the closure or the network first.
void SynchronizedSampling::startWorker(std::function<void()> work)
{
    std::erase_if(m_workers, [](std::jthread& t) { return !t.joinable(); });
    // Raised before the thread exists, so Busy already holds when this method returns and a quick
    // second click is refused. With two workers running the count is 2, and the window stays busy
    // until both final messages are handled.
    ++m_workersRunning;
    m_workers.emplace_back(
        [work = std::move(work), target = m_target]
        {
            work();
            target->post(Message(kMsgWorkerDone));
        });
}

// Null when the network has no node at that address, so callers check it before they run a command
// or read the model type.
CNode* SynchronizedSampling::nodeOf(int address) const
{
    auto it = m_network->Nodes().find(static_cast<std::uint16_t>(address));
    return it == m_network->Nodes().end() ? nullptr : it->second;
}

// Searches by address each time, because sorting changes a row's position and removal deletes the
// row. A message about a node whose row is gone gets null here and is dropped by its handler.
QTreeWidgetItem* SynchronizedSampling::RowOf(int address) const
{
    for (int i = 0; i < m_list->topLevelItemCount(); ++i)
        if (addressOfRow(m_list->topLevelItem(i)) == address)
            return m_list->topLevelItem(i);
    return nullptr;
}

// Returns addresses in list order, from top to bottom. They are copies rather than row pointers,
// so OnRemove can delete rows while it walks through the result.
std::vector<int> SynchronizedSampling::selectedAddresses() const
{
    std::vector<int> addresses;
    for (int i = 0; i < m_list->topLevelItemCount(); ++i)
        if (m_list->topLevelItem(i)->isSelected())
            addresses.push_back(addressOfRow(m_list->topLevelItem(i)));
    return addresses;
}

void SynchronizedSampling::setStatusText(QTreeWidgetItem* row, int status, int samplingAction)
{
    // SyncStatusText takes a whole record, so a blank one is filled with just the status and the
    // sampling action. A status without a text leaves the row's words and colours as they were.
    SyncNodeRecord shown;
    shown.status = status;
    shown.samplingAction = static_cast<std::uint16_t>(samplingAction);
    const std::string text = SyncStatusText(shown);
    if (text.empty())
        return;
    row->setText(kColumnStatus, QString::fromStdString(text));
    // The plan's figure means nothing for a node that cannot be reached, so it is replaced here
    // just as showAllBandwidths does for the same status.
    if (status == kSyncPoorCommunication)
        row->setText(kColumnBandwidth, "Unknown");
    QBrush colour = m_list->palette().text();
    // Statuses 1 to 3 are orange-red and 4 to 7 red; the others keep the palette's text colour.
    // The ranges depend on the order of SyncNodeStatus: slot contention (2) is orange-red, no
    // channels (5) is red and loading (8) is plain.
    if (status >= kSyncDoesNotFit && status <= kSyncFailedToWrite)
        colour = QColor(255, 69, 0);
    else if (status >= kSyncPoorCommunication && status <= kSyncInvalidConfiguration)
        colour = QColor(255, 0, 0);
    for (int c = 0; c < m_list->columnCount(); ++c)
        row->setForeground(c, colour);
}

void SynchronizedSampling::showOptions(std::uintptr_t flags)
{
    // The flags are bits that can be combined: 0 enables both boxes, 2 disables and unticks only
    // lossless, and 3 disables both. Unticking it here starts no new plan.
    const bool losslessUnavailable = flags & kOptionsLosslessUnavailable;
    m_lossless->setEnabled(!losslessUnavailable);
    if (losslessUnavailable)
        m_lossless->setChecked(false);
    m_highCapacity->setEnabled(!(flags & kOptionsHighCapacityUnavailable));
    m_list->setFocus();
}

// This can only switch the buttons on. With no row selected it leaves them alone, and
// updateButtonsForSelection is what turns them off.
void SynchronizedSampling::enableRowButtons()
{
    if (selectedAddresses().empty())
        return;
    m_configure->setEnabled(true);
    m_refresh->setEnabled(true);
    m_remove->setEnabled(true);
    m_list->setFocus();
}

// Updates the bandwidth texts in place without moving rows, which is left to sortRows. Planned
// nodes without a row are passed over.
void SynchronizedSampling::showAllBandwidths(const PlanShown& plan)
{
    for (const PlanShown::Row& planned : plan.rows)
        if (QTreeWidgetItem* r = RowOf(planned.address))
            r->setText(kColumnBandwidth, planned.status == kSyncPoorCommunication
                                             ? QString("Unknown")
                                             : percentText(planned.bandwidthPercent));
}

std::intptr_t SynchronizedSampling::handle(Message& message)
{
    // The help messages are dealt with first, since their wParam is not to be read as a node
    // address.
    if (message.id == WhatIsLosslessCallbackMessage || message.id == WhatIsHighCapCallbackMessage ||
        message.id == WhatIsBeaconCallbackMessage)
        return OpenSyncHelp(this, message);
    const int address = static_cast<int>(message.wParam);
    QTreeWidgetItem* row = nullptr;
    // What the worker posted, never its records: it goes on changing and reordering them meanwhile.
    const SyncNodeRecord* record = nullptr;
    // The pointer reaches into the message's own payload, so it is good only while this call runs.
    // It stays null for a message that carries no record.
    if (const auto* shown = message.payloadAs<RecordShown>())
        record = &shown->record;
    const PlanShown* plan = message.payloadAs<PlanShown>();
    // Looks up the row as a side effect and tells whether both row and record are there. Only the
    // cases whose wParam is an address may call it: for kMsgOptions that number is a set of flags,
    // and for kMsgUpdating it is 1 or 0.
    auto rowAndRecord = [&] {
        row = RowOf(address);
        return row && record;
    };
    switch (message.id)
    {
    // The status shown comes from lParam, not from the copied record, which only supplies the
    // sampling action.
    case kMsgStatus:
        if (rowAndRecord())
            setStatusText(row, static_cast<int>(message.lParam), record->samplingAction);
        m_list->viewport()->update();
        break;
    case kMsgRate:
        if (rowAndRecord())
        {
            row->setText(kColumnRate, QString::fromStdString(rowRateText(*record, message.lParam)));
        }
        break;
    case kMsgChannels:
        if ((row = RowOf(address)))
            row->setText(kColumnChannels, QString::number(message.lParam));
        break;
    case kMsgSort:
        if (plan)
            sortRows(*plan);
        break;
    case kMsgBandwidth:
        if (rowAndRecord())
            row->setText(kColumnBandwidth, percentText(record->bandwidthPercent));
        break;
    case kMsgOptions:
        showOptions(message.wParam);
        break;
    case kMsgTotal:
        if (auto total = message.takePayload<BandwidthTotal>())
        {
            // The bar drops the fraction while the label keeps two decimals: 37.96 sets the bar to
            // 37 and the text to "37.96 %".
            m_bar->setValue(static_cast<int>(total->percent));
            m_percent->setText(QString::asprintf("%.2f %%", total->percent));
        }
        break;
    case kMsgEnableStart:
        m_start->setEnabled(message.wParam == 1);
        break;
    // Resetting the text as well ends the button's time as "Stop Applying Configuration", whether
    // it is being enabled or disabled.
    case kMsgEnableApply:
        m_apply->setEnabled(message.wParam == 1);
        m_apply->setText("Apply Network Configuration");
        break;
    case kMsgModel:
        if (rowAndRecord())
        {
            // The payload is read-only, so a copy takes the model type from lParam, which then
            // decides the name shown.
            SyncNodeRecord shown = *record;
            shown.modelType = static_cast<int>(message.lParam);
            row->setText(kColumnType, QString::fromStdString(SyncModelName(shown)));
        }
        break;
    case kMsgSweeps:
        if (rowAndRecord())
            row->setText(kColumnSweeps, QString::fromStdString(SyncSweepsText(*record)));
        break;
    case kMsgRowsSelected:
        enableRowButtons();
        break;
    // Only the label changes here. What a click does is decided in OnStart by the network's
    // m_started flag.
    case kMsgStarted:
        m_start->setText("Resend Sync Start");
        break;
    case kMsgAllBandwidths:
        if (plan)
            showAllBandwidths(*plan);
        break;
    case kMsgSetLossless:
        m_lossless->setChecked(message.wParam == 1);
        break;
    // The note stays half a second longer, so that a quick recompute does not make it flash by
    // unread. The label is also the timer's context object, so nothing is called if it is
    // destroyed first.
    case kMsgUpdating:
        if (message.wParam == 1)
            m_updating->show();
        else
            QTimer::singleShot(500, m_updating, &QWidget::hide);
        break;
    case kMsgContentionNote:
        m_contention->setVisible(message.wParam == 1);
        break;
    case kMsgWorkerDone:
        --m_workersRunning;
        break;
    default:
        return 0;
    }
    return 0;
}

// Orders the rows by status; rows in the network then go by falling bandwidth and the others by
// address. For example, an in-network row at 12.5 % stands above one at 6.25 %, and both stand
// above a row that does not fit.
void SynchronizedSampling::sortRows(const PlanShown& plan)
{
    // Taking a row out of the list drops its selection; the user's selection outlives a new plan.
    const std::vector<int> selected = selectedAddresses();
    const int current = addressOfRow(m_list->currentItem());
    std::vector<QTreeWidgetItem*> rows;
    // Taking an item out passes its ownership to the caller, so each row collected here has to be
    // added back below or it would leak.
    while (m_list->topLevelItemCount() > 0)
        rows.push_back(m_list->takeTopLevelItem(0));
    // A row the plan does not mention gets 99, above the highest status of 13, and so sorts to the
    // end.
    auto key = [&](QTreeWidgetItem* row) {
        const int address = addressOfRow(row);
        const auto r = std::find_if(plan.rows.begin(), plan.rows.end(),
                                    [address](const PlanShown::Row& planned) { return planned.address == address; });
        const bool planned = r != plan.rows.end();
        return std::tuple{planned ? r->status : 99, planned ? r->bandwidthPercent : 0.0f, address};
    };
    std::stable_sort(rows.begin(), rows.end(), [&](QTreeWidgetItem* a, QTreeWidgetItem* b) {
        auto [sa, ba, aa] = key(a);
        auto [sb, bb, ab] = key(b);
        if (sa != sb)
            return sa < sb;
        if (sa == kSyncInNetwork && ba != bb)
            return ba > bb;
        // The address settles what status and bandwidth leave equal, so equal nodes do not swap
        // places from one plan to the next.
        return aa < ab;
    });
    for (QTreeWidgetItem* row : rows)
        m_list->addTopLevelItem(row);
    // NoUpdate moves the current item without selecting it. Otherwise a row the user had not
    // selected could become selected along with the restored ones.
    if (QTreeWidgetItem* row = RowOf(current))
        m_list->setCurrentItem(row, 0, QItemSelectionModel::NoUpdate);
    for (int address : selected)
        if (QTreeWidgetItem* row = RowOf(address))
            row->setSelected(true);
}

// Before the start, a selection enables the three row buttons, provided no worker is running.
// After the start they stay off, and the selection decides only whether the start can be resent,
// which needs exactly one suitable node.
void SynchronizedSampling::updateButtonsForSelection()
{
    const std::vector<int> selected = selectedAddresses();
    const bool started = m_network->m_started;
    const bool busy = Busy();
    if (selected.empty() || started || busy)
    {
        m_configure->setEnabled(false);
        m_remove->setEnabled(false);
        m_refresh->setEnabled(false);
        if (started && !busy)
        {
            // The live record is read only when no worker is running, so nothing is changing it
            // meanwhile. With none or several rows selected this stays null and the start button
            // is disabled.
            const SyncNodeRecord* r = selected.size() == 1 ? m_network->FindRecord(selected.front()) : nullptr;
            // The status a started row shows is in its text; the record keeps what planning left.
            const QString text = selected.size() == 1 ? RowOf(selected.front())->text(kColumnStatus) : QString();
            m_start->setEnabled(r && r->status == kSyncInNetwork &&
                                (text == "Starting...Unknown" || text == "Starting...Started" ||
                                 text.startsWith("In Network") || text == "Ready to Start"));
        }
        return;
    }
    m_configure->setEnabled(true);
    m_remove->setEnabled(true);
    m_refresh->setEnabled(true);
}

// One button both starts and stops the apply, and m_applyRunning tells which a click means.
void SynchronizedSampling::OnApply()
{
    if (!m_network->m_applyRunning)
    {
        // Checked only on the way in. The apply itself makes the window busy, so a check ahead of
        // both branches would block the stop click.
        if (Busy())
            return;
        m_network->m_stopApply = false;
        m_apply->setText("Stop Applying Configuration");
        m_network->m_applyRunning = true;
        m_start->setEnabled(false);
        m_configure->setEnabled(false);
        m_remove->setEnabled(false);
        m_refresh->setEnabled(false);
        // Nodes are applied in the order the list shows. The addresses are collected here because
        // the worker must not read the widget.
        m_network->m_applyOrder.clear();
        for (int i = 0; i < m_list->topLevelItemCount(); ++i)
            m_network->m_applyOrder.push_back(addressOfRow(m_list->topLevelItem(i)));
        startWorker([network = m_network.get()] { network->ApplyNetwork(); });
        return;
    }
    // This is only a request: the worker goes on until it notices the flag, and Busy holds until
    // its final message is handled. The button is off meanwhile, so a second click cannot begin a
    // new apply.
    m_network->m_stopApply = true;
    m_apply->setEnabled(false);
    m_apply->setText("Apply Network Configuration");
    m_network->m_applyRunning = false;
}

void SynchronizedSampling::OnStart()
{
    // The widget values are copied into the network before the worker starts, so the thread has no
    // need to read them from the window.
    m_network->m_fileLimitMb = m_limit->isChecked() ? m_limitMb->value() : -1;
    m_network->m_beaconOnStart = m_beacon->isChecked();
    for (QWidget* w : std::initializer_list<QWidget*>{m_apply, m_configure, m_refresh, m_start, m_browse, m_limit,
                                                      m_limitMb, m_highCapacity, m_lossless, m_beacon})
        w->setEnabled(false);
    // Once the network has started, the same button resends the start to the one selected node
    // instead of starting the whole network.
    if (m_network->m_started)
    {
        const std::vector<int> selected = selectedAddresses();
        if (selected.size() != 1)
            return;
        startWorker([network = m_network.get(), address = selected.front()] { network->ResendSyncStart(address); });
    }
    else
        startWorker([network = m_network.get()] { network->StartNetwork(); });
}

void SynchronizedSampling::OnConfigure()
{
    // A double click on a row also lands here whatever the state of the Configure button, so the
    // conditions are tested again.
    if (m_network->m_started || Busy())
        return;
    const std::vector<int> selected = selectedAddresses();
    if (selected.empty())
        return;
    // Keeps its own copy of the addresses, so the nodes read again are those chosen before the
    // dialog opened, even if the selection has changed since.
    auto refreshAfter = [this, selected] {
        startWorker([network = m_network.get(), selected] { network->RefreshNodes(selected); });
    };
    if (selected.size() == 1)
    {
        CNode* node = nodeOf(selected.front());
        if (!node)
            return;
        int result = 0;
        const int r = node->RunCommand(this, ID_NODE_CONFIGURE, 0, 0, 0, &result);
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        m_list->setFocus();
        // Only a return of 0 together with a result of 1 leads to a refresh. The start button goes
        // off first, because the current plan was made from the old settings.
        if (r == 0 && result == 1)
        {
            m_start->setEnabled(false);
            refreshAfter();
        }
        return;
    }
    SGroupConfigureRequest request;
    int groupClass = -1;
    for (int address : selected)
    {
        // Nodes without a record, without a node object or with the unsupported status are left
        // out silently, and the rest go on as the group.
        const SyncNodeRecord* record = m_network->FindRecord(address);
        CNode* node = nodeOf(address);
        if (!record || !node || record->status == kSyncNotSupported)
            continue;
        const int nodeClass = GetGroupConfigClass(node->m_modelType);
        // Comparison begins with the second accepted node, as the first sets the class. With
        // classes 2, 2 and 3 the third node ends the method, and no command has run for the first
        // two.
        if (!request.nodes.empty())
        {
            if (nodeClass != groupClass)
            {
                Prompt(this,
                       "The selected nodes cannot be configured as a group.\n\nTo easily select nodes that can be "
                       "group configured,\nright-click on a node you wish to configure, and choose\n\"Select similar "
                       "group-config nodes\".",
                       "Group Configure Error", PromptButtons::Ok, PromptIcon::Error);
                return;
            }
            if (nodeClass == 4)
            {
                Prompt(this, "The selected nodes only support single node configuration.\n", "Group Configure Error",
                       PromptButtons::Ok, PromptIcon::Error);
                return;
            }
        }
        groupClass = nodeClass;
        request.nodes.push_back(node);
    }
    if (request.nodes.empty())
        return;
    // The command runs on the last accepted node, but the request lists the whole group and brings
    // the result back.
    const int r = request.nodes.back()->RunCommand(this, ID_NODE_GROUP_CONFIGURE, 0, 0, 0, &request);
    if (r == 0 && request.result == 1)
    {
        for (QPushButton* b : {m_start, m_remove, m_configure, m_refresh})
            b->setEnabled(false);
        refreshAfter();
    }
}

void SynchronizedSampling::OnRemove()
{
    // The records are changed on the window's own thread below, which is allowed only while no
    // worker is using them.
    if (Busy())
        return;
    for (int address : selectedAddresses())
    {
        delete RowOf(address);
        m_network->RemoveNode(address);
    }
    if (m_network->Records().empty())
    {
        m_apply->setEnabled(false);
        m_start->setEnabled(false);
    }
    m_list->headerItem()->setText(kColumnNodes, QString("Nodes (%1)").arg(m_network->Records().size()));
    m_list->setFocus();
    // Switched off after the loop, because deleting selected rows can change the selection and let
    // updateButtonsForSelection enable some of them again.
    for (QWidget* w : std::initializer_list<QWidget*>{m_remove, m_configure, m_refresh, m_start, m_apply,
                                                      m_highCapacity, m_lossless})
        w->setEnabled(false);
    m_updating->show();
    startWorker([network = m_network.get()] { network->RecomputeNetwork(); });
}

void SynchronizedSampling::OnRefresh()
{
    if (Busy())
        return;
    for (QPushButton* b : {m_refresh, m_apply, m_remove, m_configure, m_start})
        b->setEnabled(false);
    // The selection is read here, on the window's thread, while the closure is being built; the
    // worker gets a finished list.
    startWorker([network = m_network.get(), selected = selectedAddresses()] { network->RefreshNodes(selected); });
}

void SynchronizedSampling::OnOptionChanged()
{
    const bool high = m_highCapacity->isChecked();
    const bool lossless = m_lossless->isChecked();
    // Nothing is planned again when both boxes already agree with the network.
    if (high == m_network->m_highCapacity && lossless == m_network->m_lossless)
        return;
    // A running worker may be using the options, so the click is undone by putting the boxes back
    // to the network's values.
    if (Busy())
    {
        m_highCapacity->setChecked(m_network->m_highCapacity);
        m_lossless->setChecked(m_network->m_lossless);
        return;
    }
    // Both options are stored before the worker starts, so the recompute plans with the new
    // choice.
    m_network->m_highCapacity = high;
    m_network->m_lossless = lossless;
    for (QWidget* w : std::initializer_list<QWidget*>{m_start, m_apply, m_highCapacity, m_lossless})
        w->setEnabled(false);
    m_updating->show();
    startWorker([network = m_network.get()] { network->RecomputeNetwork(); });
}

void SynchronizedSampling::OnBrowse()
{
    ChooseRequest request;
    request.parent = this;
    request.title = "Select the folder where you would like to save data.";
    request.directory = m_network->m_saveFolder;
    // No folder comes back when the choice is cancelled, and the old one stays. A new one is
    // stored in the network only; the preferences are not changed.
    if (auto folder = ChooseFolder(request))
    {
        m_network->m_saveFolder = *folder;
        m_folder->setText(QString::fromStdString(*folder));
        showFreeSpace();
    }
}

void SynchronizedSampling::showFreeSpace()
{
    const auto bytes = FreeBytesAt(m_network->m_saveFolder);
    // When the free space cannot be read, the label keeps its earlier text.
    if (!bytes)
        return;
    // The units are powers of two: 1610612736 bytes show as "1.50 GB", while 536870912 bytes are
    // only 0.5 of that unit and show as "512.00 MB".
    const double gib = static_cast<double>(*bytes) / (1ull << 30);
    m_freeSpace->setText(gib >= 1 ? QString::asprintf("%.2f %s", gib, "GB")
                                  : QString::asprintf("%.2f %s", static_cast<double>(*bytes) / (1 << 20), "MB"));
}

void SynchronizedSampling::showContextMenu(const QPoint& at)
{
    if (m_list->topLevelItemCount() == 0)
        return;
    QMenu menu(this);
    menu.setObjectName("syncMenu");
    QAction* all = menu.addAction("Select all");
    all->setData(kMenuSelectAll);
    QAction* model = menu.addAction("Select all nodes");
    model->setData(kMenuSelectModel);
    QAction* similar = menu.addAction("Select similar group-config nodes");
    similar->setData(kMenuSelectGroupClass);
    // Both stay disabled unless the selected rows share one model name, since without it there is
    // nothing to match against.
    model->setEnabled(false);
    similar->setEnabled(false);
    std::string name;
    bool same = true;
    for (int address : selectedAddresses())
    {
        const std::string rowName = RowOf(address)->text(kColumnType).toStdString();
        if (name.empty())
            name = rowName;
        else if (rowName != name)
            same = false;
    }
    if (same && !name.empty())
    {
        model->setText(QString::fromStdString("Select all " + name + " nodes"));
        model->setEnabled(true);
        similar->setEnabled(true);
        // Set whenever the two model entries are enabled. A disabled entry cannot be chosen, so
        // the name used below is the current one if either was picked.
        m_groupSelectName = name;
    }
    // The menu runs its own event loop, so messages may sort or change rows while it is open. The
    // loop below therefore reads the rows afresh. Null means the menu was dismissed.
    QAction* chosen = menu.exec(m_list->viewport()->mapToGlobal(at));
    if (!chosen)
        return;
    const int id = chosen->data().toInt();
    // Classes 0 and 4 leave the selection untouched below. For the other classes, and for the
    // model entry, rows that do not match are deselected, so the choice replaces the old
    // selection.
    const int groupClass = GetGroupConfigClass(FindModelType(m_groupSelectName));
    for (int i = 0; i < m_list->topLevelItemCount(); ++i)
    {
        QTreeWidgetItem* row = m_list->topLevelItem(i);
        CNode* node = nodeOf(addressOfRow(row));
        if (id == kMenuSelectAll)
            row->setSelected(true);
        else if (id == kMenuSelectModel)
            row->setSelected(row->text(kColumnType).toStdString() == m_groupSelectName);
        else if (id == kMenuSelectGroupClass && groupClass != 0 && groupClass != 4)
            row->setSelected(node && GetGroupConfigClass(node->m_modelType) == groupClass);
    }
    m_list->setFocus();
}

void SynchronizedSampling::OnCancel()
{
    // The wait below handles events, so another close or Escape can arrive during it; this makes
    // that second call return at once.
    if (m_closing)
        return;
    m_closing = true;
    m_network->m_cancel = true;
    if (CBasestation* base = m_network->Basestation(); base && base->m_state != BASESTATION_STATE_MONITORING)
        base->SetState(BASESTATION_STATE_AVAILABLE);
    // The count of workers falls only when kMsgWorkerDone is handled on this thread, so events
    // must be processed here. A plain wait would never end.
    while (Busy())
    {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        std::this_thread::yield();
    }
    m_quiet.reset();
    logStartOutcomes();
    // Calls the base class directly, because this class's own reject leads back to OnCancel and
    // would return without closing.
    QDialog::reject();
}

void SynchronizedSampling::logStartOutcomes() const
{
    // The log was quiet while the window was open, the nodes' own start lines with it: what the start did is said
    // once, as the window closes, past any other window that keeps the log quiet.
    SPluginHost* host = ThePluginHost();
    // Read after OnCancel has waited for the workers, so no thread is still adding outcomes.
    const auto& outcomes = m_network->StartOutcomes();
    if (outcomes.empty())
        LogUnsuppressed(host, 0, 0, "The synchronized sampling network was not started");
    for (const auto& [address, started] : outcomes)
        LogUnsuppressed(host, 0, started ? 5 : 1,
                        "Node " + std::to_string(address) +
                            (started ? " started synchronized sampling" : " did not start synchronized sampling"));
}

// Escape in a dialog arrives here, so it takes the same path as the Close button and waits for the
// workers.
void SynchronizedSampling::reject()
{
    OnCancel();
}

void SynchronizedSampling::closeEvent(QCloseEvent* event)
{
    // The first close is refused and handed to OnCancel, which hides the dialog itself once the
    // workers are done. With m_closing set, later close events go to the base class.
    if (!m_closing)
    {
        event->ignore();
        OnCancel();
        return;
    }
    QDialog::closeEvent(event);
}
