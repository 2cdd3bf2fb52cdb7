/*
 * Shows one row per node and drives the checks, the package load, the write and the abort, which
 * run on a worker thread. Control goes out through startWorker, which claims the run, joins the
 * previous thread and starts one worker body. Reports come back through the view overrides, and
 * later() queues them so that the widgets are changed by queued calls and not by the worker
 * itself. The caption of the write button doubles as state: "Stop" means a write is under way.
 * Stopping has a fixed order: set m_stopping, request the stop, wait, clear the request, run the
 * abort, then give the button back.
 */
#include "tools/MultiNodeFirmwareUpgrade.h"

#include <utility>

#include <QCoreApplication>
#include <QEventLoop>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QStyle>
#include <QTimer>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "firmware/NodeFirmwarePackage.h"
#include "messages/QueuedCall.h"
#include "ui/ColumnFit.h"
#include "services/ChooserService.h"
#include "services/PromptService.h"
#include "plugin/PluginHost.h"
#include "settings/RegistryAccess.h"
#include "strings/HexText.h"
#include "ui/CStaticColor.h"

using halvane::MultiNodeFirmwareRun;

namespace
{
// The values are used directly as column indexes, so their order has to match the header labels in
// the constructor. A new column also needs a width there and a higher bound in the colour loop of
// setRowStatus.
enum Column
{
    kNodes,
    kType,
    kBootloader,
    kBefore,
    kAfter,
    kStatus,
};
} // namespace

// The run receives this window as its view while the window is still being built. That works
// because both base classes are constructed before m_run, and the constructor starts no worker, so
// no report can arrive before the widgets exist.
MultiNodeFirmwareUpgrade::MultiNodeFirmwareUpgrade(const NodeMap& nodes, QWidget* parent, bool enforceBootloader)
    : QDialog(parent), m_run(std::make_unique<MultiNodeFirmwareRun>(
                           nodes, enforceBootloader, static_cast<halvane::IMultiNodeUpgradeView&>(*this)))
{
    setObjectName("MultiNodeFirmwareUpgrade");
    setWindowTitle("Node Firmware Upgrade");
    m_list = new QTreeWidget(this);
    m_list->setObjectName("11442");
    m_list->setRootIsDecorated(false);
    m_list->setAllColumnsShowFocus(true);
    m_list->setHeaderLabels({"Nodes", "Type", "Bootloader Version", "FW Before Upgrade", "FW After Upgrade", "Status"});
    halvane::SetColumnWidthsFitting(m_list, {90, 110, 110, 110, 110, 345});
    // Every column shows without scrolling sideways, at whatever font the columns were fitted to.
    m_list->setMinimumSize(m_list->header()->length() + 2 * m_list->frameWidth() +
                               m_list->style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, m_list),
                           180);
    m_path = new QLabel(this);
    m_path->setObjectName("11000");
    m_browse = new QPushButton("Browse", this);
    m_browse->setObjectName("11444");
    // Push buttons in a dialog are auto-default unless told otherwise; with it off here and on the
    // write button, Enter cannot pick either of them as the dialog's default.
    m_browse->setAutoDefault(false);
    // Both action buttons start disabled and wait for the worker to enable them through
    // EnableBrowse and EnableWrite.
    m_browse->setEnabled(false);
    m_write = new QPushButton("Write", this);
    m_write->setObjectName("11443");
    m_write->setAutoDefault(false);
    m_write->setEnabled(false);
    m_close = new QPushButton("Close", this);
    m_close->setObjectName("1");
    m_message = new CStaticColor(this);
    m_message->setObjectName("11319");
    m_message->setWordWrap(true);
    auto* pathRow = new QHBoxLayout;
    pathRow->addWidget(new QLabel("Path:", this));
    pathRow->addWidget(m_path, 1);
    pathRow->addWidget(m_browse);
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(m_message, 1);
    // Takes the line's room while the line is hidden, so the buttons keep their size at the right.
    buttons->addStretch();
    buttons->addWidget(m_write);
    buttons->addWidget(m_close);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_list, 1);
    layout->addLayout(pathRow);
    layout->addLayout(buttons);
    connect(m_browse, &QPushButton::clicked, this, [this] { OnBrowse(); });
    connect(m_write, &QPushButton::clicked, this, [this] { OnWrite(); });
    // The button goes through accept(), which closes the window, while Esc goes through reject(),
    // which does not.
    connect(m_close, &QPushButton::clicked, this, [this] { accept(); });

    std::string path;
    // This is the value OnBrowse writes, so the path chosen last is offered again. Only the path
    // is taken over here; nothing is loaded yet.
    ReadRegistryString(HKEY_CURRENT_USER, halvane::kFirmwareSettingsKey, halvane::kNodeFirmwareValue, path);
    m_run->SetPackagePath(path);
    m_path->setText(QString::fromStdString(path));
    for (std::size_t i = 0; i < m_run->EntryCount(); ++i)
    {
        const int address = m_run->Entry(i).address;
        auto* row = new QTreeWidgetItem(m_list, QStringList{QString("Node %1").arg(address)});
        row->setText(kStatus, "Waiting...");
        // Reports find their row by this address, not by the row's position. The entry's index is
        // kept beside it under column 1.
        row->setData(0, Qt::UserRole, address);
        row->setData(1, Qt::UserRole, static_cast<int>(i));
    }
}

