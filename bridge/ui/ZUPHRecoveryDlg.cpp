/*
 * Shows what multicast DNS listeners report, with one listener per IPv4 address given. The
 * constructor sets them up, the first show starts them, and closing or destroying the dialog stops
 * them. A result arrives on a listener's thread, PostResult queues it to the dialog, and OnResult
 * then adds a row if m_rows accepts the serial and address.
 */
#include "ui/ZUPHRecoveryDlg.h"
#include "messages/QueuedCall.h"

#include <QHeaderView>
#include <QVBoxLayout>

namespace
{
std::vector<boost::asio::ip::address> hostAddresses()
{
    std::vector<boost::asio::ip::address> a;
    GetHostAddresses(a);
    return a;
}
} // namespace

ZUPHRecoveryDlg::ZUPHRecoveryDlg(QWidget* parent) : ZUPHRecoveryDlg(parent, hostAddresses())
{
}

ZUPHRecoveryDlg::ZUPHRecoveryDlg(QWidget* parent, const std::vector<boost::asio::ip::address>& addresses)
    : QDialog(parent)
{
    setObjectName("recovery");
    setWindowTitle("ZUPH Recovery");
    m_list = new QTreeWidget(this);
    m_list->setObjectName("recoveryList");
    m_list->setColumnCount(2);
    m_list->setHeaderLabels({"Serial Number", "IP Address"});
    m_list->setColumnWidth(0, 150);
    m_list->header()->setStretchLastSection(true);
    m_list->setRootIsDecorated(false);
    m_list->setSelectionMode(QAbstractItemView::SingleSelection);
    m_list->setSelectionBehavior(QAbstractItemView::SelectRows);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_list);
    QFontMetrics fm(font());
    // Dialog units by hand, a quarter of the character width and an eighth of its height: with 6
    // by 16 pixels, 206 by 116 units give 309 by 232.
    resize(206 * fm.averageCharWidth() / 4, 116 * fm.height() / 8);

    auto callback = std::make_shared<ZUPHListenerCallback>([this](std::shared_ptr<MDNSZUPH> z) { PostResult(z); });
    for (const auto& a : addresses)
        if (a.is_v4())
            m_listeners.push_back(std::make_shared<DNS::MDNSListener>(a.to_v4(), callback));
}

ZUPHRecoveryDlg::~ZUPHRecoveryDlg()
{
    // After reject this is a second stop, so Stop must bear being repeated, and also being called
    // on a listener that was not started.
    StopListening();
}

void ZUPHRecoveryDlg::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    // A dialog can be shown again after hiding, but its listeners are started once.
    if (m_started)
        return;
    m_started = true;
    for (auto& l : m_listeners)
        l->Start();
}

void ZUPHRecoveryDlg::PostResult(std::shared_ptr<MDNSZUPH> result)
{
    // A result still queued when the window goes is released with the call.
    halvane::QueueCall(this, [this, result] { OnResult(result); });
}

void ZUPHRecoveryDlg::OnResult(const std::shared_ptr<MDNSZUPH>& result)
{
    if (!m_rows.Add(result->m_serial, result->m_ip))
        return;
    auto* item = new QTreeWidgetItem(QStringList{QString::fromStdString(result->m_serial),
                                                 QString::fromStdString(result->m_ip)});
    m_list->insertTopLevelItem(0, item);
}

void ZUPHRecoveryDlg::StopListening()
{
    // Each stop waits for its listener's thread, so nothing posts to a window that is gone.
    for (auto& l : m_listeners)
        l->Stop();
}

void ZUPHRecoveryDlg::reject()
{
    StopListening();
    QDialog::reject();
}