MultiNodeFirmwareUpgrade::~MultiNodeFirmwareUpgrade()
{
    // The worker calls this object's virtual methods, so it has to end while the window is still
    // whole. The stop is requested first so that the join lasts only until the worker's next stop
    // check.
    m_run->RequestStop();
    WaitForWorker();
}

void MultiNodeFirmwareUpgrade::WaitForWorker()
{
    // A thread is not joinable before the first start or after an earlier join, so repeated calls
    // do nothing.
    if (m_thread.joinable())
        m_thread.join();
}

void MultiNodeFirmwareUpgrade::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    // A dialog gets a show event each time it is shown, but the boot loader check is started for
    // the first one only.
    if (m_started)
        return;
    m_started = true;
    startWorker(&MultiNodeFirmwareRun::CheckBootloadersThread);
}

// Reports can outlive the window: the guarded pointer turns null when the dialog is destroyed, and
// the queued work, which uses a bare this, is then dropped.
void MultiNodeFirmwareUpgrade::later(std::function<void()> work)
{
    QPointer<MultiNodeFirmwareUpgrade> self(this);
    halvane::QueueCall(this,
                       [self, work = std::move(work)]
                       {
                           if (self)
                               work();
                       });
}

// Returns false and starts nothing when another worker holds the run. Otherwise the claim is made
// before the thread exists, so Busy() is already true when the caller begins to wait.
bool MultiNodeFirmwareUpgrade::startWorker(int (MultiNodeFirmwareRun::*body)())
{
    if (!m_run->TryBegin())
        return false;
    WaitForWorker(); // the last one has ended its work; only its return is left
    m_thread = std::jthread(
        [this, body]
        {
            (m_run.get()->*body)();
            // Released as the very last step, because from here on Busy() is false and another
            // start may claim the run.
            m_run->End();
        });
    return true;
}

// Polls every 10 ms instead of joining at once, because a plain join would freeze painting and the
// queued row reports for as long as the worker runs.
void MultiNodeFirmwareUpgrade::waitWithoutInput()
{
    if (m_run->Busy())
    {
        QEventLoop loop;
        QTimer poll;
        QObject::connect(&poll, &QTimer::timeout, &loop,
                         [this, &loop]
                         {
                             if (!m_run->Busy())
                                 loop.quit();
                         });
        poll.start(10);
        loop.exec(QEventLoop::ExcludeUserInputEvents);
    }
    // Joining before the posted events are sent means the worker can add no more reports, so the
    // callers then see the rows in their final state.
    WaitForWorker();
    QCoreApplication::sendPostedEvents(this);
}

void MultiNodeFirmwareUpgrade::OnBrowse()
{
    halvane::ChooseRequest request;
    request.parent = this;
    request.fileName = m_run->PackagePath();
    // With a remembered file the chooser is given that file; only without one does it need a
    // starting folder.
    if (request.fileName.empty())
        request.directory = halvane::FirmwareChooserFolder();
    request.defaultExtension = "zhex";
    request.filter = "Firmware Package Files (*.zhex)|*.zhex|All Files (*.*)|*.*||";
    const std::optional<std::string> path = halvane::ChooseOpenFile(request);
    if (!path)
        return;
    // Stored before the worker is started, so that the load finds the new path and not the
    // previous one.
    m_run->SetPackagePath(*path);
    // The warning offers only Ok and its result is not used: a raw hex file is still loaded and
    // remembered like a package.
    if (halvane::EndsWithHexExtension(*path))
        halvane::Prompt(this,
                        "Warning: You have selected a raw hex file.\nThis can corrupt your node if used incorrectly.\n"
                        "It is recommended that you select a zhex firmware package to perform a firmware upgrade.",
                        "Warning: Raw Hex Selected", halvane::PromptButtons::Ok, halvane::PromptIcon::Warning);
    startWorker(&MultiNodeFirmwareRun::LoadPackageThread);
    WriteRegistryString(HKEY_CURRENT_USER, halvane::kFirmwareSettingsKey, halvane::kNodeFirmwareValue, *path);
    m_path->setText(QString::fromStdString(*path));
}

void MultiNodeFirmwareUpgrade::OnWrite()
{
    if (m_stopping)
        return;
    // The button says what a click does. Write lights up as the worker before it reports its end, so a click at once
    // can meet that worker's last steps: it is a write all the same, once those are done.
    if (!writing())
    {
        WaitForWorker();
        Message("", true);
        // The caption is changed before the start because writing() reads it: from here a second
        // click means stop. If the run is already claimed, the caption goes back to "Write".
        m_write->setText("Stop");
        if (!startWorker(&MultiNodeFirmwareRun::WriteFirmwareThread))
            m_write->setText("Write");
        return;
    }
    stopAndAbort();
}

// The button reads "Stop" from the click on Write until the write has reported its end.
bool MultiNodeFirmwareUpgrade::writing() const
{
    return m_write->text() == "Stop";
}

void MultiNodeFirmwareUpgrade::stopAndAbort()
{
    m_write->setEnabled(false);
    m_write->setText("Stopping");
    // Set before the wait, since the wait delivers the write worker's remaining reports.
    // EnableWrite and WriteCaption check this flag and leave the button alone.
    m_stopping = true;
    m_run->RequestStop();
    waitWithoutInput();
    // The abort runs on the same object and the same stop flag, so the request meant for the write
    // has to be gone before it starts.
    m_run->ClearStop();
    if (startWorker(&MultiNodeFirmwareRun::AbortUpgradeThread))
        waitWithoutInput();
    // The widgets are set directly, not through Message(): both workers' reports have been
    // delivered by now, so none of them can overwrite this text.
    m_message->SetTextColor(QColor(255, 0, 0));
    m_message->setText("Firmware upgrade process stopped!");
    m_message->show();
    LogUnsuppressed(ThePluginHost(), 0, 1, "Firmware upgrade process stopped!");
    // Logged after the second wait, so each row's status includes what the abort reported.
    logOutcome();
    m_write->setText("Write");
    m_write->setEnabled(true);
    m_run->ClearStop();
    // Cleared, with the caption already back to "Write", before accept() is called below;
    // otherwise accept() would only note the wish to close again.
    m_stopping = false;
    if (std::exchange(m_closeWhenStopped, false))
        accept();
}

// The run is quiet in the log while it works: what each row ended with is its outcome there.
void MultiNodeFirmwareUpgrade::logOutcome()
{
    for (int i = 0; i < m_list->topLevelItemCount(); ++i)
    {
        const QTreeWidgetItem* row = m_list->topLevelItem(i);
        const QString status = row->text(kStatus);
        // Only the start of the text is compared, so a status may carry details after these words
        // and still count as applied.
        const bool applied = status.startsWith("Upgrade Successful") || status.startsWith("Downgrade Successful") ||
                             status.startsWith("Firmware Applied");
        LogUnsuppressed(ThePluginHost(), 0, applied ? 5 : 1,
                        row->text(0).toStdString() + ": " + status.toStdString());
    }
}

void MultiNodeFirmwareUpgrade::accept()
{
    // A write is never left half done: its nodes would stay awake, the first one on a part of the new image.
    if (m_stopping || writing())
    {
        // The wish to close is noted first, because stopAndAbort() reads it at its end and calls
        // accept() again. That second call finds neither a stop nor a write and goes on to close.
        m_closeWhenStopped = true;
        if (!m_stopping)
            stopAndAbort();
        return;
    }
    m_run->RequestStop();
    waitWithoutInput();
    QDialog::accept();
}

void MultiNodeFirmwareUpgrade::reject()
{
    if (m_stopping)
        return;
    if (writing())
    {
        stopAndAbort();
        return;
    }
    m_run->RequestStop();
    waitWithoutInput();
    // Stopped; the next worker of this window may run again.
    m_run->ClearStop();
}

// Every row with this address is updated, and an address without a row is ignored. The default
// brush takes the red away again once a later status no longer contains the phrase.
void MultiNodeFirmwareUpgrade::setRowStatus(int address, const QString& text)
{
    for (int i = 0; i < m_list->topLevelItemCount(); ++i)
    {
        QTreeWidgetItem* row = m_list->topLevelItem(i);
        if (row->data(0, Qt::UserRole).toInt() != address)
            continue;
        row->setText(kStatus, text);
        const bool red = text.contains("Not in Network");
        for (int c = 0; c < 6; ++c)
            row->setForeground(c, red ? QBrush(QColor(255, 0, 0)) : QBrush());
    }
}

void MultiNodeFirmwareUpgrade::RowStatus(int address, const std::string& text)
{
    // The text is copied into the call, because the worker's string may be gone by the time the
    // call runs.
    later([this, address, text = QString::fromStdString(text)] { setRowStatus(address, text); });
}

void MultiNodeFirmwareUpgrade::EnableWrite(bool enable)
{
    // The write worker's reports while Stop waits for it: the button stays the abort's until it ends.
    later(
        [this, enable]
        {
            if (!m_stopping)
                m_write->setEnabled(enable);
        });
}

void MultiNodeFirmwareUpgrade::ShowMessageLine(bool show)
{
    later([this, show] { m_message->setVisible(show); });
}

void MultiNodeFirmwareUpgrade::Message(const std::string& text, bool error)
{
    later(
        [this, error, text = QString::fromStdString(text)]
        {
            if (error)
                m_message->SetTextColor(QColor(255, 0, 0));
            else
                m_message->ClearTextColor();
            m_message->setText(text);
            m_message->show();
        });
}

void MultiNodeFirmwareUpgrade::RowInfo(int address, int index, bool before)
{
    later(
        [this, address, index, before]
        {
            // The entry is read when the queued call runs, not when the worker reported, so the
            // row shows the newest values. Entry() returns a copy, so the columns are all filled
            // from the same one.
            const halvane::SNodeUpgradeEntry entry = m_run->Entry(static_cast<std::size_t>(index));
            for (int i = 0; i < m_list->topLevelItemCount(); ++i)
            {
                QTreeWidgetItem* row = m_list->topLevelItem(i);
                if (row->data(0, Qt::UserRole).toInt() != address)
                    continue;
                row->setText(kType, QString::fromStdString(GetModelName(entry.modelType, false, false)));
                row->setText(kBootloader, QString::fromStdString(halvane::VersionColumnText(entry.bootloader)));
                row->setText(kAfter, QString::fromStdString(halvane::VersionColumnText(entry.firmwareAfter)));
                if (before)
                    row->setText(kBefore, QString::fromStdString(entry.firmwareBefore.Format()));
            }
        });
}

void MultiNodeFirmwareUpgrade::EnableBrowse(bool enable)
{
    later([this, enable] { m_browse->setEnabled(enable); });
}

void MultiNodeFirmwareUpgrade::WriteCaption(const std::string& caption)
{
    later(
        [this, caption = QString::fromStdString(caption)]
        {
            if (m_stopping)
                return; // the abort that follows gives the outcome
            m_write->setText(caption);
            // Every way a write ends gives the button back: what the rows ended with goes to the log.
            if (caption == "Write")
                logOutcome();
        });
}
